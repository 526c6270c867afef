#include "streamparser/stream/avi_stream.h"

#include <new>

namespace {

using avi::Code;

constexpr s32 kCodeBytes = 4;
constexpr u32 kCodeReset = 0xFFFFFFFFu;
// Bytes of a chunk header, and beyond the chunk the code that must follow it, one
// position further when a pad byte comes first.
constexpr u64 kFollowBytes = 5;
// Bytes the search must see from a "RIFF" and from a "LIST" before it can read their sizes.
constexpr s32 kRiffSearchBytes = 24;
constexpr s32 kListSearchBytes = 12;

// Without a header: audio is taken for 8 kHz mono 16-bit PCM.
constexpr u32 kDefaultAudioCodec = 16;
constexpr u32 kDefaultSampleRate = 8000;
constexpr u32 kDefaultChannels = 1;
constexpr u32 kDefaultBits = 16;
constexpr u32 kScanMode = 2;

u32 LoadLe32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

u32 LoadBe32(const u8* p) {
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

// The codec of a payload without a header: the first visual object sequence start
// (00 00 01 B0) or H.264 sequence parameter set (00 00 01, NAL type 7) decides.
CESParser* ChooseESParser(const u8* p, u32 n) {
  if (p == nullptr || n < 4) return nullptr;
  for (u32 i = 0; i + 3 < n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    if (p[i + 3] == 0xB0) return avi::CreateESParser(1);
    if ((p[i + 3] & 0x1F) == 7) return avi::CreateESParser(2);
  }
  return nullptr;
}

}  // namespace

CAVIStream::~CAVIStream() { delete esParser_; }

IStreamAnalzyer* CreateAVIStream(u32 /*param*/) { return new (std::nothrow) CAVIStream(); }

bool CAVIStream::IsStartCode(u32 code) {
  const u32 kind = avi::ChunkKind(code);
  if (kind != avi::kKindOther) {
    currentKind_ = kind;
    lastCode_ = code;
    return true;
  }
  if (code == avi::kIdx1) indexReached_ = true;
  return false;
}

bool CAVIStream::IsEndCode(u32 code) {
  if (code == avi::kIdx1) {
    indexReached_ = true;
    return true;
  }
  return avi::ChunkKind(code) != avi::kKindOther;
}

s32 CAVIStream::Parse(CLogicData* data, IFrameCallBack* sink) {
  if (data == nullptr || sink == nullptr) return SP_ERR_PARAM;
  scanStart_ = 0;
  if (!headerFound_) {
    s32 from = 0;
    const Search s = SearchHeader(data, &from);
    if (s == Search::kWaitFrom) {
      // The header list is awaited from its start; nothing else is kept.
      data->Consume(from);
      return SP_OK;
    }
    if (s == Search::kNotFound) {
      // Only the last bytes stay, for a code split between this block and the next.
      const s32 n = data->Length();
      data->Consume(n > kCodeBytes - 1 ? n - (kCodeBytes - 1) : 0);
      return SP_OK;
    }
  }
  if (indexReached_) {
    // Nothing after the index is parsed.
    data->Consume(data->Length());
    return SP_OK;
  }
  CStreamParseBase::Parse(data, sink);
  scanStart_ = 0;
  return SP_OK;
}

CAVIStream::Search CAVIStream::SearchHeader(CLogicData* data, s32* from) {
  const s32 total = data->Length();
  u32 code = kCodeReset;
  for (s32 pos = 0; pos < total; ++pos) {
    code = code << 8 | data->ByteAt(pos);
    const s32 at = pos - (kCodeBytes - 1);
    if (at < 0) continue;
    const s32 available = total - at;
    bool wait = false;
    if (code == avi::kRIFF) {
      if (available < kRiffSearchBytes) return *from = at, Search::kWaitFrom;
      const u8* p = data->GetPtr(at, kRiffSearchBytes);
      if (p == nullptr) continue;
      const s32 listAt = at + static_cast<s32>(avi::kRiffHeaderBytes);
      const u64 listBytes = static_cast<u64>(avi::kChunkHeaderBytes) + LoadLe32(p + 16);
      if (TakeHeaderList(data, listAt, listBytes, &wait)) return Search::kFound;
      if (wait) return *from = at, Search::kWaitFrom;
    } else if (code == avi::kLIST) {
      if (available < kListSearchBytes) return *from = at, Search::kWaitFrom;
      const u8* p = data->GetPtr(at, kListSearchBytes);
      if (p == nullptr || LoadBe32(p + 8) != avi::kHdrl) continue;  // another list: passed over
      const u64 listBytes = static_cast<u64>(avi::kChunkHeaderBytes) + LoadLe32(p + 4);
      if (TakeHeaderList(data, at, listBytes, &wait)) return Search::kFound;
      if (wait) return *from = at, Search::kWaitFrom;
    } else if (IsStartCode(code)) {
      // The stream started inside 'movi'.
      headerFound_ = true;
      return Search::kFound;
    }
  }
  return Search::kNotFound;
}

bool CAVIStream::TakeHeaderList(CLogicData* data, s32 at, u64 listBytes, bool* wait) {
  *wait = false;
  // The list must hold the main header; one larger than the view can hold never comes whole.
  if (listBytes < static_cast<u64>(avi::kChunkHeaderBytes) + avi::kMinHeaderListSize ||
      listBytes > static_cast<u64>(data->Capacity())) {
    return false;
  }
  const s32 available = data->Length() - at;
  if (listBytes > static_cast<u64>(available)) {
    *wait = true;
    return false;
  }
  const u8* list = data->GetPtr(at, static_cast<s32>(listBytes));
  if (list == nullptr) return false;
  if (!headers_.Read(ByteReader(list, static_cast<size_t>(listBytes)))) return false;
  headerParsed_ = true;
  headerFound_ = true;
  scanStart_ = at + static_cast<s32>(listBytes);
  delete esParser_;
  // Created with the header, so the first picture is classified too.
  esParser_ = avi::CreateESParser(headers_.videoCodec);
  return true;
}

bool CAVIStream::ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  if (indexReached_) return false;
  const s32 available = data->Length() - start;
  if (available < static_cast<s32>(avi::kChunkHeaderBytes)) return false;
  const u8* h = data->GetPtr(start, static_cast<s32>(avi::kChunkHeaderBytes));
  if (h == nullptr) {
    rec->frameStatus = SP_STATUS_SEARCHED;
    return true;
  }
  const u32 size = LoadLe32(h + 4);
  const u64 frameLength = static_cast<u64>(size) + avi::kChunkHeaderBytes;
  rec->scanMode = kScanMode;
  rec->frameType = currentKind_;
  // A chunk that, with the code after it, could never be held is not awaited.
  if (frameLength + kFollowBytes > static_cast<u64>(data->Capacity())) {
    rec->frameStatus = SP_STATUS_SEARCHED;
    return true;
  }
  if (frameLength + kFollowBytes > static_cast<u64>(available)) return false;
  rec->payloadLength = size;
  rec->frameLength = static_cast<u32>(frameLength);
  u8* frame = data->GetPtr(start, static_cast<s32>(frameLength));
  if (frame == nullptr) {
    rec->frameStatus = SP_STATUS_SEARCHED;
    return true;
  }
  rec->pFrame = frame;
  rec->pPayload = frame + avi::kChunkHeaderBytes;

  if (headerParsed_) {
    headers_.Describe(currentKind_, rec);
    if (currentKind_ == avi::kKindVideo && esParser_ != nullptr) {
      rec->frameSubType = static_cast<u32>(esParser_->GetFrameType(rec->pPayload, static_cast<s32>(size)));
    }
  } else {
    DescribeWithoutHeader(rec);
  }
  return true;
}

void CAVIStream::DescribeWithoutHeader(SP_FRAME_INFO* rec) {
  const s32 size = static_cast<s32>(rec->payloadLength);
  if (currentKind_ == avi::kKindVideo) {
    if (esParser_ == nullptr) esParser_ = ChooseESParser(rec->pPayload, rec->payloadLength);
    if (esParser_ != nullptr) {
      rec->encodeType = esParser_->GetEncodeType();
      rec->frameSubType = static_cast<u32>(esParser_->GetFrameType(rec->pPayload, size));
      esParser_->GetStreamInfo(rec->pPayload, size, rec);
    }
  } else if (currentKind_ == avi::kKindAudio) {
    rec->encodeType = kDefaultAudioCodec;
    rec->sampleRate = kDefaultSampleRate;
    rec->channels = kDefaultChannels;
    rec->bitsPerSample = kDefaultBits;
  }
}

void CAVIStream::DeliverFrame(SP_FRAME_INFO* rec) {
  // An empty chunk (a writer's mark for a dropped or delayed picture) holds no frame.
  if (rec->frameStatus == SP_STATUS_OK && rec->payloadLength == 0) return;
  headers_.Number(rec->frameType, rec);
  if (!headerParsed_) keyFrames_.Apply(rec);
  CStreamParseBase::DeliverFrame(rec);
}

bool CAVIStream::CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  // The next chunk's code follows at once, or after one pad byte.
  const s32 after = start + static_cast<s32>(rec->frameLength);
  const u8* next = data->GetPtr(after, static_cast<s32>(kFollowBytes));
  if (next == nullptr || (!IsEndCode(LoadBe32(next)) && !IsEndCode(LoadBe32(next + 1)))) {
    rec->frameStatus = SP_STATUS_SEARCHED;
  }
  return true;
}
