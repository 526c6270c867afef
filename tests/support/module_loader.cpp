/*
 * Opens a shared library with the platform's loader and resolves its exports through one table of
 * names and targets. LoadModule is all or nothing: it returns a handle with every pointer set, or
 * null with the pointers cleared and the reason in *error. A returned handle is released through
 * UnloadModule.
 */
#include "tests/support/module_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace jqtest {

namespace {

void* FindExport(void* handle, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
  return dlsym(handle, name);
#endif
}

}  // namespace

void* LoadModule(const std::string& path, ModuleExports* exports, ModuleLoadError* error) {
  *exports = ModuleExports();
  *error = ModuleLoadError();
#if defined(_WIN32)
  // As a Windows host loads a plug-in: LoadLibraryA, then GetProcAddress by name.
  HMODULE module = LoadLibraryA(path.c_str());
  void* handle = reinterpret_cast<void*>(module);
  if (handle == nullptr) {
    error->stage = ModuleLoadError::kOpen;
    error->detail = "LoadLibraryA failed, error " + std::to_string(GetLastError());
    return nullptr;
  }
#else
  // Clears any older loader error, so the text read after a failed dlopen belongs to that call.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here instead of at a first call later; RTLD_LOCAL keeps
  // the module's symbols out of lookups by libraries loaded afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error->stage = ModuleLoadError::kOpen;
    error->detail = reason != nullptr ? reason : "unknown error";
    return nullptr;
  }
#endif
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
    *e.target = FindExport(handle, e.name);
    if (*e.target == nullptr) {
      // The first name missing in table order is the one reported. Pointers found before it are
      // cleared too, since they would lead into code that is about to be unloaded.
      error->stage = ModuleLoadError::kMissingExport;
      error->detail = e.name;
      *exports = ModuleExports();
      UnloadModule(handle);
      return nullptr;
    }
  }
  return handle;
}

void UnloadModule(void* handle) {
  if (handle == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
  dlclose(handle);
#endif
}

}  // namespace jqtest
