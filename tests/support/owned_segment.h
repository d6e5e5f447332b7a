// A System V segment made by a chosen user and made over to a chosen owner, as a client or a
// stranger would leave one; removed again when the object goes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vorna_test {

struct OWNED_SEGMENT {
  int key = 0;
  int id = -1;

  OWNED_SEGMENT() = default;
  OWNED_SEGMENT(const OWNED_SEGMENT&) = delete;
  OWNED_SEGMENT& operator=(const OWNED_SEGMENT&) = delete;
  ~OWNED_SEGMENT();

  // Creates the segment under a fresh key from a child running as `creator` (setuid when that
  // is not us: needs root), which writes `contents` at its start and then gives it the owner
  // `owner` with IPC_SET, as any creator may. False when that fails.
  bool make(uid_t creator, uid_t owner, size_t bytes, int mode, const std::string& contents = "");

  // The first n bytes of the segment ("" when it cannot be attached).
  std::string read(size_t n) const;
};

}  // namespace vorna_test
