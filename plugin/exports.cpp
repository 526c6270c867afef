// The module's six entry points: the plug-in kind, the process-wide start and
// clean-up pair that owns the media timer, and creating, querying and
// destroying source instances.
#include <atomic>
#include <new>

#include "base/jq_atomic_count.h"
#include "base/jq_media_timer.h"
#include "base/jq_mutex.h"
#include "include/JQ_FileSource.h"
#include "plugin/file_stream_source.h"

namespace {

constexpr s32 kPluginKindQuery = 1;
constexpr s32 kPluginKindAnswer = 8;
constexpr u32 kTimerWorkers = 2;
constexpr u32 kTimerPeriodMs = 1;

// Startup calls not yet balanced by Cleanup. It may go below zero when a host
// cleans up without starting; the next start then still creates the timer.
JQ_SOFT_BASE::CJQAtomicCount g_startCount(0);
// Serialises Startup and Cleanup, so that the timer is created and destroyed
// by one caller at a time and a second core is never created over the first.
JQ_SOFT_BASE::CJQMutex g_startLock;
// The process's media timer; instances bind to the value it holds when they
// are constructed, possibly from other threads.
std::atomic<MediaTimerCore*> g_mediaTimer{nullptr};

}  // namespace

extern "C" {

JQFS_EXPORT int32_t JQFS_CheckPluginType(int32_t kind) {
  return kind == kPluginKindQuery ? kPluginKindAnswer : 0;
}

JQFS_EXPORT int32_t JQFS_Startup(void) {
  JQ_SOFT_BASE::CJQAutoMutexLock guard(&g_startLock);
  if (g_startCount.Increment() > 1) return 0;
  // A count at or below 1 after a stray Cleanup can meet a timer that an
  // earlier start created; that one is kept rather than leaked.
  if (g_mediaTimer.load() != nullptr) return 0;
  MediaTimerCore* core = MediaTimerCore::Create(kTimerWorkers, kTimerPeriodMs);
  g_mediaTimer.store(core);
  return core != nullptr ? 0 : -1;
}

JQFS_EXPORT void JQFS_Cleanup(void) {
  JQ_SOFT_BASE::CJQAutoMutexLock guard(&g_startLock);
  if (g_startCount.Decrement() > 0) return;
  MediaTimerCore::Destroy(g_mediaTimer.exchange(nullptr));
}

JQFS_EXPORT IJQFileSource* JQFS_CreateInstance(void) {
  try {
    return new (std::nothrow) CFileStreamSource(g_mediaTimer.load());
  } catch (...) {
    return nullptr;  // a member that could not be allocated: no instance
  }
}

JQFS_EXPORT IJQSourceStream* JQFS_GetPlugin(IJQFileSource* source) {
  return source != nullptr ? source->GetSourceStream() : nullptr;
}

JQFS_EXPORT void JQFS_DestroyInstance(IJQFileSource* source) {
  if (source != nullptr) source->Destroy(1);
}

}  // extern "C"
