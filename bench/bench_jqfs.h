// Helpers of the benchmarks that run the built jqfs, and reading a file once
// so that it is in the page cache before a timed run.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"

extern char** environ;

namespace jqbench {

// The jqfs built beside the benchmarks.
inline std::string JqfsPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../tools/jqfs").lexically_normal();
}

// The jqfs at path jqfs with args, standard output to a pipe. Peak RSS in bytes; the time to
// the first byte of output and to its end in *first and *all. With
// interrupt, jqfs is interrupted (SIGINT) once its first byte has arrived.
inline double RunJqfs(const std::string& jqfs, const std::vector<std::string>& args, double* first = nullptr,
                      double* all = nullptr, bool interrupt = false) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> strings = {jqfs};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const double t0 = NowSeconds();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  char buf[65536];
  bool seen = false;
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    if (!seen && first != nullptr) *first = NowSeconds() - t0;
    if (!seen && interrupt) kill(pid, SIGINT);
    seen = true;
  }
  if (all != nullptr) *all = NowSeconds() - t0;
  close(out[0]);
  int status = 0;
  struct rusage ru = {};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > (interrupt ? 2 : 1)) {
    return -1;
  }
  return static_cast<double>(ru.ru_maxrss) * 1024;
}

// Reads path once, in 1 MiB blocks.
inline void ReadOnce(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return;
  static char buf[1 << 20];
  while (std::fread(buf, 1, sizeof buf, f) == sizeof buf) {
  }
  std::fclose(f);
}

}  // namespace jqbench
