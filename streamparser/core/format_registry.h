// Process-wide map from a 32-bit sync code to the creators of a format's
// stream and file parsers, and the probing rules that pick a format from bytes.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "base/jq_types.h"
#include "streamparser/core/limits.h"

class CLogicData;
class IStreamAnalzyer;
class IFileAnalzyer;

constexpr s32 kCreatorStream = 1;  // creator kind: stream parser
constexpr s32 kCreatorFile = 2;    // creator kind: file parser
// The param of file parser creators: the block size of the stream-based file parsers.
constexpr u32 kFileParserParam = sp_limits::kFileBlockBytes;

// The creators of one format; either may be null when the format has no parser of that kind.
struct FormatRow {
  IStreamAnalzyer* (*createStream)(u32 param);
  IFileAnalzyer* (*createFile)(u32 param);
};

// What a probe chose: the creator kind decides which pointer is set.
struct ParserChoice {
  u32 key = 0;
  IStreamAnalzyer* stream = nullptr;
  IFileAnalzyer* file = nullptr;
};

// Kind and param of the creators a probe calls.
struct CreatorContext {
  s32 kind;
  u32 param;
};

// State of one probing pass. Only the first three positions of each list are
// ever tested, so only three are kept. Positions are those of the whole stream or
// file, so rules whose codes lie in different probe buffers still see their distances.
struct ProbeState {
  static constexpr u32 kMaxPositions = 3;
  struct Positions {
    s64 at[kMaxPositions] = {};
    u32 count = 0;
    u32 size() const { return count; }
    bool full() const { return count >= kMaxPositions; }
    // Lists pos while the list is not full; true once it is.
    bool Remember(s64 pos) {
      if (count < kMaxPositions) at[count++] = pos;
      return full();
    }
  };
  u32 count1B6 = 0;
  u32 count1F0 = 0;
  Positions zrPositions;
  Positions tsPositions;
};

// Bytes a probe reads: a CLogicData (source kind 1) or a plain array (source kind 2).
struct ProbeSource {
  CLogicData* logic = nullptr;
  const u8* bytes = nullptr;
  s32 length = 0;
  // Bytes the source holds.
  s32 Length() const;
  // Little-endian u32 at p, false when the four bytes are not all there.
  [[nodiscard]] bool ReadU32(s32 p, u32* value) const;
};

class FormatRegistry {
 public:
  // The process's registry, built once on first use from AddFormatRows and kept until the process ends.
  static const FormatRegistry& Get();
  // A registry of the given rows (tests use it to drive the probing rules).
  explicit FormatRegistry(std::map<u32, FormatRow> rows);
  const FormatRow* Find(u32 key) const;

  // Whether code is a key: a table test on its last byte, then a search of the sorted keys.
  bool IsKey(u32 code) const { return keyLastByte_[code & 0xFFu] != 0 && SearchKeys(code); }
  // Whether Match can act on code at all: a key's last byte, or a rule's first byte.
  bool MayAct(u32 code) const { return keyLastByte_[code & 0xFFu] != 0 || ruleByte_[code >> 24] != 0; }
  // Anchors: every code Match acts on holds one of the anchor pairs (two
  // neighbouring bytes of a key, or "ZR"), or, while the packet rule is open,
  // begins with 0x47. A probe steps through the bytes around them and skips the rest.
  bool IsAnchorPair(u8 first, u8 second) const {
    const u32 pair = static_cast<u32>(first) << 8 | second;
    return (pairBits_[pair >> 3] >> (pair & 7) & 1) != 0;
  }
  s32 PairCount() const { return static_cast<s32>(pairs_.size()); }
  const u8* PairFirst() const { return pairFirst_.data(); }
  const u8* PairSecond() const { return pairSecond_.data(); }
  // Registry keys of the rule-based matches.
  static constexpr u32 kKeyMPEG4 = 0x000001B6;
  static constexpr u32 kKeyZROld = 0x000001F0;
  static constexpr u32 kKeyTS = 0x47000000;
  static constexpr u32 kKeyCGI = 0x5A520000;  // the bytes Z, R, 0, 0
  // First bytes of the codes the rules collect: "ZR" headers and transport packets.
  static constexpr u8 kRuleByteCGI = 0x5A;
  static constexpr u8 kRuleByteTS = 0x47;

 private:
  void BuildTables();
  bool SearchKeys(u32 code) const;

  // kept for the life of the registry
  std::map<u32, FormatRow> rows_;
  std::vector<u32> keys_;  // sorted
  u8 keyLastByte_[256] = {};
  u8 ruleByte_[256] = {};
  std::vector<u32> pairs_;  // first << 8 | second
  std::vector<u8> pairFirst_;
  std::vector<u8> pairSecond_;
  u8 pairBits_[65536 / 8] = {};
};

// Adds every format's rows; defined beside the format parsers.
void AddFormatRows(std::map<u32, FormatRow>* rows);

// One probing step for the code whose first byte is at pos; true when a format was chosen
// (out is then filled, possibly with null parsers when the format has none of that kind).
bool Match(u32 code, s32 pos, const ProbeSource& source, ProbeState* state, const CreatorContext& ctx,
           ParserChoice* out, const FormatRegistry& registry = FormatRegistry::Get());

// A probing pass over bytes that arrive in pieces, with the results of Match
// called on every code in order, but each byte looked at once: the code, the
// counts and the rule positions carry over from one piece to the next, and
// runs of bytes that no code acted on by Match can hold are skipped.
class FormatProbe {
 public:
  // kFixedSource: the source is final when scanned (a file buffer, a whole view); a
  // length field past its end fails the CGI rule. kGrowingSource: more bytes may come
  // behind the source (a stream handle's view); the scan then waits at that code.
  enum class Mode { kFixedSource, kGrowingSource };
  enum class Result { kFound, kScanned, kWaiting };

  FormatProbe(const FormatRegistry& registry, const CreatorContext& ctx, Mode mode);

  // Scans bytes[0, n), the source's positions Next() to Next() + n - 1, up to the first match.
  // kFound: out is filled and Next() is past the matching code. kScanned: every byte was taken.
  // kWaiting (growing sources only): the CGI rule needs bytes beyond the source; Next() stays
  // at the code, which is scanned again with the next piece.
  Result Scan(const u8* bytes, s32 n, const ProbeSource& source, ParserChoice* out);
  s32 Next() const { return next_; }
  // Starts the positions afresh at 0 over a new source, as a new buffer of a file
  // probe does: the counts and rule positions stay. base is the stream (file) position
  // of the new source's position 0, so the rules keep measuring in stream positions.
  void Restart(s64 base = 0);
  // A fresh pass: nothing seen yet.
  void Reset();
  const ProbeState& State() const { return state_; }

 private:
  enum class Verdict { kNo, kYes, kUnknown };
  // The full step of Match for the code ending at position i; true when a format was chosen.
  bool Step(s32 i, const ProbeSource& source, ParserChoice* out, bool* wait);
  Verdict CGIVerdict(const ProbeSource& source);
  // Reads the length fields of the listed "ZR" headers that the source holds and that
  // were not read yet: a header near the end of one file buffer has its field in the next.
  void ReadCGILengths(const ProbeSource& source);

  // kept for the life of the probe
  const FormatRegistry* registry_;
  CreatorContext ctx_;
  Mode mode_;

  // the pass
  ProbeState state_;
  u32 code_ = 0xFFFFFFFFu;
  s32 next_ = 0;  // source position of the next byte
  s64 base_ = 0;  // stream position of source position 0
  // the length fields of the listed "ZR" headers, once read
  u32 zrLength_[ProbeState::kMaxPositions] = {};
  bool zrLengthRead_[ProbeState::kMaxPositions] = {};
  s64 slowUntil_ = 0;       // positions up to here are stepped one by one
  bool cgiFailed_ = false;  // the CGI rule failed for this source (for good on a growing one)
  bool tsDecided_ = false;  // three packet positions were tested: the rule can no longer match
};

// Scans data from position 0 with Match; true on the first match.
bool ProbeStream(CLogicData* data, const CreatorContext& ctx, ParserChoice* out,
                 const FormatRegistry& registry = FormatRegistry::Get());
