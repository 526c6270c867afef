// A host for the plug-in module as a real one meets it: the module is loaded
// with dlopen (LoadLibraryA on Windows) and its six exports are resolved by
// name (dlsym, GetProcAddress); the instance
// interfaces are called by slot index through the raw vtable, never through
// the C++ declarations of include/JQ_FileSource.h; and the receivers handed to
// the module are objects whose first word points to a table of plain
// functions in slot order. What is exercised is therefore the binary layout
// of the interfaces, not the compiler's agreement with itself.
//
// Calling convention: in the Itanium C++ ABI (g++ and clang on Linux and
// other non-Windows targets) a virtual call is an ordinary call of the
// function in vtable entry k with `this` as the hidden first argument, so
// entry k can be called as R (*)(void* self, args...), and a plain function
// of that type can serve as entry k of a receiver. An interface pointer's
// first word is the address of entry 0; the offset-to-top and type-info
// words precede it (the receivers' tables carry the interface's own type
// information there, so checks of the dynamic type accept them). 32-bit
// Windows passes `this` in ECX instead; there the function types carry the
// thiscall attribute.
//
// The recording receivers are thread-safe: the module calls them on its
// scanner, parser and timer threads while the test thread reads and waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "include/JQ_FileSource.h"
#include "tests/support/local_datetime.h"
#include "tests/support/module_loader.h"

#if defined(_WIN32) && defined(__i386__)
#define JQ_HOST_THISCALL __attribute__((thiscall))
#else
#define JQ_HOST_THISCALL
#endif

namespace jqtest {

using namespace std::chrono_literals;

// Slot numbers of the interfaces, as the host contract fixes them.
namespace slot {
enum FileSource : size_t {
  kFsDestroy = 0,
  kFsGetSourceStream = 1,
  kFsSetFileName = 2,
  kFsGetFileName = 3,
  kFsSetListener = 4,
  kFsCutFile = 5,
  kFsGetTimeRange = 6,
  kFsGetVideoInfo = 7,
  kFsGetAudioInfo = 8,
  kFsStartPreview = 9,
  kFsStopPreview = 10,
  kFsGetKeyFrame = 11,
  kFsStartIndex = 12,
  kFsStopIndex = 13,
  kFsStartIndexExport = 14,
  kFsStopIndexExport = 15,
  kFsGetIndex = 16,
  kFsSetIndex = 17,
  kFsSlotCount = 18,
};
enum SourceStream : size_t {
  kSsDestroy = 0,
  kSsStart = 1,
  kSsStop = 2,
  kSsSetDirection = 3,
  kSsSetSpeed = 4,
  kSsSeek = 5,
  kSsPause = 6,
  kSsGetStreamKind = 7,
  kSsSlotCount = 8,
};
enum Listener : size_t { kLsDestroy = 0, kLsOnIndexResult = 1, kLsOnTimeRange = 2, kLsOnExportFrame = 3 };
enum Sink : size_t { kSkDestroy = 0, kSkOnFrame = 1, kSkOnEndOfStream = 2 };
enum Preview : size_t { kPvDestroy = 0, kPvOnPreviewFrame = 1, kPvOnPreviewEnd = 2 };
}  // namespace slot

// Calls vtable entry `index` of the interface pointer `object` with `this` = object.
template <typename R, typename... Args>
R CallSlot(void* object, size_t index, Args... args) {
  using Fn = R(JQ_HOST_THISCALL*)(void*, Args...);
  void* const* vtable = *static_cast<void* const* const*>(object);
  return reinterpret_cast<Fn>(vtable[index])(object, args...);
}

// The loaded module and its six exports, called by name: module.Startup().
class PluginModule : public ModuleExports {
 public:
  PluginModule() = default;
  // Unloads the module. Every instance must be destroyed and every start
  // balanced before, or the module's threads would outlive its code.
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  // Loads the module at path. False, with the reason in Error(), when it
  // cannot be loaded or one of the exports is missing.
  bool Load(const std::string& path);
  // Loads a private copy of the module (copied into dir, loaded, then
  // unlinked), whose process-wide state starts afresh whatever other loads
  // of the same module have done.
  bool LoadPrivateCopy(const std::string& path, const std::string& dir);
  const std::string& Error() const { return error_; }
  bool Loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// IJQFileSource of an instance, called by slot. Does not own the instance.
class FileSourceRef {
 public:
  explicit FileSourceRef(void* object = nullptr) : object_(object) {}
  void* Object() const { return object_; }

  void* GetSourceStream() { return CallSlot<void*>(object_, slot::kFsGetSourceStream); }
  int32_t SetFileName(const char* path) { return CallSlot<int32_t>(object_, slot::kFsSetFileName, path); }
  const char* GetFileName() { return CallSlot<const char*>(object_, slot::kFsGetFileName); }
  void SetListener(void* listener) { CallSlot<void>(object_, slot::kFsSetListener, listener); }
  int32_t CutFile(uint32_t from, uint32_t to, const char* outputPath) {
    return CallSlot<int32_t>(object_, slot::kFsCutFile, from, to, outputPath);
  }
  int32_t GetTimeRange(uint32_t* start, uint32_t* end) {
    return CallSlot<int32_t>(object_, slot::kFsGetTimeRange, start, end);
  }
  int32_t GetVideoInfo(JQ_FRAME_INFO* info) {
    return CallSlot<int32_t>(object_, slot::kFsGetVideoInfo, info);
  }
  int32_t GetAudioInfo(JQ_FRAME_INFO* info) {
    return CallSlot<int32_t>(object_, slot::kFsGetAudioInfo, info);
  }
  int32_t StartPreview(uint32_t from, uint32_t to, uint32_t single, void* listener) {
    return CallSlot<int32_t>(object_, slot::kFsStartPreview, from, to, single, listener);
  }
  int32_t StopPreview() { return CallSlot<int32_t>(object_, slot::kFsStopPreview); }
  JQ_INDEX_ENTRY* GetKeyFrame(uint32_t time) {
    return CallSlot<JQ_INDEX_ENTRY*>(object_, slot::kFsGetKeyFrame, time);
  }
  int32_t StartIndex() { return CallSlot<int32_t>(object_, slot::kFsStartIndex); }
  int32_t StopIndex() { return CallSlot<int32_t>(object_, slot::kFsStopIndex); }
  int32_t StartIndexExport() { return CallSlot<int32_t>(object_, slot::kFsStartIndexExport); }
  int32_t StopIndexExport() { return CallSlot<int32_t>(object_, slot::kFsStopIndexExport); }
  int32_t GetIndex(uint8_t* buffer, uint32_t* size) {
    return CallSlot<int32_t>(object_, slot::kFsGetIndex, buffer, size);
  }
  int32_t SetIndex(const uint8_t* buffer, uint32_t size) {
    return CallSlot<int32_t>(object_, slot::kFsSetIndex, buffer, size);
  }

  // The whole saved index: the size query, then the read. Empty when either fails.
  std::vector<uint8_t> SavedIndex();

 private:
  void* object_;
};

// IJQSourceStream of an instance, called by slot. Does not own the instance.
class SourceStreamRef {
 public:
  explicit SourceStreamRef(void* object = nullptr) : object_(object) {}
  void* Object() const { return object_; }

  int32_t Start(void* sink, uint32_t sinkContext) {
    return CallSlot<int32_t>(object_, slot::kSsStart, sink, sinkContext);
  }
  int32_t Stop() { return CallSlot<int32_t>(object_, slot::kSsStop); }
  int32_t SetDirection(int32_t direction) {
    return CallSlot<int32_t>(object_, slot::kSsSetDirection, direction, int32_t{0});
  }
  int32_t SetSpeed(float speed) { return CallSlot<int32_t>(object_, slot::kSsSetSpeed, speed); }
  int32_t Seek(JQ_DATETIME* when) { return CallSlot<int32_t>(object_, slot::kSsSeek, when); }
  int32_t Pause(int32_t paused) { return CallSlot<int32_t>(object_, slot::kSsPause, paused); }
  int32_t GetStreamKind() { return CallSlot<int32_t>(object_, slot::kSsGetStreamKind); }

 private:
  void* object_;
};

// One instance of the module, destroyed the way a careful host does it:
// Stop, StopPreview, StopIndexExport and StopIndex, then JQFS_DestroyInstance.
class HostInstance {
 public:
  explicit HostInstance(PluginModule* module);
  ~HostInstance();
  HostInstance(const HostInstance&) = delete;
  HostInstance& operator=(const HostInstance&) = delete;

  bool ok() const { return object_ != nullptr; }
  void* Object() const { return object_; }
  FileSourceRef& Source() { return source_; }
  // The IJQSourceStream from JQFS_GetPlugin.
  SourceStreamRef& Stream() { return stream_; }
  // Destroys the instance now (the shutdown calls first); idempotent.
  void Destroy();

 private:
  PluginModule* module_;
  void* object_ = nullptr;
  FileSourceRef source_;
  SourceStreamRef stream_;
};

// Receivers -----------------------------------------------------------------

// The first word of every receiver object: the address of its slot 0.
struct RawReceiver {
  void* const* vptr;
  void* owner;
};

// IJQFileSourceListener that records every call.
class RecordingListener {
 public:
  struct IndexResult {
    uint32_t ok = 0;
    uint32_t fromWorker = 0;
    std::thread::id thread;  // thread the call arrived on
  };
  struct ExportedFrame {
    JQ_INDEX_ENTRY entry{};  // pointers cleared
    std::vector<uint8_t> bytes;
    uint32_t isLast = 0;
  };

  RecordingListener();
  RecordingListener(const RecordingListener&) = delete;
  RecordingListener& operator=(const RecordingListener&) = delete;

  // The pointer to hand to SetListener.
  void* Interface() { return &raw_; }

  std::vector<IndexResult> IndexResults() const;
  std::vector<std::pair<uint32_t, uint32_t>> TimeRanges() const;
  std::vector<ExportedFrame> Exports() const;
  // Slot 0 calls; the plug-in never owns a receiver, so this stays 0.
  int DestroyCalls() const;

  // The first index result, once it has arrived within timeout.
  std::optional<IndexResult> WaitIndexResult(std::chrono::milliseconds timeout);
  bool WaitIndexResults(size_t count, std::chrono::milliseconds timeout);
  // Until an exported entry with isLast = 1 arrived.
  bool WaitExportDone(std::chrono::milliseconds timeout);
  void Clear();

 private:
  static void JQ_HOST_THISCALL Destroy(void* self, uint32_t flag);
  static int32_t JQ_HOST_THISCALL OnIndexResult(void* self, uint32_t ok, uint32_t fromWorker);
  static int32_t JQ_HOST_THISCALL OnTimeRange(void* self, uint32_t start, uint32_t end);
  static int32_t JQ_HOST_THISCALL OnExportFrame(void* self, JQ_INDEX_ENTRY* entry, uint32_t isLast);
  static RecordingListener* Self(void* raw);

  RawReceiver raw_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<IndexResult> indexResults_;
  std::vector<std::pair<uint32_t, uint32_t>> timeRanges_;
  std::vector<ExportedFrame> exports_;
  int destroyCalls_ = 0;
};

// One OnFrame call as the sink saw it.
struct DeliveredFrame {
  void* source = nullptr;
  int32_t direction = 0;
  uint32_t sinkContext = 0;
  JQ_FRAME_INFO info{};        // pointers cleared
  std::vector<uint8_t> bytes;  // the frameLength bytes at pFrame (when the sink keeps bytes)
  int64_t payloadOffset = 0;   // pPayload - pFrame
  bool pointersValid = false;  // pFrame set and pPayload inside [pFrame, pFrame + frameLength]
  int32_t answer = 0;          // what the sink returned
  std::chrono::steady_clock::time_point at;
};

struct EndOfStreamCall {
  void* source = nullptr;
  int32_t direction = 0;
  uint32_t sinkContext = 0;
};

// IJQStreamSink that records every call and answers OnFrame as told.
class RecordingSink {
 public:
  // Decides OnFrame's answer (1 = offer it again); sees the frame and the
  // number of OnFrame calls before this one.
  using Answer = std::function<int32_t(const JQ_FRAME_INFO& info, size_t callIndex)>;

  explicit RecordingSink(bool keepBytes = true);
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  // The pointer to hand to Start.
  void* Interface() { return &raw_; }
  void SetAnswer(Answer answer);

  std::vector<DeliveredFrame> Frames() const;
  size_t FrameCount() const;
  // OnFrame calls whose frame was taken (answer other than 1).
  size_t TakenCount() const;
  std::vector<EndOfStreamCall> Ends() const;
  size_t EndCount() const;
  int DestroyCalls() const;

  bool WaitFrames(size_t count, std::chrono::milliseconds timeout);
  bool WaitEndOfStream(std::chrono::milliseconds timeout, size_t count = 1);
  // Until no OnFrame or OnEndOfStream call arrived for quiet (hang guard: timeout).
  bool WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);
  void Clear();

 private:
  static void JQ_HOST_THISCALL Destroy(void* self, uint32_t flag);
  static int32_t JQ_HOST_THISCALL OnFrame(void* self, void* source, int32_t direction, JQ_FRAME_INFO* info,
                                          uint32_t sinkContext);
  static int32_t JQ_HOST_THISCALL OnEndOfStream(void* self, void* source, int32_t direction,
                                                uint32_t sinkContext);
  static RecordingSink* Self(void* raw);

  RawReceiver raw_;
  const bool keepBytes_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Answer answer_;
  std::vector<DeliveredFrame> frames_;
  size_t taken_ = 0;
  std::vector<EndOfStreamCall> ends_;
  std::chrono::steady_clock::time_point lastCall_;
  int destroyCalls_ = 0;
};

// IJQPreviewListener that records every call.
class RecordingPreview {
 public:
  struct PreviewFrame {
    JQ_FRAME_INFO info{};  // pointers cleared
    std::vector<uint8_t> bytes;
  };

  RecordingPreview();
  RecordingPreview(const RecordingPreview&) = delete;
  RecordingPreview& operator=(const RecordingPreview&) = delete;

  void* Interface() { return &raw_; }
  std::vector<PreviewFrame> Frames() const;
  size_t EndCount() const;
  int DestroyCalls() const;
  bool WaitEnd(std::chrono::milliseconds timeout);
  void Clear();

  // Run on the plug-in's thread after each call is recorded, with the number
  // of frames (or of end calls) so far; set before the preview starts.
  std::function<void(size_t frames)> onFrame;
  std::function<void(size_t ends)> onEnd;

 private:
  static void JQ_HOST_THISCALL Destroy(void* self, uint32_t flag);
  static int32_t JQ_HOST_THISCALL OnPreviewFrame(void* self, JQ_FRAME_INFO* info);
  static int32_t JQ_HOST_THISCALL OnPreviewEnd(void* self);
  static RecordingPreview* Self(void* raw);

  RawReceiver raw_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PreviewFrame> frames_;
  size_t ends_ = 0;
  int destroyCalls_ = 0;
};

// All fields of two host records but the two pointers are equal.
bool SameFrameInfo(const JQ_FRAME_INFO& a, const JQ_FRAME_INFO& b);

// Polls pred every few milliseconds until it holds or timeout passes.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// Threads of this process right now (entries of /proc/self/task); -1 when unknown.
int ProcessThreadCount();

}  // namespace jqtest
