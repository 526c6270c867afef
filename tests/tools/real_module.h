// The real plug-in as the tool tests' stand-in modules forward to it: loaded
// once from JQ_REAL_MODULE_PATH; its exports stay null when it cannot be loaded.
#pragma once

#include "tests/support/module_loader.h"

namespace jqtest {

struct RealModule : ModuleExports {
  RealModule() {
    ModuleLoadError failure;
    handle = LoadModule(JQ_REAL_MODULE_PATH, this, &failure);
  }
  void* handle = nullptr;
};

inline RealModule& TheRealModule() {
  static RealModule real;
  return real;
}

}  // namespace jqtest
