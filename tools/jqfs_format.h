// The container format of a file as the plug-in recognises it: the parser
// library's own probe run over the whole file, as the plug-in's file analyzer
// runs it, and the stream details jqfs reads from frame payloads with the
// project's elementary-stream header parsers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace jqfs {

struct FormatName {
  uint32_t key = 0;         // the registry key that matched; 0 for none
  std::string name;         // "zrav", "mpeg-ts", ... or "unknown"
  std::string title;        // "MPEG-2 transport stream"
  bool streamOnly = false;  // recognised for stream handles only, never indexed as a file
  bool fileParser = false;  // the library has a file parser for it
};

// Scans the file from the start with the library's probe; "unknown" when no
// key is found (or the file cannot be read).
FormatName RecognisedFormat(const std::string& path);

// The file begins with an H.264 Annex B stream that the project's H.264
// parser accepts (a sequence parameter set among the first access units).
bool LooksLikeAnnexB(const std::string& path);

// "high, level 4.0" from the first sequence parameter set in an Annex B
// payload; empty when there is none.
struct H264Profile {
  std::string profile;  // "baseline", "main", "high", ... or "profile N"
  std::string level;    // "3.1"
};
bool H264ProfileOf(std::span<const uint8_t> payload, H264Profile* out);
// The MPEG-4 Visual profile_and_level_indication of a visual object
// sequence header: "simple, level 1", "advanced simple, level 5".
bool Mpeg4ProfileOf(std::span<const uint8_t> payload, std::string* out);

// Which companding law G.711 bytes follow, judged from the bytes: the law
// under which they decode to the quieter signal by a clear margin (real
// sound spends most of its time near silence). Empty when unclear.
std::string G711LawOf(std::span<const uint8_t> samples);

}  // namespace jqfs
