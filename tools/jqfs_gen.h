// Sample recordings written with the project's fixture writers, with the
// embedded H.264 and G.711 samples as payloads.
#pragma once

#include <cstdint>
#include <string>

namespace jqfs {

struct GenResult {
  uint64_t bytes = 0;
  uint32_t videoFrames = 0;
  std::string damageNote;  // what was damaged, when anything was
};

// Writes a ZRAV recording of the given length; damage is one of the kinds of
// GenDamageKinds() ("none" for an intact file).
bool WriteSampleZrav(const std::string& path, unsigned seconds, const std::string& damage, GenResult* result,
                     std::string* error);
bool KnownDamage(const std::string& damage);
// Writes a ZRPT ("zrpt", MPEG-4 Visual sample payloads), New ("new", codec 4 around the
// H.264 sample), ZROld ("zrold": opening audio, then New video), CGI ("cgi", H.264 and
// A-law) or HB ("hb", MPEG-4 Visual in video blocks) recording; damage is none,
// huge-length, long-length, cut or garbage (CGI also zero-length and sequence-gap; HB
// only garbage and sequence-gap).
bool WriteSampleStartCode(const std::string& format, const std::string& path, unsigned seconds,
                          const std::string& damage, GenResult* result, std::string* error);

}  // namespace jqfs
