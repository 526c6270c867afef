// Sync-code driven frame cutting shared by the device-format parsers.
#include "streamparser/core/stream_parse_base.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr u32 kCodeReset = 0xFFFFFFFFu;
constexpr s32 kCodeBytes = 4;
// Bytes a status-2 record covers when its header gave no usable length.
constexpr u32 kMinFrameLength = 4;

// A frame must at least cover its own sync code and must lie inside the view.
bool FrameFits(const SP_FRAME_INFO& rec, s32 start, s32 total) {
  return rec.frameLength >= kMinFrameLength && rec.frameLength <= static_cast<u32>(total - start);
}

void MarkSearched(SP_FRAME_INFO* rec) {
  rec->frameStatus = SP_STATUS_SEARCHED;
  rec->frameLength = kMinFrameLength;
}

}  // namespace

void CStreamParseBase::DeliverFrame(SP_FRAME_INFO* rec) {
  if (sink_ != nullptr) sink_->OnFrame(rec);
}

void CStreamParseBase::SetFrameLength(s32 start, u32 /*code*/, s32 codeEnd, SP_FRAME_INFO* rec) {
  rec->frameLength = static_cast<u32>(codeEnd - start - (kCodeBytes - 1));
}

s32 CStreamParseBase::Parse(CLogicData* data, IFrameCallBack* sink) {
  if (data == nullptr || sink == nullptr) return SP_ERR_PARAM;
  const s32 total = data->Length();
  s32 lastPos = 0;
  s32 delivered = 0;  // end of the last delivered frame: its bytes are never scanned again
  u32 code = kCodeReset;
  sink_ = sink;
  BeginParse();

  // Bytes before the scan start are not this format's frames (a container's header).
  s32 pos = ScanStart();
  if (pos < 0 || pos > total) pos = 0;
  if (pos > 0) lastPos = pos - 1;
  while (pos < total) {
    // Scan the contiguous run holding pos; stop at the first start code.
    s32 run = 0;
    const u8* bytes = data->Span(pos, &run);
    s32 i = 0;
    for (; i < run; ++i) {
      code = code << 8 | bytes[i];
      if (IsStartCode(code)) break;
    }
    if (i == run) {
      pos += run;
      lastPos = pos - 1;
      continue;
    }
    pos += i;
    const s32 start = pos - (kCodeBytes - 1);
    if (start < 0) {
      // The code still holds bytes of the initial register, not of the data.
      lastPos = pos++;
      continue;
    }

    SP_FRAME_INFO rec;
    std::memset(&rec, 0, sizeof(rec));
    if (!ParseHeader(data, start, &rec)) {
      EndParse();
      return data->Consume(start);
    }
    if (rec.frameStatus != SP_STATUS_SEARCHED && !FrameFits(rec, start, total)) MarkSearched(&rec);
    if (rec.frameStatus == SP_STATUS_OK) {
      CheckFrame(data, start, &rec);
      if (rec.frameStatus != SP_STATUS_SEARCHED && !FrameFits(rec, start, total)) MarkSearched(&rec);
    }
    if (rec.frameStatus == SP_STATUS_SEARCHED) {
      if (!SearchEnd(data, start, &rec)) {
        EndParse();
        return data->Consume(start);
      }
      u8* frame = data->GetPtr(start, static_cast<s32>(rec.frameLength));
      rec.pFrame = frame;
      rec.pPayload = frame;
      // A payload length from the untrusted header must not reach past the searched frame.
      if (frame == nullptr) {
        rec.payloadLength = 0;
      } else if (rec.payloadLength > rec.frameLength) {
        rec.payloadLength = rec.frameLength;
      }
    }

    s64 payloadPos = start;
    if (rec.pPayload != nullptr && rec.pFrame != nullptr) {
      payloadPos +=
          reinterpret_cast<std::intptr_t>(rec.pPayload) - reinterpret_cast<std::intptr_t>(rec.pFrame);
    }
    data->SetFrameBounds(payloadPos, start);

    // Step over the frame; the code register keeps its bytes, so the next
    // frame is recognised once its own four bytes have been read.
    pos = start + static_cast<s32>(rec.frameLength) - 1;
    lastPos = pos;
    delivered = pos + 1;
    DeliverFrame(&rec);
    ++pos;
  }

  EndParse();
  const s32 keep = lastPos - (kCodeBytes - 1);
  if (keep < 0) {
    // Too few bytes for a code: keep them all so a code split over tiny blocks is still found.
    const s32 r = data->Consume(0);
    return r != SP_OK ? r : SP_ERR_PARAM;
  }
  // The last scanned bytes are kept for a code split over two blocks, but not
  // those of a frame already delivered, which would otherwise be cut again.
  return data->Consume(keep > delivered ? keep : delivered);
}

s32 CStreamParseBase::ParseToEnd(CLogicData* data, IFrameCallBack* sink) {
  if (data == nullptr || sink == nullptr) return SP_ERR_PARAM;
  if (data->Length() < kCodeBytes) return SP_OK;
  atEnd_ = true;
  const s32 result = Parse(data, sink);
  atEnd_ = false;
  return result;
}

bool CStreamParseBase::SearchEnd(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  const s32 total = data->Length();
  // An end code counts only once all four of its bytes lie after the start code.
  const s32 firstEnd = start + 2 * kCodeBytes - 1;
  u32 code = kCodeReset;
  s32 q = start + kCodeBytes;
  while (q < total) {
    s32 run = 0;
    const u8* bytes = data->Span(q, &run);
    for (s32 i = 0; i < run; ++i, ++q) {
      code = code << 8 | bytes[i];
      if (q >= firstEnd && IsEndCode(code)) {
        SetFrameLength(start, code, q, rec);
        if (rec->frameLength > static_cast<u32>(total - start)) return false;  // rest not here yet
        if (rec->frameLength < kMinFrameLength) rec->frameLength = kMinFrameLength;
        return true;
      }
    }
  }
  return false;
}
