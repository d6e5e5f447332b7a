// What the wrapper reports through its status mailbox, read the way the client reads it: each
// value is found by its element name anywhere in the message.
#pragma once

#include <string>

struct STATUS_REPORT {
  double at_s = 0;        // seconds since the wrapper was started, when the emulator took the message
  std::string text;       // the message as it was in the mailbox
  bool complete = false;  // all three values below were found and converted
  double current_cpu_time = 0;
  double checkpoint_cpu_time = 0;
  double fraction_done = 0;
};

// Fills the values from text ("<current_cpu_time>", "<checkpoint_cpu_time>", "<fraction_done>",
// each converted with strtod). complete is false when one is missing or does not convert; the
// values found are kept.
STATUS_REPORT parse_status_message(const std::string& text, double at_s);

// The number right after the start tag of `element` in text; false when absent or not a number.
bool message_value(const std::string& text, const std::string& element, double& value);
