/*
 * Plays the host of a plug-in: loads the module, creates an instance and gives it receivers that
 * record the calls made on them. A receiver is a raw object with a hand-built function table, so a
 * call lands in a static function that finds its C++ object through the owner pointer. That
 * function stores what came under the receiver's mutex and, except for Destroy, wakes the Wait
 * methods, while the getters return copies taken under the same mutex. HostInstance stops the
 * running work before it destroys the instance.
 */
#include "tests/support/test_host.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <typeinfo>

namespace jqtest {

namespace {

// No frame of the plug-in is larger; a record that claims more is not copied.
constexpr uint32_t kMaxCopiedFrameBytes = 4u << 20;

// The type-information word of a hand-built table: the interface's own, so
// that a check of the dynamic type (UBSan's vptr check) finds the interface.
void* TypeInfo(const std::type_info& type) { return const_cast<std::type_info*>(&type); }

// The cast drops the signature, so the compiler cannot check a table entry: the order of the slots
// and the parameters of each function must be kept right by hand.
template <typename Fn>
void* SlotEntry(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

// A copy of a host record with the two pointers cleared, so it can be kept.
JQ_FRAME_INFO Detached(const JQ_FRAME_INFO& info) {
  JQ_FRAME_INFO copy = info;
  copy.pFrame = nullptr;
  copy.pPayload = nullptr;
  return copy;
}

}  // namespace

// PluginModule ----------------------------------------------------------------

PluginModule::~PluginModule() { UnloadModule(handle_); }

bool PluginModule::Load(const std::string& path) {
  // One object holds one module; a second Load fails and leaves the first one in place.
  if (handle_ != nullptr) {
    error_ = "already loaded";
    return false;
  }
  ModuleLoadError failure;
  handle_ = LoadModule(path, this, &failure);
  if (handle_ != nullptr) return true;
  error_ = failure.stage == ModuleLoadError::kOpen ? "dlopen " + path + ": " + failure.detail
                                                   : "missing export " + failure.detail;
  return false;
}

// To the loader a copied file is another library, so this module gets static data of its own
// instead of sharing that of an earlier load.
bool PluginModule::LoadPrivateCopy(const std::string& path, const std::string& dir) {
  static std::atomic<int> serial{0};
  // The counter is shared by the whole process and atomic, so two copies never get the same name
  // in one run; a file left by an earlier run is overwritten.
  std::filesystem::path copy =
      std::filesystem::path(dir) / ("module-copy-" + std::to_string(serial.fetch_add(1)) + ".so");
  std::error_code ec;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    error_ = "copy " + path + ": " + ec.message();
    return false;
  }
  bool loaded = Load(copy.string());
  // An error from the removal is ignored, as the result depends on Load alone.
  std::filesystem::remove(copy, ec);  // the mapping stays
  return loaded;
}

// Instance views -----------------------------------------------------------------

std::vector<uint8_t> FileSourceRef::SavedIndex() {
  uint32_t size = 0;
  // The first call passes no buffer and only learns the size; the second fills the bytes. A
  // failure and an index of size 0 both end as an empty vector.
  if (GetIndex(nullptr, &size) != 1 || size == 0) return {};
  std::vector<uint8_t> bytes(size);
  uint32_t asked = size;
  if (GetIndex(bytes.data(), &asked) != 1) return {};
  // The second call may report another length, and that one counts: 100 bytes asked and 80
  // reported leave 80.
  bytes.resize(asked);
  return bytes;
}

HostInstance::HostInstance(PluginModule* module) : module_(module) {
  // Without a loaded module object_ stays null, and Destroy then has nothing to do.
  if (module_ == nullptr || !module_->Loaded()) return;
  object_ = module_->CreateInstance();
  source_ = FileSourceRef(object_);
  // The stream view is made from what GetPlugin returns for the instance; if the instance could
  // not be created, GetPlugin is not called and the view is empty.
  stream_ = SourceStreamRef(object_ != nullptr ? module_->GetPlugin(static_cast<IJQFileSource*>(object_))
                                               : nullptr);
}

HostInstance::~HostInstance() { Destroy(); }

// Stops the stream, the preview, the export and the indexing while the object still exists, then
// destroys it through the module that made it.
void HostInstance::Destroy() {
  if (object_ == nullptr) return;
  if (stream_.Object() != nullptr) stream_.Stop();
  source_.StopPreview();
  source_.StopIndexExport();
  source_.StopIndex();
  module_->DestroyInstance(static_cast<IJQFileSource*>(object_));
  // Makes a second call harmless, such as the destructor after an explicit Destroy; the views are
  // emptied too so that they do not keep a dead pointer.
  object_ = nullptr;
  source_ = FileSourceRef();
  stream_ = SourceStreamRef();
}

// RecordingListener ----------------------------------------------------------------

RecordingListener::RecordingListener() {
  // Static, so the table outlives each listener and is shared by all of them; owner is what tells
  // them apart.
  static void* const kTable[] = {
      nullptr,  // offset to top
      TypeInfo(typeid(IJQFileSourceListener)),
      SlotEntry(&RecordingListener::Destroy),
      SlotEntry(&RecordingListener::OnIndexResult),
      SlotEntry(&RecordingListener::OnTimeRange),
      SlotEntry(&RecordingListener::OnExportFrame),
  };
  // Skips the two words in front of the functions: vptr[0] is Destroy, vptr[1] is OnIndexResult,
  // and the type information sits at vptr[-1].
  raw_.vptr = &kTable[2];
  // The plug-in is given the address of raw_, and owner points back here, so a listener must stay
  // at one address while it is in use.
  raw_.owner = this;
}

// The first argument of each table function is a RawReceiver, not a RecordingListener, so the way
// back goes through owner and not through a direct cast.
RecordingListener* RecordingListener::Self(void* raw) {
  return static_cast<RecordingListener*>(static_cast<RawReceiver*>(raw)->owner);
}

// Only counts the call and frees nothing: the listener belongs to the test.
void RecordingListener::Destroy(void* self, uint32_t) {
  RecordingListener* l = Self(self);
  std::lock_guard<std::mutex> guard(l->mutex_);
  ++l->destroyCalls_;
}

int32_t RecordingListener::OnIndexResult(void* self, uint32_t ok, uint32_t fromWorker) {
  RecordingListener* l = Self(self);
  std::lock_guard<std::mutex> guard(l->mutex_);
  // The thread id is taken inside the callback, so a test can tell which thread delivered the
  // result.
  l->indexResults_.push_back({ok, fromWorker, std::this_thread::get_id()});
  l->changed_.notify_all();
  return 0;
}

int32_t RecordingListener::OnTimeRange(void* self, uint32_t start, uint32_t end) {
  RecordingListener* l = Self(self);
  std::lock_guard<std::mutex> guard(l->mutex_);
  l->timeRanges_.emplace_back(start, end);
  l->changed_.notify_all();
  return 0;
}

int32_t RecordingListener::OnExportFrame(void* self, JQ_INDEX_ENTRY* entry, uint32_t isLast) {
  RecordingListener* l = Self(self);
  ExportedFrame frame;
  frame.isLast = isLast;
  if (entry != nullptr) {
    frame.entry = *entry;
    // The assignment above also copied the frame pointers; this replaces the record with one that
    // has none.
    frame.entry.info = Detached(entry->info);
    const JQ_FRAME_INFO& info = entry->info;
    // A null or oversized frame leaves bytes empty, but the entry is still recorded.
    if (info.pFrame != nullptr && info.frameLength <= kMaxCopiedFrameBytes) {
      frame.bytes.assign(info.pFrame, info.pFrame + info.frameLength);
    }
  }
  // Locked only after the copying, so a large frame does not hold up a test that reads the
  // results.
  std::lock_guard<std::mutex> guard(l->mutex_);
  // Stored even when entry was null, so a closing call without a frame still satisfies
  // WaitExportDone.
  l->exports_.push_back(std::move(frame));
  l->changed_.notify_all();
  return 0;
}

std::vector<RecordingListener::IndexResult> RecordingListener::IndexResults() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return indexResults_;
}

std::vector<std::pair<uint32_t, uint32_t>> RecordingListener::TimeRanges() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return timeRanges_;
}

std::vector<RecordingListener::ExportedFrame> RecordingListener::Exports() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return exports_;
}

int RecordingListener::DestroyCalls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return destroyCalls_;
}

// Gives the first result since the last Clear, not the newest, and does not remove it: a second
// call returns the same one at once.
std::optional<RecordingListener::IndexResult> RecordingListener::WaitIndexResult(
    std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return !indexResults_.empty(); })) return std::nullopt;
  return indexResults_.front();
}

// Counts all results since the last Clear, so waiting for a second one takes count 2, not 1.
bool RecordingListener::WaitIndexResults(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return indexResults_.size() >= count; });
}

bool RecordingListener::WaitExportDone(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Looks at the newest export only, and isLast must be exactly 1.
  return changed_.wait_for(lock, timeout, [&] { return !exports_.empty() && exports_.back().isLast == 1; });
}

// The count of Destroy calls is kept, as it concerns the listener's whole life.
void RecordingListener::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  indexResults_.clear();
  timeRanges_.clear();
  exports_.clear();
}

// RecordingSink ----------------------------------------------------------------

RecordingSink::RecordingSink(bool keepBytes) : keepBytes_(keepBytes) {
  static void* const kTable[] = {
      nullptr,  // offset to top
      TypeInfo(typeid(IJQStreamSink)),
      SlotEntry(&RecordingSink::Destroy),
      SlotEntry(&RecordingSink::OnFrame),
      SlotEntry(&RecordingSink::OnEndOfStream),
  };
  raw_.vptr = &kTable[2];
  raw_.owner = this;
  // Quiet time runs from construction, so WaitQuiet also works when no call ever comes.
  lastCall_ = std::chrono::steady_clock::now();
}

RecordingSink* RecordingSink::Self(void* raw) {
  return static_cast<RecordingSink*>(static_cast<RawReceiver*>(raw)->owner);
}

void RecordingSink::SetAnswer(Answer answer) {
  std::lock_guard<std::mutex> guard(mutex_);
  answer_ = std::move(answer);
}

void RecordingSink::Destroy(void* self, uint32_t) {
  RecordingSink* s = Self(self);
  std::lock_guard<std::mutex> guard(s->mutex_);
  ++s->destroyCalls_;
}

int32_t RecordingSink::OnFrame(void* self, void* source, int32_t direction, JQ_FRAME_INFO* info,
                               uint32_t sinkContext) {
  RecordingSink* s = Self(self);
  DeliveredFrame frame;
  frame.at = std::chrono::steady_clock::now();
  frame.source = source;
  frame.direction = direction;
  frame.sinkContext = sinkContext;
  if (info != nullptr) {
    frame.info = Detached(*info);
    const uint8_t* begin = info->pFrame;
    const uint8_t* payload = info->pPayload;
    // The null checks come first because the comparisons need real pointers. A payload may begin
    // exactly at the end of the frame: with a length of 48, offsets 0 to 48 pass.
    frame.pointersValid = begin != nullptr && payload != nullptr &&
                          info->frameLength <= kMaxCopiedFrameBytes && payload >= begin &&
                          payload <= begin + info->frameLength;
    if (frame.pointersValid) {
      frame.payloadOffset = payload - begin;
      // The offset and the validity are recorded either way; keepBytes_ only decides whether the
      // contents are kept, which saves memory on long streams.
      if (s->keepBytes_) frame.bytes.assign(begin, begin + info->frameLength);
    }
  }
  std::lock_guard<std::mutex> guard(s->mutex_);
  int32_t answer = 0;
  // The answer function gets the zero-based index of this frame, which is not stored yet. It runs
  // under the mutex, so it must not call this sink's methods that lock, or it would deadlock.
  if (s->answer_ && info != nullptr) answer = s->answer_(*info, s->frames_.size());
  frame.answer = answer;
  // An answer of 1 means the frame was not taken, yet it is recorded: three deliveries with one
  // answered 1 give FrameCount 3 and TakenCount 2.
  if (answer != 1) ++s->taken_;
  s->frames_.push_back(std::move(frame));
  // Read again after the answer function, so the time spent in it does not count as quiet;
  // frame.at keeps the moment of arrival.
  s->lastCall_ = std::chrono::steady_clock::now();
  s->changed_.notify_all();
  return answer;
}

int32_t RecordingSink::OnEndOfStream(void* self, void* source, int32_t direction, uint32_t sinkContext) {
  RecordingSink* s = Self(self);
  std::lock_guard<std::mutex> guard(s->mutex_);
  s->ends_.push_back({source, direction, sinkContext});
  // An end of stream also restarts the quiet period.
  s->lastCall_ = std::chrono::steady_clock::now();
  s->changed_.notify_all();
  return 0;
}

std::vector<DeliveredFrame> RecordingSink::Frames() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return frames_;
}

size_t RecordingSink::FrameCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return frames_.size();
}

size_t RecordingSink::TakenCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return taken_;
}

std::vector<EndOfStreamCall> RecordingSink::Ends() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return ends_;
}

size_t RecordingSink::EndCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return ends_.size();
}

int RecordingSink::DestroyCalls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return destroyCalls_;
}

bool RecordingSink::WaitFrames(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Frames answered with 1 count here too.
  return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

bool RecordingSink::WaitEndOfStream(std::chrono::milliseconds timeout, size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ends_.size() >= count; });
}

// Succeeds once no frame or end of stream has come for the quiet time. If the last call was 300 ms
// ago and quiet is 500 ms, it sleeps 200 ms; a call in between moves lastCall_, and the loop works
// out a new wait.
bool RecordingSink::WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // Tested before the deadline, so quiet reached just as time runs out still counts as success.
    if (now - lastCall_ >= quiet) return true;
    if (now >= deadline) return false;
    changed_.wait_until(lock, std::min(deadline, lastCall_ + quiet));
  }
}

// The answer function, lastCall_ and the Destroy count stay, so a WaitQuiet right after this still
// measures from the last call.
void RecordingSink::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  frames_.clear();
  ends_.clear();
  taken_ = 0;
}

// RecordingPreview ----------------------------------------------------------------

RecordingPreview::RecordingPreview() {
  // Laid out like the listener's table, with the two leading words and then the functions in slot
  // order.
  static void* const kTable[] = {
      nullptr,  // offset to top
      TypeInfo(typeid(IJQPreviewListener)),
      SlotEntry(&RecordingPreview::Destroy),
      SlotEntry(&RecordingPreview::OnPreviewFrame),
      SlotEntry(&RecordingPreview::OnPreviewEnd),
  };
  raw_.vptr = &kTable[2];
  raw_.owner = this;
}

RecordingPreview* RecordingPreview::Self(void* raw) {
  return static_cast<RecordingPreview*>(static_cast<RawReceiver*>(raw)->owner);
}

void RecordingPreview::Destroy(void* self, uint32_t) {
  RecordingPreview* p = Self(self);
  std::lock_guard<std::mutex> guard(p->mutex_);
  ++p->destroyCalls_;
}

int32_t RecordingPreview::OnPreviewFrame(void* self, JQ_FRAME_INFO* info) {
  RecordingPreview* p = Self(self);
  PreviewFrame frame;
  if (info != nullptr) {
    frame.info = Detached(*info);
    if (info->pFrame != nullptr && info->frameLength <= kMaxCopiedFrameBytes) {
      frame.bytes.assign(info->pFrame, info->pFrame + info->frameLength);
    }
  }
  // The count is taken under the lock but used after it is released, so onFrame may call Frames or
  // Clear without deadlock. The count includes this frame: the first call gets 1.
  size_t frames = 0;
  {
    std::lock_guard<std::mutex> guard(p->mutex_);
    p->frames_.push_back(std::move(frame));
    frames = p->frames_.size();
    p->changed_.notify_all();
  }
  // The hook is read without the lock, so it has to be set before calls can arrive.
  if (p->onFrame) p->onFrame(frames);
  return 0;
}

int32_t RecordingPreview::OnPreviewEnd(void* self) {
  RecordingPreview* p = Self(self);
  size_t ends = 0;
  {
    std::lock_guard<std::mutex> guard(p->mutex_);
    ends = ++p->ends_;
    p->changed_.notify_all();
  }
  // Waiters are woken before this runs, so WaitEnd may return while onEnd is still to come or
  // under way.
  if (p->onEnd) p->onEnd(ends);
  return 0;
}

std::vector<RecordingPreview::PreviewFrame> RecordingPreview::Frames() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return frames_;
}

size_t RecordingPreview::EndCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return ends_;
}

int RecordingPreview::DestroyCalls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return destroyCalls_;
}

bool RecordingPreview::WaitEnd(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ends_ > 0; });
}

// The hooks and the Destroy count are left as they are.
void RecordingPreview::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  frames_.clear();
  ends_ = 0;
}

// Helpers ----------------------------------------------------------------

bool SameFrameInfo(const JQ_FRAME_INFO& a, const JQ_FRAME_INFO& b) {
  // Compares values field by field and leaves out the two pointers, which may differ between
  // deliveries of equal frames. Both arrays must list the same fields in the same order, so a new
  // field goes into each at the same place.
  const uint32_t left[] = {a.size,          a.frameType,  a.frameSubType,  a.encodeType, a.frameLength,
                           a.payloadLength, a.frameSeq,   a.scanMode,      a.frameRate,  a.width,
                           a.height,        a.sampleRate, a.bitsPerSample, a.channels,   a.year,
                           a.month,         a.day,        a.hour,          a.minute,     a.second,
                           a.millisecond,   a.time,       a.frameStatus};
  const uint32_t right[] = {b.size,          b.frameType,  b.frameSubType,  b.encodeType, b.frameLength,
                            b.payloadLength, b.frameSeq,   b.scanMode,      b.frameRate,  b.width,
                            b.height,        b.sampleRate, b.bitsPerSample, b.channels,   b.year,
                            b.month,         b.day,        b.hour,          b.minute,     b.second,
                            b.millisecond,   b.time,       b.frameStatus};
  // The length comes from left alone, so right must hold at least as many values.
  return std::equal(std::begin(left), std::end(left), std::begin(right));
}

// Polls, for conditions that no receiver signals. The condition is tested before the time, so it
// is tried at least once even with a timeout of zero.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

// Counts the threads of this process, the caller included, or gives -1 when they cannot be listed.
int ProcessThreadCount() {
#if defined(_WIN32)
  // This snapshot covers the threads of the whole system, whatever process id is passed, hence the
  // owner test in the loop.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
#else
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* e = readdir(dir)) {
    // The directory has one entry per thread, named by its id; this skips "." and "..".
    if (e->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
#endif
}

}  // namespace jqtest
