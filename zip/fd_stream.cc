// The callbacks behind FD_STREAM. The library hands back the pointer that "opening" returned as
// the stream argument of every other call; it is the FD_STREAM itself.
#include "zip/fd_stream.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

FD_STREAM* as_stream(voidpf stream) { return static_cast<FD_STREAM*>(stream); }

voidpf ZCALLBACK open_stream(voidpf, const void* name, int) { return const_cast<void*>(name); }

constexpr size_t kCacheBytes = 16384;
constexpr size_t kPendingBytes = 65536;

// Reads up to size bytes at offset into buffer; fewer only at the end of the file or on error.
size_t read_at(FD_STREAM* s, uint64_t offset, unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(s->fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && s->error == 0) s->error = errno;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Writes size bytes at offset; false (with error set) when they cannot all be written.
bool write_at(FD_STREAM* s, uint64_t offset, const unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(s->fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (s->error == 0) s->error = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

uLong ZCALLBACK read_stream(voidpf, voidpf stream, void* buffer, uLong size) {
  FD_STREAM* s = as_stream(stream);
  size_t done = fd_stream_read(s, s->position, static_cast<unsigned char*>(buffer), size);
  s->position += done;
  return static_cast<uLong>(done);
}

// A write that lands inside the gathered block or right behind it joins it; any other write
// sends the block off first. One at least as large as the block goes straight to the file.
uLong ZCALLBACK write_stream(voidpf, voidpf stream, const void* buffer, uLong size) {
  FD_STREAM* s = as_stream(stream);
  for (FD_STREAM::CACHE_BLOCK& block : s->cache) block.data.clear();
  const auto* data = static_cast<const unsigned char*>(buffer);
  bool joins = !s->pending.empty() && s->position >= s->pending_start &&
               s->position <= s->pending_start + s->pending.size() &&
               s->position - s->pending_start + size <= kPendingBytes;
  if (!joins) {
    if (!fd_stream_flush(s)) return 0;
    if (size >= kPendingBytes) {
      if (!write_at(s, s->position, data, size)) return 0;
      s->position += size;
      return size;
    }
    s->pending_start = s->position;
  }
  size_t at = static_cast<size_t>(s->position - s->pending_start);
  if (at + size > s->pending.size()) s->pending.resize(at + size);
  memcpy(s->pending.data() + at, data, size);
  s->position += size;
  return size;
}

ZPOS64_T ZCALLBACK tell_stream(voidpf, voidpf stream) { return as_stream(stream)->position; }

long ZCALLBACK seek_stream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  FD_STREAM* s = as_stream(stream);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
    base = s->position;
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    if (!fd_stream_flush(s)) return -1;
    struct stat st;
    if (fstat(s->fd, &st) != 0) {
      if (s->error == 0) s->error = errno;
      return -1;
    }
    base = static_cast<uint64_t>(st.st_size);
  } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
    return -1;
  }
  // The library moves backwards with an unsigned offset that wrapped around. It computes those
  // moves in uLong: where that is 32 bits wide, one arrives here below 2^32, not below 2^64. Its
  // relative moves are all short (past a name or an extra field), so such an offset is negative.
  if (origin == ZLIB_FILEFUNC_SEEK_CUR && sizeof(uLong) < sizeof(ZPOS64_T) && offset > 0x7FFFFFFF &&
      offset <= 0xFFFFFFFF) {
    offset -= ZPOS64_T{1} << 32;
  }
  s->position = base + offset;
  return 0;
}

int ZCALLBACK close_stream(voidpf, voidpf stream) { return fd_stream_flush(as_stream(stream)) ? 0 : -1; }

int ZCALLBACK stream_error(voidpf, voidpf stream) { return as_stream(stream)->error; }

zlib_filefunc64_def functions() {
  zlib_filefunc64_def f;
  f.zopen64_file = open_stream;
  f.zread_file = read_stream;
  f.zwrite_file = write_stream;
  f.ztell64_file = tell_stream;
  f.zseek64_file = seek_stream;
  f.zclose_file = close_stream;
  f.zerror_file = stream_error;
  f.opaque = nullptr;
  return f;
}

}  // namespace

bool fd_stream_flush(FD_STREAM* stream) {
  if (stream->pending.empty()) return true;
  bool written = write_at(stream, stream->pending_start, stream->pending.data(), stream->pending.size());
  stream->pending.clear();
  return written;
}

size_t fd_stream_read(FD_STREAM* s, uint64_t offset, unsigned char* buffer, size_t size) {
  if (!fd_stream_flush(s) || size == 0) return 0;
  if (size >= kCacheBytes) return read_at(s, offset, buffer, size);
  FD_STREAM::CACHE_BLOCK* block = nullptr;
  for (int k = 0; k < 2; ++k) {
    FD_STREAM::CACHE_BLOCK& b = s->cache[k];
    if (offset >= b.start && offset - b.start + size <= b.data.size()) {
      block = &b;
      s->cache_last = k;
    }
  }
  if (block == nullptr) {
    s->cache_last = 1 - s->cache_last;
    block = &s->cache[s->cache_last];
    block->data.resize(kCacheBytes);
    block->data.resize(read_at(s, offset, block->data.data(), kCacheBytes));
    block->start = offset;
  }
  // A block read at offset that ends inside the request: the file ends there.
  size_t have = static_cast<size_t>(block->start + block->data.size() - offset);
  size_t done = size < have ? size : have;
  memcpy(buffer, block->data.data() + (offset - block->start), done);
  return done;
}

void* fd_stream_open_writer(FD_STREAM* stream) {
  zlib_filefunc64_def f = functions();
  return zipOpen2_64(stream, APPEND_STATUS_CREATE, nullptr, &f);
}

void* fd_stream_open_reader(FD_STREAM* stream) {
  zlib_filefunc64_def f = functions();
  return unzOpen2_64(stream, &f);
}
