/*
 * Keeps data and messages apart for the whole program through state shared at file level.
 * RouteStandardOutput moves the real standard output to a private stream, which the data functions
 * then use; before that they fall back to stdout. Messages pass through Emit, which filters by
 * level and wipes a live line first, under the same lock that LiveLine takes. Errors and warnings
 * also leave a record behind, whether shown or not, for the exit code and the JSON error document.
 */
#include "tools/jqfs_output.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

namespace jqfs {

namespace {

std::atomic<Level> g_level{Level::kInfo};
std::atomic<bool> g_progressWanted{true};
std::atomic<bool> g_warned{false};
// This pointer and g_dataFailed are neither atomic nor locked, so routing must finish before other
// threads write data, and writers must not overlap.
std::FILE* g_data = nullptr;
bool g_dataFailed = false;
std::atomic<bool> g_dataWritten{false};
std::mutex g_firstErrorLock;
std::string g_firstError;

// Guards standard error, which the live line and the messages share.
std::mutex g_errLock;
// A live line is on the screen and must be wiped before anything else is written.
bool g_lineShown = false;

// A higher level means more talk: at kWarning (2) an Info message (3) is dropped and an Error (1)
// is shown.
void Emit(Level level, const char* prefix, const std::string& message) {
  if (g_level.load() < level) return;
  std::lock_guard<std::mutex> guard(g_errLock);
  if (g_lineShown) {
    std::fputs("\r\033[K", stderr);
    g_lineShown = false;
  }
  std::fprintf(stderr, "%s%s\n", prefix, message.c_str());
  std::fflush(stderr);
}

}  // namespace

void SetLevel(Level level) { g_level.store(level); }
Level CurrentLevel() { return g_level.load(); }
void SetProgressWanted(bool wanted) { g_progressWanted.store(wanted); }

bool LiveProgress() {
  static const bool terminal = isatty(STDERR_FILENO) == 1;
  return terminal && g_progressWanted.load() && g_level.load() >= Level::kInfo;
}

bool RouteStandardOutput(std::string* error) {
  if (g_data != nullptr) return true;
  // Text still buffered in stdout must leave now, or it would follow fd 1 to its new target.
  std::fflush(stdout);
  // Asking for a descriptor of 3 or above keeps the copy clear of the standard ones even if one of
  // those is closed.
  const int dataFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (dataFd < 0) {
    *error = std::string("cannot duplicate standard output: ") + std::strerror(errno);
    return false;
  }
  g_data = fdopen(dataFd, "w");
  if (g_data == nullptr) {
    *error = std::string("cannot open the data stream: ") + std::strerror(errno);
    // Only a failed fdopen leaves the descriptor to be closed here; otherwise the stream owns it.
    close(dataFd);
    return false;
  }
  // Module diagnostics: shown with the messages unless only errors are wanted.
  int target = -1;
  if (g_level.load() >= Level::kWarning) {
    target = STDERR_FILENO;
  } else {
    target = open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  if (target < 0 || dup2(target, STDOUT_FILENO) < 0) {
    *error = std::string("cannot redirect standard output: ") + std::strerror(errno);
    return false;
  }
  // fd 1 now holds its own copy of /dev/null, but standard error itself must stay open.
  if (target != STDERR_FILENO) close(target);
  return true;
}

std::FILE* Data() { return g_data != nullptr ? g_data : stdout; }

bool DataWrite(const std::string& text) { return DataWriteBytes(text.data(), text.size()); }

bool DataWriteBytes(const void* bytes, size_t n) {
  if (g_dataFailed) return false;
  // Set before the write, so even a failed attempt counts as output begun. Failure is sticky:
  // later calls return false without writing.
  if (n > 0) g_dataWritten.store(true);
  if (std::fwrite(bytes, 1, n, Data()) != n) g_dataFailed = true;
  return !g_dataFailed;
}

bool DataWritten() { return g_dataWritten.load(); }
void MarkDataWritten() { g_dataWritten.store(true); }

std::string FirstError() {
  std::lock_guard<std::mutex> guard(g_firstErrorLock);
  return g_firstError;
}

void Error(const std::string& message) {
  {
    std::lock_guard<std::mutex> guard(g_firstErrorLock);
    // Recorded before the level filter, so the message is kept even when quiet.
    if (g_firstError.empty()) g_firstError = message;
  }
  Emit(Level::kError, "jqfs: error: ", message);
}
void Warning(const std::string& message) {
  g_warned.store(true);
  Emit(Level::kWarning, "jqfs: warning: ", message);
}
void Info(const std::string& message) { Emit(Level::kInfo, "", message); }
void Verbose(const std::string& message) { Emit(Level::kVerbose, "", message); }
bool Warned() { return g_warned.load(); }

LiveLine::~LiveLine() { Clear(); }

void LiveLine::Show(const std::string& text) {
  if (!LiveProgress()) return;
  // One line that never wraps: a wrapped line cannot be redrawn in place.
  const size_t room = static_cast<size_t>(std::max(10, TerminalColumns() - 1));
  const std::string shown = text.size() > room ? text.substr(0, room) : text;
  std::lock_guard<std::mutex> guard(g_errLock);
  std::fprintf(stderr, "\r\033[K%s", shown.c_str());
  std::fflush(stderr);
  g_lineShown = true;
}

void LiveLine::Clear() {
  std::lock_guard<std::mutex> guard(g_errLock);
  if (!g_lineShown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  g_lineShown = false;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int TerminalColumns() {
  struct winsize ws = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

std::string HumanBytes(double bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // 1536 gives "1.5 KiB"; 1023 stays "1023 bytes". The unit stops at TiB.
  while (bytes >= 1024.0 && unit < 4) {
    bytes /= 1024.0;
    ++unit;
  }
  return unit == 0 ? Format("%.0f bytes", bytes) : Format("%.1f %s", bytes, units[unit]);
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Measuring uses up the argument list, so it works on a copy and the original serves the real
  // print. A negative result gives an empty string.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

}  // namespace jqfs
