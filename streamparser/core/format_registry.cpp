// The format registry and the rules that pick a format from the first sync code found.
#include "streamparser/core/format_registry.h"

#include <mutex>

#include "streamparser/core/byte_reader.h"
#include "streamparser/core/logic_data.h"

namespace {

constexpr u32 kCodeReset = 0xFFFFFFFFu;
constexpr s32 kCodeBytes = 4;
// A counted code matches only at this occurrence (a single one may be chance).
constexpr u32 kCountedMatch = 2;
constexpr u32 kCGIHeaderTag = 0x5A52;  // "ZR" in the two high bytes
constexpr s32 kCGILengthOffset = 4;    // u32 frame length inside a CGI header
constexpr u32 kTSSyncByte = 0x47;
constexpr s32 kTSPacketSize = 188;

void Create(const FormatRow& row, u32 key, const CreatorContext& ctx, ParserChoice* out) {
  out->key = key;
  out->stream = nullptr;
  out->file = nullptr;
  if (ctx.kind == kCreatorStream && row.createStream != nullptr) {
    out->stream = row.createStream(ctx.param);
  } else if (ctx.kind == kCreatorFile && row.createFile != nullptr) {
    out->file = row.createFile(ctx.param);
  }
}

// Remembers pos while fewer than kMaxPositions are listed; true once the list is full.
bool Remember(std::vector<s32>* positions, s32 pos) {
  if (positions->size() < ProbeState::kMaxPositions) positions->push_back(pos);
  return positions->size() >= ProbeState::kMaxPositions;
}

// Three "ZR" headers, each one's length field reaching exactly the next.
bool CGIHeadersChain(const std::vector<s32>& zr, const ProbeSource& source) {
  u32 first = 0;
  u32 second = 0;
  if (!source.ReadU32(zr[0] + kCGILengthOffset, &first)) return false;
  if (!source.ReadU32(zr[1] + kCGILengthOffset, &second)) return false;
  return static_cast<s64>(first) == static_cast<s64>(zr[1]) - zr[0] &&
         static_cast<s64>(second) == static_cast<s64>(zr[2]) - zr[1];
}

bool TSPacketsChain(const std::vector<s32>& ts) {
  return ts[1] - ts[0] == kTSPacketSize && ts[2] - ts[1] == kTSPacketSize;
}

}  // namespace

bool ProbeSource::ReadU32(s32 p, u32* value) const {
  if (p < 0 || value == nullptr) return false;
  if (logic != nullptr) {
    // The four bytes may straddle kept bytes and block: gather them without joining the view.
    if (p > logic->Length() - kCodeBytes) return false;
    u8 b[kCodeBytes];
    for (s32 i = 0; i < kCodeBytes; ++i) b[i] = logic->ByteAt(p + i);
    ByteReader field(b, sizeof b);
    return field.Le32(value);
  }
  ByteReader reader(bytes, length > 0 ? static_cast<size_t>(length) : 0);
  return reader.Seek(static_cast<size_t>(p)) && reader.Le32(value);
}

const FormatRegistry& FormatRegistry::Get() {
  // Built once and never destroyed: parsers may still look keys up while the
  // handle table is torn down at process exit.
  static std::once_flag once;
  static const FormatRegistry* registry = nullptr;
  std::call_once(once, [] {
    std::map<u32, FormatRow> rows;
    AddFormatRows(&rows);
    registry = new FormatRegistry(std::move(rows));
  });
  return *registry;
}

const FormatRow* FormatRegistry::Find(u32 key) const {
  const auto it = rows_.find(key);
  return it == rows_.end() ? nullptr : &it->second;
}

bool Match(u32 code, s32 pos, const ProbeSource& source, ProbeState* state, const CreatorContext& ctx,
           ParserChoice* out, const FormatRegistry& registry) {
  if (const FormatRow* row = registry.Find(code)) {
    if (code == FormatRegistry::kKeyMPEG4 && ++state->count1B6 != kCountedMatch) return false;
    if (code == FormatRegistry::kKeyZROld && ++state->count1F0 != kCountedMatch) return false;
    Create(*row, code, ctx, out);
    return true;
  }
  if (code >> 16 == kCGIHeaderTag) {
    if (!Remember(&state->zrPositions, pos) || !CGIHeadersChain(state->zrPositions, source)) return false;
    const FormatRow* row = registry.Find(FormatRegistry::kKeyCGI);
    if (row == nullptr) return false;
    Create(*row, FormatRegistry::kKeyCGI, ctx, out);
    return true;
  }
  if (code >> 24 == kTSSyncByte) {
    if (!Remember(&state->tsPositions, pos) || !TSPacketsChain(state->tsPositions)) return false;
    const FormatRow* row = registry.Find(FormatRegistry::kKeyTS);
    if (row == nullptr) return false;
    Create(*row, FormatRegistry::kKeyTS, ctx, out);
    return true;
  }
  return false;
}

bool ProbeStream(CLogicData* data, const CreatorContext& ctx, ParserChoice* out,
                 const FormatRegistry& registry) {
  if (data == nullptr || out == nullptr) return false;
  ProbeState state;
  const ProbeSource source{data, nullptr, 0};
  const s32 total = data->Length();
  u32 code = kCodeReset;
  s32 pos = 0;
  while (pos < total) {
    s32 run = 0;
    const u8* bytes = data->Span(pos, &run);
    for (s32 i = 0; i < run; ++i, ++pos) {
      code = code << 8 | bytes[i];
      if (Match(code, pos - (kCodeBytes - 1), source, &state, ctx, out, registry)) return true;
    }
  }
  return false;
}
