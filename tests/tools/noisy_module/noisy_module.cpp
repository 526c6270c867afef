// A stand-in module that forwards the six exports to the real plug-in and
// prints lines on standard output from the caller's thread and from a thread
// of its own, as the parser's diagnostics do. The tool tests load it with
// --module and check that no such line reaches jqfs's data output.
#include <cstdio>
#include <thread>

#include "include/JQ_FileSource.h"
#include "tests/support/module_loader.h"

namespace {

// The real module, loaded once; its exports stay null when it cannot be loaded.
struct Real : jqtest::ModuleExports {
  Real() {
    jqtest::ModuleLoadError failure;
    handle = jqtest::LoadModule(JQ_REAL_MODULE_PATH, this, &failure);
  }
  void* handle = nullptr;
};

Real& TheReal() {
  static Real real;
  return real;
}

}  // namespace

extern "C" {

JQFS_EXPORT int32_t JQFS_CheckPluginType(int32_t kind) {
  std::printf("\nnoisy: CheckPluginType(%d)", kind);
  return TheReal().CheckPluginType != nullptr ? TheReal().CheckPluginType(kind) : 0;
}

JQFS_EXPORT int32_t JQFS_Startup(void) {
  std::printf("\nnoisy: Startup");
  std::fflush(stdout);
  return TheReal().Startup();
}

JQFS_EXPORT void JQFS_Cleanup(void) {
  std::printf("noisy: Cleanup\n");
  TheReal().Cleanup();
}

JQFS_EXPORT IJQFileSource* JQFS_CreateInstance(void) {
  // A line written on another thread, unbuffered at the file descriptor.
  std::thread([] {
    std::printf("\nnoisy: diagnostic from a module thread\n");
    std::fflush(stdout);
  }).join();
  return TheReal().CreateInstance();
}

JQFS_EXPORT IJQSourceStream* JQFS_GetPlugin(IJQFileSource* source) {
  std::printf("noisy: GetPlugin\n");
  return TheReal().GetPlugin(source);
}

JQFS_EXPORT void JQFS_DestroyInstance(IJQFileSource* source) {
  std::printf("noisy: DestroyInstance\n");
  TheReal().DestroyInstance(source);
}

}  // extern "C"
