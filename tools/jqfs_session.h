// What every subcommand does first: check the input file, load the module,
// create an instance for the file and index it, by scanning or from a saved
// index, and read the finished index back.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "tools/jqfs_format.h"
#include "tools/jqfs_host.h"
#include "tools/jqfs_records.h"
#include "tools/jqfs_saved_block.h"

namespace jqfs {

struct GlobalOptions {
  std::string module;      // --module PATH
  std::string savedIndex;  // --index FILE.jqidx
};

// The input file as the tool found it.
struct InputFile {
  std::string path;
  uint64_t size = 0;
  int64_t modifyTime = 0;
};

// An input file that exists, is a regular file, is readable and not empty;
// otherwise an error has been reported and kExitError is returned.
int CheckInputFile(const std::string& path, InputFile* out);
// True when both name the same file: the same existing file by any link or
// path, or the same path once made absolute and normal.
bool SameFile(const std::string& a, const std::string& b);
// "-" (and /dev/stdout): the data stream, standard output.
bool IsStandardOutput(const std::string& path);
// The extension of a file name in lower case, with its dot (".mkv"); empty when none.
std::string LowerExtension(const std::string& path);
// An output file can be made there: its folder exists and may be written to;
// otherwise reports the path and the reason. Standard output always can.
bool OutputWritable(const std::string& path);

// The finished index of one file.
struct Recording {
  InputFile file;
  std::string format;  // the format's short name, as in formatInfo
  FormatName formatInfo;
  uint32_t start = 0;
  uint32_t end = 0;
  bool hasRange = false;
  SavedBlock saved;  // the GetIndex bytes; entries are decoded from them when used
  JQ_FILE_DESC head = {};
  IndexSummary summary;
  bool fromSavedIndex = false;
  double indexSeconds = 0;
  double bytesPerSecond = 0;

  size_t Count() const { return SavedEntryCount(saved.Bytes()); }
  JQ_INDEX_ENTRY Entry(size_t i) const { return DecodeEntry(saved.Bytes(), i); }
};

// Loads the module and starts it. Returns an exit code; *timerStarted tells
// whether the media timer runs (playback needs it).
int OpenModule(const std::string& modulePath, Module* module, bool* timerStarted);

// One instance for one file, on a loaded module.
class Session {
 public:
  explicit Session(Module* module) : module_(module) {}

  // Checks the file, creates an instance, indexes it by scanning (with a
  // progress line when wanted) or from the saved index at savedIndexPath when
  // that is not empty, and reads the index back. Returns kExitOk or
  // kExitError; damage is reported as warnings.
  int Index(const std::string& path, const std::string& savedIndexPath);

  // Say what indexing did at info level (the index command); otherwise only
  // with -v verbose.
  void SetAnnounce(bool announce) { announce_ = announce; }
  // Have GetIndex write the saved index straight into this file (created or
  // replaced) when the index is read back.
  void SetSaveTo(const std::string& path) { saveTo_ = path; }
  // Called once on the calling thread while a scan still runs, as soon as the
  // plug-in has reported a time range (file, format and range filled in).
  using RangeHandler = std::function<void(const Recording&)>;
  void SetRangeHandler(RangeHandler handler) { rangeHandler_ = std::move(handler); }

  Source& GetSource() { return *source_; }
  const Recording& Rec() const { return rec_; }

 private:
  int LoadSavedIndex(const std::string& savedPath);
  int WaitForIndex();
  int ReadBack();
  bool HoldIndex(uint32_t size, bool* writeAfter);
  void AnnounceRange();
  void ReportDamage();
  void ReportUnindexable();

  void Say(const std::string& message) const;

  Module* module_;
  bool announce_ = false;
  std::string saveTo_;
  RangeHandler rangeHandler_;
  bool rangeAnnounced_ = false;
  std::unique_ptr<Source> source_;
  Recording rec_;
};

// What most subcommands start from: the module loaded and started, and file
// indexed (or its saved index loaded) in session. Returns an exit code.
int LoadAndIndex(const GlobalOptions& g, const std::string& file, Module* module, Session* session);

// Writes bytes to path (replacing it); false with the reason in *error.
bool WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes, std::string* error);

}  // namespace jqfs
