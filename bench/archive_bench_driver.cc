// Runs one archive operation through vorna_zip, as the job runner does, for timing:
//   archive_bench_driver pack ARCHIVE FILE...   (ARCHIVE_CREATE)
//   archive_bench_driver unpack ARCHIVE DIR     (ARCHIVE_EXTRACT into DIR)
// Exits with vorna_zip's status. And measures a command, ours or Info-ZIP's, the same way:
//   archive_bench_driver measure COMMAND ARG...
// prints "CPU-SECONDS PEAK-RSS-KIB" of the command (user + system time) and exits with its status.
// The command is started by fork, not vfork or posix_spawn: a child that shares its parent's
// memory until exec would report the parent's resident set as its own peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zip/vorna_zip.h"

namespace {

int measure(char** argv) {
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 70;
  }
  if (pid == 0) {
    execvp(argv[0], argv);
    perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("wait4");
    return 70;
  }
  double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  printf("%.3f %ld\n", cpu, usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "pack") == 0) {
    std::vector<std::string> files(argv + 3, argv + argc);
    return vorna_zip(ARCHIVE_CREATE, argv[2], &files);
  }
  if (argc == 4 && strcmp(argv[1], "unpack") == 0) {
    std::vector<std::string> target = {argv[3]};
    return vorna_zip(ARCHIVE_EXTRACT, argv[2], &target);
  }
  if (argc >= 3 && strcmp(argv[1], "measure") == 0) return measure(argv + 2);
  fprintf(stderr, "usage: %s pack ARCHIVE FILE... | unpack ARCHIVE DIR | measure COMMAND ARG...\n", argv[0]);
  return 64;
}
