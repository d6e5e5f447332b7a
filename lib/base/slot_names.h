// What the client, the runtime and the wrapper agree on about a slot: the names of the files they
// leave each other in the slot directory, the runtime's clock in ticks, and the exit status of an
// abort. Both sides of the protocol read them from here, so they cannot drift apart.
#pragma once

// The slot's files (names relative to the slot directory, which is the working directory).
inline constexpr const char* SLOT_INIT_DATA_FILE = "init_data.xml";  // the client's init data
inline constexpr const char* SLOT_STDERR_FILE = "stderr.txt";        // the runtime's log
inline constexpr const char* SLOT_FINISH_FILE = "vorna_finish_called";
inline constexpr const char* SLOT_TEMPORARY_EXIT_FILE = "vorna_temporary_exit";
inline constexpr const char* SLOT_LOCK_FILE = "vorna_lockfile";
inline constexpr const char* SLOT_MAPPED_FILE = "vorna_mmap_file";  // the area when shm_key is -1
inline constexpr const char* SLOT_TRICKLE_UP_FILE = "trickle_up.xml";
// The trickle-up message while it is written; renamed to SLOT_TRICKLE_UP_FILE when whole.
inline constexpr const char* SLOT_TRICKLE_UP_TEMP_FILE = "trickle_up.xml.tmp";
inline constexpr const char* SLOT_GRAPHICS_STATUS_FILE = "graphics_status.xml";
// Followed by a logical file name: the client's upload status of that file.
inline constexpr const char* SLOT_UPLOAD_STATUS_PREFIX = "vorna_ufs_";

// The runtime's timer thread counts its own ticks of 0.1 s pauses; a client that has sent no
// heartbeat for 300 of them (a little over 30 s) counts as gone.
inline constexpr double TICK_SECONDS = 0.1;
inline constexpr int TICKS_PER_SECOND = 10;
inline constexpr int HEARTBEAT_TIMEOUT_TICKS = 300;

// The exit status of a process that the client's abort ended.
inline constexpr int ABORT_EXIT_STATUS = 194;
// The finish status of a job one of whose tasks ended with a status other than 0.
inline constexpr int TASK_FAILED_EXIT_STATUS = 195;
