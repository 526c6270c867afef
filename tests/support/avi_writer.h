// AVI fixture writer: a RIFF 'AVI ' form with a header list (main header, a video
// and an audio stream list with chosen handlers), optional 'JUNK' chunks, a 'movi'
// list of the chunks given (odd sizes get their pad byte) and an optional 'idx1'
// with offsets relative to 'movi' or absolute. The layout it returns says where
// everything went, so a test can damage one field (SetLe32) or cut the file.
//
// Layout written (little-endian sizes):
//   0 "RIFF" size "AVI "
//   12 "LIST" size "hdrl" | "avih" 56 <main header> | stream lists
//        "LIST" size "strl" | "strh" 56 <stream header> | "strf" size <format>
//   [ "JUNK" size <zeros> ]
//   "LIST" size "movi" | chunks: id size data [pad]
//   [ "idx1" size | entries: id flags offset size ]
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/jq_types.h"

namespace jqtest {

// A handler as the file stores it: the first character in the low byte.
u32 AviFourCC(const char (&code)[5]);

struct AviVideoSpec {
  u32 handler = AviFourCC("H264");
  u32 scale = 1;  // frame rate = rate / scale
  u32 rate = 25;
  u32 width = 352;  // of the bitmap info header; the main header has its own
  u32 height = 288;
  u32 compression = AviFourCC("H264");
};

struct AviAudioSpec {
  u32 handler = 1;  // read as a number: a WAVE format tag, or "G711"
  u32 scale = 1;
  u32 rate = 8000;
  u32 sampleSize = 2;  // bits per sample = 8 x this
  u16 formatTag = 1;
  u16 channels = 1;
  u32 samplesPerSec = 8000;
  u16 blockAlign = 2;
  u16 bitsPerSample = 16;
};

struct AviChunkSpec {
  std::string id = "00dc";  // four characters: "00dc", "01wb", "JUNK", ...
  std::vector<u8> data;
  bool key = true;      // idx1 flag 0x10
  bool indexed = true;  // has an idx1 entry
};

struct AviFileSpec {
  u32 width = 352;  // main header
  u32 height = 288;
  u32 microSecPerFrame = 40000;
  bool indexFlag = true;  // main header flag 0x10
  bool writeIndex = true;
  bool absoluteOffsets = false;
  std::optional<AviVideoSpec> video = AviVideoSpec{};
  std::optional<AviAudioSpec> audio = AviAudioSpec{};
  size_t junkBeforeMovi = 0;  // bytes of a 'JUNK' chunk between the header list and 'movi'; 0 for none
  std::vector<AviChunkSpec> chunks;
};

struct AviFile {
  std::vector<u8> bytes;
  u64 headerListAt = 12;
  u64 moviAt = 0;                 // its "LIST" tag
  u64 indexAt = 0;                // its "idx1" tag; 0 without an index
  std::vector<u64> chunkOffsets;  // every chunk's identifier, in file order
  std::vector<u64> entryOffsets;  // every idx1 entry
};

AviFile BuildAvi(const AviFileSpec& spec);

// The header list alone ("LIST" size "hdrl" ...), as BuildAvi writes it.
std::vector<u8> BuildAviHeaderList(const AviFileSpec& spec);

// Overwrites the little-endian u32 at offset.
void SetLe32(std::vector<u8>* bytes, u64 offset, u32 value);

// count chunks of a video stream of the given payload bytes (each distinct), every
// keyEvery-th a key frame, with an audio chunk of audioBytes after each (none for 0).
std::vector<AviChunkSpec> AviChunks(size_t count, size_t videoBytes, size_t audioBytes, size_t keyEvery = 5);

}  // namespace jqtest
