// The test process's own children as /proc shows them. A test that makes itself a child
// subreaper gets back the orphans of a wrapper it killed (tasks, and what they started); these
// helpers find them and end them by pid.
#pragma once

#include <sys/types.h>

#include <vector>

namespace vorna_test {

// Ids of the processes whose parent is the calling process, zombies included.
std::vector<pid_t> own_children();

// SIGKILL to each child of the calling process by its pid, then reaps it; repeated while the
// ended ones' own children come back, one generation a round. False when children are still
// left after 100 rounds.
bool end_own_children();

// Ends the calling process's children as above when it goes out of scope, so that a test that
// stops early leaves nothing running.
struct OWN_CHILDREN_GUARD {
  OWN_CHILDREN_GUARD() = default;
  ~OWN_CHILDREN_GUARD() { end_own_children(); }
  OWN_CHILDREN_GUARD(const OWN_CHILDREN_GUARD&) = delete;
  OWN_CHILDREN_GUARD& operator=(const OWN_CHILDREN_GUARD&) = delete;
};

}  // namespace vorna_test
