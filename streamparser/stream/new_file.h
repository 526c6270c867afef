// New file parser: the stream-format file indexing driven by CNewStream.
#pragma once

#include "streamparser/core/file_parse_base.h"

class CNewFile : public CFileParseBase {
 public:
  CNewFile();
};

// Registry creator of the file parser (the param is not used).
IFileAnalzyer* CreateNewFile(u32 param);
