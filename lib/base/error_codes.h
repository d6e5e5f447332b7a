// The one error numbering of the system: 0 is success, failures are negative codes with fixed
// texts (plus texts for a few HTTP statuses). Every service returns these codes unchanged up to the
// few places that decide exit statuses.
#pragma once

// Codes the system's own services return; the full table with every text lives in error_codes.cc.
constexpr int ERR_MALLOC = -101;           // "malloc() failed"
constexpr int ERR_READ = -102;             // "read() failed"
constexpr int ERR_WRITE = -103;            // "write() failed"
constexpr int ERR_FREAD = -104;            // "fread() failed"
constexpr int ERR_FWRITE = -105;           // "fwrite() failed"
constexpr int ERR_IO = -106;               // "system I/O error"
constexpr int ERR_FOPEN = -108;            // "fopen() failed"
constexpr int ERR_RENAME = -109;           // "rename() failed"
constexpr int ERR_UNLINK = -110;           // "unlink() failed"
constexpr int ERR_OPENDIR = -111;          // "opendir() failed"
constexpr int ERR_XML_PARSE = -112;        // "unexpected XML tag or syntax"
constexpr int ERR_NULL = -116;             // "unexpected null pointer"
constexpr int ERR_NEG = -117;              // "unexpected negative value"
constexpr int ERR_BUFFER_OVERFLOW = -118;  // "buffer overflow"
constexpr int ERR_OPEN = -121;             // "open() failed"
constexpr int ERR_DUP = -122;              // "dup() failed"
constexpr int ERR_THREAD = -124;           // "thread failure"
constexpr int ERR_SIGNAL_CAUGHT = -125;    // "caught signal"
constexpr int ERR_BAD_FORMAT = -126;       // "bad file format"
constexpr int ERR_GETRUSAGE = -132;        // "getrusage() failed"
constexpr int ERR_READDIR = -143;          // "readdir() failed"
constexpr int ERR_SHMGET = -144;           // "shmget() failed"
constexpr int ERR_SHMCTL = -145;           // "shmctl() failed"
constexpr int ERR_SHMAT = -146;            // "shmat() failed"
constexpr int ERR_FORK = -147;             // "fork() failed"
constexpr int ERR_EXEC = -148;             // "exec() failed"
constexpr int ERR_NOT_EXITED = -149;       // "process didn't exit"
constexpr int ERR_FCNTL = -154;            // "fcntl() failed"
constexpr int ERR_NOT_FOUND = -161;        // "not found"
constexpr int ERR_FILE_MISSING = -163;     // "file missing"
constexpr int ERR_KILL = -164;             // "kill() or TerminateProcess() failed"
constexpr int ERR_INVALID_PARAM = -178;    // "invalid parameter"
constexpr int ERR_SIGNAL_OP = -179;        // "signal op"
constexpr int ERR_TIMEOUT = -182;          // "timeout"
constexpr int ERR_MKDIR = -192;            // "mkdir() failed"
constexpr int ERR_FFLUSH = -216;           // "fflush() failed"
constexpr int ERR_FSYNC = -217;            // "fsync() failed"
constexpr int ERR_TRUNCATE = -218;         // "truncate() failed"
constexpr int ERR_RMDIR = -227;            // "rmdir() failed"
constexpr int ERR_SYMLINK = -229;          // "symlink() failed"
constexpr int ERR_PROC_PARSE = -235;       // "a /proc entry was not parsed correctly"
constexpr int ERR_PIPE = -237;             // "pipe() failed"

// The fixed text of a code from the table (a constant string). For a code without a row,
// "Error %d" with the code, in a static buffer that the next such call overwrites (not reentrant
// for those codes; the table look-up itself is).
const char* vorna_error_text(int code);

// True when the value is neither infinite nor NaN.
bool vorna_finite(double value);
