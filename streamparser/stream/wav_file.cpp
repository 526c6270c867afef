/*
 * Gives the file-indexing base a new CWavStream, or null when allocation fails.
 */
#include "streamparser/stream/wav_file.h"

#include <new>

#include "streamparser/stream/wav_stream.h"

CWavFile::CWavFile() : CFileParseBase(new (std::nothrow) CWavStream()) {}
