// The format registry and the rules that pick a format from the first sync code found.
#include "streamparser/core/format_registry.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <mutex>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define JQ_PROBE_SSE2 1
#endif

#include "streamparser/core/byte_reader.h"
#include "streamparser/core/logic_data.h"

namespace {

constexpr u32 kCodeReset = 0xFFFFFFFFu;
constexpr s32 kCodeBytes = 4;
// A counted code matches only at this occurrence (a single one may be chance).
constexpr u32 kCountedMatch = 2;
constexpr u32 kCGIHeaderTag = 0x5A52;  // "ZR" in the two high bytes
constexpr s32 kCGILengthOffset = 4;    // u32 frame length inside a CGI header
constexpr s32 kTSPacketSize = 188;
// Bytes tested together by the skipping loop before it looks at them one by one.
constexpr s32 kSkipStride = 8;

static_assert(FormatRegistry::kKeyCGI >> 16 == kCGIHeaderTag);
static_assert(FormatRegistry::kKeyCGI >> 24 == FormatRegistry::kRuleByteCGI);
static_assert(FormatRegistry::kKeyTS >> 24 == FormatRegistry::kRuleByteTS);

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

// Three "ZR" headers, each one's length field reaching exactly the next.
bool CGIHeadersChain(const ProbeState::Positions& zr, const ProbeSource& source) {
  u32 first = 0;
  u32 second = 0;
  auto read = [&source](s64 field, u32* value) {
    return field >= 0 && field <= INT32_MAX && source.ReadU32(static_cast<s32>(field), value);
  };
  if (!read(zr.at[0] + kCGILengthOffset, &first)) return false;
  if (!read(zr.at[1] + kCGILengthOffset, &second)) return false;
  return static_cast<s64>(first) == static_cast<s64>(zr.at[1]) - zr.at[0] &&
         static_cast<s64>(second) == static_cast<s64>(zr.at[2]) - zr.at[1];
}

bool TSPacketsChain(const ProbeState::Positions& ts) {
  return static_cast<s64>(ts.at[1]) - ts.at[0] == kTSPacketSize &&
         static_cast<s64>(ts.at[2]) - ts.at[1] == kTSPacketSize;
}

u8 CodeByte(u32 code, s32 index) { return static_cast<u8>(code >> (8 * (kCodeBytes - 1 - index))); }

#if JQ_PROBE_SSE2
constexpr s32 kVectorBytes = 16;
constexpr s32 kMaxVectorPairs = 8;

// First index j in [i, n - 16) of the sixteen-byte steps where an anchor pair
// starts or, with packetRule, a 0x47 lies; i at the last step otherwise.
// N pairs, so their bytes stay in registers.
template <s32 N>
s32 FindAnchorVector(const FormatRegistry& registry, const u8* bytes, s32 i, s32 n, bool packetRule) {
  __m128i first[N];
  __m128i second[N];
  for (s32 k = 0; k < N; ++k) {
    first[k] = _mm_set1_epi8(static_cast<char>(registry.PairFirst()[k]));
    second[k] = _mm_set1_epi8(static_cast<char>(registry.PairSecond()[k]));
  }
  const __m128i sync = _mm_set1_epi8(static_cast<char>(FormatRegistry::kRuleByteTS));
  while (n - i > kVectorBytes) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1));
    __m128i hit = packetRule ? _mm_cmpeq_epi8(v0, sync) : _mm_setzero_si128();
    for (s32 k = 0; k < N; ++k) {
      hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(v0, first[k]), _mm_cmpeq_epi8(v1, second[k])));
    }
    const u32 mask = static_cast<u32>(_mm_movemask_epi8(hit));
    if (mask != 0) return i + std::countr_zero(mask);
    i += kVectorBytes;
  }
  return i;
}

template <s32... Ns>
s32 FindAnchorVectorOf(s32 count, const FormatRegistry& registry, const u8* bytes, s32 i, s32 n,
                       bool packetRule, std::integer_sequence<s32, Ns...>) {
  s32 result = i;
  (void)((count == Ns + 1 ? (result = FindAnchorVector<Ns + 1>(registry, bytes, i, n, packetRule), true)
                          : false) ||
         ...);
  return result;
}
#endif

// First index j in [i, n) where an anchor pair starts (j + 1 < n) or, with
// packetRule, a 0x47 byte lies; n when there is none.
s32 FindAnchor(const FormatRegistry& registry, const u8* bytes, s32 i, s32 n, bool packetRule) {
#if JQ_PROBE_SSE2
  if (registry.PairCount() <= kMaxVectorPairs) {
    i = FindAnchorVectorOf(registry.PairCount(), registry, bytes, i, n, packetRule,
                           std::make_integer_sequence<s32, kMaxVectorPairs>{});
  }
#endif
  for (; i < n; ++i) {
    if (packetRule && bytes[i] == FormatRegistry::kRuleByteTS) return i;
    if (i + 1 < n && registry.IsAnchorPair(bytes[i], bytes[i + 1])) return i;
  }
  return n;
}

}  // namespace

s32 ProbeSource::Length() const {
  if (logic != nullptr) return logic->Length();
  return bytes != nullptr && length > 0 ? length : 0;
}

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

FormatRegistry::FormatRegistry(std::map<u32, FormatRow> rows) : rows_(std::move(rows)) { BuildTables(); }

void FormatRegistry::BuildTables() {
  ruleByte_[kRuleByteCGI] = 1;
  ruleByte_[kRuleByteTS] = 1;
  for (const auto& [key, row] : rows_) {
    (void)row;
    keys_.push_back(key);
    keyLastByte_[CodeByte(key, kCodeBytes - 1)] = 1;
  }
  // Anchors: every 0x47 byte while the packet rule is open (its codes begin
  // with it), "ZR" for the CGI rule, then, greedily, the pair of neighbouring bytes that the most
  // keys not yet covered hold (00 01 covers every 000001xx key, "AV" both "AVI "
  // and "WAVE"). 00 00 is taken only for a key of four zeros, so runs of zeros
  // are skipped whole.
  auto pairAt = [](u32 key, s32 k) { return static_cast<u32>(CodeByte(key, k)) << 8 | CodeByte(key, k + 1); };
  auto covered = [this, &pairAt](u32 key) {
    for (s32 k = 0; k < kCodeBytes; ++k) {
      if (k + 1 < kCodeBytes && std::find(pairs_.begin(), pairs_.end(), pairAt(key, k)) != pairs_.end()) {
        return true;
      }
    }
    return false;
  };
  pairs_.push_back(kCGIHeaderTag);
  for (;;) {
    std::map<u32, s32> votes;
    for (u32 key : keys_) {
      if (covered(key)) continue;
      for (s32 k = 0; k + 1 < kCodeBytes; ++k) {
        if (pairAt(key, k) != 0 || key == 0) ++votes[pairAt(key, k)];
      }
    }
    if (votes.empty()) break;
    const auto best = std::max_element(votes.begin(), votes.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    pairs_.push_back(best->first);
  }
  for (u32 pair : pairs_) {
    pairFirst_.push_back(static_cast<u8>(pair >> 8));
    pairSecond_.push_back(static_cast<u8>(pair));
    pairBits_[pair >> 3] = static_cast<u8>(pairBits_[pair >> 3] | 1u << (pair & 7));
  }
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

bool FormatRegistry::SearchKeys(u32 code) const {
  return std::binary_search(keys_.begin(), keys_.end(), code);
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
    if (!state->zrPositions.Remember(pos) || !CGIHeadersChain(state->zrPositions, source)) return false;
    const FormatRow* row = registry.Find(FormatRegistry::kKeyCGI);
    if (row == nullptr) return false;
    Create(*row, FormatRegistry::kKeyCGI, ctx, out);
    return true;
  }
  if (code >> 24 == FormatRegistry::kRuleByteTS) {
    if (!state->tsPositions.Remember(pos) || !TSPacketsChain(state->tsPositions)) return false;
    const FormatRow* row = registry.Find(FormatRegistry::kKeyTS);
    if (row == nullptr) return false;
    Create(*row, FormatRegistry::kKeyTS, ctx, out);
    return true;
  }
  return false;
}

FormatProbe::FormatProbe(const FormatRegistry& registry, const CreatorContext& ctx, Mode mode)
    : registry_(&registry), ctx_(ctx), mode_(mode) {
  Reset();
}

void FormatProbe::Reset() {
  state_ = ProbeState{};
  tsDecided_ = false;
  for (u32 k = 0; k < ProbeState::kMaxPositions; ++k) zrLengthRead_[k] = false;
  Restart();
}

void FormatProbe::Restart(s64 base) {
  code_ = kCodeReset;
  next_ = 0;
  base_ = base;
  // The first three codes still hold bytes of the reset value, which no anchor marks.
  slowUntil_ = kCodeBytes - 2;
  cgiFailed_ = false;
}

void FormatProbe::ReadCGILengths(const ProbeSource& source) {
  const s64 end = source.Length();
  for (u32 k = 0; k < state_.zrPositions.size(); ++k) {
    if (zrLengthRead_[k]) continue;
    const s64 field = state_.zrPositions.at[k] + kCGILengthOffset - base_;
    if (field < 0 || field > end - kCodeBytes) continue;
    zrLengthRead_[k] = source.ReadU32(static_cast<s32>(field), &zrLength_[k]);
  }
}

FormatProbe::Verdict FormatProbe::CGIVerdict(const ProbeSource& source) {
  // Each length field must reach the next header. A field past the end of the
  // source is not known yet; a field that is there and differs decides.
  ReadCGILengths(source);
  bool unknown = false;
  for (u32 k = 0; k + 1 < ProbeState::kMaxPositions; ++k) {
    if (!zrLengthRead_[k]) {
      // Bytes before the source were read when they were there, or never existed.
      if (state_.zrPositions.at[k] + kCGILengthOffset - base_ < 0) return Verdict::kNo;
      unknown = true;
      continue;
    }
    if (static_cast<s64>(zrLength_[k]) != state_.zrPositions.at[k + 1] - state_.zrPositions.at[k]) {
      return Verdict::kNo;
    }
  }
  return unknown ? Verdict::kUnknown : Verdict::kYes;
}

bool FormatProbe::Step(s32 i, const ProbeSource& source, ParserChoice* out, bool* wait) {
  const u32 code = code_;
  const s32 pos = i - (kCodeBytes - 1);
  if (registry_->IsKey(code)) {
    if (code == FormatRegistry::kKeyMPEG4 && ++state_.count1B6 != kCountedMatch) return false;
    if (code == FormatRegistry::kKeyZROld && ++state_.count1F0 != kCountedMatch) return false;
    Create(*registry_->Find(code), code, ctx_, out);
    return true;
  }
  if (code >> 16 == kCGIHeaderTag) {
    // Match tests the same three positions at every later "ZR" code: the answer
    // changes only with the source.
    if (cgiFailed_) return false;
    if (!state_.zrPositions.Remember(base_ + pos)) {
      ReadCGILengths(source);
      return false;
    }
    const Verdict verdict = CGIVerdict(source);
    if (verdict == Verdict::kUnknown) {
      // A growing source waits for the field; over a fixed one, a field beyond its end
      // fails the rule here, and a later "ZR" code tests it again (a file's next buffer
      // holds the field).
      if (mode_ == Mode::kGrowingSource) *wait = true;
      return false;
    }
    const FormatRow* row = registry_->Find(FormatRegistry::kKeyCGI);
    if (verdict != Verdict::kYes || row == nullptr) {
      cgiFailed_ = true;
      return false;
    }
    Create(*row, FormatRegistry::kKeyCGI, ctx_, out);
    return true;
  }
  if (code >> 24 == FormatRegistry::kRuleByteTS) {
    // Three positions decide the rule for good.
    if (tsDecided_ || !state_.tsPositions.Remember(base_ + pos)) return false;
    tsDecided_ = true;
    const FormatRow* row = registry_->Find(FormatRegistry::kKeyTS);
    if (!TSPacketsChain(state_.tsPositions) || row == nullptr) return false;
    Create(*row, FormatRegistry::kKeyTS, ctx_, out);
    return true;
  }
  return false;
}

FormatProbe::Result FormatProbe::Scan(const u8* bytes, s32 n, const ProbeSource& source, ParserChoice* out) {
  if (bytes == nullptr || n <= 0) return Result::kScanned;
  // A field of a header listed in an earlier source may lie in this one.
  if (state_.zrPositions.size() > 0 && !cgiFailed_) ReadCGILengths(source);
  const s32 base = next_;
  s32 k = 0;
  while (k < n) {
    const u8 previous = static_cast<u8>(code_);
    if (static_cast<s64>(base) + k > slowUntil_ && !registry_->IsAnchorPair(previous, bytes[k])) {
      // No code ending before the next anchor is acted on: skip to it, keeping
      // the last bytes skipped in the code.
      const s32 j = FindAnchor(*registry_, bytes, k, n, !tsDecided_);
      if (j - k >= kCodeBytes) {
        const u8* p = bytes + j - kCodeBytes;
        code_ =
            static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
      } else {
        for (s32 m = k; m < j; ++m) code_ = code_ << 8 | bytes[m];
      }
      k = j;
      if (k == n) break;
      slowUntil_ = std::max(slowUntil_, static_cast<s64>(base) + k + kCodeBytes - 1);
    }
    const u32 before = code_;
    code_ = code_ << 8 | bytes[k];
    const s32 i = base + k;
    // An anchor pair ending here, or a 0x47 starting a code: step through the codes that hold it.
    if (registry_->IsAnchorPair(static_cast<u8>(before), bytes[k])) {
      slowUntil_ = std::max(slowUntil_, static_cast<s64>(i) + kCodeBytes - 2);
    }
    if (bytes[k] == FormatRegistry::kRuleByteTS) {
      slowUntil_ = std::max(slowUntil_, static_cast<s64>(i) + kCodeBytes - 1);
    }
    bool wait = false;
    if (registry_->MayAct(code_) && Step(i, source, out, &wait)) {
      next_ = i + 1;
      return Result::kFound;
    }
    if (wait) {
      code_ = before;
      next_ = i;
      return Result::kWaiting;
    }
    ++k;
  }
  next_ = base + n;
  return Result::kScanned;
}

bool ProbeStream(CLogicData* data, const CreatorContext& ctx, ParserChoice* out,
                 const FormatRegistry& registry) {
  if (data == nullptr || out == nullptr) return false;
  FormatProbe probe(registry, ctx, FormatProbe::Mode::kFixedSource);
  const ProbeSource source{data, nullptr, 0};
  const s32 total = data->Length();
  while (probe.Next() < total) {
    s32 run = 0;
    const u8* bytes = data->Span(probe.Next(), &run);
    if (bytes == nullptr || run <= 0) return false;
    if (probe.Scan(bytes, run, source, out) == FormatProbe::Result::kFound) return true;
  }
  return false;
}
