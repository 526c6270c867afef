// What the benchmarks read from the operating system that POSIX and Windows
// spell differently: process CPU time, and on Windows the memory figures of
// the process (heap walk, GetProcessMemoryInfo), its own path and a child run
// of the same program.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "base/win32/win32_api.h"
// After windows.h: psapi needs its types.
#include <psapi.h>
#else
#include <ctime>
#endif

namespace jqbench {

// CPU time of the whole process (all threads, user and kernel), in seconds.
inline double ProcessCpuSeconds() {
#if defined(_WIN32)
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
#else
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
#endif
}

#if defined(_WIN32)

// Bytes in busy blocks of every heap of the process (HeapWalk), the C runtime's
// included: what mallinfo2's uordblks + hblkhd give on Linux.
inline double HeapInUse() {
  std::vector<HANDLE> heaps(64);
  DWORD n = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  if (n > heaps.size()) {
    heaps.resize(n);
    n = GetProcessHeaps(n, heaps.data());
  }
  double total = 0;
  for (DWORD i = 0; i < n && i < heaps.size(); ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY e{};
    e.lpData = nullptr;
    while (HeapWalk(heaps[i], &e)) {
      if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += static_cast<double>(e.cbData);
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

// GetProcessMemoryInfo of this process. On Windows PagefileUsage is the commit
// charge (PrivateUsage gives the same). Under wine 8 these come from the Linux
// process: WorkingSetSize / PeakWorkingSetSize are VmRSS / VmHWM, PagefileUsage
// is RssAnon + VmSwap, PeakPagefileUsage is only the current PagefileUsage, and
// PrivateUsage stays 0; so the benchmarks read PagefileUsage and the working set peak.
struct ProcessMemory {
  double pagefileUsage = -1;
  double privateUsage = -1;
  double workingSet = -1;
  double peakWorkingSet = -1;
  double peakPagefile = -1;
};

inline ProcessMemory ProcessMemoryNow() {
  PROCESS_MEMORY_COUNTERS_EX c{};
  c.cb = sizeof c;
  ProcessMemory m;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c), sizeof c)) {
    m.pagefileUsage = static_cast<double>(c.PagefileUsage);
    m.privateUsage = static_cast<double>(c.PrivateUsage);
    m.workingSet = static_cast<double>(c.WorkingSetSize);
    m.peakWorkingSet = static_cast<double>(c.PeakWorkingSetSize);
    m.peakPagefile = static_cast<double>(c.PeakPagefileUsage);
  }
  return m;
}

// Committed private memory of the address space (VirtualQuery over all regions):
// what the process holds as Windows accounts it, whatever the heap.
inline double CommittedPrivateBytes() {
  double total = 0;
  MEMORY_BASIC_INFORMATION info{};
  for (char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += static_cast<double>(info.RegionSize);
    char* next = static_cast<char*>(info.BaseAddress) + info.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

// Processors the system reports (GetSystemInfo; under wine the Linux nproc).
inline unsigned ProcessorCount() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return static_cast<unsigned>(info.dwNumberOfProcessors);
}

// The path of this program.
inline std::string SelfPath() {
  char path[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

// Runs this program again with args (each quoted) and waits for it: its exit
// code, or -1 when it could not be started.
inline int RunSelf(const std::vector<std::string>& args) {
  // Appended piece by piece: gcc 12 misreads "literal" + string here as an overlapping copy.
  std::string line(1, '"');
  line.append(SelfPath()).push_back('"');
  for (const std::string& a : args) line.append(" \"").append(a).push_back('"');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

#endif

}  // namespace jqbench
