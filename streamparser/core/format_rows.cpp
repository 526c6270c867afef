// The rows of every format the library knows, keyed by sync code.
#include <new>

#include "streamparser/core/format_registry.h"
#include "streamparser/stream/zrav_file.h"
#include "streamparser/stream/zrav_stream.h"

namespace {

IFileAnalzyer* CreateZRAVFile(u32 /*param*/) { return new (std::nothrow) CZRAVFile(); }

}  // namespace

void AddFormatRows(std::map<u32, FormatRow>* rows) {
  const FormatRow zrav = {CreateZRAVStream, CreateZRAVFile};
  (*rows)[CZRAVStream::kCodeZRAV] = zrav;
  (*rows)[CZRAVStream::kCodeZrav] = zrav;
  (*rows)[CZRAVStream::kCodeZRII] = zrav;
}
