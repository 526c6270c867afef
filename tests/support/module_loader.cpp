#include "tests/support/module_loader.h"

#include <dlfcn.h>

namespace jqtest {

void* LoadModule(const std::string& path, ModuleExports* exports, ModuleLoadError* error) {
  *exports = ModuleExports();
  *error = ModuleLoadError();
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error->stage = ModuleLoadError::kOpen;
    error->detail = reason != nullptr ? reason : "unknown error";
    return nullptr;
  }
  struct Export {
    const char* name;
    void** target;
  };
  const Export wanted[] = {
      {"JQFS_CheckPluginType", reinterpret_cast<void**>(&exports->CheckPluginType)},
      {"JQFS_Startup", reinterpret_cast<void**>(&exports->Startup)},
      {"JQFS_Cleanup", reinterpret_cast<void**>(&exports->Cleanup)},
      {"JQFS_CreateInstance", reinterpret_cast<void**>(&exports->CreateInstance)},
      {"JQFS_GetPlugin", reinterpret_cast<void**>(&exports->GetPlugin)},
      {"JQFS_DestroyInstance", reinterpret_cast<void**>(&exports->DestroyInstance)},
  };
  for (const Export& e : wanted) {
    *e.target = dlsym(handle, e.name);
    if (*e.target == nullptr) {
      error->stage = ModuleLoadError::kMissingExport;
      error->detail = e.name;
      *exports = ModuleExports();
      dlclose(handle);
      return nullptr;
    }
  }
  return handle;
}

void UnloadModule(void* handle) {
  if (handle != nullptr) dlclose(handle);
}

}  // namespace jqtest
