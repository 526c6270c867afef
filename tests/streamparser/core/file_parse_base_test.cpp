// The block-reading file parse base, driven by a scripted stream parser.
#include "streamparser/core/file_parse_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/file_faults.h"
#include "base/sp_file.h"
#include "tests/streamparser/core/sync_test_parser.h"
#include "tests/support/temp_dir.h"

namespace {

using jqtest::TempDir;
using synctest::Append;
using synctest::Fill;
using synctest::Frame;

std::vector<u8> Pattern(size_t n) {
  std::vector<u8> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<u8>(i * 7 + i / 251);
  return bytes;
}

// Records every view it is given, delivers one record per call whose frame
// lies at view position 10, and consumes the whole view.
class ScriptedStream : public IStreamAnalzyer {
 public:
  s32 Parse(CLogicData* data, IFrameCallBack* sink) override {
    viewLengths.push_back(data->Length());
    u32 head = 0;
    for (s32 i = 0; i < 4 && i < data->Length(); ++i) head = head << 8 | data->ByteAt(i);
    viewHeads.push_back(head);
    SP_FRAME_INFO rec{};
    rec.frameLength = 1;
    data->SetFrameBounds(14, 10);
    sink->OnFrame(&rec);
    return data->Consume(data->Length());
  }
  u32 GetType() override { return 99; }
  s32 Init() override { return initResult; }

  s32 initResult = 0;
  std::vector<s32> viewLengths;
  std::vector<u32> viewHeads;
};

// A sync parser that, at the end of data, delivers the frame it still holds (cut short by the
// end of the file) as one record over every kept byte, and consumes it.
class FlushingSyncParser : public synctest::SyncParser {
 public:
  s32 Flush(CLogicData* data, IFrameCallBack* sink) override {
    flushedLength = data->Length();
    flushedBase = data->BaseOffset();
    if (data->Length() < synctest::kHeaderSize) return SP_OK;
    SP_FRAME_INFO rec{};
    rec.frameStatus = SP_STATUS_SEARCHED;
    rec.frameLength = static_cast<u32>(data->Length());
    rec.pFrame = data->GetPtr(0, data->Length());
    rec.pPayload = rec.pFrame + synctest::kHeaderSize;
    rec.payloadLength = rec.frameLength - synctest::kHeaderSize;
    data->SetFrameBounds(synctest::kHeaderSize, 0);
    sink->OnFrame(&rec);
    return data->Consume(data->Length());
  }
  s32 flushedLength = -1;
  s64 flushedBase = -1;
};

class IndexSink : public IIndexCallBack {
 public:
  explicit IndexSink(CFileParseBase* parser) : parser_(parser) {}
  s32 OnIndex(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) override {
    indexes.push_back(*index);
    frames.push_back(*frame);
    if (frame->pFrame != nullptr) {
      bytes.emplace_back(frame->pFrame, frame->pFrame + frame->frameLength);
    } else {
      bytes.emplace_back();
    }
    s32 percent = -1;
    EXPECT_EQ(parser_->GetProgress(&percent), SP_OK);
    progress.push_back(percent);
    if (onIndex) onIndex();
    return 0;
  }
  std::vector<SP_INDEX_INFO> indexes;
  std::vector<SP_FRAME_INFO> frames;
  std::vector<std::vector<u8>> bytes;  // each record's frame bytes, copied during the callback
  std::vector<s32> progress;
  std::function<void()> onIndex;

 private:
  CFileParseBase* parser_;
};

TEST(FrameCopyListTest, OwnsIndependentCopies) {
  FrameCopyList list;
  u8 bytes[4] = {1, 2, 3, 4};
  u8* copy = list.Add(bytes, 4);
  ASSERT_NE(copy, nullptr);
  bytes[0] = 9;
  EXPECT_EQ(copy[0], 1);
  EXPECT_NE(list.Add(bytes, 4), copy);
  EXPECT_EQ(list.Add(nullptr, 4), nullptr);
  EXPECT_EQ(list.Count(), 2u);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
}

class FileParseBaseTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // Opens the file for reading as the file analyzer does.
  void OpenFile(const std::vector<u8>& bytes) {
    path_ = dir_.Write("f.bin", bytes);
    ASSERT_EQ(file_.Open(path_.c_str(), 0), 1u);
  }

  TempDir dir_;
  std::string path_;
  CSPFile file_;
};

TEST_F(FileParseBaseTest, ReadsMiBBlocksThenFlushes) {
  const size_t size = 2 * CFileParseBase::kReadBlockSize + CFileParseBase::kReadBlockSize / 2;
  OpenFile(Pattern(size));
  auto* stream = new ScriptedStream;
  CFileParseBase parser(stream);
  IndexSink sink(&parser);
  EXPECT_EQ(parser.Parse(&file_, &sink), SP_OK);

  const s32 mib = static_cast<s32>(CFileParseBase::kReadBlockSize);
  EXPECT_EQ(stream->viewLengths, (std::vector<s32>{mib, mib, mib / 2, 4}));
  EXPECT_EQ(stream->viewHeads.back(), 0xFFFFFFFFu);
  // Stream offsets are file offsets: each view starts where the previous one was consumed.
  ASSERT_EQ(sink.indexes.size(), 4u);
  const u64 starts[] = {0, 1048576, 2097152, size};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sink.indexes[i].frameOffset, starts[i] + 10);
    EXPECT_EQ(sink.indexes[i].payloadOffset, starts[i] + 14);
  }
  // Progress counts the blocks read before each record's block.
  EXPECT_EQ(sink.progress, (std::vector<s32>{0, 40, 80, 100}));
  s32 percent = -1;
  EXPECT_EQ(parser.GetProgress(&percent), SP_OK);
  EXPECT_EQ(percent, 100);
  EXPECT_EQ(parser.GetProgress(nullptr), SP_ERR_PARAM);
}

// Files around the read-ahead's chunk and block sizes, each parsed twice in a row (the second
// parse reads into the buffers the first one left behind): the views are the file's 1 MiB
// blocks in order, with the file's own bytes at their starts, then the flush.
TEST_F(FileParseBaseTest, BlocksOfEveryFileSizeComeOutInOrder) {
  const size_t mib = CFileParseBase::kReadBlockSize;
  const size_t sizes[] = {1, 4095, 4096, 600000, mib - 1, mib, mib + 1, 3 * mib, 7 * mib + 5};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::vector<u8> bytes = Pattern(size);
    file_.Close();
    OpenFile(bytes);
    std::vector<s32> lengths;
    std::vector<u32> heads;
    for (size_t start = 0; start < size; start += mib) {
      const size_t n = std::min(mib, size - start);
      lengths.push_back(static_cast<s32>(n));
      u32 head = 0;
      for (size_t i = 0; i < 4 && i < n; ++i) head = head << 8 | bytes[start + i];
      heads.push_back(head);
    }
    lengths.push_back(static_cast<s32>(CFileParseBase::kFlushBytes));
    heads.push_back(0xFFFFFFFFu);
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      file_.Seek(0, 0, 0);
      auto* stream = new ScriptedStream;
      CFileParseBase parser(stream);
      IndexSink sink(&parser);
      EXPECT_EQ(parser.Parse(&file_, &sink), SP_OK);
      EXPECT_EQ(stream->viewLengths, lengths);
      EXPECT_EQ(stream->viewHeads, heads);
    }
  }
}

TEST_F(FileParseBaseTest, ProgressBeforeParseHasNoSize) {
  CFileParseBase parser(new ScriptedStream);
  s32 percent = -1;
  EXPECT_EQ(parser.GetProgress(&percent), SP_ERR_NO_SIZE);
}

TEST_F(FileParseBaseTest, GrowingFileNeverReportsMoreThan100) {
  OpenFile(Pattern(CFileParseBase::kReadBlockSize + 10));
  CFileParseBase parser(new ScriptedStream);
  IndexSink sink(&parser);
  bool grown = false;
  sink.onIndex = [&] {
    if (grown) return;
    grown = true;
    std::ofstream(path_, std::ios::binary | std::ios::app) << std::string(3 * 1048576, 'x');
  };
  parser.Parse(&file_, &sink);
  ASSERT_GE(sink.progress.size(), 3u);
  for (s32 p : sink.progress) EXPECT_LE(p, 100);
}

TEST_F(FileParseBaseTest, FailuresBeforeAnyRead) {
  OpenFile(Pattern(5000));
  {
    CFileParseBase parser(new ScriptedStream);
    IndexSink sink(&parser);
    EXPECT_EQ(parser.Parse(nullptr, &sink), SP_ERR_PARAM);
  }
  {
    // No stream parser: nothing can be indexed, so no empty index passes for a finished one.
    CFileParseBase parser(nullptr);
    IndexSink sink(&parser);
    EXPECT_EQ(parser.Parse(&file_, &sink), SP_ERR_MEMORY);
    EXPECT_TRUE(sink.indexes.empty());
  }
  {
    auto* stream = new ScriptedStream;
    stream->initResult = 5;
    CFileParseBase parser(stream);
    IndexSink sink(&parser);
    EXPECT_EQ(parser.Parse(&file_, &sink), SP_ERR_MEMORY);
    EXPECT_TRUE(sink.indexes.empty());
    EXPECT_TRUE(stream->viewLengths.empty());
  }
  // None of them read: the file is still at its first byte.
  u8 first = 0xAA;
  ASSERT_EQ(file_.Read(&first, 1), 1u);
  EXPECT_EQ(first, Pattern(1)[0]);
}

TEST_F(FileParseBaseTest, StopBeforeParseRunsOnlyTheFlush) {
  OpenFile(Pattern(3 * 1048576));
  auto* stream = new ScriptedStream;
  CFileParseBase parser(stream);
  IndexSink sink(&parser);
  parser.Stop();
  EXPECT_EQ(parser.Parse(&file_, &sink), SP_OK);
  EXPECT_EQ(stream->viewLengths, std::vector<s32>{4});
  EXPECT_EQ(stream->viewHeads, std::vector<u32>{0xFFFFFFFFu});
  u8 first = 0xAA;
  ASSERT_EQ(file_.Read(&first, 1), 1u);
  EXPECT_EQ(first, Pattern(1)[0]);
}

TEST_F(FileParseBaseTest, GetFrameDataChecksItsArguments) {
  const std::vector<u8> bytes = Pattern(10000);
  OpenFile(bytes);
  CFileParseBase parser(new ScriptedStream);
  SP_INDEX_INFO index{};
  SP_FRAME_INFO frame{};
  frame.frameLength = 10;
  EXPECT_EQ(parser.GetFrameData(&index, &frame), SP_ERR_PARAM);  // before Parse: no file to read

  IndexSink sink(&parser);
  ASSERT_EQ(parser.Parse(&file_, &sink), SP_OK);

  struct Case {
    const char* what;
    u64 frameOffset, payloadOffset;
    u32 frameLength;
    s32 result;
  };
  const Case cases[] = {
      {"frame with a header", 100, 124, 200, SP_OK},
      {"payload at the frame start", 100, 100, 200, SP_OK},
      {"empty payload at the frame end", 100, 300, 200, SP_OK},
      {"frame ending at the file end", 9800, 9810, 200, SP_OK},
      {"frame running past the file end", 9801, 9801, 200, SP_ERR_PARAM},
      {"frame beyond the file", 20000, 20000, 1, SP_ERR_PARAM},
      {"offset near 2^64", ~0ull - 10, ~0ull - 10, 100, SP_ERR_PARAM},
      {"payload before the frame", 100, 99, 200, SP_ERR_PARAM},
      {"payload after the frame", 100, 301, 200, SP_ERR_PARAM},
      {"zero length", 0, 0, 0, SP_ERR_PARAM},
      {"longer than any frame", 0, 0, sp_limits::kMaxFrameBytes + 1, SP_ERR_PARAM},
      {"huge length", 0, 0, 0xFFFFFFFFu, SP_ERR_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    index = SP_INDEX_INFO{};
    index.frameOffset = c.frameOffset;
    index.payloadOffset = c.payloadOffset;
    frame = SP_FRAME_INFO{};
    frame.frameLength = c.frameLength;
    ASSERT_EQ(parser.GetFrameData(&index, &frame), c.result);
    if (c.result != SP_OK) {
      EXPECT_EQ(frame.pFrame, nullptr);
      continue;
    }
    ASSERT_NE(frame.pFrame, nullptr);
    EXPECT_EQ(std::memcmp(frame.pFrame, bytes.data() + c.frameOffset, c.frameLength), 0);
    EXPECT_EQ(frame.pPayload, frame.pFrame + (c.payloadOffset - c.frameOffset));
  }
  EXPECT_EQ(parser.GetFrameData(nullptr, &frame), SP_ERR_PARAM);
  EXPECT_EQ(parser.GetFrameData(&index, nullptr), SP_ERR_PARAM);

#if defined(_WIN32)
  // The parser's handle shares reading only: the system refuses to cut the file under it.
  std::error_code cut;
  std::filesystem::resize_file(path_, 150, cut);
  EXPECT_TRUE(cut);
#else
  // A file cut shorter after indexing: the read comes up short and nothing is handed out.
  ASSERT_EQ(truncate(path_.c_str(), 150), 0);
  index.frameOffset = index.payloadOffset = 100;
  frame = SP_FRAME_INFO{};
  frame.frameLength = 200;
  EXPECT_EQ(parser.GetFrameData(&index, &frame), SP_ERR_PARAM);
  EXPECT_EQ(frame.pFrame, nullptr);
#endif
}

// The frame still held after the last block reaches the index through Flush, with its
// file offsets, its bytes from two blocks, and before the final four 0xFF bytes.
TEST_F(FileParseBaseTest, FlushDeliversTheHeldFrameWithFileOffsets) {
  std::vector<u8> bytes = Fill(100);
  for (u8 seed : {0x30, 0x40, 0x50}) Append(&bytes, Frame(300000, 300000 - synctest::kHeaderSize, seed));
  const size_t cutAt = bytes.size();  // 900100: the cut frame straddles the first block's end
  Append(&bytes, Frame(300000, 200000 - synctest::kHeaderSize));
  OpenFile(bytes);
  auto* stream = new FlushingSyncParser;
  CFileParseBase parser(stream);
  IndexSink sink(&parser);
  ASSERT_EQ(parser.Parse(&file_, &sink), SP_OK);

  EXPECT_EQ(stream->flushedLength, 200000);
  EXPECT_EQ(stream->flushedBase, static_cast<s64>(cutAt));
  ASSERT_EQ(sink.indexes.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sink.indexes[i].frameOffset, 100 + 300000 * i);
  EXPECT_EQ(sink.indexes[3].frameOffset, cutAt);
  EXPECT_EQ(sink.indexes[3].payloadOffset, cutAt + synctest::kHeaderSize);
  EXPECT_EQ(sink.frames[3].frameStatus, SP_STATUS_SEARCHED);
  EXPECT_TRUE(sink.bytes[3] ==
              std::vector<u8>(bytes.begin() + static_cast<std::ptrdiff_t>(cutAt), bytes.end()));
  // Flush consumed what it delivered: the last parse saw the four 0xFF bytes alone.
  EXPECT_EQ(stream->begins, 3);
}

// GetFrameData reads a frame whole or hands out nothing, whatever the file layer does.
TEST_F(FileParseBaseTest, GetFrameDataUnderReadFaults) {
  const std::vector<u8> bytes = Pattern(300000);
  OpenFile(bytes);
  struct Case {
    const char* what;
    jq_platform::ReadFault fault;
    s32 result;
  };
  const u64 frameOffset = 100000, frameLength = 150000;
  const Case cases[] = {
      {"file seems to end inside the frame", {jq_platform::ReadFaultKind::kEndAt, 200000}, SP_ERR_PARAM},
      {"file seems to end right after the frame", {jq_platform::ReadFaultKind::kEndAt, 250000}, SP_OK},
      {"read error inside the frame", {jq_platform::ReadFaultKind::kErrorAt, 249999}, SP_ERR_PARAM},
      {"read error after the frame", {jq_platform::ReadFaultKind::kErrorAt, 250000}, SP_OK},
      {"reads of 7 bytes at most", {jq_platform::ReadFaultKind::kPieces, 7}, SP_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fault reaches the handle GetFrameData opens during Parse, not the one being indexed.
    jq_platform::SetReadFault(path_, c.fault);
    ASSERT_NE(file_.Seek(0, 0, 0), 0u);
    CFileParseBase parser(new ScriptedStream);
    IndexSink sink(&parser);
    ASSERT_EQ(parser.Parse(&file_, &sink), SP_OK);
    SP_INDEX_INFO index{};
    index.frameOffset = frameOffset;
    index.payloadOffset = frameOffset + 24;
    SP_FRAME_INFO frame{};
    frame.frameLength = static_cast<u32>(frameLength);
    const s32 result = parser.GetFrameData(&index, &frame);
    jq_platform::ClearReadFaults();
    ASSERT_EQ(result, c.result);
    if (c.result != SP_OK) {
      EXPECT_EQ(frame.pFrame, nullptr);
      EXPECT_EQ(frame.pPayload, nullptr);
      continue;
    }
    ASSERT_NE(frame.pFrame, nullptr);
    EXPECT_EQ(std::memcmp(frame.pFrame, bytes.data() + frameOffset, frameLength), 0);
    EXPECT_EQ(frame.pPayload, frame.pFrame + 24);
  }
}

}  // namespace
