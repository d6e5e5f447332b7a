// Attaching the client's shared message area: a System V segment named by a key, or a file in
// the slot directory mapped into memory. The client creates the area; this side only attaches
// to one that already exists and never creates, resizes, detaches or removes it.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Who may own an area we attach. An area that another user can write steers the whole job
// (suspend, quit, abort), so it must belong to us or to the client. Pass SHMEM_NO_PEER_UID when
// the client's uid is not known.
constexpr uid_t SHMEM_NO_PEER_UID = static_cast<uid_t>(-1);

// Attaches the existing System V segment with `key` (read and write) and stores its address.
// Accepts the segment only when it holds at least `min_size` bytes, both its creator and its
// owner are this process's effective user or `peer_uid`, and other users cannot write it.
// Returns 0; -144 when no segment has the key, when its size and owner cannot be read, or when
// it is shorter than `min_size`, belongs to or was made by someone else, or others may write
// it; -146 when it cannot be attached. `*address` is set only on success. Each failure writes
// one line to standard error.
// Callers pass min_size = sizeof(SHM_AREA) and peer_uid = the client's uid as the runtime
// establishes it.
int attach_shmem(int key, void** address, size_t min_size, uid_t peer_uid);

// Maps the whole existing regular file at `path` (read and write, shared) and stores its address.
// Accepts the file only when it is a regular file (not a symbolic link: the open does not
// follow one) at least `min_size` bytes long, owned by this process's effective user or
// `peer_uid`, that other users cannot write; the descriptor is closed in every case.
// Returns 0; -144 on every failure, with `*address` null then. Refusals of a short, foreign,
// others-writable or non-regular file write one line to standard error; a missing or
// unopenable file writes nothing.
int attach_mapped_file(const char* path, void** address, size_t min_size, uid_t peer_uid);
