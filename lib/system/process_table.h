// The host's process table as read from /proc: one PROCINFO per process, linked parent to
// children, and the tree walks built on it (CPU time of a process family, a process's
// descendants). Every operation reads /proc afresh and keeps no state, so any thread may call
// them at the same time. The *_from variants read a /proc-like tree below `proc_dir` instead.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <utility>
#include <vector>

// The fields of one /proc/<pid>/stat line, in the kernel's order, under proc(5)'s names.
struct PROC_STAT {
  int32_t pid;
  char comm[256];  // without the parentheses; cut to 255 characters
  char state;
  int32_t ppid;
  int32_t pgrp;
  int32_t session;
  int32_t tty_nr;
  int32_t tpgid;
  uint64_t flags;
  uint64_t minflt;
  uint64_t cminflt;
  uint64_t majflt;
  uint64_t cmajflt;
  uint64_t utime;  // clock ticks
  uint64_t stime;  // clock ticks
  int32_t cutime;
  int32_t cstime;
  int32_t priority;
  int32_t nice;
  int32_t num_threads;
  int32_t itrealvalue;
  uint64_t starttime;
  uint64_t vsize;  // bytes
  int32_t rss;     // pages
  uint64_t rsslim;
  uint64_t startcode;
  uint64_t endcode;
  uint64_t startstack;
  uint64_t kstkesp;
  uint64_t kstkeip;
  uint64_t signal;
  uint64_t blocked;
  uint64_t sigignore;
  uint64_t sigcatch;
  uint64_t wchan;
  uint64_t nswap;
  uint64_t cnswap;
  int32_t exit_signal;
  int32_t processor;
};

// One process of the table.
struct PROCINFO {
  int32_t id = 0;
  int32_t parent_id = 0;
  double swap_size = 0;           // virtual memory size, bytes
  double working_set_size = 0;    // resident size, bytes
  uint64_t page_fault_count = 0;  // minor + major faults
  double user_time = 0;           // seconds
  double kernel_time = 0;         // seconds
  // The caller itself, a process whose name contains "vorna" in any case, or one counted
  // into a CPU-time total.
  bool is_job_process = false;
  bool is_low_priority = false;  // nice 19
  char command[256] = "";
  bool scanned = false;           // already visited by the current tree walk
  std::vector<int32_t> children;  // in increasing id order
};

// Processes by increasing id.
using PROCESS_TABLE = std::map<int32_t, PROCINFO>;

// Parses one stat line (the file's whole text). The name runs from the first '(' to the LAST
// ')', so names holding ')' or spaces parse too. Returns 0 when all 39 fields converted, -1
// otherwise (`ps` then partly filled).
int parse_proc_stat(const char* line, PROC_STAT& ps);

// Fills `table` (expected empty) with every process of /proc and links the children. Always
// returns 0; a /proc that cannot be opened is logged and leaves the table empty. A process
// whose stat file cannot be read or parsed (it has usually just ended) is left out.
int procinfo_setup(PROCESS_TABLE& table);
int procinfo_setup_from(const char* proc_dir, PROCESS_TABLE& table);

// Appends each process's id to its parent's `children`, for parents present in the table.
void link_children(PROCESS_TABLE& table);

// User plus system CPU seconds of process `pid` and all its living descendants; 0 when `pid`
// is not in the table. Times of descendants that have ended are gone from /proc, so the
// total can fall between calls. process_family_cpu_time reads /proc the way
// process_family_cpu_time_by_children_from does; the _from variant reads the whole table.
double process_family_cpu_time(int32_t pid);
double process_family_cpu_time_from(const char* proc_dir, int32_t pid);

// The same total for the same tree, found by following the kernel's per-thread children
// lists (<proc_dir>/<p>/task/<tid>/children) down from `pid`, so only the family's files are
// read and the cost does not grow with the host's process count. The thread ids of a process
// with more than one thread come from <p>/task; for such a `pid`, <pid>/status tells whether
// it is a process or one of a process's further threads (0, as /proc lists no such id). Falls
// back to the whole-table walk when `pid`'s own list or status cannot be read (a kernel built
// without children lists).
double process_family_cpu_time_by_children_from(const char* proc_dir, int32_t pid);

// Adds to `acc` the times (and, for the roots, memory sizes) of the roots and of all their
// descendants, marking each counted process `is_job_process` and `scanned`. The roots are
// the process `acc.id` and those in `further_ids` (may be null). A process whose command
// equals `program_name` (may be null) is marked `is_job_process` without being counted.
void add_process_totals(PROCINFO& acc, const std::vector<int32_t>* further_ids, const char* program_name,
                        PROCESS_TABLE& table);

// Adds the times of p's descendants not yet `scanned` to `acc`, marking them as counted.
void add_descendant_totals(PROCINFO& acc, PROCESS_TABLE& table, PROCINFO& p);

// One process of a tree read through the kernel's children lists.
struct TREE_PROCESS {
  int32_t id = 0;
  int32_t parent_id = 0;  // as listed: the process whose children list named it
  int32_t pgrp = 0;
  int32_t session = 0;
  char state = '?';         // 'Z' for an ended process not yet waited for
  uint64_t start_time = 0;  // clock ticks after boot
  // utime + stime + cutime + cstime in seconds: the process's own CPU time and that of the
  // descendants it has waited for.
  double cpu_s = 0;
};

// Reads /proc/<pid>/stat (below proc_dir). 0, or -1 when the process is gone or the line does not
// parse.
int read_proc_stat(int32_t pid, PROC_STAT& ps);
int read_proc_stat_from(const char* proc_dir, int32_t pid, PROC_STAT& ps);

// Replaces `out` with every descendant of `pid` (not `pid` itself), ended ones not yet waited
// for included, found through the children lists of all of each process's threads: each
// process comes after its parent. Falls back to reading the whole table when `pid`'s own list
// cannot be read.
void list_process_tree(int32_t pid, std::vector<TREE_PROCESS>& out);
void list_process_tree_from(const char* proc_dir, int32_t pid, std::vector<TREE_PROCESS>& out);

// A set of process ids emptied and filled again and again (one walk over a tree each time):
// open addressing over a table kept from one filling to the next, emptied by moving to the next
// generation, so once the table has grown to the tree's size a filling allocates nothing.
class PID_SET {
 public:
  // Empties the set.
  void clear();
  // Adds `id`; true when it was not in the set.
  bool insert(int32_t id);
  size_t size() const { return count_; }

 private:
  struct SLOT {
    int32_t id = 0;
    uint32_t generation = 0;  // the slot holds an id of the set when equal to generation_
  };
  void grow();
  std::vector<SLOT> slots_;  // a power of two in size, at most half full
  uint32_t generation_ = 1;
  size_t count_ = 0;
};

// The tree below one process, read again and again (the wrapper's poll) with each process's
// /proc files kept open from one reading to the next, and read again with one pread each,
// where opening, reading to the end and closing took four calls.
//
// A process that has not run since the last reading (its run time in its schedstat file, which
// costs a fraction of its stat line, has not moved) has the same stat line and the same
// children as then: a process forks, reaps and ends only by running. The reader then reuses
// what it read of it last time. Two things change without the process running: a child it
// ignores the end of goes away by itself (its own files then fail), and, for a subreaper
// inside the tree, the children of a process that ends below it come to it. So the whole tree
// is read again, stat lines and lists, at the same reading whenever a process of the tree is
// found ended (gone, or ended and not yet waited for), whenever a process reached through a
// reused list turns out not to be the child of the process that listed it, and at every
// kFullReadEvery-th reading whatever happens. The root's own list is reused the same way: a
// process comes to the root by the root's own fork (the caller says so: root_changed) or, as
// the root is a subreaper, as a process of the tree ends, which runs it. So the root's list is
// read again after a walk that found anything run, ended or gone, at every kFullReadEvery-th
// reading, and at the first reading after root_changed; when it has changed, the whole tree is
// read again at the same reading. A process with more than one thread (whose
// further threads run apart from the first, whose run time the file holds), and one without a
// schedstat file (a kernel without schedstat), is read whole every time.
//
// A descriptor of /proc/<pid>/... stays bound to the process it was opened for: once that
// process has ended and been waited for, reading it fails, even when its id has been given to
// a new process. Each kept process is also checked by its start time at every reading of its
// stat line, so a reused id never inherits a descriptor's meaning; the new process gets
// descriptors of its own. The files of a process that has left the tree are closed at the
// reading that no longer finds it. Descriptor use is bounded: at most `max_kept` processes
// keep theirs (three each); the others are opened, read and closed at every reading, as by
// list_process_tree.
//
// One thread at a time. The descriptors are close-on-exec.
class PROCESS_TREE_READER {
 public:
  // max_kept 0: a quarter of the descriptors the soft RLIMIT_NOFILE leaves above 256, at most
  // kMaxKeptDefault processes.
  static constexpr size_t kMaxKeptDefault = 4096;
  static constexpr uint64_t kFullReadEvery = 10;
  explicit PROCESS_TREE_READER(const char* proc_dir = "/proc", size_t max_kept = 0);
  ~PROCESS_TREE_READER();
  PROCESS_TREE_READER(const PROCESS_TREE_READER&) = delete;
  PROCESS_TREE_READER& operator=(const PROCESS_TREE_READER&) = delete;

  // Replaces `out` with every descendant of `root` as list_process_tree does, except that the
  // root's own children come from the children list of its first thread only, and the root's
  // stat line is not read: for a root whose further threads start no process of the tree (the
  // processes it adopts as a subreaper are listed under its first thread while that runs).
  // Falls back to list_process_tree_from when that list cannot be read.
  void list(int32_t root, std::vector<TREE_PROCESS>& out);

  // The root has started or waited for a process of its own: the next reading reads its list.
  void root_changed() { root_known_ = false; }

  // Processes whose files are kept open now.
  size_t kept() const { return kept_.size(); }
  size_t max_kept() const { return max_kept_; }
  // Stat lines read at the last reading (the others were reused).
  size_t stat_reads() const { return stat_reads_; }
  // Whether the last reading read the root's list (or, without it, the whole table).
  bool root_read() const { return root_read_; }
  // Whether the last reading reused every process through the lists of the one before, the
  // root's list included: it listed just what that one listed, with the same figures.
  bool unchanged() const { return !walk_read_ && !again_ && !root_read_; }

  // Closes every kept file.
  void close_all();

 private:
  struct KEPT {
    uint64_t start_time = 0;
    int stat_fd = -1;
    int children_fd = -1;      // -1 for an ended process not yet waited for
    int sched_fd = -1;         // -1 without a schedstat file
    uint64_t run_time_ns = 0;  // from schedstat, just before the stat line was read
    int32_t num_threads = 0;
    int32_t ppid = 0;
    TREE_PROCESS last;              // as of the last stat line read
    std::vector<int32_t> children;  // as of the last lists read
    uint64_t walk = 0;              // the last walk that found the process
  };
  // A process of the tree still to read, and whether the list that named it was reused.
  struct PENDING {
    int32_t pid;
    int32_t parent;
    bool listed_before;
  };
  bool read_root_list();
  bool walk(int32_t root, bool whole, std::vector<TREE_PROCESS>& out);
  bool read_process(const PENDING& p, bool whole, TREE_PROCESS& t, std::vector<int32_t>& children,
                    bool& reused, bool& ended);
  bool read_further_threads(int32_t pid, std::vector<int32_t>& children);
  void forget(int32_t pid);

  const char* proc_dir_;
  size_t max_kept_;
  uint64_t round_ = 0;  // readings
  uint64_t walk_ = 0;   // walks: one a reading, two when it reads the tree again
  size_t stat_reads_ = 0;
  int32_t root_ = 0;
  int root_fd_ = -1;         // the root's first thread's children list
  bool root_known_ = false;  // root_children_ holds the root's list, to be reused
  bool root_read_ = false;   // the last reading read the root's list
  bool walk_read_ = false;   // the last walk read a process anew or found one gone
  bool again_ = false;       // the last reading read the tree again
  std::map<int32_t, KEPT> kept_;
  std::vector<PENDING> stack_;
  std::vector<int32_t> root_children_;
  std::vector<int32_t> root_before_;
  std::vector<int32_t> children_;
  PID_SET visited_;
};

// Replaces `out` with every descendant of `pid`, depth first: a child comes after its elder
// siblings' whole subtrees and before its own descendants. Empty when `pid` is absent.
void list_descendants(int32_t pid, std::vector<int32_t>& out);
void list_descendants_from(const char* proc_dir, int32_t pid, std::vector<int32_t>& out);
