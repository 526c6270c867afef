// What the ASF file parser takes from the Header Object (ASF specification 3):
// the File Properties Object and the Stream Properties Objects of the video and
// the audio stream. Every object is read in a reader limited to its size.
#pragma once

#include <vector>

#include "base/jq_types.h"
#include "streamparser/asf/asf_guids.h"
#include "streamparser/core/byte_reader.h"
#include "streamparser/stream/avi_header.h"

namespace asf {

// Object ID, Object Size, Number of Header Objects and the two reserved bytes.
constexpr u32 kHeaderObjectHeadBytes = 30;
// Object ID and Object Size, at the start of every object.
constexpr u32 kObjectHeadBytes = 24;

// The File Properties Object's fields up to Maximum Bitrate (104 bytes).
struct FileProperties {
  Guid fileId{};
  u64 fileSize = 0;
  u64 creationDate = 0;
  u64 dataPacketsCount = 0;
  u64 playDuration = 0;
  u64 sendDuration = 0;
  u64 preroll = 0;
  u32 flags = 0;
  u32 minDataPacketSize = 0;  // the fixed packet size of single-payload packets
  u32 maxDataPacketSize = 0;
  u32 maxBitrate = 0;
};

struct HeaderInfo {
  FileProperties fileProperties;
  u32 videoStream = 0;  // stream numbers 1-127; 0 when absent
  u32 soundStream = 0;
  avi::BitmapInfo bitmapInfo;  // of the video stream
  std::vector<u8> codecData;   // the video stream's Codec Specific Data (its sequence headers, say)
  avi::WaveFormat waveFormat;  // of the sound stream
};

// Reads a Header Object from its first byte: the head, then the objects it contains.
// False, with nothing taken, when the object is not a Header Object or its size is below
// its head. object may hold the first bytes only: the walk then ends where they end.
[[nodiscard]] bool ReadHeaderObject(ByteReader object, HeaderInfo* info);

// The objects inside a Header Object (body: the bytes after its 30-byte head). The walk
// ends at an object whose size is below its own head or beyond the Header Object; a
// later object of a stream type replaces the earlier one's values.
void WalkHeaderObjects(ByteReader body, HeaderInfo* info);

}  // namespace asf
