#include "plugin/file_stream_source.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "plugin/cut_file.h"
#include "plugin/frame_info.h"
#include "plugin/saved_index.h"
#include "plugin/thread_mark.h"
#include "streamparser/core/calendar.h"
#include "streamparser/core/limits.h"

using AutoLock = JQ_SOFT_BASE::CJQAutoMutexLock;
using JQ_SOFT_BASE::CJQFile;

namespace {

std::unique_ptr<char[]> CopyPath(const char* path) {
  const size_t n = std::strlen(path) + 1;
  std::unique_ptr<char[]> copy(new (std::nothrow) char[n]);
  if (copy != nullptr) std::memcpy(copy.get(), path, n);
  return copy;
}

// Something exists at path (its status can be read) but it does not open as a
// recording: a FIFO, a device or a directory, which the file layer refuses. A
// missing file is not meant: the scan reports it, as for any file it cannot read.
bool NamesNoRecording(const char* path) {
  JQ_SOFT_BASE::JQFileStatus status{};
  if (CJQFile::GetFileStatus(path, &status) != 0) return false;
  CJQFile file;
  return file.Open(path, JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, JQ_FILE_ATTRIBUTE_NORMAL) ==
         0;
}

// What pending_ holds between ticks: nothing; a frame the sink refused, read
// and offered again without counting; a picture fetched beyond the last
// tick's budget, read and offered by the next tick as its picture.
constexpr s32 kNoFrameHeld = 0;
constexpr s32 kFrameRefused = 1;
constexpr s32 kFrameCarried = 2;
// Pictures one tick hands over.
constexpr s32 kPicturesPerTick = 1;

bool SameFile(const JQ_FILE_DESC& a, const JQ_FILE_DESC& b) {
  return a.fileSize == b.fileSize && a.createTime == b.createTime && a.modifyTime == b.modifyTime;
}

u8* PayloadStart(u8* frame, const JQ_INDEX_ENTRY& entry) {
  return frame + std::min(entry.headerLength, entry.info.frameLength);
}

// An entry from a saved index: its lengths are made to describe bytes inside the frame.
void SanitizeLoadedEntry(JQ_INDEX_ENTRY* entry) {
  JQ_FRAME_INFO& info = entry->info;
  entry->headerLength = std::min(entry->headerLength, info.frameLength);
  info.payloadLength = std::min(info.payloadLength, info.frameLength - entry->headerLength);
  info.pFrame = nullptr;
  info.pPayload = nullptr;
}

// The frame rate of the last video key frame among the first n entries of queue, or 0.
u32 LastKeyFrameRate(CFrameQueue* queue, u32 n) {
  JQ_INDEX_ENTRY entry;
  for (u32 i = n; i-- > 0;) {
    if (queue->CopyAt(i, &entry) && IsVideoKeyFrame(entry.info)) return entry.info.frameRate;
  }
  return 0;
}

}  // namespace

CFileStreamSource::CFileStreamSource(MediaTimerCore* core) {
  playTimer_.reset(new (std::nothrow) JQ_SOFT_BASE::CJQMediaTimer(core));
  scanner_.reset(new (std::nothrow) CStreamParser(this));
  preview_.reset(new (std::nothrow) CMediaPreview(&queue_, core));
  videoInfo_.frameStatus = 1;
  audioInfo_.frameStatus = 1;
}

CFileStreamSource::~CFileStreamSource() {
  // Nothing may call back into a half-destroyed instance: playback first, then
  // the export thread, then the scanner and its analyzer.
  Stop();
  StopPreview();
  StopIndexExport();
  if (scanner_ != nullptr) scanner_->Stop();
}

void CFileStreamSource::Destroy(u32 deleteFlag) {
  if ((deleteFlag & 1) != 0) {
    delete this;
  } else {
    this->~CFileStreamSource();
  }
}

// ---- IJQFileSource ----

IJQSourceStream* CFileStreamSource::GetSourceStream() { return this; }

s32 CFileStreamSource::SetFileName(const char* path) {
  if (path == nullptr && path_ == nullptr) return 0;
  {
    AutoLock guard(&descLock_);
    if (path != nullptr) {
      JQ_SOFT_BASE::JQFileStatus status{};
      if (CJQFile::GetFileStatus(path, &status) != 0) status = {};
      fileDesc_.fileSize = status.size > 0 ? static_cast<u64>(status.size) : 0;
      fileDesc_.modifyTime = status.lastWriteTime;
      fileDesc_.createTime = status.creationTime;
    }
    // fileDesc_.indexFinished is kept by the index runs themselves: it says
    // whether the index held reaches the end of the file.
    fileDesc_.startTime = startTime_.load();
    fileDesc_.endTime = endTime_.load();
  }
  if (path == nullptr) return 1;
  if (path_ != nullptr && std::strcmp(path_.get(), path) == 0) return 1;
  std::unique_ptr<char[]> copy = CopyPath(path);
  if (copy == nullptr) return 0;
  path_ = std::move(copy);
  return 1;
}

const char* CFileStreamSource::GetFileName() { return path_.get(); }

void CFileStreamSource::SetListener(IJQFileSourceListener* listener) { listener_.store(listener); }

s32 CFileStreamSource::CutFile(u32 from, u32 to, const char* outputPath) {
  if (path_ == nullptr || outputPath == nullptr) return 0;
  if (indexFinished_.load() == 0 || to <= from || from >= endTime_.load()) return 0;
  from = std::max(from, startTime_.load());
  to = std::min(to, endTime_.load());
  // Clamped to the recording, the span may be empty or inverted.
  if (to <= from) return 0;
  CCutFile cut(&queue_);
  return cut.Cut(from, to, path_.get(), outputPath);
}

s32 CFileStreamSource::GetTimeRange(u32* start, u32* end) {
  const u32 s = startTime_.load();
  const u32 e = endTime_.load();
  if (start == nullptr || end == nullptr) return 0;
  if ((s == 0 && e == 0) || e < s) return 0;
  *start = s;
  *end = e;
  return 1;
}

s32 CFileStreamSource::GetVideoInfo(JQ_FRAME_INFO* info) {
  if (info == nullptr) return 0;
  AutoLock guard(&infoLock_);
  if (videoInfo_.frameStatus != 0) return 0;
  *info = videoInfo_;
  return 1;
}

s32 CFileStreamSource::GetAudioInfo(JQ_FRAME_INFO* info) {
  if (info == nullptr) return 0;
  AutoLock guard(&infoLock_);
  if (audioInfo_.frameStatus != 0) return 0;
  *info = audioInfo_;
  return 1;
}

s32 CFileStreamSource::StartPreview(u32 from, u32 to, u32 single, IJQPreviewListener* listener) {
  if (listener == nullptr || indexFinished_.load() == 0 || path_ == nullptr || preview_ == nullptr) return 0;
  // A paced span needs an end after its start; to = 0 is no end.
  if (single == 0 && to != 0 && from >= to) return 0;
  return preview_->Start(path_.get(), from, to, listener, static_cast<s32>(single),
                         static_cast<s32>(lastKeyFrameRate_.load()));
}

s32 CFileStreamSource::StopPreview() {
  if (preview_ != nullptr) preview_->StopPreview();
  return 1;
}

JQ_INDEX_ENTRY* CFileStreamSource::GetKeyFrame(u32 time) { return queue_.KeyFrameAt(time); }

bool CFileStreamSource::SameRunGoesOn() {
  // Inside the run's own callback (OnTimeRange, OnIndexResult) the run is
  // still there even once it has made its last report.
  const bool going =
      scanner_->OnOwnThread() ? !scanner_->StopRequested() && !scanner_->Failed() : scanner_->AtWork();
  const char* runPath = scanner_->Path();
  if (!going || runPath == nullptr || std::strcmp(runPath, path_.get()) != 0) return false;
  AutoLock guard(&descLock_);
  return SameFile(runDesc_, fileDesc_);
}

s32 CFileStreamSource::StartIndex() {
  // Called again from a listener call this StartIndex makes itself (the time
  // range or the result of a loaded index, on this thread): it is under way.
  if (CThreadMark::Inside(this)) return 1;
  CThreadMark starting(this);
  resultReported_.store(0);
  if (path_ == nullptr || scanner_ == nullptr) return 0;
  // The same file's scan is under way: already running. Emptying the queue
  // would lose what the scan has found and free what the tick delivers.
  if (SameRunGoesOn()) return 1;
  // From inside the scanner's own callback its run can be neither joined nor
  // replaced; the host starts again once the callback has returned.
  if (scanner_->OnOwnThread()) return 0;
  if (NamesNoRecording(path_.get())) return 0;
  // No earlier run may go on filling the queue: one that has ended, one
  // stopped from inside a callback, or one of another file is joined first.
  scanner_->Stop();
  bool fits = false;
  {
    AutoLock guard(&descLock_);
    fits = savedDesc_.fileSize == fileDesc_.fileSize && savedDesc_.createTime == fileDesc_.createTime &&
           savedDesc_.modifyTime == fileDesc_.modifyTime && fileDesc_.fileSize != 0;
  }
  s32 started = 0;
  if (fits) {
    const u32 start = startTime_.load();
    const u32 end = endTime_.load();
    if (start != 0 && end != 0) {
      OnTimeRange(start, end);
    } else {
      // No range to report, but the head written by GetIndex is still the loaded one.
      AutoLock guard(&descLock_);
      fileDesc_.startTime = start;
      fileDesc_.endTime = end;
    }
    if (indexFinished_.load() == 0) {
      // A run that ends early must not leave a head that claims the whole file.
      {
        AutoLock guard(&descLock_);
        fileDesc_.indexFinished = 0;
        runDesc_ = fileDesc_;
      }
      started = scanner_->Start(path_.get(), resumeOffset_.load());
    } else {
      {
        AutoLock guard(&descLock_);
        fileDesc_.indexFinished = 1;
      }
      IJQFileSourceListener* listener = listener_.load();
      if (listener != nullptr) {
        resultReported_.store(1);
        listener->OnIndexResult(1, 0);
      }
      return 1;
    }
  } else {
    indexFinished_.store(0);
    startTime_.store(0);
    endTime_.store(0);
    resumeOffset_.store(0);
    {
      AutoLock guard(&descLock_);
      fileDesc_.indexFinished = 0;
      // The saved head described the queue that is replaced now: kept, it
      // would pass a later index of another file off as this one's.
      savedDesc_ = JQ_FILE_DESC{};
      runDesc_ = fileDesc_;
    }
    queue_.Clear();
    ended_.store(0);
    // A frame refused before an earlier Stop belongs to the index just freed.
    pending_.store(0);
    started = scanner_->Start(path_.get(), 0);
  }
  if (started == 0) {
    // A tick may be reading the playback file: it is closed only when no playback runs.
    AutoLock play(&playLock_);
    if (!playing_.load()) playReader_.Close();
    return 0;
  }
  return 1;
}

s32 CFileStreamSource::StopIndex() {
  if (scanner_ != nullptr) scanner_->Stop();
  queue_.Rewind();
  ended_.store(0);
  return 1;
}

s32 CFileStreamSource::StartIndexExport() {
  if (path_ == nullptr) return 0;
  // From inside the export's own callback: it runs, unless it was just stopped.
  if (CThreadMark::Inside(&exportThread_)) return exportStop_.load() == 0 ? 1 : 0;
  if (exportThread_.Wait(0) == static_cast<s32>(JQ_WAIT_TIMEOUT)) {
    if (exportStop_.load() == 0) return 1;  // still running
    // Stopped from inside its own callback: it is ending; join it and start afresh.
    exportThread_.Wait(JQ_INFINITE);
  }
  exportPath_ = CopyPath(path_.get());
  if (exportPath_ == nullptr) return 0;
  exportStop_.store(0);
  exportSkipped_.store(0);
  return exportThread_.Start(0, &CFileStreamSource::ExportThreadMain, this, 0, nullptr) != 0 ? 1 : 0;
}

s32 CFileStreamSource::StopIndexExport() {
  exportStop_.store(1);
  // From inside the export's own callback: the export sees the flag and ends;
  // its thread is joined by the next start or stop from another thread, or by
  // the destructor.
  if (CThreadMark::Inside(&exportThread_)) return 1;
  exportThread_.Wait(JQ_INFINITE);
  return 1;
}

u32 JQ_STDCALL CFileStreamSource::ExportThreadMain(void* context) {
  auto* self = static_cast<CFileStreamSource*>(context);
  CThreadMark mark(&self->exportThread_);
  self->ExportThread();
  return 0;
}

void CFileStreamSource::ExportThread() {
  // Each frame is read before the one before it is handed over, so the end
  // flag goes with the last frame that could be read whole: two readers take
  // turns. A frame that cannot be read whole is passed over and counted.
  CFrameReader readers[2];
  if (exportPath_ == nullptr || !readers[0].Open(exportPath_.get()) || !readers[1].Open(exportPath_.get())) {
    return;
  }
  const u32 count = queue_.Count();
  JQ_INDEX_ENTRY held{};
  CFrameReader* heldReader = nullptr;
  u32 next = 0;
  for (u32 i = 0; i < count && exportStop_.load() == 0; ++i) {
    if (listener_.load() == nullptr) continue;
    JQ_INDEX_ENTRY entry;
    if (!queue_.CopyAt(i, &entry)) break;  // the index was emptied meanwhile
    if (!readers[next].Read(entry)) {
      exportSkipped_.fetch_add(1);
      continue;
    }
    if (heldReader != nullptr) ExportOne(held, heldReader, 0);
    held = entry;
    heldReader = &readers[next];
    next ^= 1;
  }
  if (heldReader != nullptr && exportStop_.load() == 0) ExportOne(held, heldReader, 1);
}

void CFileStreamSource::ExportOne(const JQ_INDEX_ENTRY& entry, CFrameReader* reader, u32 isLast) {
  IJQFileSourceListener* listener = listener_.load();
  if (listener == nullptr) return;
  JQ_INDEX_ENTRY copy = entry;
  copy.info.pFrame = reader->Frame();
  copy.info.pPayload = PayloadStart(reader->Frame(), copy);
  listener->OnExportFrame(&copy, isLast);
}

s32 CFileStreamSource::GetIndex(u8* buffer, u32* size) {
  if (size == nullptr) return 0;
  if (buffer == nullptr) {
    const u64 need = kSavedDescBytes + static_cast<u64>(kSavedEntryBytes) * queue_.Count();
    if (need > std::numeric_limits<u32>::max()) return 0;
    *size = static_cast<u32>(need);
    return 1;
  }
  const u32 n = *size;
  const size_t entries = SavedIndexEntryCount(n);
  if (entries == 0) return 0;
  JQ_FILE_DESC desc;
  {
    AutoLock guard(&descLock_);
    desc = fileDesc_;
  }
  // One hold of the queue's lock, so the entries written are those counted.
  u32 held = 0;
  const bool copied = queue_.VisitFirst(
      static_cast<u32>(entries),
      [&](u32 i, const JQ_INDEX_ENTRY& entry) {
        EncodeIndexEntry(entry, buffer + kSavedDescBytes + static_cast<size_t>(i) * kSavedEntryBytes);
      },
      &held);
  if (!copied) return 0;
  // A block that holds fewer entries than the queue is no finished index:
  // loaded again, the rest of the file is indexed.
  if (held != entries || indexFinished_.load() == 0) desc.indexFinished = 0;
  EncodeFileDesc(desc, buffer);
  return 1;
}

s32 CFileStreamSource::SetIndex(const u8* buffer, u32 size) {
  resultReported_.store(0);
  if (buffer == nullptr || size <= kSavedEntryBytes) return 0;
  if (queue_.Count() != 0) return 0;
  JQ_FILE_DESC head;
  if (!DecodeFileDesc(buffer, size, &head)) return 0;
  const size_t count = (size - kSavedDescBytes) / kSavedEntryBytes;  // a remainder is ignored
  // No file holds more frames than bytes: a block that claims more entries
  // than the file its head describes, or than the named file itself, is
  // refused before anything is decoded. (StartIndex uses a head only for a
  // file of exactly that size; a head can claim any size.)
  u64 largestFile = head.fileSize;
  if (path_ != nullptr) {
    AutoLock guard(&descLock_);
    if (fileDesc_.fileSize != 0) largestFile = std::min(largestFile, fileDesc_.fileSize);
  }
  if (count > largestFile / sp_limits::kMinFrameBytes) return 0;
  const u8* entries = buffer + kSavedDescBytes;
  const s32 finished = static_cast<s32>(static_cast<u32>(static_cast<u64>(head.indexFinished)));

  // Entries come from outside: each is checked as it is decoded, and playback
  // skips any that lie beyond the file.
  auto decode = [&](size_t i, JQ_INDEX_ENTRY* entry) {
    if (!DecodeIndexEntry(entries + i * kSavedEntryBytes, kSavedEntryBytes, entry)) return false;
    SanitizeLoadedEntry(entry);
    return true;
  };

  if (finished != 0) {
    {
      AutoLock guard(&descLock_);
      savedDesc_ = head;
    }
    indexFinished_.store(finished);
    startTime_.store(head.startTime);
    endTime_.store(head.endTime);
    resumeOffset_.store(0);
    JQ_INDEX_ENTRY entry;
    for (size_t i = 0; i < count; ++i) {
      if (decode(i, &entry)) queue_.Push(&entry);
    }
    lastKeyFrameRate_.store(LastKeyFrameRate(&queue_, queue_.Count()));
    return 1;
  }

  // Unfinished: keep what lies before the last key frame and resume there.
  // The key frame is looked for among the entries the queue keeps (Push drops
  // pictures that precede the first key frame); the block is walked twice
  // rather than loaded into a second queue, so loading never holds the index
  // twice.
  JQ_INDEX_ENTRY entry;
  size_t key = count;
  u64 resumeAt = 0;
  s32 haveKey = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!decode(i, &entry) || !CFrameQueue::Keeps(haveKey, entry.info)) continue;
    if (IsVideoKeyFrame(entry.info)) haveKey = 1;
    if (entry.info.frameSubType == 0) {
      key = i;
      resumeAt = entry.fileOffset;
    }
  }
  if (key == count) return 0;  // nothing to resume from
  {
    AutoLock guard(&descLock_);
    savedDesc_ = head;
  }
  indexFinished_.store(0);
  startTime_.store(head.startTime);
  endTime_.store(head.endTime);
  for (size_t i = 0; i < key; ++i) {
    if (decode(i, &entry)) queue_.Push(&entry);
  }
  resumeOffset_.store(resumeAt);
  // Pictures indexed after the resume point take the rate of the key frame
  // before them, which was loaded, not indexed again.
  lastKeyFrameRate_.store(LastKeyFrameRate(&queue_, queue_.Count()));
  return 1;
}

// ---- IStreamParserListener ----

void CFileStreamSource::OnIndexEntry(JQ_INDEX_ENTRY* entry) {
  if (entry == nullptr) return;
  if (entry->info.frameType == 1) {
    if (entry->info.frameSubType == 0) {
      lastKeyFrameRate_.store(entry->info.frameRate);
    } else {
      entry->info.frameRate = lastKeyFrameRate_.load();
    }
  }
  queue_.Push(entry);
}

void CFileStreamSource::OnIndexDone() {
  indexFinished_.store(1);
  // The saved head counts as finished only when the run reached the end of the
  // file; a stopped run leaves the rest of the file to be indexed later.
  const bool stopped = scanner_ != nullptr && scanner_->StopRequested();
  {
    AutoLock guard(&descLock_);
    fileDesc_.indexFinished = stopped ? 0 : 1;
  }
  IJQFileSourceListener* listener = listener_.load();
  if (listener != nullptr) listener->OnIndexResult(1, resultReported_.load() == 0 ? 1 : 0);
}

void CFileStreamSource::OnIndexFailed() {
  IJQFileSourceListener* listener = listener_.load();
  if (listener != nullptr) listener->OnIndexResult(0, resultReported_.load() == 0 ? 1 : 0);
}

void CFileStreamSource::OnIndexStopped() { indexFinished_.store(0); }

void CFileStreamSource::OnTimeRange(u32 start, u32 end) {
  startTime_.store(start);
  endTime_.store(end);
  {
    AutoLock guard(&descLock_);
    fileDesc_.startTime = start;
    fileDesc_.endTime = end;
  }
  IJQFileSourceListener* listener = listener_.load();
  if (listener != nullptr) listener->OnTimeRange(start, end);
}

// ---- IJQSourceStream ----

s32 CFileStreamSource::Start(IJQStreamSink* sink, u32 sinkContext) {
  // A second Start replaces the first: its client is stopped (no tick runs
  // after this) and its file closed before anything is reopened.
  if (playTimer_ != nullptr) playTimer_->Stop();
  {
    // A tick whose sink stopped playback from inside its call may still run:
    // the lock waits for it.
    AutoLock play(&playLock_);
    playing_.store(false);
    playReader_.Close();
    sink_.store(sink);
    sinkContext_.store(sinkContext);
    if (path_ == nullptr || !playReader_.Open(path_.get())) return -1;
    playing_.store(true);  // before the first tick can come
  }
  if (playTimer_ == nullptr ||
      playTimer_->Start(intervalMs_.load(), &CFileStreamSource::TimerCallback, this) == 0) {
    playing_.store(false);
    return -2;
  }
  return 0;
}

s32 CFileStreamSource::Stop() {
  if (playTimer_ != nullptr) playTimer_->Stop();
  // Called from inside the sink's call, the tick's own hold is re-entered;
  // from any other thread, a tick still running is waited for. Either way one
  // side closes the file, under the lock.
  AutoLock play(&playLock_);
  playing_.store(false);
  playReader_.Close();
  return 0;
}

s32 CFileStreamSource::SetDirection(s32 direction, s32 unused) {
  (void)unused;
  direction_.store(direction);
  return 0;
}

s32 CFileStreamSource::SetSpeed(float speed) {
  speed_.store(speed);
  return 0;
}

s32 CFileStreamSource::Seek(JQ_DATETIME* when) {
  if (when == nullptr) return -1;
  const u32 time = CalendarToSeconds(static_cast<u32>(when->year), static_cast<u32>(when->month),
                                     static_cast<u32>(when->day), static_cast<u32>(when->hour),
                                     static_cast<u32>(when->minute), static_cast<u32>(when->second));
  if (queue_.Seek(time, direction_.load()) == 0) return -1;
  pending_.store(0);
  ended_.store(0);
  return 0;
}

s32 CFileStreamSource::Pause(s32 paused) {
  AutoLock guard(&lock_);
  paused_.store(paused);
  return 0;
}

s32 CFileStreamSource::GetStreamKind() { return 2; }

// ---- delivery ----

s32 CFileStreamSource::TimerCallback(u32 late, TimerClient* client, void* context) {
  (void)client;
  static_cast<CFileStreamSource*>(context)->OnTick(late);
  return 1;  // every tick completes its period
}

void CFileStreamSource::OnTick(u32 late) {
  // One picture per call, late or not: a timer that falls behind already
  // calls at consecutive ticks, each advancing the due time by one period, so
  // the pictures follow the due times. A second picture on a late call would
  // gain one for good.
  (void)late;
  {
    AutoLock guard(&lock_);
    if (paused_.load() != 0 || ended_.load() != 0) return;
  }
  AutoLock play(&playLock_);
  IJQStreamSink* sink = sink_.load();
  if (sink == nullptr) return;
  s32 videoFetched = 0;
  for (;;) {
    if (!playing_.load()) return;  // the sink stopped playback from inside its call
    const s32 held = pending_.load();
    if (held != kFrameRefused) {
      if (held != kFrameCarried) {
        const s32 type = queue_.PeekType();
        if (type == -1) {
          EndOfStream();
          return;
        }
        if (type == 1 && videoFetched >= kPicturesPerTick) return;  // this frame belongs to the next tick
        const bool fetched =
            direction_.load() == 0 ? queue_.TakeForward(&current_) : queue_.TakeBackward(&current_);
        if (!fetched) return;
      }
      // The budget counts what was fetched: backward play can jump from an
      // audio entry to the previous group's key frame. A picture beyond the
      // budget is carried to the next tick, where it counts.
      if (current_.info.frameType == 1) {
        if (videoFetched >= kPicturesPerTick) {
          pending_.store(kFrameCarried);
          return;
        }
        ++videoFetched;
      }
      pending_.store(kNoFrameHeld);
      // A frame that cannot be read whole is passed over, never delivered.
      if (!playReader_.Read(current_)) continue;
    }
    JQ_INDEX_ENTRY* entry = &current_;
    if (entry->info.frameType == 1) UpdateInterval(entry->info.frameRate);
    entry->info.pFrame = playReader_.Frame();
    entry->info.pPayload = PayloadStart(playReader_.Frame(), *entry);
    const s32 taken = sink->OnFrame(this, direction_.load(), &entry->info, sinkContext_.load());
    if (taken == 1) {
      pending_.store(kFrameRefused);  // offered again at the next tick, not read again
      return;
    }
    pending_.store(kNoFrameHeld);
    const JQ_FRAME_INFO& info = entry->info;
    if (IsVideoKeyFrame(info) || info.frameType == 2) {
      AutoLock guard(&infoLock_);
      JQ_FRAME_INFO& kept = info.frameType == 2 ? audioInfo_ : videoInfo_;
      kept = info;
      // The bytes are only valid during the call that handed them over.
      kept.pFrame = nullptr;
      kept.pPayload = nullptr;
    }
  }
}

void CFileStreamSource::UpdateInterval(u32 frameRate) {
  const float speed = speed_.load();
  if (frameRate == 0 || !std::isfinite(speed) || !(speed > 0.0f)) return;
  const float interval = 1000.0f / (static_cast<float>(frameRate) * speed);
  if (!std::isfinite(interval) || !(interval > 0.0f)) return;
  if (interval == intervalMs_.load()) return;
  intervalMs_.store(interval);
  // The tick runs under the worker's lock already.
  if (playTimer_ != nullptr) playTimer_->SetInterval(interval, 0);
}

void CFileStreamSource::EndOfStream() {
  IJQStreamSink* sink = sink_.load();
  if (sink == nullptr || ended_.load() != 0) return;
  const s32 direction = direction_.load();
  if (indexFinished_.load() == 0 && direction != 1) return;  // a growing index is not at its end
  sink->OnEndOfStream(this, direction, sinkContext_.load());
  ended_.store(1);
}
