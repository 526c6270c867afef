// What a host observes of an index is what it observed when the queue kept a
// full JQ_INDEX_ENTRY per frame. The reference here is that representation: a
// plain vector of the records the scanner handed to the queue, after the
// queue's one rule (pictures before the first key frame are dropped). Every
// copy, delivered record, exported entry, GetKeyFrame record and GetIndex byte
// is compared with it, on writer recordings with every kind of damage, with a
// description that changes at every frame, and on the committed samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/file_stream_source.h"
#include "plugin/frame_info.h"
#include "plugin/index_entry_store.h"
#include "plugin/saved_index.h"
#include "tests/plugin/file_stream_source_test_util.h"
#include "tests/support/local_datetime.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace {

using namespace fsstest;
using namespace jqtest;

// A file source that also keeps every record the scanner reports.
class ReportingSource : public CFileStreamSource {
 public:
  using CFileStreamSource::CFileStreamSource;
  void OnIndexEntry(JQ_INDEX_ENTRY* entry) override {
    CFileStreamSource::OnIndexEntry(entry);  // after the frame rate of pictures is filled in
    std::lock_guard<std::mutex> guard(lock_);
    reported_.push_back(*entry);
  }
  std::vector<JQ_INDEX_ENTRY> Reported() {
    std::lock_guard<std::mutex> guard(lock_);
    return reported_;
  }

 private:
  std::mutex lock_;
  std::vector<JQ_INDEX_ENTRY> reported_;
};

// The index as a vector of full records, with the key-frame search over it.
struct FullIndex {
  explicit FullIndex(const std::vector<JQ_INDEX_ENTRY>& reported) {
    u32 lastTime = 0;
    for (const JQ_INDEX_ENTRY& e : reported) {
      if (!haveKey && e.info.frameType == 1 && e.info.frameSubType != 0) continue;
      entries.push_back(e);
      if (HasValidDate(e.info)) lastTime = e.time;
      if (IsVideoKeyFrame(e.info)) {
        keys[lastTime] = entries.size() - 1;
        if (firstKeyTime == 0) firstKeyTime = lastTime;
        haveKey = true;
      }
    }
    this->lastTime = lastTime;
  }
  // The key frame GetKeyFrame(time) answers with, or null.
  const JQ_INDEX_ENTRY* KeyFrameAt(u32 time) const {
    if (time < firstKeyTime || time > lastTime || static_cast<s32>(time) <= 0) return nullptr;
    auto it = keys.upper_bound(time);
    if (it == keys.begin() || (--it)->first == 0) return nullptr;
    return &entries[it->second];
  }
  const JQ_INDEX_ENTRY* ByOffset(u64 offset) const {
    for (const JQ_INDEX_ENTRY& e : entries) {
      if (e.fileOffset == offset) return &e;
    }
    return nullptr;
  }

  std::vector<JQ_INDEX_ENTRY> entries;
  std::map<u32, size_t> keys;
  u32 firstKeyTime = 0;
  u32 lastTime = 0;
  bool haveKey = false;
};

// The record as handed to the host along with frame bytes at frame.
JQ_INDEX_ENTRY WithBytes(JQ_INDEX_ENTRY e, u8* frame) {
  e.info.pFrame = frame;
  e.info.pPayload = frame + std::min(e.headerLength, e.info.frameLength);
  return e;
}

// Keeps the whole entry each delivered record belongs to.
class EntrySink : public IJQStreamSink {
 public:
  void Destroy(u32) override {}
  s32 OnFrame(IJQFileSource*, s32, JQ_FRAME_INFO* info, u32) override {
    delivered.push_back(*EntryOf(info));
    return 0;
  }
  s32 OnEndOfStream(IJQFileSource*, s32, u32) override {
    ++ends;
    return 0;
  }
  std::vector<JQ_INDEX_ENTRY> delivered;
  int ends = 0;
};

void ExpectQueueHolds(CFileStreamSource* src, const std::vector<JQ_INDEX_ENTRY>& entries) {
  ASSERT_EQ(src->Queue()->Count(), entries.size());
  for (u32 i = 0; i < entries.size(); ++i)
    ASSERT_EQ(DumpEntry(QueueEntry(src, i)), DumpEntry(entries[i])) << i;
}

void ExpectKeyFramesOf(CFileStreamSource* src, const FullIndex& full) {
  if (full.entries.empty()) return;
  const u32 from = full.firstKeyTime > 0 ? full.firstKeyTime - 1 : 0;
  for (u64 t = from; t <= static_cast<u64>(full.lastTime) + 1; ++t) {
    const JQ_INDEX_ENTRY* expected = full.KeyFrameAt(static_cast<u32>(t));
    const JQ_INDEX_ENTRY* got = src->GetKeyFrame(static_cast<u32>(t));
    ASSERT_EQ(got == nullptr, expected == nullptr) << t;
    if (got == nullptr) continue;
    ASSERT_EQ(DumpEntry(*got), DumpEntry(*expected)) << t;
    ASSERT_EQ(src->GetKeyFrame(static_cast<u32>(t)), got) << "the same record at the same address";
  }
}

// Plays the whole index forward at speed 16, then backward from its last second.
void ExpectDeliveryOf(CFileStreamSource* src, ManualTimer* timer, const FullIndex& full) {
  EntrySink sink;
  src->SetSpeed(16.0f);
  ASSERT_EQ(src->Start(&sink, 0), 0);
  timer->RunMs(600000, [&] { return sink.ends > 0; });
  ASSERT_EQ(sink.delivered.size(), full.entries.size());
  for (size_t i = 0; i < full.entries.size(); ++i) {
    const JQ_INDEX_ENTRY& got = sink.delivered[i];
    ASSERT_NE(got.info.pFrame, nullptr);
    ASSERT_EQ(DumpEntry(got), DumpEntry(WithBytes(full.entries[i], got.info.pFrame))) << i;
  }
  if (full.lastTime == 0) return;
  sink.delivered.clear();
  src->SetDirection(1, 0);
  JQ_DATETIME when = DateTimeFromSeconds(full.lastTime);
  if (src->Seek(&when) == 0) {
    timer->RunMs(600000, [&] { return sink.ends > 1; });
    ASSERT_FALSE(sink.delivered.empty());
    std::vector<u64> keys;
    for (const JQ_INDEX_ENTRY& got : sink.delivered) {
      const JQ_INDEX_ENTRY* expected = full.ByOffset(got.fileOffset);
      ASSERT_NE(expected, nullptr) << got.fileOffset;
      ASSERT_EQ(DumpEntry(got), DumpEntry(WithBytes(*expected, got.info.pFrame)));
      if (IsVideoKeyFrame(got.info)) keys.push_back(got.fileOffset);
    }
    // Groups of pictures from the sought one back to the first.
    std::vector<u64> expectedKeys;
    for (size_t i = static_cast<size_t>(full.KeyFrameAt(full.lastTime) - full.entries.data()) + 1; i-- > 0;) {
      if (IsVideoKeyFrame(full.entries[i].info)) expectedKeys.push_back(full.entries[i].fileOffset);
    }
    EXPECT_EQ(keys, expectedKeys);
  }
  src->Stop();
  src->SetDirection(0, 0);
}

void ExpectExportOf(CFileStreamSource* src, RecordingListener* listener, const FullIndex& full) {
  const size_t before = listener->ExportedFrames().size();
  ASSERT_EQ(src->StartIndexExport(), 1);
  ASSERT_TRUE(listener->WaitForExports(before + full.entries.size()));
  src->StopIndexExport();
  const std::vector<Exported> exported = listener->ExportedFrames();
  ASSERT_EQ(exported.size(), before + full.entries.size());
  for (size_t i = 0; i < full.entries.size(); ++i) {
    const JQ_INDEX_ENTRY& got = exported[before + i].entry;
    ASSERT_EQ(DumpEntry(got), DumpEntry(WithBytes(full.entries[i], got.info.pFrame))) << i;
  }
}

// The entries GetIndex wrote, as bytes, with those the full records give.
void ExpectSavedEntries(const std::vector<u8>& block, const std::vector<JQ_INDEX_ENTRY>& entries) {
  ASSERT_GE(block.size(), kSavedDescBytes);
  JQ_FILE_DESC head = SavedHead(block);
  const std::vector<u8> expected = EncodeSavedIndex(head, entries);
  ASSERT_EQ(block.size(), expected.size());
  EXPECT_TRUE(std::equal(block.begin(), block.end(), expected.begin()));
}

// Indexes path and compares everything a host can observe with the full records.
// Returns false (without failures) when the file is not indexed at all.
bool ExpectSameAsFullRecords(const std::string& path, size_t* descriptions = nullptr,
                             size_t* whole = nullptr) {
  ManualTimer timer;
  RecordingListener listener;
  const std::vector<u8> bytes = ReadWholeFile(path);
  listener.file = &bytes;
  ReportingSource src(timer.core);
  EXPECT_TRUE(IndexFile(&src, &listener, path));
  src.StopIndex();
  const std::vector<std::pair<u32, u32>> results = listener.Results();
  if (results.empty() || results.back().first != 1 || src.Queue()->Count() == 0) return false;
  const FullIndex full(src.Reported());
  if (descriptions != nullptr) *descriptions = src.Queue()->DescriptionCount();
  if (whole != nullptr) *whole = src.Queue()->WholeCount();

  ExpectQueueHolds(&src, full.entries);
  ExpectKeyFramesOf(&src, full);
  const std::vector<u8> block = SavedIndex(&src);
  ExpectSavedEntries(block, full.entries);
  ExpectDeliveryOf(&src, &timer, full);
  ExpectExportOf(&src, &listener, full);

  // Through SetIndex: a finished block loads and saves again byte for byte.
  {
    CFileStreamSource loaded(timer.core);
    EXPECT_EQ(loaded.SetFileName(path.c_str()), 1);
    EXPECT_EQ(loaded.SetIndex(block.data(), static_cast<u32>(block.size())), 1);
    ExpectQueueHolds(&loaded, full.entries);
    ExpectKeyFramesOf(&loaded, full);
    EXPECT_EQ(loaded.StartIndex(), 1);  // the finished index fits: no scan
    EXPECT_EQ(SavedIndex(&loaded), block);
  }
  // An unfinished one keeps what lies before its last entry of sub-type 0.
  {
    std::vector<u8> unfinished = block;
    PutU64(&unfinished, kHeadIndexFinished, 0);
    size_t resume = 0;
    for (size_t i = 0; i < full.entries.size(); ++i) {
      if (full.entries[i].info.frameSubType == 0) resume = i;
    }
    const std::vector<JQ_INDEX_ENTRY> prefix(full.entries.begin(), full.entries.begin() + resume);
    CFileStreamSource loaded(timer.core);
    EXPECT_EQ(loaded.SetFileName(path.c_str()), 1);
    EXPECT_EQ(loaded.SetIndex(unfinished.data(), static_cast<u32>(unfinished.size())), 1);
    EXPECT_EQ(loaded.ResumeOffset(), full.entries[resume].fileOffset);
    ExpectQueueHolds(&loaded, prefix);
    if (!prefix.empty()) ExpectSavedEntries(SavedIndex(&loaded), prefix);
  }
  return true;
}

class IndexEquivalence : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  TempDir dir;
};

TEST_F(IndexEquivalence, RecordingWithTheSamplePayloads) {
  const Recording rec = WriteRecording(dir, "sample.zrav", ZravSampleOptions(), 100);
  EXPECT_TRUE(ExpectSameAsFullRecords(rec.path));
}

TEST_F(IndexEquivalence, RecordingsWithEveryKindOfDamage) {
  const ZravDamage kinds[] = {
      ZravDamage::kHeaderChecksum,  ZravDamage::kPayloadChecksum,
      ZravDamage::kPictureChecksum, ZravDamage::kPictureLength,
      ZravDamage::kTrailerMagic,    ZravDamage::kTrailerLength,
      ZravDamage::kZeroLength,      ZravDamage::kShortLength,
      ZravDamage::kHugeLength,      ZravDamage::kCut,
      ZravDamage::kLengthBitFlip,
  };
  for (ZravDamage kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    ZravStreamOptions o = SmallFrames(true, /*gop=*/10);
    o.payloadChecksum = kZravSumWords;
    ZravStreamBuilder b(o);
    b.AppendGarbage(700);  // the file starts with garbage and a picture before any key frame
    ZravFrameSpec p = b.NextVideoSpec();
    p.kind = kZravKindP;
    b.Append(p);
    b.AppendVideo(25);
    b.DamageNextAudio(kind, /*lengthBit=*/20);
    b.AppendVideo(25);
    b.SkipVideoSequence(3);
    b.AppendGarbage(3000, 7);
    b.AppendVideo(25);
    const std::string path = dir.Write("damaged.zrav", b.Take());
    EXPECT_TRUE(ExpectSameAsFullRecords(path));
  }
}

TEST_F(IndexEquivalence, RecordingWithEveryKindOfFrame) {
  ZravStreamOptions o = SmallFrames(true, /*gop=*/5);
  o.hour = 23;
  o.minute = 59;
  o.second = 58;  // the date rolls over midnight
  ZravStreamBuilder b(o);
  b.AppendVideo(12);
  ZravFrameSpec pic;  // a still picture on the data channel
  pic.kind = kZravKindData;
  pic.subKind = kZravSubKindPicture;
  pic.pictureMagic = "JPEG";
  pic.payload.assign(900, 0x6B);
  b.Append(pic);
  ZravFrameSpec data;
  data.kind = kZravKindData55;
  data.payload.assign(33, 0x01);
  b.Append(data);
  for (const u8 kind : {kZravKindB, kZravKindFB}) {
    ZravFrameSpec v = b.NextVideoSpec();
    v.kind = kind;
    b.Append(v);
  }
  ZravFrameSpec damaged = b.NextVideoSpec();  // a key frame that is not indexed
  damaged.damage = ZravDamage::kHeaderChecksum;
  b.Append(damaged);
  b.AppendVideo(13);
  const std::string path = dir.Write("kinds.zrav", b.Take());
  EXPECT_TRUE(ExpectSameAsFullRecords(path));
}

TEST_F(IndexEquivalence, DescriptionThatChangesAtEveryFrame) {
  // Twice as many pictures as the description table holds; every second one a
  // key frame with a new size, every audio frame a new channel count.
  ZravStreamOptions o = SmallFrames(true, /*gop=*/2);
  o.keyFrameBytes = 200;
  o.deltaFrameBytes = 100;
  o.audioFrameBytes = 40;
  o.descriptionEveryFrame = true;
  const Recording rec =
      WriteRecording(dir, "changing.zrav", o, static_cast<u32>(2 * CIndexEntryStore::kMaxDescriptions + 400));
  size_t descriptions = 0, whole = 0;
  EXPECT_TRUE(ExpectSameAsFullRecords(rec.path, &descriptions, &whole));
  EXPECT_EQ(descriptions, CIndexEntryStore::kMaxDescriptions) << "the table stays bounded";
  EXPECT_GT(whole, CIndexEntryStore::kMaxDescriptions + 100) << "key frames and frames past the table";
}

TEST_F(IndexEquivalence, CommittedSamples) {
  // Every committed sample the plug-in indexes; those of formats it cannot
  // index yet are passed over.
  size_t indexed = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(JQ_TEST_DATA_DIR)) {
    if (!file.is_regular_file()) continue;
    const std::string ext = file.path().extension().string();
    if (ext == ".json" || ext == ".csv" || ext == ".txt" || ext == ".sh" || ext == ".dump") continue;
    SCOPED_TRACE(file.path().string());
    if (ExpectSameAsFullRecords(file.path().string())) ++indexed;
  }
  RecordProperty("indexed", static_cast<int>(indexed));
}

}  // namespace
