// Indexes arbitrary bytes as a file through SP_OpenFileIndex and checks every
// callback: known statuses, readable frame and payload bytes (ASan checks the
// touch), the payload inside its frame in memory and in the file, the frame's
// bytes equal to the file's at its offset, frame offsets that never go back,
// progress within 0..100 and exactly one end call.
//
// Input: byte 0 chooses the layout, the rest is the content.
//   0x00-0x3F: the file is the content as it is;
//   0x40-0x7F: the same, but every read returns at most a few bytes (16 to
//     4048, growing with byte 0), so the parser gets many small blocks;
//   0x80-0xFF: the content stands twice in a sparse file: at offset 0, and
//     again so that the end of the first 1 MiB read block falls `split` bytes
//     into it, split growing with byte 0 from 0 to the whole content. Frames
//     then straddle the real block boundary at every place, and a frame cut at
//     the end of the first copy waits across the hole. The hole costs nothing
//     to write; the parser scans it as zeros (about 30 ms a run).
#include <cstddef>
#include <cstdint>

#include "fuzz/file_index_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jqfuzz::RunFileIndex(data, size);
}
