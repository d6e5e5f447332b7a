// What travels through the mailboxes: the status messages the application sends, and the
// grammars of the client's heartbeat and control messages. Client messages are searched for
// known pieces (substrings), not parsed as XML; text around them is ignored and one message
// may carry several requests.
#pragma once

// A time in seconds as the client or a graphics program may be shown it: NaN, infinite and
// negative values give 0. Every CPU and elapsed time that leaves the runtime passes here.
double reportable_seconds(double seconds);

// vorna_post_status_ex with other_pid 0 and both byte counts 0.
int vorna_post_status(double current_cpu_time_s, double checkpoint_cpu_time_s, double fraction_done);

// The driver's status message into STATUS_OUT: both CPU times (reportable_seconds) and the
// fraction done as given ("%e"), then other_pid when not 0 and each byte count when not 0 ("%f").
// Returns 0 when placed, or at once when standalone; -103 when STATUS_OUT still held the previous
// message (this one is dropped, not queued). Worker thread.
int vorna_post_status_ex(int other_pid, double current_cpu_time_s, double checkpoint_cpu_time_s,
                         double fraction_done, double bytes_sent, double bytes_received);

// The timer thread's status message: both CPU times (reportable_seconds), want_network when
// asked for, the runtime's fraction_done scaled into the init data's [fraction_done_start,
// fraction_done_end] unless it is still negative (unknown), and the byte counts when not 0. True
// when placed, and at once when standalone; false when STATUS_OUT was full.
bool send_progress_status(double current_cpu_time_s, double checkpoint_cpu_time_s);

// Applies one heartbeat message: resumes the network unless it says otherwise, moves the
// heartbeat deadline to tick_count + 300 on "<heartbeat/>", stores a finite number after "<wss>"
// or "<max_wss>" (an overflowing or non-finite one leaves the old value), and sets
// network_suspended from a "suspend_network" flag element. Timer thread.
void apply_heartbeat_message(const char* text);

// Takes one message from HEARTBEAT_IN and applies it; does nothing when the slot is empty or the
// runtime is standalone. Timer thread.
void read_heartbeat_slot();

// The requests found in one control message.
struct CONTROL_REQUESTS {
  bool suspend = false;            // "<suspend/>"
  bool resume = false;             // "<resume/>"
  bool quit = false;               // "<quit/>"
  bool abort = false;              // "<abort/>"
  bool reread_app_info = false;    // "<reread_app_info/>"
  bool network_available = false;  // "<network_available/>"
};

// Finds every request piece in text, independently of the others.
CONTROL_REQUESTS parse_control_message(const char* text);
