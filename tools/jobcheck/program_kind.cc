// A script is told by its "#!". An ELF program is looked into through its dynamic symbol table:
// an undefined symbol is a function it calls from a shared library, and the ones below are the
// ways a program starts another process. Every offset and size from the file is checked against
// what was read before it is used.
#include "tools/jobcheck/program_kind.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/jobcheck/regular_file.h"

namespace {

constexpr size_t kMaxRead = 128u << 20;
constexpr size_t kMaxInterpreterLine = 80;

// In the order in which a finding names them.
const char* const kProcessCalls[] = {"fork",  "vfork", "posix_spawn", "posix_spawnp", "system",
                                     "popen", "clone", "clone3",      "_Fork"};

std::vector<unsigned char> read_start(const std::string& path) {
  std::vector<unsigned char> bytes;
  FILE* f = open_regular_file(path);
  if (!f) return bytes;
  unsigned char buf[65536];
  size_t n;
  while (bytes.size() < kMaxRead && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    bytes.insert(bytes.end(), buf, buf + n);
  }
  std::fclose(f);
  return bytes;
}

bool host_is_little_endian() {
  const unsigned one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// A record of type T at offset, copied out; false when it does not lie inside bytes.
template <typename T>
bool record_at(const std::vector<unsigned char>& bytes, unsigned long long offset, T& out) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

template <typename EHDR, typename SHDR, typename SYM>
std::string first_process_call(const std::vector<unsigned char>& bytes) {
  EHDR header;
  if (!record_at(bytes, 0, header) || header.e_shentsize != sizeof(SHDR)) return "";
  std::vector<std::string> undefined;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    SHDR section;
    if (!record_at(bytes, header.e_shoff + static_cast<unsigned long long>(i) * sizeof(SHDR), section)) {
      return "";
    }
    if (section.sh_type != SHT_DYNSYM || section.sh_entsize != sizeof(SYM)) continue;
    SHDR strings;
    if (section.sh_link >= header.e_shnum ||
        !record_at(bytes, header.e_shoff + static_cast<unsigned long long>(section.sh_link) * sizeof(SHDR),
                   strings) ||
        strings.sh_offset > bytes.size() || bytes.size() - strings.sh_offset < strings.sh_size) {
      return "";
    }
    const char* names = reinterpret_cast<const char*>(bytes.data() + strings.sh_offset);
    for (unsigned long long s = 0; s < section.sh_size / sizeof(SYM); ++s) {
      SYM symbol;
      if (!record_at(bytes, section.sh_offset + s * sizeof(SYM), symbol)) return "";
      if (symbol.st_shndx != SHN_UNDEF || symbol.st_name >= strings.sh_size) continue;
      const char* name = names + symbol.st_name;
      undefined.emplace_back(name, strnlen(name, strings.sh_size - symbol.st_name));
    }
  }
  for (const char* call : kProcessCalls) {
    for (const std::string& name : undefined) {
      if (name == call) return call;
    }
  }
  return "";
}

}  // namespace

PROGRAM_KIND inspect_program(const std::string& path) {
  PROGRAM_KIND kind;
  const std::vector<unsigned char> bytes = read_start(path);
  if (bytes.size() >= 2 && bytes[0] == '#' && bytes[1] == '!') {
    size_t end = 0;
    while (end < bytes.size() && end < kMaxInterpreterLine && bytes[end] != '\n' && bytes[end] != '\r') {
      ++end;
    }
    kind.interpreter_line.assign(bytes.begin(), bytes.begin() + end);
    while (!kind.interpreter_line.empty() &&
           (kind.interpreter_line.back() == ' ' || kind.interpreter_line.back() == '\t')) {
      kind.interpreter_line.pop_back();
    }
    return kind;
  }
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) return kind;
  kind.elf = true;
  const int byte_order = host_is_little_endian() ? ELFDATA2LSB : ELFDATA2MSB;
  if (bytes[EI_DATA] != byte_order) return kind;
  if (bytes[EI_CLASS] == ELFCLASS64) {
    kind.process_call = first_process_call<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(bytes);
  } else if (bytes[EI_CLASS] == ELFCLASS32) {
    kind.process_call = first_process_call<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(bytes);
  }
  return kind;
}
