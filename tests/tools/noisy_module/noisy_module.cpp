// A stand-in module that forwards the six exports to the real plug-in and
// prints lines on standard output from the caller's thread and from a thread
// of its own, as the parser's diagnostics do. The tool tests load it with
// --module and check that no such line reaches jqfs's data output.
#include <cstdio>
#include <thread>

#include "include/JQ_FileSource.h"
#include "tests/tools/real_module.h"

namespace {

using jqtest::TheRealModule;

}  // namespace

extern "C" {

JQFS_EXPORT int32_t JQFS_CheckPluginType(int32_t kind) {
  std::printf("\nnoisy: CheckPluginType(%d)", kind);
  return TheRealModule().CheckPluginType != nullptr ? TheRealModule().CheckPluginType(kind) : 0;
}

JQFS_EXPORT int32_t JQFS_Startup(void) {
  std::printf("\nnoisy: Startup");
  std::fflush(stdout);
  return TheRealModule().Startup();
}

JQFS_EXPORT void JQFS_Cleanup(void) {
  std::printf("noisy: Cleanup\n");
  TheRealModule().Cleanup();
}

JQFS_EXPORT IJQFileSource* JQFS_CreateInstance(void) {
  // A line written on another thread, unbuffered at the file descriptor.
  std::thread([] {
    std::printf("\nnoisy: diagnostic from a module thread\n");
    std::fflush(stdout);
  }).join();
  return TheRealModule().CreateInstance();
}

JQFS_EXPORT IJQSourceStream* JQFS_GetPlugin(IJQFileSource* source) {
  std::printf("noisy: GetPlugin\n");
  return TheRealModule().GetPlugin(source);
}

JQFS_EXPORT void JQFS_DestroyInstance(IJQFileSource* source) {
  std::printf("noisy: DestroyInstance\n");
  TheRealModule().DestroyInstance(source);
}

}  // extern "C"
