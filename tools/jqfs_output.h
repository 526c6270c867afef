// Where jqfs writes: data on the real standard output, messages and progress
// on standard error. The module may print diagnostics on standard output from
// any of its threads, so before it is loaded fd 1 is pointed at standard error
// (or /dev/null when quiet) and data goes through a private duplicate.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace jqfs {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitWarnings = 1;  // finished, but something was skipped or is doubtful
constexpr int kExitError = 2;

enum class Level { kQuiet = 0, kError = 1, kWarning = 2, kInfo = 3, kVerbose = 4 };

void SetLevel(Level level);
Level CurrentLevel();
void SetProgressWanted(bool wanted);
// Live progress lines are drawn only on a terminal, at info level and above.
bool LiveProgress();

// Keeps the real standard output for data and points fd 1 elsewhere. Call once,
// after argument parsing and before the module is loaded.
bool RouteStandardOutput(std::string* error);
// The data stream: the real standard output.
std::FILE* Data();
// Writes to the data stream; false once a write has failed.
bool DataWrite(const std::string& text);
// Writes bytes to the data stream; false once a write has failed.
bool DataWriteBytes(const void* bytes, size_t n);
// True once anything has been written to the data stream.
bool DataWritten();
// Notes a write made to Data() directly.
void MarkDataWritten();

// The first error message reported, empty when none (with --json it becomes
// the document on standard output when nothing else was written there).
std::string FirstError();

// One-line messages on standard error, each filtered by the level.
void Error(const std::string& message);
void Warning(const std::string& message);
void Info(const std::string& message);
void Verbose(const std::string& message);
// True once any warning has been issued (it need not have been shown).
bool Warned();

// A status line redrawn in place on a terminal; Clear removes it before a
// message so that the two never mix.
class LiveLine {
 public:
  LiveLine() = default;
  ~LiveLine();
  LiveLine(const LiveLine&) = delete;
  LiveLine& operator=(const LiveLine&) = delete;

  // Redraws the line when live progress is on; otherwise does nothing.
  void Show(const std::string& text);
  void Clear();
};

// "1 damaged region", "3 damaged regions".
std::string Plural(uint64_t n, const char* one, const char* many);
// Columns of the terminal on standard error (80 when unknown).
int TerminalColumns();

// Human-readable byte count: "6.6 MiB".
std::string HumanBytes(double bytes);
// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace jqfs
