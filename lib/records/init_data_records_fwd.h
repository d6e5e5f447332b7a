// Names of the init data and the records nested in it (the host description, the proxy settings,
// the global preferences), for headers that only pass them by reference or pointer.
#pragma once

struct APP_INIT_DATA;
struct GLOBAL_PREFS;
struct HOST_INFO;
struct PROXY_INFO;
