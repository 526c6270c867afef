// What the two start-code device formats, ZRPT and New, share: reading a header
// and taking a frame whose length and next code must fit the view (lengths
// compared in 64 bits, with the next code counted), the audio frame 00 00 01 F0,
// the fields a P frame takes from its key frame, and the check that the next
// frame's code follows a frame at once.
#pragma once

#include "base/jq_types.h"
#include "streamparser/core/byte_reader.h"
#include "streamparser/core/logic_data.h"
#include "streamparser/core/sp_types.h"

namespace start_code_frames {

constexpr u32 kCodeAudio = 0x000001F0;
// Four 0xFF bytes: the end a file parser appends after the last block.
constexpr u32 kCodeEnd = 0xFFFFFFFFu;
constexpr u32 kCodeBytes = 4;
// Audio header: code, codec byte, rate index, u16 payload length.
constexpr u32 kAudioHeaderSize = 8;

// Where a frame of frameLength bytes that starts at start stands, counting the
// next frame's code it must be followed by.
enum class Room {
  kWait,      // not all there yet
  kTooLarge,  // frame and next code could never fit the carry-over buffer
  kHere,      // frame and next code are in the view
};
// frameLength is computed by the caller in 64 bits, so a length field near 2^32 cannot wrap.
Room FrameRoom(const CLogicData& data, s32 start, u64 frameLength);

// What ParseHeader does when a piece is not kHere: wait (false) or mark the header untrusted.
enum class Take { kWait, kUntrusted, kHere };
bool NotHere(Take t, SP_FRAME_INFO* rec);

// A reader over the headerSize header bytes at start.
Take ReadHeader(CLogicData* data, s32 start, u32 headerSize, ByteReader* header);
// The frame of headerSize + payloadLength bytes at start, with the next code after it:
// kHere sets frameLength, payloadLength, pFrame and pPayload of rec.
Take TakeFrame(CLogicData* data, s32 start, u32 headerSize, u32 payloadLength, SP_FRAME_INFO* rec);

// A non-key video frame takes the codec and picture fields of the last key frame.
void InheritPicture(const SP_FRAME_INFO& key, SP_FRAME_INFO* rec);

// Marks the header as untrusted: status 2 and the smallest length, so the base
// class searches the frame's end at the next code. Returns true (a header was read).
bool Untrusted(SP_FRAME_INFO* rec);

// Audio frame at start: false while it is not all there (with the next code).
// streamType is the format's audio stream type; the caller numbers the frame.
bool ParseAudio(CLogicData* data, s32 start, u32 streamType, SP_FRAME_INFO* rec);

// The next frame's code must follow the frame at once: status 2 when the four bytes after
// it are not all there or form no code isEnd accepts (the base class then searches the end).
void CheckNextCode(const CLogicData& data, s32 start, SP_FRAME_INFO* rec, bool (*isEnd)(u32 code));

}  // namespace start_code_frames
