// COPROCS: the coprocessors of the host ("coprocs" element). entries lists the coprocessors as
// the client reported them, entry 0 always the CPU; the kind records hold the full description of
// the last GPU read of each kind, and the writer writes a kind's element from its kind record.
#pragma once

#include "lib/records/coproc.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"

constexpr int COPROCS_MAX_ENTRIES = 8;

struct COPROCS {
  int entry_count;                      // used entries, 1 to 8 once constructed
  COPROC entries[COPROCS_MAX_ENTRIES];  // common parts only
  COPROC_CUDA cuda;
  COPROC_ATI ati;
  COPROC_INTEL_GPU intel_gpu;

  // Every entry and kind record cleared, then the CPU added as entry 0.
  COPROCS();
  // Appends a copy of c unless the set is full or an entry other than entry 0 has c's type.
  void add(const COPROC& c);
  // Starts over as the constructor does, then reads the "coprocs" element whose start tag was
  // just read. A kind element that fails leaves its kind record cleared and adds nothing; a
  // generic one that fails is reported on standard error and dropped. Elements beyond the eighth
  // entry are read and dropped, leaving what was read before intact.
  // 0 at "/coprocs"; -112 at the end of input.
  int parse(XML_READER& xp);
  // The kind elements (from the kind records) and generic ones for entries 1 on; the CPU is not
  // written.
  void write(TEXT_IO& out, bool request_form) const;
};
