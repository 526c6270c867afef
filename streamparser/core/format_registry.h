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
// ever tested, so only three are kept.
struct ProbeState {
  static constexpr size_t kMaxPositions = 3;
  u32 count1B6 = 0;
  u32 count1F0 = 0;
  std::vector<s32> zrPositions;
  std::vector<s32> tsPositions;
};

// Bytes a probe reads: a CLogicData (source kind 1) or a plain array (source kind 2).
struct ProbeSource {
  CLogicData* logic = nullptr;
  const u8* bytes = nullptr;
  s32 length = 0;
  // Little-endian u32 at p, false when the four bytes are not all there.
  [[nodiscard]] bool ReadU32(s32 p, u32* value) const;
};

class FormatRegistry {
 public:
  // The process's registry, built once on first use from AddFormatRows and kept until the process ends.
  static const FormatRegistry& Get();
  // A registry of the given rows (tests use it to drive the probing rules).
  explicit FormatRegistry(std::map<u32, FormatRow> rows) : rows_(std::move(rows)) {}
  const FormatRow* Find(u32 key) const;

  // Registry keys of the rule-based matches.
  static constexpr u32 kKeyMPEG4 = 0x000001B6;
  static constexpr u32 kKeyZROld = 0x000001F0;
  static constexpr u32 kKeyTS = 0x47000000;
  static constexpr u32 kKeyCGI = 0x5A520000;  // the bytes Z, R, 0, 0

 private:
  std::map<u32, FormatRow> rows_;
};

// Adds every format's rows; defined beside the format parsers.
void AddFormatRows(std::map<u32, FormatRow>* rows);

// One probing step for the code whose first byte is at pos; true when a format was chosen
// (out is then filled, possibly with null parsers when the format has none of that kind).
bool Match(u32 code, s32 pos, const ProbeSource& source, ProbeState* state, const CreatorContext& ctx,
           ParserChoice* out, const FormatRegistry& registry = FormatRegistry::Get());

// Scans data from position 0 with Match; true on the first match.
bool ProbeStream(CLogicData* data, const CreatorContext& ctx, ParserChoice* out,
                 const FormatRegistry& registry = FormatRegistry::Get());
