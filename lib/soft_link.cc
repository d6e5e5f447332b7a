// Soft-link resolution: one line of the logical file is read and scanned for the element.
#include "lib/soft_link.h"

#include <cstdio>

#include "lib/error_codes.h"
#include "lib/file_services.h"
#include "lib/text_helpers.h"

namespace {

constexpr char kSoftLinkTag[] = "<soft_link>";
constexpr int kLineBytes = 512;

// Reads the first line (up to kLineBytes - 1 bytes) of a regular soft-link candidate into line.
// False when logical is a symbolic link, does not open, or gives nothing.
bool read_first_line(const char* logical, char* line) {
  if (vorna_path_is_link(logical)) return false;
  FILE* f = vorna_open_file(logical, "r");
  if (f == nullptr) return false;
  bool got = fgets(line, kLineBytes, f) != nullptr;
  fclose(f);
  return got;
}

}  // namespace

int vorna_physical_name(const char* logical, std::string& physical) {
  if (logical == nullptr) return ERR_NULL;
  physical = logical;
  char line[kLineBytes];
  if (read_first_line(logical, line)) extract_tag_text(line, kSoftLinkTag, physical);
  return 0;
}

int vorna_physical_name(const char* logical, char* physical, int size) {
  if (logical == nullptr || physical == nullptr || size <= 0) return ERR_NULL;
  if (physical != logical) bounded_copy(physical, logical, static_cast<size_t>(size));
  char line[kLineBytes];
  if (read_first_line(logical, line)) extract_tag_text(line, kSoftLinkTag, physical, size);
  return 0;
}
