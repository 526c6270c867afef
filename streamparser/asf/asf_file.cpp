#include "streamparser/asf/asf_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "streamparser/core/limits.h"
#include "streamparser/es/h264_es_parser.h"
#include "streamparser/es/mpeg4_es_parser.h"
#include "streamparser/stream/wave_format_tag.h"

namespace {

constexpr u32 kParamSetBufferBytes = 16384;
constexpr u32 kStreamType = 9;
constexpr u32 kScanMode = 2;
constexpr u32 kVideo = 1;
constexpr u32 kSound = 2;
constexpr u32 kKeyFrame = 0;
constexpr u32 kPFrame = 1;
constexpr u32 kEncodeMPEG4 = 1;
constexpr u32 kEncodeH264 = 4;
constexpr u32 kDefaultFrameRate = 25;
// An H.264 key frame smaller than this is taken for a unit of parameter sets.
constexpr u64 kParamSetUnitLimit = 100;
// The NAL unit header of a P frame after a 3-byte start code: nal_ref_idc 3, type 1.
constexpr u8 kReferenceSliceHeader = 0x61;
constexpr u32 kStartCodeBytes = 3;

// biCompression as stored: the first character in the low byte.
constexpr u32 FourCC(const char (&c)[5]) {
  return static_cast<u32>(static_cast<u8>(c[0])) | static_cast<u32>(static_cast<u8>(c[1])) << 8 |
         static_cast<u32>(static_cast<u8>(c[2])) << 16 | static_cast<u32>(static_cast<u8>(c[3])) << 24;
}

u32 EncodeType(u32 compression) {
  if (compression == FourCC("X264") || compression == FourCC("H264")) return kEncodeH264;
  if (compression == FourCC("MP4S")) return kEncodeMPEG4;
  return 0;
}

// Bytes that begin with a start code (00 00 01, or 00 00 00 01).
bool HasStartCode(const std::vector<u8>& b) {
  return (b.size() >= 3 && b[0] == 0 && b[1] == 0 && b[2] == 1) ||
         (b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1);
}

}  // namespace

IFileAnalzyer* CreateASFFile(u32 /*param*/) { return new (std::nothrow) CASFFile(); }

CASFFile::~CASFFile() {
  frameFile_.Close();
  frameCopies_.Clear();
  delete esParser_;
}

s32 CASFFile::Parse(CSPFile* file, IIndexCallBack* sink) {
  if (file == nullptr) return SP_ERR_PARAM;
  try {
    parseBytes_.reserve(kParamSetBufferBytes);
  } catch (const std::bad_alloc&) {
    return SP_ERR_MEMORY;
  }
  sink_ = sink;
  fileSize_.store(file->GetSize(), std::memory_order_relaxed);
  frameFile_.Close();
  frameFile_.Open(file->GetName().c_str(), 0);  // a failed open shows as frames that cannot be read
  if (!cursor_) {
    cursor_.reset(new (std::nothrow) FileCursor(file));
    if (!cursor_) return SP_ERR_MEMORY;
  }
  const s32 header = ParseHeaderObject();
  if (header != SP_OK) return header;
  // Sequence headers kept in the stream properties rather than in the first frame are
  // what a decoder needs before every key frame, as a parameter-set unit is.
  if (HasStartCode(header_.codecData)) {
    CJQAutoMutexLock hold(&lock_);
    savedParamSet_ = header_.codecData;
    paramSetsFrom_ = 0;
  }

  reader_.listener = this;
  const s32 data = reader_.ReadDataObject(cursor_.get(), header_.fileProperties.minDataPacketSize);
  if (data == SP_ERR_MEMORY) return data;
  if (data != SP_OK) return SP_ERR_NO_STRUCTURE;
  // The last media object is a whole frame too: nothing follows to deliver it.
  if (!reader_.stopped.load(std::memory_order_relaxed)) FinishVideoFrame();
  CJQAutoMutexLock hold(&lock_);
  frames_.Shrink();
  return SP_OK;
}

// ASF specification 3.1: the Header Object, where the Data Object is expected to follow.
s32 CASFFile::ParseHeaderObject() {
  const u64 at = cursor_->Position();
  u8 head[asf::kHeaderObjectHeadBytes];
  if (!cursor_->ReadExact(head, sizeof head)) return SP_OK;  // no Data Object either: the reader says so
  ByteReader r(head, sizeof head);
  asf::Guid id;
  u64 size = 0;
  if (!r.Bytes(id.bytes, 16) || !r.Le64(&size)) return SP_OK;
  const u64 fileSize = fileSize_.load(std::memory_order_relaxed);
  // A size below the head or beyond the file is not one: nothing is taken, nothing is
  // allocated, and the Data Object is not looked for inside the file.
  if (size < asf::kHeaderObjectHeadBytes || size > fileSize - at) {
    cursor_->SeekTo(fileSize);
    return SP_OK;
  }
  if (id == asf::kHeaderObject) {
    // A very large Header Object is walked only as far as the limit.
    const u64 keep = std::min<u64>(size, sp_limits::kMaxAsfHeaderObjectBytes);
    std::unique_ptr<u8[]> object(new (std::nothrow) u8[keep]);
    if (!object) return SP_ERR_MEMORY;
    cursor_->SeekTo(at);
    if (cursor_->ReadExact(object.get(), static_cast<u32>(keep))) {
      asf::HeaderInfo info;
      if (asf::ReadHeaderObject(ByteReader(object.get(), static_cast<size_t>(keep)), &info)) header_ = info;
    }
  }
  cursor_->SeekTo(at + size);
  return SP_OK;
}

s32 CASFFile::OnPayload(AsfPayload* p) {
  if (header_.soundStream != 0 && p->streamNumber == header_.soundStream) {
    OnSoundPayload(*p);
    return SP_OK;
  }
  // Payloads of streams other than the video stream would split its media objects:
  // they are not part of any frame. Without a known video stream every payload takes
  // the video path and its records stay frameType 0.
  if (header_.videoStream != 0 && p->streamNumber != header_.videoStream) return SP_OK;
  if (!objectOpen_ || lastObjectNumber_ != p->mediaObjectNumber) {
    objectOpen_ = true;
    lastObjectNumber_ = p->mediaObjectNumber;
    FinishVideoFrame();
    firstOfFrame_ = *p;
  }
  CJQAutoMutexLock hold(&lock_);
  if (!frames_.AddPiece(p->filePosition, p->payloadLength)) return SP_ERR_MEMORY;
  return SP_OK;
}

void CASFFile::OnSoundPayload(const AsfPayload& p) {
  SP_INDEX_INFO index{};
  index.payloadOffset = index.frameOffset = p.filePosition;
  SP_FRAME_INFO rec{};
  rec.frameType = kSound;
  rec.frameSeq = soundSeq_++;
  rec.payloadLength = rec.frameLength = p.payloadLength;
  rec.channels = header_.waveFormat.channels;
  rec.sampleRate = header_.waveFormat.samplesPerSec;
  rec.bitsPerSample = header_.waveFormat.bitsPerSample;
  rec.encodeType = MapWaveFormatTag(header_.waveFormat.formatTag);
  // The payload lies in the packet just read.
  const u8* bytes = reader_.Held(p.filePosition, p.payloadLength);
  if (bytes == nullptr) {
    rec.frameStatus = SP_STATUS_SEARCHED;  // never stale bytes
  } else {
    rec.pFrame = rec.pPayload = const_cast<u8*>(bytes);
  }
  if (sink_ != nullptr) sink_->OnIndex(&index, &rec);
}

SP_FRAME_INFO CASFFile::MakeVideoRecord() {
  SP_FRAME_INFO rec{};
  if (header_.videoStream == 0 || firstOfFrame_.streamNumber != header_.videoStream) return rec;
  rec.frameType = kVideo;
  rec.frameSubType = firstOfFrame_.keyFrame == 1 ? kKeyFrame : kPFrame;
  rec.encodeType = EncodeType(header_.bitmapInfo.compression);
  rec.width = header_.bitmapInfo.width;
  rec.height = header_.bitmapInfo.height;
  if (esParser_ == nullptr) {
    if (rec.encodeType == kEncodeH264) esParser_ = new (std::nothrow) CH264ESParser();
    if (rec.encodeType == kEncodeMPEG4) esParser_ = new (std::nothrow) CMPEG4ESParser();
  }
  rec.streamType = kStreamType;
  rec.frameSeq = videoSeq_++;
  rec.scanMode = kScanMode;
  return rec;
}

void CASFFile::FinishVideoFrame() {
  SP_INDEX_INFO index{};
  SP_FRAME_INFO rec{};
  {
    CJQAutoMutexLock hold(&lock_);
    if (frames_.PendingCount() == 0) return;
    index.payloadOffset = index.frameOffset = firstOfFrame_.filePosition;
    rec = MakeVideoRecord();
    if (rec.frameType != kVideo) {
      frames_.Discard();  // no bytes are ever fetched for it
    } else {
      const size_t n = frames_.Count();
      if (!frames_.Commit()) return;  // out of memory: the frame is not delivered
      const FramePlan plan = PlanFrame(n, rec);
      const u64 total = plan.Total();
      rec.payloadLength = rec.frameLength = static_cast<u32>(std::min<u64>(total, UINT32_MAX));
      bool read = false;
      if (total <= sp_limits::kMaxFrameBytes && total <= fileSize_.load(std::memory_order_relaxed)) {
        try {
          parseBytes_.resize(static_cast<size_t>(total));
        } catch (const std::bad_alloc&) {
          return;  // not delivered
        }
        read = JoinFrame(n, plan, true, parseBytes_.data());
      }
      if (!read) {
        rec.frameStatus = SP_STATUS_SEARCHED;  // a frame whose bytes cannot be read is never handed out
      } else {
        rec.pFrame = rec.pPayload = parseBytes_.data();
        if (plan.parameterSets && savedParamSet_.empty()) {
          try {
            savedParamSet_.assign(parseBytes_.begin(), parseBytes_.end());
            paramSetsFrom_ = n + 1;
          } catch (const std::bad_alloc&) {
            savedParamSet_.clear();
          }
        }
      }
      SetFrameRate(&rec);
    }
  }
  if (sink_ != nullptr) sink_->OnIndex(&index, &rec);
}

CASFFile::FramePlan CASFFile::PlanFrame(size_t n, const SP_FRAME_INFO& rec) const {
  FramePlan plan;
  plan.payloadBytes = frames_.FrameBytes(n);
  const bool video = rec.frameType == kVideo;
  if (video && rec.frameSubType == kKeyFrame && rec.encodeType == kEncodeH264 &&
      plan.payloadBytes < kParamSetUnitLimit) {
    plan.parameterSets = true;  // handed out as it is
    return plan;
  }
  // The saved sets change only the frames after their own, as they did while indexing.
  if (!video || savedParamSet_.empty() || n < paramSetsFrom_) return plan;
  if (rec.frameSubType == kKeyFrame) {
    if (plan.payloadBytes + savedParamSet_.size() <= sp_limits::kMaxFrameBytes) {
      plan.prefixBytes = static_cast<u32>(savedParamSet_.size());
    }
  } else if (rec.frameSubType == kPFrame && rec.encodeType == kEncodeH264) {
    plan.markReference = true;  // an H.264 NAL unit header; other codecs' bytes stay as they are
  }
  return plan;
}

bool CASFFile::JoinFrame(size_t n, const FramePlan& plan, bool fromBlock, u8* out) {
  const AsfFrameTable::Frame& f = frames_.At(n);
  u8* at = out + plan.prefixBytes;
  for (u32 i = f.first; i < f.first + f.count; ++i) {
    const u64 position = frames_.PiecePosition(i);
    const u32 length = frames_.PieceLength(i);
    const u8* held = fromBlock ? reader_.Held(position, length) : nullptr;
    if (held != nullptr) {
      std::memcpy(at, held, length);
    } else {
      FileCursor read(&frameFile_);
      read.SeekTo(position);
      if (!read.ReadExact(at, length)) return false;
    }
    at += length;
  }
  if (plan.prefixBytes != 0) std::memcpy(out, savedParamSet_.data(), plan.prefixBytes);
  // Only after a 3-byte start code is the fourth byte a NAL unit header.
  if (plan.markReference && plan.payloadBytes >= kStartCodeBytes + 1 && out[0] == 0 && out[1] == 0 &&
      out[2] == 1) {
    out[kStartCodeBytes] = kReferenceSliceHeader;
  }
  return true;
}

void CASFFile::SetFrameRate(SP_FRAME_INFO* rec) {
  if (rec->frameSubType == kKeyFrame && esParser_ != nullptr && knownFrameRate_ == kRateUnknown &&
      rec->pPayload != nullptr) {
    SP_FRAME_INFO scratch{};
    esParser_->GetStreamInfo(rec->pPayload, static_cast<s32>(rec->payloadLength), &scratch);
    knownFrameRate_ = scratch.frameRate >= 1 ? scratch.frameRate : kDefaultFrameRate;
  }
  rec->frameRate = knownFrameRate_ != kRateUnknown ? knownFrameRate_ : kDefaultFrameRate;
}

s32 CASFFile::GetProgress(s32* percent) {
  if (percent == nullptr) return SP_ERR_PARAM;
  const u64 size = fileSize_.load(std::memory_order_relaxed);
  if (size == 0) return SP_ERR_NO_SIZE;
  const u64 done = std::min(reader_.Position(), size);
  *percent = static_cast<s32>(static_cast<double>(done) * 100.0 / static_cast<double>(size));
  return SP_OK;
}

s32 CASFFile::GetFrameData(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) {
  if (index == nullptr || frame == nullptr) return SP_ERR_PARAM;
  CJQAutoMutexLock hold(&lock_);
  frameCopies_.Clear();
  frame->pFrame = frame->pPayload = nullptr;
  if (frame->frameType == kSound) return FetchIndexedFrame(&frameFile_, &frameCopies_, index, frame);
  size_t n = 0;
  if (frame->frameType != kVideo || !frames_.Find(index->frameOffset, &n)) return SP_ERR_PARAM;
  const FramePlan plan = PlanFrame(n, *frame);
  const u64 total = plan.Total();
  if (total > sp_limits::kMaxFrameBytes || total > fileSize_.load(std::memory_order_relaxed)) {
    return SP_ERR_PARAM;
  }
  u8* copy = frameCopies_.Allocate(static_cast<u32>(total));
  if (copy == nullptr) return SP_ERR_MEMORY;
  if (!JoinFrame(n, plan, false, copy)) {
    frameCopies_.Clear();
    return SP_ERR_PARAM;
  }
  frame->pFrame = frame->pPayload = copy;
  frame->payloadLength = frame->frameLength = static_cast<u32>(total);
  return SP_OK;
}
