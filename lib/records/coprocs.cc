// The coprocessor set: its reader appends one entry per element read, without the duplicate
// check of add, since the client reports every GPU of a kind it found.
#include "lib/records/coprocs.h"

#include <cstdio>
#include <cstring>

#include "lib/base/bounded_copy.h"
#include "lib/base/error_codes.h"

namespace {

void start_over(COPROCS& set) {
  set.entry_count = 0;
  for (COPROC& c : set.entries) c.clear();
  set.cuda.clear();
  set.ati.clear();
  set.intel_gpu.clear();
  COPROC cpu;
  bounded_copy(cpu.type, coproc_type_name(0), sizeof cpu.type);
  set.add(cpu);
}

// Reads one kind element into its kind record and appends the common part. With the entries
// full the element is read into a scratch record instead, so that it is consumed while the kind
// record keeps the GPU whose entry exists.
template <typename KIND>
void read_kind(XML_READER& xp, COPROCS& set, KIND& record) {
  if (set.entry_count >= COPROCS_MAX_ENTRIES) {
    KIND scratch;
    scratch.parse(xp);
    return;
  }
  if (record.parse(xp)) {
    record.clear();
    return;
  }
  set.entries[set.entry_count++] = record;
}

}  // namespace

COPROCS::COPROCS() { start_over(*this); }

void COPROCS::add(const COPROC& c) {
  if (entry_count >= COPROCS_MAX_ENTRIES) return;
  for (int i = 1; i < entry_count; i++) {
    if (!strcmp(entries[i].type, c.type)) return;
  }
  entries[entry_count++] = c;
}

int COPROCS::parse(XML_READER& xp) {
  start_over(*this);
  while (!xp.next_tag()) {
    if (xp.tag_is("/coprocs")) return 0;
    if (xp.tag_is("coproc_cuda")) {
      read_kind(xp, *this, cuda);
    } else if (xp.tag_is("coproc_ati")) {
      read_kind(xp, *this, ati);
    } else if (xp.tag_is("coproc_intel_gpu")) {
      read_kind(xp, *this, intel_gpu);
    } else if (xp.tag_is("coproc")) {
      COPROC c;
      int retval = c.parse(xp);
      if (retval) {
        if (xp.may_report()) fprintf(stderr, "failed to parse <coproc>: %d\n", retval);
      } else if (entry_count < COPROCS_MAX_ENTRIES) {
        entries[entry_count++] = c;
      }
    }
  }
  return ERR_XML_PARSE;
}

void COPROCS::write(TEXT_IO& out, bool request_form) const {
  out.printf("    <coprocs>\n");
  int n = entry_count < COPROCS_MAX_ENTRIES ? entry_count : COPROCS_MAX_ENTRIES;
  for (int i = 1; i < n; i++) {
    switch (coproc_kind_of(entries[i].type)) {
      case 1:
        cuda.write(out, request_form);
        break;
      case 2:
        ati.write(out, request_form);
        break;
      case 3:
        intel_gpu.write(out, request_form);
        break;
      default:
        entries[i].write(out, request_form);
        break;
    }
  }
  out.printf("    </coprocs>\n");
}
