// Behind every file handle: opens the file, recognises its format by scanning
// it from the start, creates the file parser and runs it on a worker thread
// that reports every frame to the caller's index callback.
#pragma once

#include "base/sp_file.h"
#include "base/sp_thread.h"
#include "streamparser/core/file_analyzer_iface.h"
#include "streamparser/core/sp_api.h"
#include "streamparser/core/sp_types.h"

class FormatRegistry;

// Recognises the format of file by scanning it from the start and creates its file parser,
// with the file sought back to 0. Null when no format with a file parser is found (*error 3)
// or the scan buffer cannot be had (*error 13).
IFileAnalzyer* ProbeFileParser(CSPFile* file, const FormatRegistry& registry, s32* error);

class CFileAnalyzer : public IIndexCallBack, public CSPThread, public IGetError {
 public:
  static constexpr u32 kProbeBufferSize = 1048576;
  static constexpr u32 kProbeCarry = 3;

  CFileAnalyzer() = default;
  // Probes with the given registry instead of the process's (tests drive the analyzer with their own rows).
  explicit CFileAnalyzer(const FormatRegistry* registry) : registry_(registry) {}
  ~CFileAnalyzer() override;

  // Opens, probes and starts the worker: 0, or 11 (open), 3 (format), 4 (thread).
  s32 Start(const char* fileName, SP_IndexCallback callback, void* userData);

  s32 OnIndex(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) override;
  u32 Run() override;
  s32 GetError() override { return error_.Get(); }

 private:
  bool Probe();

  void* userData_ = nullptr;
  SP_IndexCallback callback_ = nullptr;
  CSPFile file_;
  CError error_;
  IFileAnalzyer* parser_ = nullptr;
  const FormatRegistry* registry_ = nullptr;  // null: the process's registry
};
