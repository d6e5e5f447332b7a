// Child processes that run code of the runtime in a slot directory of their own: the runtime
// takes process-wide state (locks, signals, threads, exit), so each run gets a fresh process.
// Every child ends by itself or is ended by its own pid and reaped here.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace vorna_test {

// Exit status of a child whose body returned instead of ending the process.
constexpr int kChildBodyReturned = 97;

// Forks; the child enters dir and runs body. The child never returns into the test: when body
// returns, it ends with _exit(kChildBodyReturned). Returns the child's pid (or -1).
pid_t fork_in_dir(const std::string& dir, const std::function<void()>& body);

// Waits up to deadline_s for pid to end and returns its wait status. When it has not ended by
// then, sends it SIGTERM, reaps it and returns -1.
int wait_for_exit(pid_t pid, double deadline_s);

// Polls until path exists; false when deadline_s passes first.
bool wait_for_file(const std::string& path, double deadline_s);

// Creates path with the given contents under a temporary name and renames it into place, so
// whoever waits for the file reads it whole.
void publish_file(const std::string& path, const std::string& contents);

// The pid of the process that holds an fcntl write lock over the file, 0 when none does, -1
// when the file cannot be opened or queried.
pid_t lock_holder(const std::string& path);

}  // namespace vorna_test
