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

uLong ZCALLBACK read_stream(voidpf, voidpf stream, void* buffer, uLong size) {
  FD_STREAM* s = as_stream(stream);
  auto* out = static_cast<unsigned char*>(buffer);
  bool cached = s->position >= s->cache_start && s->position - s->cache_start + size <= s->cache.size();
  if (!cached && size < kCacheBytes) {
    s->cache.resize(kCacheBytes);
    s->cache.resize(read_at(s, s->position, s->cache.data(), kCacheBytes));
    s->cache_start = s->position;
    cached = size <= s->cache.size();
  }
  size_t done;
  if (cached) {
    memcpy(out, s->cache.data() + (s->position - s->cache_start), size);
    done = size;
  } else if (size < kCacheBytes) {
    done = s->cache.size();  // the file ends inside the request
    memcpy(out, s->cache.data(), done);
  } else {
    done = read_at(s, s->position, out, size);
  }
  s->position += done;
  return static_cast<uLong>(done);
}

uLong ZCALLBACK write_stream(voidpf, voidpf stream, const void* buffer, uLong size) {
  FD_STREAM* s = as_stream(stream);
  s->cache.clear();
  uLong done = 0;
  while (done < size) {
    ssize_t n = pwrite(s->fd, static_cast<const char*>(buffer) + done, size - done,
                       static_cast<off_t>(s->position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (s->error == 0) s->error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<uLong>(n);
  }
  s->position += done;
  return done;
}

ZPOS64_T ZCALLBACK tell_stream(voidpf, voidpf stream) { return as_stream(stream)->position; }

long ZCALLBACK seek_stream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  FD_STREAM* s = as_stream(stream);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
    base = s->position;
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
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

int ZCALLBACK close_stream(voidpf, voidpf) { return 0; }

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

void* fd_stream_open_writer(FD_STREAM* stream) {
  zlib_filefunc64_def f = functions();
  return zipOpen2_64(stream, APPEND_STATUS_CREATE, nullptr, &f);
}

void* fd_stream_open_reader(FD_STREAM* stream) {
  zlib_filefunc64_def f = functions();
  return unzOpen2_64(stream, &f);
}
