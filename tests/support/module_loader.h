// Loading the plug-in module the way a host does: dlopen, then the six JQFS_
// exports resolved by name. The test host, jqfs and the tool tests' stand-in
// module all load it through here, so every host meets the module the same way.
#pragma once

#include <string>

#include "include/JQ_FileSource.h"

namespace jqtest {

// The six exports of a loaded module.
struct ModuleExports {
  JQFS_CheckPluginTypeFn CheckPluginType = nullptr;
  JQFS_StartupFn Startup = nullptr;
  JQFS_CleanupFn Cleanup = nullptr;
  JQFS_CreateInstanceFn CreateInstance = nullptr;
  JQFS_GetPluginFn GetPlugin = nullptr;
  JQFS_DestroyInstanceFn DestroyInstance = nullptr;
};

// Why a load failed.
struct ModuleLoadError {
  enum Stage { kNone, kOpen, kMissingExport };
  Stage stage = kNone;
  // kOpen: the dynamic loader's message; kMissingExport: the name of the export.
  std::string detail;
};

// Loads the module at path (RTLD_NOW | RTLD_LOCAL; a name without a slash is
// looked up as the dynamic loader does) and resolves the six exports into
// *exports. Returns the handle for UnloadModule, or null with *error filled
// and nothing left loaded.
void* LoadModule(const std::string& path, ModuleExports* exports, ModuleLoadError* error);

// Unloads a handle from LoadModule; null is ignored. Every instance must be
// destroyed and every start balanced before, or the module's threads would
// outlive its code.
void UnloadModule(void* handle);

}  // namespace jqtest
