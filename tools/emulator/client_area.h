// The client's side of the shared message area: the emulator creates the 8192-byte area (a
// System V segment or the mapped file "vorna_mmap_file" in the slot), exchanges messages with the
// wrapper through its eight 1024-byte mailboxes and removes what it created. The layout is the
// protocol's own and is defined here again on purpose: the emulator checks the wrapper's side
// against it instead of sharing its code.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Sizes and mailbox numbers of the area. Each mailbox: byte 0 `full`, then up to 1022 characters
// of text and a NUL. Slots 1 and 2 are not used by either side.
constexpr size_t CLIENT_AREA_SIZE = 8192;
constexpr size_t CLIENT_SLOT_SIZE = 1024;
constexpr size_t CLIENT_MESSAGE_MAX = 1022;
enum CLIENT_SLOT {
  SLOT_CONTROL_IN = 0,       // to the wrapper: suspend, resume, quit, abort
  SLOT_GRAPHICS_OUT = 3,     // from the wrapper: graphics addresses
  SLOT_HEARTBEAT_IN = 4,     // to the wrapper: heartbeat
  SLOT_STATUS_OUT = 5,       // from the wrapper: CPU times and fraction done
  SLOT_TRICKLE_UP_OUT = 6,   // from the wrapper: trickle-up notices
  SLOT_TRICKLE_DOWN_IN = 7,  // to the wrapper: trickle-down notices
};

enum class AREA_KIND { SYSTEM_V, MAPPED_FILE };

class CLIENT_AREA {
 public:
  CLIENT_AREA() = default;
  ~CLIENT_AREA();  // remove()
  CLIENT_AREA(const CLIENT_AREA&) = delete;
  CLIENT_AREA& operator=(const CLIENT_AREA&) = delete;

  // Creates a zeroed area of `size` bytes (CLIENT_AREA_SIZE for a real client; smaller only to
  // see how the wrapper refuses a short area), readable and writable by this user only (0600):
  // a System V segment under a fresh random key, or slot_dir/"vorna_mmap_file", replacing an
  // earlier file of that name. 0; -144 when the segment or file cannot be made, -146 when it
  // cannot be attached or mapped. REQUIRES: no area created yet; size >= CLIENT_SLOT_SIZE.
  int create(AREA_KIND kind, const std::string& slot_dir, size_t size = CLIENT_AREA_SIZE);

  // Detaches and removes the segment, or unmaps and deletes the file. Safe to call twice.
  void remove();

  bool created() const { return base_ != nullptr; }
  AREA_KIND kind() const { return kind_; }
  // The value for the init data's shm_key: the segment's key, or -1 for the mapped file.
  int shm_key() const { return kind_ == AREA_KIND::SYSTEM_V ? key_ : -1; }
  int segment_id() const { return segment_id_; }
  const std::string& file_path() const { return file_path_; }
  size_t size() const { return size_; }

  // Puts text (cut to 1022 characters) into an empty mailbox: the text first, then `full`, so
  // the wrapper never sees a flag before its text. False, nothing written, while it is full.
  bool send(CLIENT_SLOT slot, const std::string& text);
  // Takes the message out of a full mailbox: the text is copied before `full` is cleared.
  // False, text unchanged, when it is empty.
  bool receive(CLIENT_SLOT slot, std::string& text);
  // The message a full mailbox holds, without taking it. False when it is empty.
  bool peek(CLIENT_SLOT slot, std::string& text) const;
  bool is_full(CLIENT_SLOT slot) const;

 private:
  unsigned char* slot_base(CLIENT_SLOT slot) const;

  AREA_KIND kind_ = AREA_KIND::SYSTEM_V;
  unsigned char* base_ = nullptr;
  size_t size_ = 0;
  int key_ = 0;
  int segment_id_ = -1;
  std::string file_path_;
};

// Human-readable name of the area for reports: "System V segment key 0x... (id N)" or the path.
std::string describe_area(const CLIENT_AREA& area);
