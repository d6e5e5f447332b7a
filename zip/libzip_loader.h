// The archive library, loaded when an archive is first needed rather than when the process
// starts. libzip brings libcrypto and libbz2 with it, and resolving their relocations at every
// start would cost each job a few milliseconds, though most jobs never touch an archive. The
// library is looked for as the dynamic loader looks for any other (the binary's RPATH or
// RUNPATH, so a copy beside the binary with an rpath of $ORIGIN is found; then the system's).
// libzip's own header still gives the types and prototypes.
#pragma once

#include <zip.h>

#include <string>

// The file name the library is loaded by: libzip's ABI version 4.
constexpr const char LIBZIP_LIBRARY_NAME[] = "libzip.so.4";

// Every libzip function the engines call, as X(name).
#define VORNA_LIBZIP_FUNCTIONS(X)                                                             \
  X(zip_close) X(zip_compression_method_supported) X(zip_discard) X(zip_error_code_system)   \
  X(zip_error_code_zip) X(zip_error_fini) X(zip_error_init) X(zip_error_init_with_code)       \
  X(zip_error_set) X(zip_error_strerror) X(zip_error_system_type) X(zip_error_to_data)        \
  X(zip_fclose) X(zip_file_add) X(zip_file_extra_field_get_by_id) X(zip_file_extra_field_set) \
  X(zip_file_get_external_attributes) X(zip_file_set_external_attributes)                     \
  X(zip_file_set_mtime) X(zip_file_strerror) X(zip_fopen_index) X(zip_fread) X(zip_get_error) \
  X(zip_get_num_entries) X(zip_open) X(zip_set_file_compression) X(zip_source_file)           \
  X(zip_source_free) X(zip_source_function) X(zip_source_make_command_bitmap)                 \
  X(zip_stat_index) X(zip_stat_init) X(zip_strerror)

// One pointer per function, named and typed as libzip declares it: api->zip_open(...).
struct LIBZIP_API {
#define VORNA_LIBZIP_MEMBER(name) decltype(&::name) name = nullptr;
  VORNA_LIBZIP_FUNCTIONS(VORNA_LIBZIP_MEMBER)
#undef VORNA_LIBZIP_MEMBER
};

// The process's table, loaded on the first call (safe from several threads); null when the
// library cannot be loaded or lacks one of the functions, and every later call says the same.
const LIBZIP_API* libzip_api();

// Why libzip_api() returns null, e.g. "cannot load libzip.so.4: libzip.so.4: cannot open shared
// object file: No such file or directory"; "" when it does not (it loads the library too).
const std::string& libzip_load_error();

// Loads the library `file_name` (a name the dynamic loader searches for, or a path) and fills
// *api with all its functions. Returns false, with the reason in *error and *api untouched,
// when the library is missing or lacks one. On success the library stays loaded for good.
bool load_libzip(const char* file_name, LIBZIP_API* api, std::string* error);
