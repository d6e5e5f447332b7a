// Loading libzip at run time. RTLD_LOCAL keeps its symbols (and those of libcrypto) out of the
// global scope, so they can never stand in for a symbol a later library looks up; RTLD_NOW
// resolves everything at once, so a broken library fails here and not in the middle of writing
// an archive.
#include "zip/libzip_loader.h"

#include <dlfcn.h>

#include <cstring>

namespace {

struct LOADED {
  LIBZIP_API api;
  bool ok = false;
  std::string error;
};

const LOADED& loaded() {
  static const LOADED result = [] {
    LOADED l;
    l.ok = load_libzip(LIBZIP_LIBRARY_NAME, &l.api, &l.error);
    return l;
  }();
  return result;
}

// dlsym gives an object pointer; the function pointer it stands for is copied bit for bit,
// which POSIX guarantees to work.
template <typename FUNCTION>
bool resolve(void* library, const char* name, FUNCTION* slot) {
  void* address = dlsym(library, name);
  if (address == nullptr) return false;
  static_assert(sizeof address == sizeof *slot, "function and object pointers differ in size");
  memcpy(slot, &address, sizeof *slot);
  return true;
}

}  // namespace

bool load_libzip(const char* file_name, LIBZIP_API* api, std::string* error) {
  std::string prefix = std::string("cannot load ") + file_name + ": ";
  dlerror();
  void* library = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    *error = prefix + (reason != nullptr ? reason : "unknown reason");
    return false;
  }
  LIBZIP_API table;
#define VORNA_LIBZIP_RESOLVE(name)                       \
  if (!resolve(library, #name, &table.name)) {           \
    *error = prefix + "it has no function " #name;       \
    dlclose(library);                                    \
    return false;                                        \
  }
  VORNA_LIBZIP_FUNCTIONS(VORNA_LIBZIP_RESOLVE)
#undef VORNA_LIBZIP_RESOLVE
  *api = table;
  return true;
}

const LIBZIP_API* libzip_api() {
  const LOADED& l = loaded();
  return l.ok ? &l.api : nullptr;
}

const std::string& libzip_load_error() { return loaded().error; }
