// Directory scanning over readdir. errno is cleared before each call because readdir reports
// the end of the directory and a failure alike with a null entry.
#include "lib/system/dir_reader.h"

#include <errno.h>
#include <string.h>

#include "lib/base/bounded_copy.h"
#include "lib/base/error_codes.h"

int vorna_next_dir_entry(DIR* dir, char* name, int size) {
  if (dir == nullptr) return ERR_READDIR;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) return errno == 0 ? ERR_NOT_FOUND : ERR_READDIR;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (name != nullptr && size > 0) bounded_copy(name, entry->d_name, static_cast<size_t>(size));
    return 0;
  }
}

DIR_READER::DIR_READER(const std::string& path) : dir(opendir(path.c_str())) {}

DIR_READER::~DIR_READER() {
  if (dir != nullptr) closedir(dir);
}

bool DIR_READER::next(std::string& name) {
  if (dir == nullptr) return false;
  for (;;) {
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) return false;
    if (entry->d_name[0] == '.') continue;
    name = entry->d_name;
    return true;
  }
}
