// A tiny sync-code format that drives the stream parse base in tests:
//   "SYNC" (4 bytes), u32 LE total frame length, payload.
// A length below the header size or above the view's capacity makes the
// header untrusted (status 2, the base searches the next "SYNC").
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "streamparser/core/logic_data.h"
#include "streamparser/core/stream_parse_base.h"

namespace synctest {

constexpr u32 kSync = 0x53594E43;  // "SYNC"
constexpr s32 kHeaderSize = 8;
constexpr u8 kFill = 0x11;  // filler that forms no sync code of any format

inline u32 ReadLE32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

inline void Append(std::vector<u8>* out, const std::vector<u8>& bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

// "SYNC" + length field + payload of (length - 8) bytes counting up from seed.
inline std::vector<u8> Frame(u32 lengthField, u32 payloadBytes, u8 seed = 0x30) {
  std::vector<u8> f = {'S', 'Y', 'N', 'C'};
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<u8>(lengthField >> (8 * i)));
  for (u32 i = 0; i < payloadBytes; ++i) f.push_back(static_cast<u8>(seed + i));
  return f;
}
inline std::vector<u8> Frame(u32 length) { return Frame(length, length - kHeaderSize); }
// A valid frame around the given payload.
inline std::vector<u8> FrameWith(const std::string& payload) {
  std::vector<u8> f = Frame(static_cast<u32>(kHeaderSize + payload.size()), 0);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

inline std::vector<u8> Fill(size_t n, u8 value = kFill) { return std::vector<u8>(n, value); }

class SyncParser : public CStreamParseBase {
 public:
  struct Options {
    bool endAtAllOnes = false;  // also end a searched frame at FF FF FF FF
    s64 firstLength = -1;       // >= 0: the first header reports this length, status 0, unchecked
    bool nullPayload = false;   // leave pPayload null
    s32 initResult = 0;
  };

  SyncParser() = default;
  explicit SyncParser(const Options& options) : options_(options) {}

  u32 GetType() override { return 99; }
  s32 Init() override { return options_.initResult; }

  s32 begins = 0;
  s32 ends = 0;

 protected:
  bool IsStartCode(u32 code) override {
    if (code != kSync) return false;
    lastCode_ = code;
    return true;
  }

  bool ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) override {
    if (data->Length() - start < kHeaderSize) return false;
    if (options_.firstLength >= 0) {
      rec->frameLength = static_cast<u32>(options_.firstLength);
      options_.firstLength = -1;
      return true;
    }
    const u8* header = data->GetPtr(start, kHeaderSize);
    const u32 length = ReadLE32(header + 4);
    if (length < static_cast<u32>(kHeaderSize) || length > static_cast<u32>(data->Capacity())) {
      rec->frameStatus = SP_STATUS_SEARCHED;
      rec->frameLength = 4;
      return true;
    }
    if (static_cast<u32>(data->Length() - start) < length) return false;
    rec->frameType = 1;
    rec->frameLength = length;
    rec->pFrame = data->GetPtr(start, static_cast<s32>(length));
    rec->payloadLength = length - kHeaderSize;
    rec->pPayload = options_.nullPayload
                        ? nullptr
                        : data->GetPtr(start + kHeaderSize, static_cast<s32>(rec->payloadLength));
    return true;
  }

  bool CheckFrame(CLogicData* /*data*/, s32 /*start*/, SP_FRAME_INFO* /*rec*/) override { return true; }
  bool IsEndCode(u32 code) override {
    return code == kSync || (options_.endAtAllOnes && code == 0xFFFFFFFFu);
  }
  void BeginParse() override { ++begins; }
  void EndParse() override { ++ends; }

 private:
  Options options_;
};

}  // namespace synctest
