// Reads that go wrong on request: while a ScopedReadFault lives, files opened on
// its name read short, end early or fail as it says (base/file_faults.h), for
// every file class of the library and the plug-in.
#pragma once

#include <string>

#include "base/file_faults.h"

namespace jqtest {

class ScopedReadFault {
 public:
  using Kind = jq_platform::ReadFaultKind;

  // kind kEndAt: the file seems to end at offset; kErrorAt: a read touching
  // offset or beyond fails; kPieces: every read returns at most offset bytes;
  // kDiskFullAt: writes stop at offset.
  // Applies to handles opened on exactly this name from now on.
  ScopedReadFault(const std::string& name, Kind kind, u64 offset) {
    jq_platform::SetReadFault(name, {kind, offset});
  }
  // Clears every fault, so use one at a time.
  ~ScopedReadFault() { jq_platform::ClearReadFaults(); }
  ScopedReadFault(const ScopedReadFault&) = delete;
  ScopedReadFault& operator=(const ScopedReadFault&) = delete;
};

}  // namespace jqtest
