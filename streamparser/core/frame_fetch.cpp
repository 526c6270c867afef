/*
 * Opens a file, probes its format and keeps the file and its parser behind one pointer, so that a
 * fetch goes straight to that parser. The pointer is handed out only once the parser has opened
 * too; an earlier return frees what was built.
 */
#include "streamparser/core/frame_fetch.h"

#include <memory>
#include <new>

#include "base/sp_file.h"
#include "streamparser/core/file_analyzer.h"
#include "streamparser/core/format_registry.h"

class CFrameFetch {
 public:
  // Declared before parser, so it is destroyed after the parser that was opened on its address.
  CSPFile file;
  std::unique_ptr<IFileAnalzyer> parser;
};

s32 SP_OpenFrameFetch(const char* fileName, CFrameFetch** fetch) {
  if (fetch == nullptr) return SP_ERR_PARAM;
  *fetch = nullptr;
  if (fileName == nullptr) return SP_ERR_PARAM;
  std::unique_ptr<CFrameFetch> f(new (std::nothrow) CFrameFetch);
  if (f == nullptr) return SP_ERR_MEMORY;
  if (f->file.Open(fileName, 0) == 0) return SP_ERR_OPEN;
  s32 error = SP_OK;
  f->parser.reset(ProbeFileParser(&f->file, FormatRegistry::Get(), &error));
  if (f->parser == nullptr) return error == SP_ERR_MEMORY ? SP_ERR_MEMORY : SP_OK;
  if (!f->parser->FetchesFrames()) return SP_OK;
  const s32 r = f->parser->OpenFrameFetch(&f->file);
  if (r != SP_OK) return r;
  *fetch = f.release();
  return SP_OK;
}

s32 SP_FetchFrame(CFrameFetch* fetch, SP_INDEX_INFO* index, SP_FRAME_INFO* frame) {
  if (fetch == nullptr || index == nullptr || frame == nullptr) return SP_ERR_PARAM;
  return fetch->parser->GetFrameData(index, frame);
}

void SP_CloseFrameFetch(CFrameFetch* fetch) { delete fetch; }
