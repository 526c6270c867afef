/*
 * Pairs the shared file parser with a new CZRPTStream, null when allocation fails.
 */
#include "streamparser/stream/zrpt_file.h"

#include <new>

#include "streamparser/stream/zrpt_stream.h"

CZRPTFile::CZRPTFile() : CFileParseBase(new (std::nothrow) CZRPTStream()) {}

IFileAnalzyer* CreateZRPTFile(u32 /*param*/) { return new (std::nothrow) CZRPTFile(); }
