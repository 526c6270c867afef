// File analyzer: probe on the caller's thread, index on a worker thread.
#include "streamparser/core/file_analyzer.h"

#include <cstring>
#include <memory>
#include <new>

#include "streamparser/core/format_registry.h"
#include "streamparser/core/stream_parse_base.h"

CFileAnalyzer::~CFileAnalyzer() {
  if (parser_ != nullptr) parser_->Stop();
  Join();
  file_.Close();
  callback_ = nullptr;
  userData_ = nullptr;
  delete parser_;
  parser_ = nullptr;
}

s32 CFileAnalyzer::Start(const char* fileName, SP_IndexCallback callback, void* userData) {
  callback_ = callback;
  userData_ = userData;
  if (fileName == nullptr || file_.Open(fileName, 0) == 0) {
    error_.Set(SP_ERR_OPEN);
    return SP_ERR_OPEN;
  }
  if (!Probe()) {
    error_.Set(SP_ERR_FORMAT);
    return SP_ERR_FORMAT;
  }
  if (!CSPThread::Start()) {
    error_.Set(SP_ERR_THREAD);
    return SP_ERR_THREAD;
  }
  return SP_OK;
}

bool CFileAnalyzer::Probe() {
  delete parser_;
  parser_ = nullptr;
  const FormatRegistry& registry = registry_ != nullptr ? *registry_ : FormatRegistry::Get();
  s32 error = SP_OK;
  parser_ = ProbeFileParser(&file_, registry, &error);
  if (error == SP_ERR_MEMORY) error_.Set(SP_ERR_MEMORY);
  return parser_ != nullptr;
}

IFileAnalzyer* ProbeFileParser(CSPFile* file, const FormatRegistry& registry, s32* error) {
  *error = SP_ERR_FORMAT;
  const u64 size = file->GetSize();
  if (size == 0) return nullptr;
  constexpr u32 kProbeBufferSize = CFileAnalyzer::kProbeBufferSize;
  constexpr u32 kProbeCarry = CFileAnalyzer::kProbeCarry;
  // A file smaller than one read gets a buffer of its size: the reads and the
  // positions handed to the rules stay those of the full buffer.
  const u32 bufferSize =
      size < kProbeBufferSize - kProbeCarry ? static_cast<u32>(size) + kProbeCarry : kProbeBufferSize;
  std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[bufferSize]);
  if (!buffer) {
    *error = SP_ERR_MEMORY;
    return nullptr;
  }
  // The carry area of the first buffer holds no file bytes. 0xFF there cannot
  // join the file's first bytes into a key, as zeros would (00 00 00 01 BA...).
  // The rest is written by each read before it is scanned.
  std::memset(buffer.get(), 0xFF, kProbeCarry);

  const CreatorContext ctx{kCreatorFile, kFileParserParam};
  FormatProbe probe(registry, ctx, FormatProbe::Mode::kFixedSource);
  ParserChoice choice;
  u64 readTotal = 0;
  file->Seek(0, 0, 0);
  while (readTotal < size) {
    const u32 n = file->Read(buffer.get() + kProbeCarry, bufferSize - kProbeCarry);
    if (n == 0) break;
    // The buffer holds the carried bytes and the n bytes read: scan all of
    // them, so a key in the last bytes of a short final read is found too.
    // The rules measure in file positions (buffer offset 0 is the file offset of the
    // first carried byte), so headers in two buffers still chain; the counts and rule
    // positions carry over.
    const s64 base = static_cast<s64>(readTotal) - static_cast<s64>(kProbeCarry);
    readTotal += n;
    const s32 valid = static_cast<s32>(n + kProbeCarry);
    const ProbeSource source{nullptr, buffer.get(), valid};
    probe.Restart(base);
    if (probe.Scan(buffer.get(), valid, source, &choice) == FormatProbe::Result::kFound) {
      file->Seek(0, 0, 0);
      delete choice.stream;  // a file probe asks for file parsers only
      if (choice.file != nullptr) *error = SP_OK;
      return choice.file;
    }
    // The last three bytes scanned start the next buffer, so a key split
    // between two reads is completed there.
    std::memmove(buffer.get(), buffer.get() + n, kProbeCarry);
  }
  return nullptr;
}

u32 CFileAnalyzer::Run() {
  s32 result = SP_ERR_FORMAT;
  if (parser_ != nullptr) result = parser_->Parse(&file_, this);
  // The end-of-index call is made on every path, also when Parse failed.
  if (callback_ != nullptr) callback_(this, nullptr, nullptr, 100, userData_);
  file_.Close();
  if (result != SP_OK) error_.Set(result);
  return 0;
}

s32 CFileAnalyzer::OnIndex(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) {
  s32 progress = 100;
  if (error_.Get() != SP_ERR_FORMAT && parser_ != nullptr) {
    if (parser_->GetProgress(&progress) != SP_OK) progress = 0;
  }
  if (callback_ == nullptr) return 0;
  return callback_(this, frame, index, progress, userData_);
}
