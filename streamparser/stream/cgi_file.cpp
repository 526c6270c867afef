/*
 * Supplies the CGI frame cutter to the generic file parser.
 */
#include "streamparser/stream/cgi_file.h"

#include <new>

#include "streamparser/stream/cgi_stream.h"

// When memory runs out, the base receives null.
CCGIFile::CCGIFile() : CFileParseBase(new (std::nothrow) CCGIStream()) {}

IFileAnalzyer* CreateCGIFile(u32 /*param*/) { return new (std::nothrow) CCGIFile(); }
