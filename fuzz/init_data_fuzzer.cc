// parse_init_data_file on arbitrary init_data.xml bytes, read from memory through a stream
// (fmemopen), with the nested host, coprocessor, preference and proxy records it carries. Each
// parsed record is then deep-copied, assigned over a second record (and over itself) and
// written in canonical form (to memory), so the copy and the writer see whatever the reader let
// through; what was written is parsed once more.
//
// The messages of the first parse are caught and checked: at most 100 about unexpected items,
// the line counting the others and one closing message; no credential that the record read (the
// authenticator, the proxy passwords) among them; and a quiet parse of the same bytes reads the
// same and prints nothing. Then a canary credential element is put into the input at a place
// that the input's first byte chooses, and the input parsed once more: when the canary's text
// was inside a credential element for the scanner (a walk with next_tag alone and the targets'
// own model of credential elements tell), it must
// not be in the log. The place may put it into a comment, a tag or a CDATA section, where it is
// no credential; the walk sees that too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/log_capture.h"
#include "lib/base/error_codes.h"
#include "lib/base/time_util.h"
#include "lib/records/app_init_data.h"
#include "lib/text/xml_reader.h"

namespace {

// The fixed texts of the reader's messages; a credential that is part of one of them (or of the
// time stamp) may show up in the log without having leaked.
const char* const kMessageTexts[] = {
    "unexpected text in init_data.xml: ",
    "Unrecognized XML tag '<",
    "> in ",
    "; skipping",
    "GLOBAL_PREFS::parse_day",
    "GLOBAL_PREFS::parse_override",
    "no start tag in app init data",
    "parse_init_data_file: no end tag",
    "failed to parse <coproc>: ",
    " more unexpected items in init_data.xml passed over",
    "copy_element_contents(): no end tag",
};

bool is_in_message_texts(const std::string& secret, double started, double ended) {
  for (const char* text : kMessageTexts) {
    if (std::strstr(text, secret.c_str())) return true;
  }
  for (double t = started - 1; t <= ended + 1; t += 1) {
    if (std::strstr(vorna_time_text(t), secret.c_str())) return true;
  }
  return false;
}

// A credential read from the input must not be in the log. Checked when the check is sound: the
// text occurs exactly once in the input (so no other item holds it), it has no character that
// joins an item to the text around it in a message, and no message text contains it.
void check_not_logged(const std::string& input, const char* credential, const std::string& log,
                      double started, double ended) {
  std::string secret = credential;
  if (secret.size() < 4 || secret.find_first_of(" \t\n<>'") != std::string::npos) return;
  size_t first = input.find(secret);
  if (first == std::string::npos || input.find(secret, first + 1) != std::string::npos) return;
  if (is_in_message_texts(secret, started, ended)) return;
  if (log.find(secret) != std::string::npos) {
    fuzz_report("credential \"%s\" in the log:\n%s\n", secret.c_str(), log.c_str());
    FUZZ_REQUIRE(!"a credential reached the log");
  }
}

constexpr char kCanary[] = "Cq7Xw9ZkCanary";

// True when every item of a walk over text that holds the canary holds it inside a credential
// element, and at least one item holds it. Read from a stream, as the parser reads.
bool canary_is_secret_for_the_scanner(const std::string& text) {
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  FUZZ_REQUIRE(f != nullptr);
  TEXT_IO tio;
  tio.init_file(f);
  XML_READER walk(tio);
  bool seen = false, always_secret = true;
  int depth = 0;
  while (!walk.next_tag()) {
    if (walk.item_is_tag) depth = fuzz_credential_depth(depth, walk.item);
    if (!std::strstr(walk.item, kCanary)) continue;
    seen = true;
    if (depth == 0) always_secret = false;
  }
  std::fclose(f);
  return seen && always_secret;
}

void check_canary(const std::string& input) {
  // Raw lines of the project's preferences are not scanned: a credential element opened there
  // is unknown to the scanner, so the walk's verdict would not hold.
  if (input.find(kCanary) != std::string::npos) return;
  if (input.find("project_preferences") != std::string::npos) return;
  const size_t at = input.empty() ? 0 : static_cast<unsigned char>(input[0]) * input.size() / 256;
  const std::string text =
      input.substr(0, at) + "<authenticator>" + kCanary + "</authenticator>" + input.substr(at);
  if (!canary_is_secret_for_the_scanner(text)) return;
  FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  FUZZ_REQUIRE(in != nullptr);
  APP_INIT_DATA aid;
  const std::string log = fuzz_capture_stderr([&] { (void)parse_init_data_file(in, aid); });
  std::fclose(in);
  if (log.find(kCanary) != std::string::npos) {
    fuzz_report("the canary credential in the log:\n%s\n", log.c_str());
    FUZZ_REQUIRE(!"a credential reached the log");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  FUZZ_REQUIRE(in != nullptr);
  APP_INIT_DATA aid;
  int rc = 0;
  const double started = time_now();
  const std::string log = fuzz_capture_stderr([&] { rc = parse_init_data_file(in, aid); });
  const double ended = time_now();
  std::fclose(in);
  FUZZ_REQUIRE(fuzz_count_lines(log) <= static_cast<size_t>(XML_REPORTS_PRINTED) + 3);
  check_not_logged(input, aid.authenticator, log, started, ended);
  check_not_logged(input, aid.proxy_info.http_user_passwd, log, started, ended);
  check_not_logged(input, aid.proxy_info.socks5_user_passwd, log, started, ended);

  FILE* quiet_in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  FUZZ_REQUIRE(quiet_in != nullptr);
  APP_INIT_DATA quiet;
  int quiet_rc = 0;
  const std::string quiet_log =
      fuzz_capture_stderr([&] { quiet_rc = parse_init_data_file(quiet_in, quiet, true); });
  std::fclose(quiet_in);
  FUZZ_REQUIRE(quiet_log.empty());
  FUZZ_REQUIRE(quiet_rc == rc);
  FUZZ_REQUIRE(std::strcmp(quiet.authenticator, aid.authenticator) == 0);
  FUZZ_REQUIRE(quiet.slot == aid.slot && quiet.shm_key == aid.shm_key);
  check_canary(input);

  APP_INIT_DATA copy(aid);
  APP_INIT_DATA assigned;
  assigned = copy;
  APP_INIT_DATA& same = assigned;
  assigned = same;  // self-assignment must keep the record's own texts

  char* text = nullptr;
  size_t text_size = 0;
  FILE* out = open_memstream(&text, &text_size);
  FUZZ_REQUIRE(out != nullptr);
  FUZZ_REQUIRE(store_init_data_file(out, assigned) == 0);
  std::fclose(out);

  // The writer's output goes through the reader again: it holds every nested record in full, so
  // the record readers see deep, well-formed input whatever the first parse found. Its result
  // is not checked: the canonical form writes most texts as they are, so a text that holds
  // markup (read from CDATA or entities) does not read back.
  FILE* again = fmemopen(text, text_size, "r");
  FUZZ_REQUIRE(again != nullptr);
  APP_INIT_DATA reread;
  (void)parse_init_data_file(again, reread);
  std::fclose(again);
  std::free(text);
  return 0;
}
