// The parser library's six functions: handle bookkeeping around the analyzers.
#include "streamparser/core/sp_api.h"

#include <climits>
#include <new>

#include "streamparser/core/file_analyzer.h"
#include "streamparser/core/handle_mgr.h"
#include "streamparser/core/logic_data.h"
#include "streamparser/core/stream_analyzer.h"

namespace {

// Largest extra size whose carry-over buffer still has an s32 capacity.
constexpr u32 kMaxExtraBufferSize = static_cast<u32>(INT32_MAX - CLogicData::kExtraCapacity);

// Runs op on the stream analyzer of handle with a reference held for the call.
template <typename Op>
s32 WithStream(s32 handle, Op op) {
  CHandleMgr& table = CHandleMgr::Instance();
  auto* analyzer = static_cast<CStreamAnalyzer*>(table.Acquire(handle, kKindStream));
  if (analyzer == nullptr) return SP_ERR_HANDLE;
  const s32 r = op(analyzer);
  table.Release(handle);
  return r;
}

}  // namespace

s32 SP_CreateStream(u32 extraBufferSize) {
  if (extraBufferSize > kMaxExtraBufferSize) return 0;
  CStreamAnalyzer* analyzer = nullptr;
  try {
    analyzer = new CStreamAnalyzer(extraBufferSize);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (analyzer->AllocBuffer() != SP_OK) {
    delete analyzer;
    return 0;
  }
  const s32 handle = CHandleMgr::Instance().Allocate(kKindStream, analyzer);
  if (handle == 0) delete analyzer;
  return handle;
}

s32 SP_InputData(s32 handle, const u8* data, u32 length) {
  return WithStream(handle, [&](CStreamAnalyzer* a) { return a->InputData(data, length); });
}

s32 SP_GetOneFrame(s32 handle, SP_FRAME_INFO* frame) {
  return WithStream(handle, [&](CStreamAnalyzer* a) { return a->GetOneFrame(frame); });
}

s32 SP_GetStreamKind(s32 handle, s32* kind) {
  if (kind == nullptr) return SP_ERR_PARAM;
  return WithStream(handle, [&](CStreamAnalyzer* a) {
    *kind = a->Kind();
    return SP_OK;
  });
}

s32 SP_ClearBuffer(s32 handle) {
  return WithStream(handle, [](CStreamAnalyzer* a) { return a->ClearBuffer(); });
}

s32 SP_OpenFileIndex(const char* fileName, SP_IndexCallback callback, void* userData) {
  if (fileName == nullptr) return 0;
  CFileAnalyzer* analyzer = nullptr;
  try {
    analyzer = new CFileAnalyzer();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  CHandleMgr& table = CHandleMgr::Instance();
  // Hold a reference across Start so a concurrent close of this number cannot free it mid-start.
  const s32 handle = table.Allocate(kKindFile, analyzer, /*holdReference=*/true);
  if (handle == 0) {
    delete analyzer;
    return 0;
  }
  if (analyzer->Start(fileName, callback, userData) != SP_OK) {
    table.Close(handle);    // no-op when someone closed it meanwhile
    table.Release(handle);  // the last reference: destroys the analyzer
    return 0;
  }
  table.Release(handle);
  return handle;
}

s32 SP_Close(s32 handle) { return CHandleMgr::Instance().Close(handle); }
