// Named limits shared by the parser library and the plug-in. A length or count
// read from a file is compared with these before anything is allocated or read.
#pragma once

#include "base/jq_types.h"

namespace sp_limits {

// Carry-over capacity every byte view adds to the size it is given.
constexpr u32 kCarryOverBytes = 512000;
// Block size of the file parsers' reads.
constexpr u32 kFileBlockBytes = 1048576;
// The largest frame any parser of the library produces: a file parser's byte
// view holds one block plus the carry-over, and no frame can be joined across
// blocks beyond that. Playback, export and GetFrameData never read more.
constexpr u32 kMaxFrameBytes = kFileBlockBytes + kCarryOverBytes;
// The smallest frame any parser produces is one byte, so a file of n bytes
// holds at most n frames; a saved index that claims more does not describe it.
constexpr u32 kMinFrameBytes = 1;
// The most of an AVI header list ('hdrl') a file parser reads: its stream lists come
// first, so a list that claims more is walked only as far as this.
constexpr u32 kMaxAviHeaderListBytes = 16 * 1048576;
// The largest picture the program and transport stream parsers join from PES
// payloads; a stream that never starts a new picture loses the one being joined
// at this size instead of growing without bound.
constexpr u32 kMaxAssembledFrameBytes = 8u << 20;
// The most of an ASF Header Object a file parser reads (its stream properties come
// early), and the most of one ASF data packet it looks at: a larger packet's payloads
// past this are dropped as damage.
constexpr u32 kMaxAsfHeaderObjectBytes = 16 * 1048576;
constexpr u32 kMaxAsfPacketBytes = kFileBlockBytes;
// The largest MP4 movie box ('moov') a file parser loads: a day of recording at
// 25 pictures and 47 sound frames a second needs about 30 MiB.
constexpr u32 kMaxMovieBoxBytes = 256 * 1048576;

}  // namespace sp_limits
