#include "tools/jqfs_format.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "h264parser/h264.h"
#include "streamparser/core/format_registry.h"
#include "tools/jqfs_output.h"

namespace jqfs {

namespace {

// The file analyzer's probe reads: 1 MiB at a time, the last three bytes
// carried over so that a key split between two reads is found.
constexpr size_t kProbeRead = 1 << 20;
constexpr size_t kProbeCarry = 3;
// Bytes of a file looked at for a raw H.264 stream.
constexpr size_t kAnnexBProbeBytes = 256 * 1024;
// G.711: samples needed for a verdict, and how much quieter the right law must be.
constexpr size_t kMinLawSamples = 400;
constexpr double kLawMargin = 2.0;

struct KnownKey {
  uint32_t key;
  const char* name;
  const char* title;
  bool streamOnly;
};

// Registry keys by the formats they stand for.
constexpr KnownKey kKeys[] = {
    {0x5A524156, "zrav", "ZRAV device recording", false},
    {0x7A726176, "zrav", "ZRAV device recording", false},
    {0x5A524949, "zrav", "ZRAV device recording", false},
    {0x5A525054, "zrpt", "ZRPT device recording", false},
    {0x000001FC, "new", "New device recording", false},
    {0x000001FD, "new", "New device recording", false},
    {0x000001FA, "new", "New device recording", false},
    {0x000001FB, "new", "New device recording", false},
    {0x000001F2, "hb", "HB device recording", true},
    {FormatRegistry::kKeyZROld, "zrold", "ZROld device recording", false},
    {FormatRegistry::kKeyCGI, "cgi", "CGI device recording", false},
    {FormatRegistry::kKeyMPEG4, "mpeg4", "raw MPEG-4 Visual", false},
    {0x57415645, "wav", "WAV audio", false},
    {0x000001BA, "mpeg-ps", "MPEG-2 program stream", true},
    {FormatRegistry::kKeyTS, "mpeg-ts", "MPEG-2 transport stream", true},
    {0x41564920, "avi", "AVI", false},
    {0xA1DCAB8C, "asf", "ASF", false},
    {0x66747970, "mp4", "MP4", false},
};

constexpr uint8_t kTsSync = 0x47;
constexpr uint64_t kTsPacket = 188;

void SilentDiagnostics(const char*) {}

// Three transport packets 188 bytes apart around the code at pos: the two
// before it or the two after it begin with the sync byte.
bool TsPacketsAround(std::ifstream& in, uint64_t pos) {
  auto syncAt = [&](uint64_t at) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    return in.get() == kTsSync;
  };
  if (!syncAt(pos)) return false;
  if (pos >= 2 * kTsPacket && syncAt(pos - kTsPacket) && syncAt(pos - 2 * kTsPacket)) return true;
  return syncAt(pos + kTsPacket) && syncAt(pos + 2 * kTsPacket);
}

// A-law and mu-law bytes to linear values (ITU-T G.711).
int ALawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  if (segment == 0) {
    t += 8;
  } else {
    t = (t + 0x108) << (segment - 1);
  }
  return (a & 0x80) != 0 ? t : -t;
}

int MuLawToLinear(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return (u & 0x80) != 0 ? 0x84 - t : t - 0x84;
}

}  // namespace

FormatName RecognisedFormat(const std::string& path) {
  FormatName out;
  out.name = "unknown";
  out.title = "unknown";
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  std::vector<uint8_t> buffer(kProbeCarry + kProbeRead);
  // 0xFF in the first carry cannot join the file's first bytes into a key.
  std::memset(buffer.data(), 0xFF, kProbeCarry);
  // Kind 0: the probe names the format and creates no parser.
  const CreatorContext ctx{0, 0};
  FormatProbe probe(FormatRegistry::Get(), ctx, FormatProbe::Mode::kFixedSource);
  ParserChoice choice;
  uint64_t readBefore = 0;  // file offset of the byte after the carry
  for (;;) {
    in.read(reinterpret_cast<char*>(buffer.data() + kProbeCarry), static_cast<std::streamsize>(kProbeRead));
    const size_t n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    const s32 valid = static_cast<s32>(n + kProbeCarry);
    const ProbeSource source{nullptr, buffer.data(), valid};
    probe.Restart(static_cast<s64>(readBefore) - static_cast<s64>(kProbeCarry));
    if (probe.Scan(buffer.data(), valid, source, &choice) == FormatProbe::Result::kFound) {
      // The probe also takes a lone 47 00 00 00 for a transport stream; only
      // three packets 188 bytes apart make one.
      const uint64_t codeAt = readBefore + static_cast<uint64_t>(probe.Next()) - kProbeCarry - 4;
      if (choice.key == FormatRegistry::kKeyTS && !TsPacketsAround(in, codeAt)) return out;
      out.key = choice.key;
      const FormatRow* row = FormatRegistry::Get().Find(choice.key);
      out.fileParser = row != nullptr && row->createFile != nullptr;
      for (const KnownKey& k : kKeys) {
        if (k.key == choice.key) {
          out.name = k.name;
          out.title = k.title;
          out.streamOnly = k.streamOnly;
          return out;
        }
      }
      out.name = Format("key 0x%08X", choice.key);
      out.title = out.name;
      return out;
    }
    std::memmove(buffer.data(), buffer.data() + n, kProbeCarry);
    readBefore += n;
  }
  return out;
}

bool LooksLikeAnnexB(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> head(kAnnexBProbeBytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  const bool startCode = (head.size() >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 1) ||
                         (head.size() >= 3 && head[0] == 0 && head[1] == 0 && head[2] == 1);
  if (!startCode) return false;
  H264Profile profile;
  return H264ProfileOf(head, &profile);
}

bool H264ProfileOf(std::span<const uint8_t> payload, H264Profile* out) {
  if (payload.empty()) return false;
  std::unique_ptr<H264_STREAM_CONTEXT, void (*)(H264_STREAM_CONTEXT*)> ctx(H264_Stream_Open(),
                                                                           H264_Stream_Close);
  if (!ctx) return false;
  H264_STREAM_INFO info = {};
  const H264_DiagnosticSink before = H264_SetDiagnosticSink(SilentDiagnostics);
  const s32 parsed = H264_Stream_GetInfo(ctx.get(), payload.data(), static_cast<s32>(payload.size()), &info);
  H264_SetDiagnosticSink(before);
  // profile_idc, the constraint flags and level_idc open the SPS (ISO/IEC 14496-10 7.3.2.1.1).
  if (parsed != 0 || ctx->haveSps == 0 || info.pSps == nullptr || info.spsLength < 3) return false;
  const uint32_t profile = info.pSps[0];
  const uint32_t constraints = info.pSps[1];
  const uint32_t level = info.pSps[2];
  switch (profile) {
    case 66:
      out->profile = (constraints & 0x40) != 0 ? "Constrained Baseline" : "Baseline";
      break;
    case 77:
      out->profile = "Main";
      break;
    case 88:
      out->profile = "Extended";
      break;
    case 100:
      out->profile = "High";
      break;
    case 110:
      out->profile = "High 10";
      break;
    case 122:
      out->profile = "High 4:2:2";
      break;
    case 244:
      out->profile = "High 4:4:4 Predictive";
      break;
    default:
      out->profile = "profile " + std::to_string(profile);
      break;
  }
  // Level 1b: level_idc 11 with constraint_set3_flag in the Baseline, Main and Extended profiles.
  if (level == 11 && (constraints & 0x10) != 0 && (profile == 66 || profile == 77 || profile == 88)) {
    out->level = "1b";
  } else {
    out->level = Format("%u.%u", level / 10, level % 10);
  }
  return true;
}

bool Mpeg4ProfileOf(std::span<const uint8_t> payload, std::string* out) {
  // visual_object_sequence_start_code, then profile_and_level_indication (ISO/IEC 14496-2 6.2.2).
  for (size_t i = 0; i + 4 < payload.size(); ++i) {
    if (payload[i] != 0 || payload[i + 1] != 0 || payload[i + 2] != 1 || payload[i + 3] != 0xB0) continue;
    const uint8_t pl = payload[i + 4];
    if (pl >= 0x01 && pl <= 0x03) {
      *out = Format("Simple Profile, level %u", pl);
    } else if (pl == 0x08) {
      *out = "Simple Profile, level 0";
    } else if (pl == 0x04) {
      *out = "Simple Profile, level 4a";
    } else if (pl == 0x05) {
      *out = "Simple Profile, level 5";
    } else if (pl >= 0xF0 && pl <= 0xF5) {
      *out = Format("Advanced Simple Profile, level %u", pl - 0xF0);
    } else {
      *out = Format("profile_and_level_indication 0x%02X", pl);
    }
    return true;
  }
  return false;
}

std::string G711LawOf(std::span<const uint8_t> samples) {
  if (samples.size() < kMinLawSamples) return "";
  double alaw = 0, mulaw = 0;
  for (uint8_t b : samples) {
    alaw += std::abs(ALawToLinear(b));
    mulaw += std::abs(MuLawToLinear(b));
  }
  if (alaw * kLawMargin < mulaw) return "alaw";
  if (mulaw * kLawMargin < alaw) return "mulaw";
  return "";
}

}  // namespace jqfs
