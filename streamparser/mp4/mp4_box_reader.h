// The MP4 box reader: finds the movie box by scanning the top level of the
// file, loads it whole and reads the boxes it needs at the places the usual
// box order gives them (ISO/IEC 14496-12 8.2 to 8.7), into one MP4Track per
// track box. Every box is read through a reader limited to its size, and
// every nested box must lie inside its parent.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "streamparser/core/byte_reader.h"
#include "streamparser/core/file_cursor.h"
#include "streamparser/mp4/mp4_types.h"

// Block of the top-level scan.
constexpr u32 kMp4ScanBlockBytes = 1048576;
// A movie box holds at least its header and a version 0 movie header up to next_track_ID.
constexpr u32 kMinMovieBoxBytes = 116;

// Scans the top level from the cursor for the movie box, stepping over the known
// top-level boxes by their sizes. 0 with the cursor on the movie box's first byte;
// 9 when the file ends first or stop is set; 13 when the scan buffer cannot be had.
s32 FindMovieBox(FileCursor* cursor, const std::atomic<bool>* stop);

// Loads the movie box at the cursor and reads its tracks into tracks (appended).
// 0; 9 when the box there is not a movie box the file holds whole; 13 when it
// cannot be loaded.
s32 ReadMovieBox(FileCursor* cursor, std::vector<MP4Track>* tracks);

// The same on a movie box already in memory (its first byte at box).
s32 ReadMovieBoxBytes(const u8* box, size_t size, std::vector<MP4Track>* tracks);

// The start of the first box inside range whose type is code: the code is
// looked for at every byte offset p >= 4 of range, so that the box's size field
// lies inside range too. True with *at = p - 4.
bool SearchBoxType(u32 code, const ByteReader& range, size_t* at);
