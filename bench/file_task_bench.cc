// Task program of the confinement benchmark: file-heavy work in its working directory (the
// slot), the kind whose system calls Landlock checks: N rounds of create, write, rename, stat,
// read and unlink of small files in a directory of its own. Writes the seconds the work took
// (monotonic clock, its own) into the file named by its second argument.
//   file_task_bench N RESULT
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int rounds = atoi(argv[1]);
  if (mkdir("files", 0755) != 0) return 1;
  char block[256];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<char>('a' + i % 26);
  const double start = now_s();
  for (int i = 0; i < rounds; ++i) {
    char name[64], moved[64];
    snprintf(name, sizeof name, "files/f%d", i);
    snprintf(moved, sizeof moved, "files/g%d", i);
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block) || close(fd) != 0)
      return 1;
    if (rename(name, moved) != 0) return 1;
    struct stat st;
    if (stat(moved, &st) != 0 || st.st_size != static_cast<off_t>(sizeof block)) return 1;
    fd = open(moved, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block) || close(fd) != 0)
      return 1;
    if (unlink(moved) != 0) return 1;
  }
  const double took = now_s() - start;
  rmdir("files");
  FILE* out = fopen(argv[2], "w");
  if (out == nullptr) return 1;
  fprintf(out, "%.6f\n", took);
  return fclose(out) == 0 ? 0 : 1;
}
