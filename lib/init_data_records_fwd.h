// The records nested in the init data: the host description (with its coprocessors and OpenCL
// devices), the proxy settings and the global preferences. app_init_data.h includes them here so
// that APP_INIT_DATA holds them by value.
#pragma once

#include "lib/global_prefs.h"
#include "lib/host_info.h"
#include "lib/proxy_info.h"
