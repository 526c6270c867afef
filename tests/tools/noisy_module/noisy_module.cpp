// A stand-in module that forwards the six exports to the real plug-in and
// prints lines on standard output from the caller's thread and from a thread
// of its own, as the parser's diagnostics do. The tool tests load it with
// --module and check that no such line reaches jqfs's data output.
#include <dlfcn.h>

#include <cstdio>
#include <thread>

#include "include/JQ_FileSource.h"

namespace {

struct Real {
  void* handle = nullptr;
  JQFS_CheckPluginTypeFn checkPluginType = nullptr;
  JQFS_StartupFn startup = nullptr;
  JQFS_CleanupFn cleanup = nullptr;
  JQFS_CreateInstanceFn createInstance = nullptr;
  JQFS_GetPluginFn getPlugin = nullptr;
  JQFS_DestroyInstanceFn destroyInstance = nullptr;

  Real() {
    handle = dlopen(JQ_REAL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    checkPluginType = reinterpret_cast<JQFS_CheckPluginTypeFn>(dlsym(handle, "JQFS_CheckPluginType"));
    startup = reinterpret_cast<JQFS_StartupFn>(dlsym(handle, "JQFS_Startup"));
    cleanup = reinterpret_cast<JQFS_CleanupFn>(dlsym(handle, "JQFS_Cleanup"));
    createInstance = reinterpret_cast<JQFS_CreateInstanceFn>(dlsym(handle, "JQFS_CreateInstance"));
    getPlugin = reinterpret_cast<JQFS_GetPluginFn>(dlsym(handle, "JQFS_GetPlugin"));
    destroyInstance = reinterpret_cast<JQFS_DestroyInstanceFn>(dlsym(handle, "JQFS_DestroyInstance"));
  }
};

Real& TheReal() {
  static Real real;
  return real;
}

}  // namespace

extern "C" {

JQFS_EXPORT int32_t JQFS_CheckPluginType(int32_t kind) {
  std::printf("\nnoisy: CheckPluginType(%d)", kind);
  return TheReal().checkPluginType != nullptr ? TheReal().checkPluginType(kind) : 0;
}

JQFS_EXPORT int32_t JQFS_Startup(void) {
  std::printf("\nnoisy: Startup");
  std::fflush(stdout);
  return TheReal().startup();
}

JQFS_EXPORT void JQFS_Cleanup(void) {
  std::printf("noisy: Cleanup\n");
  TheReal().cleanup();
}

JQFS_EXPORT IJQFileSource* JQFS_CreateInstance(void) {
  // A line written on another thread, unbuffered at the file descriptor.
  std::thread([] {
    std::printf("\nnoisy: diagnostic from a module thread\n");
    std::fflush(stdout);
  }).join();
  return TheReal().createInstance();
}

JQFS_EXPORT IJQSourceStream* JQFS_GetPlugin(IJQFileSource* source) {
  std::printf("noisy: GetPlugin\n");
  return TheReal().getPlugin(source);
}

JQFS_EXPORT void JQFS_DestroyInstance(IJQFileSource* source) {
  std::printf("noisy: DestroyInstance\n");
  TheReal().destroyInstance(source);
}

}  // extern "C"
