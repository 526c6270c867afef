// The library's call for the frames of an indexed file whose frames are not
// one contiguous range of it (MP4 samples with a prefix, start codes and ADTS
// headers; frames joined from pieces): they are fetched through the format's
// file parser, kept open for the file. Frames of every other format are plain
// ranges (offset, length) that the caller reads itself.
#pragma once

#include "streamparser/core/sp_types.h"

class CFrameFetch;

// Opens fileName for fetching. 0 with *fetch set: the frames come through SP_FetchFrame;
// 0 with *fetch null: they are plain ranges of the file (or no format with a file parser
// was recognised). 11 when the file does not open, 6 for a null argument; otherwise the
// file parser's failure to read what it needs (9 no structure, 13 memory), and *fetch null.
s32 SP_OpenFrameFetch(const char* fileName, CFrameFetch** fetch);

// The bytes of one indexed frame, as its file parser handed them to the index: pFrame and
// pPayload point into a copy that stays valid until the next call on fetch. 6 for a record
// that does not describe bytes of the file; 13 when no copy can be made. One thread at a time.
s32 SP_FetchFrame(CFrameFetch* fetch, SP_INDEX_INFO* index, SP_FRAME_INFO* frame);

void SP_CloseFrameFetch(CFrameFetch* fetch);
