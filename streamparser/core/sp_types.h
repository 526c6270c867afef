// The parser library's records, error codes and callback interfaces.
#pragma once

#include "base/jq_types.h"

// One frame as every parser describes it: 63 32-bit words on a 32-bit target,
// pointers native elsewhere. Parsers zero it before filling it.
struct SP_FRAME_INFO {
  u32 frameType;     // 0 unknown, 1 video, 2 audio, 3 data
  u32 frameSubType;  // video: 0 I, 1 P, 2 B, 8 ZRAV kind 0xFB; pictures 4 text, 5 JPEG, 6 bitmap
  u32 encodeType;    // codec number of the payload
  u32 streamType;    // container that produced the frame
  u8* pPayload;      // first elementary-stream byte
  u32 payloadLength;
  u8* pFrame;  // first byte of the frame as stored
  u32 frameLength;
  u32 year;
  u32 month;
  u32 day;
  u32 hour;
  u32 minute;
  u32 second;
  u32 millisecond;
  u32 timeStamp;
  u32 frameSeq;
  u32 frameRate;
  u32 width;
  u32 height;
  u32 scanMode;
  u32 codecVariant;
  u32 sampleRate;
  u32 bitsPerSample;
  u32 channels;
  u32 frameStatus;  // 0 usable; see SP_STATUS_*
  u32 ext93Present;
  u32 ext93Bytes[4];
  u8 ext94Bytes[2];
  u16 ext92Value1;
  u16 ext92Value2;
  u8 ext96Bytes[2];
  u32 extMode;
  u32 extLength;
  u8 ext85Bytes[4];
  u32 reserved[27];
};

// File place of an indexed frame.
struct SP_INDEX_INFO {
  u64 payloadOffset;
  u64 frameOffset;
  u32 reserved[16];
};

#if defined(__i386__) || (defined(_WIN32) && !defined(_WIN64))
static_assert(sizeof(SP_FRAME_INFO) == 252, "SP_FRAME_INFO is 252 bytes on 32-bit targets");
#endif
static_assert(sizeof(SP_INDEX_INFO) == 80, "SP_INDEX_INFO is 80 bytes");

// Frame status values.
constexpr u32 SP_STATUS_OK = 0;
constexpr u32 SP_STATUS_SEARCHED = 2;        // header untrusted; length found by searching
constexpr u32 SP_STATUS_HEADER_SUM = 3;      // header checksum wrong
constexpr u32 SP_STATUS_PAYLOAD_SUM = 4;     // payload checksum wrong
constexpr u32 SP_STATUS_LONE_TRAILER = 5;    // a trailer met at a sync position
constexpr u32 SP_STATUS_FRAMES_LOST = 7;     // frames were lost before this point
constexpr u32 SP_STATUS_PICTURE_SUM = 8;     // picture checksum wrong
constexpr u32 SP_STATUS_TRAILER_LENGTH = 11; // trailer length differs from header length

// Every frame status a parser may set; fuzz checks and tests take this list, not their own.
inline constexpr u32 SP_FRAME_STATUSES[] = {
    SP_STATUS_OK,           SP_STATUS_SEARCHED,    SP_STATUS_HEADER_SUM,  SP_STATUS_PAYLOAD_SUM,
    SP_STATUS_LONE_TRAILER, SP_STATUS_FRAMES_LOST, SP_STATUS_PICTURE_SUM, SP_STATUS_TRAILER_LENGTH};

// Error codes of every library operation.
constexpr s32 SP_OK = 0;
constexpr s32 SP_ERR_HANDLE = 1;
constexpr s32 SP_ERR_FORMAT = 3;
constexpr s32 SP_ERR_THREAD = 4;
constexpr s32 SP_ERR_PARAM = 6;
constexpr s32 SP_ERR_NO_SIZE = 8;
constexpr s32 SP_ERR_NO_STRUCTURE = 9;
constexpr s32 SP_ERR_OPEN = 11;
constexpr s32 SP_ERR_BUFFER_FULL = 12;
constexpr s32 SP_ERR_MEMORY = 13;
constexpr s32 SP_ERR_NO_FRAME = 14;
constexpr s32 SP_ERR_NEED_MORE = 15;

// Last nonzero error code of an analyzer.
class CError {
 public:
  void Set(s32 code) { code_ = code; }
  s32 Get() const { return code_; }

 private:
  s32 code_ = 0;
};

class IGetError {
 public:
  virtual ~IGetError() = default;
  virtual s32 GetError() = 0;
};

class IFrameCallBack {
 public:
  virtual ~IFrameCallBack() = default;
  virtual s32 OnFrame(SP_FRAME_INFO* frame) = 0;
};

class IIndexCallBack {
 public:
  virtual ~IIndexCallBack() = default;
  virtual s32 OnIndex(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) = 0;
};
