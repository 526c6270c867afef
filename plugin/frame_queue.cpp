#include "plugin/frame_queue.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <new>

#include "plugin/frame_info.h"

using AutoLock = JQ_SOFT_BASE::CJQAutoMutexLock;

namespace {
// Positions are s32; the index never grows past what they can address.
constexpr size_t kMaxEntries = static_cast<size_t>(INT32_MAX);
}  // namespace

void CFrameQueue::Push(const JQ_INDEX_ENTRY* entry) {
  if (entry == nullptr) return;
  AutoLock guard(&lock_);
  const JQ_FRAME_INFO& info = entry->info;
  if (!Keeps(haveKey_, info)) return;
  if (entries_.size() >= kMaxEntries) return;
  if (!entries_.PushBack(*entry)) return;  // not indexed; nothing else changed
  const u32 previousLastTime = lastTime_;
  if (HasValidDate(info)) lastTime_ = entry->time;
  if (!IsVideoKeyFrame(info)) return;
  // A key frame without a valid date of its own is filed under the last valid second.
  try {
    keyIndex_[lastTime_] = Size() - 1;
  } catch (const std::bad_alloc&) {
    entries_.PopBack();  // never handed out: the lock is still held
    lastTime_ = previousLastTime;
    return;
  }
  if (firstKeyTime_ == 0) firstKeyTime_ = lastTime_;
  haveKey_ = 1;
}

bool CFrameQueue::CopyAt(u32 position, JQ_INDEX_ENTRY* out) const {
  AutoLock guard(&lock_);
  if (out == nullptr || position >= entries_.size()) return false;
  entries_.Copy(position, out);
  return true;
}

u32 CFrameQueue::Count() const {
  AutoLock guard(&lock_);
  return static_cast<u32>(entries_.size());
}

bool CFrameQueue::VisitFirst(u32 n, const std::function<void(u32, const JQ_INDEX_ENTRY&)>& visit,
                             u32* held) const {
  AutoLock guard(&lock_);
  if (held != nullptr) *held = static_cast<u32>(entries_.size());
  if (n > entries_.size()) return false;
  JQ_INDEX_ENTRY entry;
  for (u32 i = 0; i < n; ++i) {
    entries_.Copy(i, &entry);
    visit(i, entry);
  }
  return true;
}

void CFrameQueue::Clear() {
  AutoLock guard(&lock_);
  entries_.Clear();
  keyIndex_.clear();
  position_ = 0;
  lastTime_ = 0;
  firstKeyTime_ = 0;
  haveKey_ = 0;
  // The direction flag survives; cursors into the old index do not.
  lastKeyPos_ = 0;
  previewPos_ = 0;
  stopPos_ = -1;
}

void CFrameQueue::Rewind() {
  AutoLock guard(&lock_);
  position_ = 0;
  lastKeyPos_ = 0;
  backward_ = 0;
}

s32 CFrameQueue::PeekType() const {
  AutoLock guard(&lock_);
  if (position_ < 0 || position_ >= Size()) return -1;
  return static_cast<s32>(entries_.FrameType(static_cast<size_t>(position_)));
}

bool CFrameQueue::TakeForward(JQ_INDEX_ENTRY* out) {
  if (out == nullptr) return false;
  AutoLock guard(&lock_);
  const s32 p = StepForward();
  if (p < 0) return false;
  entries_.Copy(static_cast<size_t>(p), out);
  return true;
}

bool CFrameQueue::TakeBackward(JQ_INDEX_ENTRY* out) {
  if (out == nullptr) return false;
  AutoLock guard(&lock_);
  const s32 p = StepBackward();
  if (p < 0) return false;
  entries_.Copy(static_cast<size_t>(p), out);
  return true;
}

s32 CFrameQueue::StepForward() {
  // A negative position means backward play ran out; only Seek or Rewind moves it again.
  if (position_ < 0 || position_ >= Size()) return -1;
  const s32 p = position_;
  if (IsKeyAt(p)) lastKeyPos_ = p;
  ++position_;
  backward_ = 0;
  return p;
}

s32 CFrameQueue::StepBackward() {
  if (position_ < 0) return -1;
  // Jump to the previous group once this one is done: past the sought entry
  // after a Seek, else when the next entry starts a new group.
  const bool jump = stopPos_ != -1 ? position_ > stopPos_ : IsKeyAt(position_);
  if (jump) {
    const s32 p = PreviousKey();
    position_ = p;
    if (p == -1) return -1;  // the start of the file has been passed
    stopPos_ = -1;
  }
  // The last group plays forward up to the last entry indexed so far.
  if (position_ >= Size()) return -1;
  const s32 at = position_;
  if (IsKeyAt(at)) lastKeyPos_ = at;
  backward_ = 1;
  ++position_;
  return at;
}

s32 CFrameQueue::Seek(u32 time, s32 direction) {
  (void)direction;
  AutoLock guard(&lock_);
  if (time < firstKeyTime_ || time > lastTime_) return 0;
  const s32 p = FindKey(time);
  if (p < 0) return 0;
  position_ = p;
  stopPos_ = -1;
  for (s32 i = p; i < Size(); ++i) {
    if (entries_.Time(static_cast<size_t>(i)) >= time) {
      stopPos_ = i;
      break;
    }
  }
  if (IsKeyAt(p)) lastKeyPos_ = p;
  backward_ = 0;
  return 1;
}

JQ_INDEX_ENTRY* CFrameQueue::KeyFrameAt(u32 time) {
  AutoLock guard(&lock_);
  if (time < firstKeyTime_ || time > lastTime_) return nullptr;
  const s32 p = FindKey(time);
  // Positions in the key-frame map are video key frames, which are kept whole.
  return p >= 0 ? entries_.Whole(static_cast<size_t>(p)) : nullptr;
}

s32 CFrameQueue::PreviewSeek(u32 time) {
  AutoLock guard(&lock_);
  if (time >= lastTime_) return 0;
  const s32 p = FindKey(time);
  if (p < 0) return 0;
  previewPos_ = p;
  return 1;
}

bool CFrameQueue::TakePreview(JQ_INDEX_ENTRY* out) {
  if (out == nullptr) return false;
  AutoLock guard(&lock_);
  if (previewPos_ < 0 || previewPos_ >= Size()) return false;
  entries_.Copy(static_cast<size_t>(previewPos_++), out);
  return true;
}

s32 CFrameQueue::CutRange(u32 from, u32 to, u64* start, u64* length) {
  AutoLock guard(&lock_);
  if (entries_.empty() || from == 0) return 0;
  const s32 startPos = FindKey(from);
  if (startPos < 0) return 0;
  s32 endPos = Size() - 1;
  const s32 toKey = to == 0 ? -1 : FindKey(to);
  if (toKey >= 0) {
    endPos = toKey;
    for (s32 i = toKey; i < Size(); ++i) {
      if (entries_.Time(static_cast<size_t>(i)) >= to) {
        endPos = i;
        break;
      }
    }
  }
  JQ_INDEX_ENTRY first;
  JQ_INDEX_ENTRY last;
  entries_.Copy(static_cast<size_t>(startPos), &first);
  entries_.Copy(static_cast<size_t>(endPos), &last);
  // Dates that run backwards can put the end before the start: no range then.
  if (last.fileOffset > std::numeric_limits<u64>::max() - last.info.frameLength) return 0;
  const u64 end = last.fileOffset + last.info.frameLength;
  if (end < first.fileOffset) return 0;
  if (start != nullptr) *start = first.fileOffset;
  if (length != nullptr) *length = end - first.fileOffset;
  return 1;
}

s32 CFrameQueue::Position() const {
  AutoLock guard(&lock_);
  return position_;
}

s32 CFrameQueue::StopPos() const {
  AutoLock guard(&lock_);
  return stopPos_;
}

s32 CFrameQueue::PreviewPos() const {
  AutoLock guard(&lock_);
  return previewPos_;
}

u32 CFrameQueue::LastTime() const {
  AutoLock guard(&lock_);
  return lastTime_;
}

u32 CFrameQueue::FirstKeyTime() const {
  AutoLock guard(&lock_);
  return firstKeyTime_;
}

size_t CFrameQueue::DescriptionCount() const {
  AutoLock guard(&lock_);
  return entries_.DescriptionCount();
}

size_t CFrameQueue::WholeCount() const {
  AutoLock guard(&lock_);
  return entries_.WholeCount();
}

bool CFrameQueue::IsKeyAt(s64 pos) const {
  return pos >= 0 && pos < Size() && entries_.IsVideoKeyFrame(static_cast<size_t>(pos));
}

s32 CFrameQueue::FindKey(u32 time) const {
  // The search walks down from time (taken as signed) to second 1, so second 0
  // and times that are negative as s32 are never found. One ordered lookup
  // gives the same answer as stepping back one second at a time.
  if (static_cast<s32>(time) <= 0) return -1;
  auto it = keyIndex_.upper_bound(time);
  if (it == keyIndex_.begin()) return -1;
  --it;
  if (it->first == 0 || it->second < 0 || it->second >= Size()) return -1;
  return it->second;
}

s32 CFrameQueue::PreviousKey() const {
  // Start two below the key frame last handed out backward (so neither it nor the
  // entry before it begins the search), else just below the delivery position.
  s64 start = backward_ == 1 ? static_cast<s64>(lastKeyPos_) - 2 : static_cast<s64>(position_) - 1;
  start = std::min<s64>(start, static_cast<s64>(Size()) - 1);
  for (s64 i = start; i >= 0; --i) {
    if (IsKeyAt(i)) return static_cast<s32>(i);
  }
  return -1;
}
