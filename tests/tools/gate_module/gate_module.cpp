// A stand-in module that forwards to the real plug-in but holds back the end
// of indexing: the index result of a scan reaches the host only once the file
// named by JQFS_TEST_GATE exists. The tool tests load it with --module to see
// what jqfs prints while a scan still runs, without depending on timing.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "include/JQ_FileSource.h"
#include "tests/tools/real_module.h"

namespace {

using jqtest::TheRealModule;

void WaitForGate() {
  const char* gate = std::getenv("JQFS_TEST_GATE");
  if (gate == nullptr) return;
  struct stat st;
  while (stat(gate, &st) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The host's listener behind one that waits at the gate before a result from
// the indexing threads.
class GateListener final : public IJQFileSourceListener {
 public:
  void Destroy(uint32_t) override {}
  int32_t OnIndexResult(uint32_t ok, uint32_t fromWorker) override {
    if (fromWorker != 0) WaitForGate();
    return host != nullptr ? host->OnIndexResult(ok, fromWorker) : 0;
  }
  int32_t OnTimeRange(uint32_t start, uint32_t end) override {
    return host != nullptr ? host->OnTimeRange(start, end) : 0;
  }
  int32_t OnExportFrame(JQ_INDEX_ENTRY* entry, uint32_t isLast) override {
    return host != nullptr ? host->OnExportFrame(entry, isLast) : 0;
  }
  IJQFileSourceListener* host = nullptr;
};

// The real instance behind a forwarding one; only SetListener differs.
class GateSource final : public IJQFileSource {
 public:
  explicit GateSource(IJQFileSource* real) : real(real) {}
  void Destroy(uint32_t) override {}
  IJQSourceStream* GetSourceStream() override { return real->GetSourceStream(); }
  int32_t SetFileName(const char* path) override { return real->SetFileName(path); }
  const char* GetFileName() override { return real->GetFileName(); }
  void SetListener(IJQFileSourceListener* listener) override {
    gate.host = listener;
    real->SetListener(listener != nullptr ? &gate : nullptr);
  }
  int32_t CutFile(uint32_t from, uint32_t to, const char* out) override {
    return real->CutFile(from, to, out);
  }
  int32_t GetTimeRange(uint32_t* start, uint32_t* end) override { return real->GetTimeRange(start, end); }
  int32_t GetVideoInfo(JQ_FRAME_INFO* info) override { return real->GetVideoInfo(info); }
  int32_t GetAudioInfo(JQ_FRAME_INFO* info) override { return real->GetAudioInfo(info); }
  int32_t StartPreview(uint32_t from, uint32_t to, uint32_t single, IJQPreviewListener* l) override {
    return real->StartPreview(from, to, single, l);
  }
  int32_t StopPreview() override { return real->StopPreview(); }
  JQ_INDEX_ENTRY* GetKeyFrame(uint32_t time) override { return real->GetKeyFrame(time); }
  int32_t StartIndex() override { return real->StartIndex(); }
  int32_t StopIndex() override { return real->StopIndex(); }
  int32_t StartIndexExport() override { return real->StartIndexExport(); }
  int32_t StopIndexExport() override { return real->StopIndexExport(); }
  int32_t GetIndex(uint8_t* buffer, uint32_t* size) override { return real->GetIndex(buffer, size); }
  int32_t SetIndex(const uint8_t* buffer, uint32_t size) override { return real->SetIndex(buffer, size); }

  IJQFileSource* real;
  GateListener gate;
};

}  // namespace

extern "C" {

JQFS_EXPORT int32_t JQFS_CheckPluginType(int32_t kind) {
  return TheRealModule().CheckPluginType != nullptr ? TheRealModule().CheckPluginType(kind) : 0;
}

JQFS_EXPORT int32_t JQFS_Startup(void) { return TheRealModule().Startup(); }

JQFS_EXPORT void JQFS_Cleanup(void) { TheRealModule().Cleanup(); }

JQFS_EXPORT IJQFileSource* JQFS_CreateInstance(void) {
  IJQFileSource* real = TheRealModule().CreateInstance();
  return real != nullptr ? new GateSource(real) : nullptr;
}

JQFS_EXPORT IJQSourceStream* JQFS_GetPlugin(IJQFileSource* source) {
  return source != nullptr ? TheRealModule().GetPlugin(static_cast<GateSource*>(source)->real) : nullptr;
}

JQFS_EXPORT void JQFS_DestroyInstance(IJQFileSource* source) {
  if (source == nullptr) return;
  auto* gate = static_cast<GateSource*>(source);
  TheRealModule().DestroyInstance(gate->real);
  delete gate;
}

}  // extern "C"
