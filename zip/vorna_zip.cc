// Front end of the archive engines: builds the engine's argument vector from the request and
// calls it. Every name reaches the engine whole, as its own argument, after the archive name,
// so no name can act as an option.
#include "zip/vorna_zip.h"

#include <unistd.h>

#include "lib/file_services.h"
#include "zip/unzip_engine.h"
#include "zip/zip_engine.h"

namespace {

int run_engine(int (*engine)(int, char**), std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  return engine(static_cast<int>(arguments.size()), argv.data());
}

}  // namespace

int vorna_zip(int operation, const char* archive_name, const std::vector<std::string>* list) {
  static const std::vector<std::string> kNoNames;
  const std::vector<std::string>& names = list != nullptr ? *list : kNoNames;
  if (archive_name == nullptr) return 1;
  if (operation == ARCHIVE_CREATE) {
    std::vector<std::string> arguments = {"zip", "-j9q", archive_name};
    arguments.insert(arguments.end(), names.begin(), names.end());
    // The archive is always made new, never updated.
    if (access(archive_name, F_OK) == 0) vorna_delete_file(archive_name);
    return run_engine(zip_engine_main, arguments);
  }
  if (names.size() > 1) return 1;
  std::vector<std::string> arguments = {"unzip", "-oq", archive_name};
  if (names.size() == 1) arguments.push_back("-d" + names[0]);
  if (access(archive_name, F_OK) != 0) return 2;
  return run_engine(unzip_engine_main, arguments);
}
