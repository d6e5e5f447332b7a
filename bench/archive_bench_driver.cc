// Runs one archive operation through vorna_zip, as the job runner does, for timing:
//   archive_bench_driver pack ARCHIVE FILE...   (ARCHIVE_CREATE)
//   archive_bench_driver unpack ARCHIVE DIR     (ARCHIVE_EXTRACT into DIR)
// Exits with vorna_zip's status. And measures a command, ours or Info-ZIP's, the same way:
//   archive_bench_driver measure COMMAND ARG...
// prints "CPU-SECONDS PEAK-RSS-KIB" of the command (user + system time) and exits with its status.
// And gives the floor under any unpacker, the kernel's part alone:
//   archive_bench_driver create LIST DIR
// creates DIR and in it, for each line "SIZE NAME" of LIST, the file NAME of SIZE bytes with one
// open (exclusive, no link followed), one write from memory, one futimens and one close: what
// creating the files costs with nothing read, inflated or checked.
// The command is started by fork, not vfork or posix_spawn: a child that shares its parent's
// memory until exec would report the parent's resident set as its own peak.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

int create(const char* list, const char* dir) {
  std::ifstream in(list);
  std::vector<std::pair<size_t, std::string>> files;
  size_t size = 0;
  std::string name;
  size_t largest = 0;
  while (in >> size && in.get() == ' ' && std::getline(in, name)) {
    files.emplace_back(size, name);
    if (size > largest) largest = size;
  }
  if (files.empty()) {
    fprintf(stderr, "%s: no \"SIZE NAME\" lines\n", list);
    return 65;
  }
  std::vector<char> data(largest);
  for (size_t i = 0; i < largest; ++i) data[i] = static_cast<char>('a' + i % 26);
  if (mkdir(dir, 0777) != 0) {
    perror(dir);
    return 73;
  }
  int directory = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    perror(dir);
    return 73;
  }
  const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  for (const auto& [length, file] : files) {
    int fd = openat(directory, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, data.data(), length) != static_cast<ssize_t>(length) ||
        futimens(fd, times) != 0 || close(fd) != 0) {
      perror(file.c_str());
      return 74;
    }
  }
  close(directory);
  return 0;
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
  if (argc == 4 && strcmp(argv[1], "create") == 0) return create(argv[2], argv[3]);
  fprintf(stderr,
          "usage: %s pack ARCHIVE FILE... | unpack ARCHIVE DIR | measure COMMAND ARG... | create LIST DIR\n",
          argv[0]);
  return 64;
}
