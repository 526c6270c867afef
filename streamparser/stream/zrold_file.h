// ZROld file parser: the stream-format file indexing driven by CZROldStream.
// Indexing ends at the first record of stream type 5 (audio with 16-byte
// headers, or a stream handed over to the HB parser): such data is not indexed.
#pragma once

#include "streamparser/core/file_parse_base.h"

class CZROldFile : public CFileParseBase {
 public:
  explicit CZROldFile(u32 param);
  s32 OnFrame(SP_FRAME_INFO* frame) override;

 private:
  bool ended_ = false;  // a record of stream type 5 came: nothing more is indexed
};

// Registry creator of the file parser: param is passed to the stream parser.
IFileAnalzyer* CreateZROldFile(u32 param);
