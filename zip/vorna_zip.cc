// Front end of the archive engines: fills the engine's request from the call. Every name
// reaches the engine whole, as a field of its own, so no name can act as an option.
#include "zip/vorna_zip.h"

#include <unistd.h>

#include "lib/system/file_services.h"
#include "zip/unzip_engine.h"
#include "zip/zip_engine.h"

int vorna_zip(int operation, const char* archive_name, const std::vector<std::string>* list) {
  static const std::vector<std::string> kNoNames;
  const std::vector<std::string>& names = list != nullptr ? *list : kNoNames;
  if (archive_name == nullptr) return 1;
  if (operation == ARCHIVE_CREATE) {
    ZIP_PACK_REQUEST request;
    request.archive = archive_name;
    request.files = names;
    request.bare_names = true;
    request.level = 9;
    // The archive is always made new, never updated.
    if (access(archive_name, F_OK) == 0) vorna_delete_file(archive_name);
    return zip_engine_pack(request);
  }
  if (names.size() > 1) return 1;
  UNZIP_REQUEST request;
  request.archive = archive_name;
  if (names.size() == 1) request.target = names[0];
  if (access(archive_name, F_OK) != 0) return 2;
  return unzip_engine_extract(request);
}
