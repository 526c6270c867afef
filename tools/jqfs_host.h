// The plug-in as jqfs hosts it: the module loaded with dlopen, its six exports
// resolved by name, and one source instance per file with the host's
// receivers. Nothing of the plug-in is linked in; only the public header.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "include/JQ_FileSource.h"
#include "tests/support/module_loader.h"

namespace jqfs {

// The module file to load: explicit when given, else beside the executable
// (in the build tree a link to the module lies there), then in ../lib.
std::vector<std::string> ModuleCandidates(const std::string& explicitPath);
// The first candidate that exists, or empty.
std::string FindModule(const std::string& explicitPath);
// The version a module file carries in its real name ("0.1.0" of
// libJQ_FileSource.so.0.1.0), or empty.
std::string ModuleVersion(const std::string& path);

// The loaded module, started for the life of the object.
class Module {
 public:
  Module() = default;
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads the module and checks that it is a file source plug-in; false with
  // the reason in *error.
  bool Load(const std::string& explicitPath, std::string* error);
  // JQFS_Startup: false when the media timer could not be created (indexing
  // still works; playback does not).
  bool Startup();
  const std::string& Path() const { return path_; }

  IJQFileSource* CreateInstance() const { return exports_.CreateInstance(); }
  IJQSourceStream* GetPlugin(IJQFileSource* source) const { return exports_.GetPlugin(source); }
  void DestroyInstance(IJQFileSource* source) const { exports_.DestroyInstance(source); }

 private:
  void* handle_ = nullptr;  // never unloaded: see the destructor
  std::string path_;
  bool started_ = false;
  jqtest::ModuleExports exports_;
};

// The host's receiver of index results, the time range and exported frames.
class Listener : public IJQFileSourceListener {
 public:
  struct Result {
    uint32_t ok = 0;
    uint32_t fromWorker = 0;
  };
  using ExportFn = std::function<void(const JQ_INDEX_ENTRY& entry, bool isLast)>;

  void Destroy(uint32_t) override {}
  int32_t OnIndexResult(uint32_t ok, uint32_t fromWorker) override;
  int32_t OnTimeRange(uint32_t start, uint32_t end) override;
  int32_t OnExportFrame(JQ_INDEX_ENTRY* entry, uint32_t isLast) override;

  // The first index result since the last Reset, waiting up to timeout; with
  // orRange the wait also ends as soon as a time range is known.
  std::optional<Result> WaitResult(std::chrono::milliseconds timeout, bool orRange = false);
  std::optional<Result> ResultNow();
  // The last time range reported, if any.
  std::optional<std::pair<uint32_t, uint32_t>> TimeRange();
  void Reset();
  // Called on the export thread for every exported entry.
  void SetExportHandler(ExportFn handler);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Result> result_;
  std::optional<std::pair<uint32_t, uint32_t>> timeRange_;
  ExportFn exportHandler_;
};

// One source instance; shut down the way a careful host does: Stop,
// StopPreview, StopIndexExport, StopIndex, then JQFS_DestroyInstance.
class Source {
 public:
  explicit Source(const Module* module);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  bool ok() const { return source_ != nullptr && stream_ != nullptr; }
  IJQFileSource* File() const { return source_; }
  IJQSourceStream* Stream() const { return stream_; }
  Listener& Events() { return listener_; }

 private:
  const Module* module_;
  IJQFileSource* source_ = nullptr;
  IJQSourceStream* stream_ = nullptr;
  Listener listener_;
};

// Set by SIGINT and SIGTERM; long waits end early when it is set.
extern std::atomic<bool> g_interrupted;
void InstallInterruptHandler();

}  // namespace jqfs
