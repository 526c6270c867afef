// Still pictures: coded video frames decoded with libavcodec and the picture
// asked for written as PNG or JPEG.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace jqfs {

// "png" or "jpeg" by the output name's extension, empty for any other name.
std::string StillKindOf(const std::string& path);

struct StillPicture {
  int width = 0;
  int height = 0;
  size_t decoded = 0;  // pictures decoded to reach it
  size_t bytes = 0;    // bytes of the file written
};

// Decodes frames (a key frame first, then the frames after it, each one
// payload) of the index's video codec encodeType up to picture number pick
// (0 = the first decoded; the last one decoded when fewer come out) and
// writes it to path in the kind of StillKindOf. False with the reason in *error.
bool WriteStill(uint32_t encodeType, const std::vector<std::span<const uint8_t>>& frames, size_t pick,
                const std::string& path, StillPicture* out, std::string* error);

}  // namespace jqfs
