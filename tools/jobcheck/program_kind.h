// What a task's program is, as far as suspending it goes: the wrapper stops only the first
// process of a task that is not multi_process, so a program that starts others needs the flag.
#pragma once

#include <string>

struct PROGRAM_KIND {
  // The first line of a script ("#!/bin/sh", at most 80 characters); empty for anything else.
  std::string interpreter_line;
  // For an ELF program of this machine's byte order: the first of the calls that start another
  // process (fork, vfork, posix_spawn, ...) that it takes from a shared library; empty when it
  // takes none or cannot be read (a static program is not looked into).
  std::string process_call;
  // The file starts as an ELF file does; a file that is neither this nor a script ("#!") is
  // nothing the kernel can start.
  bool elf = false;
};

// Reads the program file at path (at most its first 128 MiB).
PROGRAM_KIND inspect_program(const std::string& path);
