// What the AVI stream and file parsers share: the header list ('hdrl': the main
// header and the stream lists), the FourCC table that names the codecs, the
// chunk kinds of 'movi' and the description of a record taken from the headers.
//
// Layout of the header list, offsets from its "LIST" tag:
//   0 "LIST" | 4 size | 8 "hdrl" | 12 "avih" | 16 its size | 20 AviMainHeader (56)
//   76 stream lists: "LIST" size "strl" | "strh" size | 56-byte stream header |
//                    "strf" size | format block (bitmap info or wave format)
#pragma once

#include "base/jq_types.h"
#include "streamparser/core/byte_reader.h"
#include "streamparser/core/sp_types.h"

class CESParser;

namespace avi {

// Four bytes as a code, first byte most significant.
constexpr u32 Code(char a, char b, char c, char d) {
  return static_cast<u32>(static_cast<u8>(a)) << 24 | static_cast<u32>(static_cast<u8>(b)) << 16 |
         static_cast<u32>(static_cast<u8>(c)) << 8 | static_cast<u32>(static_cast<u8>(d));
}

constexpr u32 kRIFF = Code('R', 'I', 'F', 'F');
constexpr u32 kAVI = Code('A', 'V', 'I', ' ');
constexpr u32 kLIST = Code('L', 'I', 'S', 'T');
constexpr u32 kHdrl = Code('h', 'd', 'r', 'l');
constexpr u32 kMovi = Code('m', 'o', 'v', 'i');
constexpr u32 kStrh = Code('s', 't', 'r', 'h');
constexpr u32 kIdx1 = Code('i', 'd', 'x', '1');
constexpr u32 kVids = Code('v', 'i', 'd', 's');
constexpr u32 kAuds = Code('a', 'u', 'd', 's');

constexpr u32 kRiffHeaderBytes = 12;  // "RIFF", size, "AVI "
constexpr u32 kListHeaderBytes = 12;  // "LIST", size, list type
constexpr u32 kChunkHeaderBytes = 8;  // identifier, size
constexpr u32 kMainHeaderBytes = 56;
constexpr u32 kStreamHeaderBytes = 56;
constexpr u32 kBitmapInfoBytes = 40;
constexpr u32 kWaveFormatBytes = 16;
constexpr u32 kIndexEntryBytes = 16;
// Offset of the main header and of the stream lists in the header list.
constexpr u32 kMainHeaderAt = 20;
constexpr u32 kStreamListsAt = kMainHeaderAt + kMainHeaderBytes;
// The smallest header list size field: its type, the main header chunk and no stream list.
constexpr u32 kMinHeaderListSize = kStreamListsAt - kChunkHeaderBytes;
// Main header flag: the file has an 'idx1' index.
constexpr u32 kFlagHasIndex = 0x10;
// 'idx1' entry flag: a key frame.
constexpr u32 kIndexKeyFrame = 0x10;
// Record stream type of the file parser (the stream parser leaves it 0).
constexpr u32 kStreamType = 14;

// Chunk kinds, also the records' frameType.
constexpr u32 kKindOther = 0;
constexpr u32 kKindVideo = 1;
constexpr u32 kKindAudio = 2;

// Audio codec before a header was read.
constexpr s32 kAudioCodecUnread = 7;

// The 'avih' chunk's data, little-endian fields in file order.
struct MainHeader {
  u32 microSecPerFrame = 0;
  u32 maxBytesPerSec = 0;
  u32 paddingGranularity = 0;
  u32 flags = 0;
  u32 totalFrames = 0;
  u32 initialFrames = 0;
  u32 streams = 0;
  u32 suggestedBufferSize = 0;
  u32 width = 0;
  u32 height = 0;
  u32 reserved[4] = {};
};

// The 'strh' chunk's data.
struct StreamHeader {
  u32 type = 0;     // "vids", "auds", ... as a code
  u32 handler = 0;  // fccHandler as stored: its first byte is the low byte
  u32 flags = 0;
  u16 priority = 0;
  u16 language = 0;
  u32 initialFrames = 0;
  u32 scale = 0;
  u32 rate = 0;
  u32 start = 0;
  u32 length = 0;
  u32 suggestedBufferSize = 0;
  u32 quality = 0;
  u32 sampleSize = 0;
  u16 frame[4] = {};  // left, top, right, bottom
};

// The first 40 bytes of a video stream's 'strf' (a bitmap info header).
struct BitmapInfo {
  u32 size = 0;
  u32 width = 0;
  u32 height = 0;
  u16 planes = 0;
  u16 bitCount = 0;
  u32 compression = 0;
  u32 sizeImage = 0;
  u32 xPelsPerMeter = 0;
  u32 yPelsPerMeter = 0;
  u32 clrUsed = 0;
  u32 clrImportant = 0;
};

// The first 16 bytes of an audio stream's 'strf' (a wave format).
struct WaveFormat {
  u16 formatTag = 0;
  u16 channels = 0;
  u32 samplesPerSec = 0;
  u32 avgBytesPerSec = 0;
  u16 blockAlign = 0;
  u16 bitsPerSample = 0;
};

// BITMAPINFOHEADER and the first 16 bytes of WAVEFORMATEX, fields in file order;
// false when r is too short. The ASF stream properties carry the same structures.
[[nodiscard]] bool ReadBitmapInfo(ByteReader r, BitmapInfo* b);
[[nodiscard]] bool ReadWaveFormat(ByteReader r, WaveFormat* w);

// One video and one audio entry; streams of other kinds are not kept.
struct StreamTable {
  StreamHeader videoHeader;
  BitmapInfo videoFormat;
  StreamHeader audioHeader;
  u8 audioPresent = 0;
  WaveFormat audioFormat;
};

// Video codec of a handler FourCC: the MPEG-4 family 1, H.264 2, Motion JPEG 3, other 0.
s32 VideoCodec(u32 handler);
// Audio codec of a handler read as a little-endian number: MapWaveFormatTag, else
// 14 for "G711" or "g711", else 16.
s32 AudioCodec(u32 handler);
// Kind of a chunk identifier by its last two characters: "db", "dc" video, "wb" audio.
u32 ChunkKind(u32 code);
// The elementary-stream parser that classifies the pictures of a video codec (1 and 2); null otherwise.
CESParser* CreateESParser(s32 videoCodec);

// Fields of the stream lists that follow the main header: the walk ends at the first
// list that does not have the expected shape; the entries read so far stay. Each list is
// read in a reader limited to its size; a list that claims more than is left is read
// only as far as the bytes go.
void WalkStreamLists(ByteReader lists, StreamTable* table);

// The headers read once and the frame counters they number the records with.
struct Headers {
  MainHeader main;
  StreamTable streams;
  s32 videoCodec = 0;
  s32 audioCodec = kAudioCodecUnread;
  u32 videoSeq = 1;
  u32 audioSeq = 1;

  // Reads the header list list (from its "LIST" tag to its end): the main header and the
  // stream lists, then the codecs. False when it is too short to hold the main header.
  [[nodiscard]] bool Read(ByteReader list);
  // Reads the main header and the stream lists from the bytes after the list's type:
  // "avih", its size and its 56 bytes, then the stream lists.
  [[nodiscard]] bool ReadBody(ByteReader body);
  bool HasIndex() const { return (main.flags & kFlagHasIndex) != 0; }
  // Fills rec from the headers for a chunk of kind: scan mode 2, the kind's frame rate;
  // video: the main header's size and the video codec; audio: the audio codec, the wave
  // format's rate and channels, bits from the sample size.
  void Describe(u32 kind, SP_FRAME_INFO* rec) const;
  // The next video or audio number as rec's frameSeq; other kinds are not numbered.
  void Number(u32 kind, SP_FRAME_INFO* rec);
};

}  // namespace avi
