/*
 * Finds and loads the plug-in module, and wraps its instances and their callbacks for the rest of
 * the tool. Module loads the library, checks its kind and balances start-up with clean-up; Source
 * creates one instance and attaches a Listener to it. The Listener keeps what the plug-in reports
 * under a mutex and wakes threads that wait for it. Load must succeed before Startup or a Source,
 * and the sources must be gone before the Module is destroyed. Interrupt signals merely set a
 * shared flag that long loops poll.
 */
#include "tools/jqfs_host.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace jqfs {

#ifndef JQFS_MODULE_FILE_NAME
// A default for builds that define no file name of their own.
#define JQFS_MODULE_FILE_NAME "libJQ_FileSource.so"
#endif
#ifndef JQFS_BIN_TO_LIB
#define JQFS_BIN_TO_LIB "../lib"
#endif

std::atomic<bool> g_interrupted{false};

namespace {

constexpr int32_t kPluginKindQuery = 1;
constexpr int32_t kPluginKindFileSource = 8;

std::string ExecutableDir() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty string, and ModuleCandidates then has no folders to offer.
  return ec ? std::string() : self.parent_path().string();
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a library file passes.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Does nothing but store to an atomic, as little else is allowed inside a signal handler.
void OnInterrupt(int) { g_interrupted.store(true); }

}  // namespace

void InstallInterruptHandler() {
  // The zeroed flags leave out SA_RESTART, so a blocking system call may return early with EINTR
  // after a signal.
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// The order is the search order. With both macros at their defaults, three folders times two names
// make six paths, of which two differ: the library beside the executable and the one in ../lib.
// The duplicates are dropped so that Load's message does not list a path twice.
std::vector<std::string> ModuleCandidates(const std::string& explicitPath) {
  if (!explicitPath.empty()) return {explicitPath};
  std::vector<std::string> out;
  const std::string dir = ExecutableDir();
  const std::string names[] = {"libJQ_FileSource.so", JQFS_MODULE_FILE_NAME};
  if (!dir.empty()) {
    for (const std::string& folder : {dir, dir + "/" + JQFS_BIN_TO_LIB, dir + "/../lib"}) {
      for (const std::string& name : names) {
        const std::string candidate = folder + "/" + name;
        if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(candidate);
      }
    }
  }
  return out;
}

std::string FindModule(const std::string& explicitPath) {
  for (const std::string& candidate : ModuleCandidates(explicitPath)) {
    if (IsRegularFile(candidate)) return candidate;
  }
  return "";
}

std::string ModuleVersion(const std::string& path) {
  std::error_code ec;
  // canonical resolves links first, so a plain .so link to libA.so.3 yields "3"; the 4 skips
  // ".so.". A path that cannot be resolved, or a name without that part, yields an empty string.
  const std::string name = std::filesystem::canonical(path, ec).filename().string();
  const size_t at = ec ? std::string::npos : name.find(".so.");
  return at == std::string::npos ? "" : name.substr(at + 4);
}

Module::~Module() {
  // Every instance is gone; the last clean-up ends the module's threads. The
  // module stays mapped until the process exits, with what it builds once
  // per process (its format registry).
  if (started_ && exports_.Cleanup != nullptr) exports_.Cleanup();
}

bool Module::Load(const std::string& explicitPath, std::string* error) {
  std::string tried;
  for (const std::string& candidate : ModuleCandidates(explicitPath)) {
    // Missing default candidates are passed over and remembered for the message below.
    if (explicitPath.empty() && !IsRegularFile(candidate)) {
      tried += (tried.empty() ? "" : ", ") + candidate;
      continue;
    }
    // An explicit path is loaded as given (a name without a slash is looked
    // up the way the dynamic loader does). The first module found is the one
    // used: a module that fails to load is reported, not skipped.
    jqtest::ModuleLoadError failure;
    handle_ = jqtest::LoadModule(candidate, &exports_, &failure);
    if (handle_ != nullptr) {
      path_ = candidate;
      break;
    }
    if (failure.stage == jqtest::ModuleLoadError::kMissingExport) {
      *error = candidate + " is not a file source plug-in: it has no " + failure.detail;
    } else {
      *error = "cannot load the plug-in module " + candidate + ": " + failure.detail;
    }
    return false;
  }
  if (handle_ == nullptr) {
    *error = "the plug-in module was not found (looked for " + tried + "); name it with --module PATH";
    return false;
  }
  if (exports_.CheckPluginType(kPluginKindQuery) != kPluginKindFileSource) {
    *error = path_ + " is not a file source plug-in: it answers another plug-in kind";
    return false;
  }
  return true;
}

bool Module::Startup() {
  if (started_) return true;
  started_ = true;  // a failed start is balanced by Cleanup as well
  return exports_.Startup() == 0;
}

// Listener ---------------------------------------------------------------------

int32_t Listener::OnIndexResult(uint32_t ok, uint32_t fromWorker) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The first result stands until Reset; later ones are ignored. A time range, in contrast, is
  // replaced by the newest.
  if (!result_) result_ = Result{ok, fromWorker};
  changed_.notify_all();
  return 0;
}

int32_t Listener::OnTimeRange(uint32_t start, uint32_t end) {
  std::lock_guard<std::mutex> guard(mutex_);
  timeRange_ = std::make_pair(start, end);
  changed_.notify_all();
  return 0;
}

int32_t Listener::OnExportFrame(JQ_INDEX_ENTRY* entry, uint32_t isLast) {
  ExportFn handler;
  {
    // The handler is copied and then called without the mutex, so a slow one does not block the
    // other callbacks. A copy already taken can still run after SetExportHandler(nullptr), so the
    // export has to be stopped before the handler is cleared, as DriveExport does.
    std::lock_guard<std::mutex> guard(mutex_);
    handler = exportHandler_;
  }
  if (handler && entry != nullptr) handler(*entry, isLast != 0);
  return 0;
}

std::optional<Listener::Result> Listener::WaitResult(std::chrono::milliseconds timeout, bool orRange) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before sleeping, so a result that came earlier returns at once. The
  // return value is empty after a timeout, or when orRange is set and just the time range has
  // arrived.
  changed_.wait_for(lock, timeout,
                    [&] { return result_.has_value() || (orRange && timeRange_.has_value()); });
  return result_;
}

std::optional<Listener::Result> Listener::ResultNow() {
  std::lock_guard<std::mutex> guard(mutex_);
  return result_;
}

std::optional<std::pair<uint32_t, uint32_t>> Listener::TimeRange() {
  std::lock_guard<std::mutex> guard(mutex_);
  return timeRange_;
}

// Needed before the same instance indexes again, or WaitResult would return the previous run's
// result immediately.
void Listener::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  result_.reset();
  timeRange_.reset();
}

void Listener::SetExportHandler(ExportFn handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  exportHandler_ = std::move(handler);
}

// Source -------------------------------------------------------------------------

Source::Source(const Module* module) : module_(module) {
  source_ = module_->CreateInstance();
  // Without an instance there is nothing to attach, and the destructor returns early in the same
  // way.
  if (source_ == nullptr) return;
  stream_ = module_->GetPlugin(source_);
  source_->SetListener(&listener_);
}

Source::~Source() {
  if (source_ == nullptr) return;
  // Playback, preview, export and indexing are stopped before the listener is detached, and the
  // instance is destroyed last.
  if (stream_ != nullptr) stream_->Stop();
  source_->StopPreview();
  source_->StopIndexExport();
  source_->StopIndex();
  // listener_ is a member and ends with this object, so the instance must not keep a pointer to
  // it.
  source_->SetListener(nullptr);
  module_->DestroyInstance(source_);
}

}  // namespace jqfs
