/* JQ_FileSource: the records and interfaces a host uses with the file source plug-in.
 *
 * The records keep one field order everywhere. On 32-bit targets they are exactly
 * the 100-, 120- and 40-byte records a host expects; on 64-bit targets the two
 * pointer fields are native pointers, so the in-memory records are larger. A saved
 * index is never a dump of these structs: it is a fixed little-endian byte form
 * (see GetIndex / SetIndex) that loads on either kind of target.
 */
#ifndef JQ_FILESOURCE_H_
#define JQ_FILESOURCE_H_

#include <stdint.h>

/* The version of this header and of the module it belongs to. */
#define JQ_FILESOURCE_VERSION_MAJOR 0
#define JQ_FILESOURCE_VERSION_MINOR 1
#define JQ_FILESOURCE_VERSION_PATCH 0
#define JQ_FILESOURCE_VERSION "0.1.0"

#ifdef __cplusplus
extern "C" {
#endif

/* One frame as the host sees it. */
typedef struct JQ_FRAME_INFO {
  uint32_t size;         /* always 252 */
  uint32_t frameType;    /* 1 video, 2 audio, 3 data */
  uint32_t frameSubType; /* video: 0 key frame */
  uint32_t encodeType;
  uint8_t* pFrame; /* the frame's bytes, header included; valid only during the call that hands it over */
  uint32_t frameLength;
  uint8_t* pPayload; /* the elementary-stream bytes; valid like pFrame */
  uint32_t payloadLength;
  uint32_t frameSeq;
  uint32_t scanMode;
  uint32_t frameRate;
  uint32_t width;
  uint32_t height;
  uint32_t sampleRate;
  uint32_t bitsPerSample;
  uint32_t channels;
  uint32_t year;
  uint32_t month;
  uint32_t day;
  uint32_t hour;
  uint32_t minute;
  uint32_t second;
  uint32_t millisecond;
  uint32_t time; /* the calendar fields as seconds since 1970, local time */
  uint32_t frameStatus;
} JQ_FRAME_INFO;

/* One indexed frame's place in the file. */
typedef struct JQ_INDEX_ENTRY {
  uint64_t fileOffset;   /* where the frame's first byte lies in the file */
  uint32_t headerLength; /* where the payload starts inside the frame */
  uint32_t time;         /* same value as info.time */
  JQ_FRAME_INFO info;
  uint32_t reserved; /* 0 */
} JQ_INDEX_ENTRY;

/* The file as a whole; the head of a saved index. */
typedef struct JQ_FILE_DESC {
  uint64_t fileSize;
  int64_t indexFinished; /* 1 when the index was finished, else 0 */
  int64_t modifyTime;    /* seconds since 1970 */
  int64_t createTime;    /* seconds since 1970 */
  uint32_t startTime;
  uint32_t endTime;
} JQ_FILE_DESC;

/* A calendar time for IJQSourceStream::Seek, local time. */
typedef struct JQ_DATETIME {
  int32_t year;  /* in full */
  int32_t month; /* 1-12 */
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
} JQ_DATETIME;

#ifdef __cplusplus
} /* extern "C" */

/* The interfaces. Vtable entry k is slot k on every compiler: slot 0 is an explicit
 * pure virtual function that acts as the deleting destructor (bit 0 of its argument
 * frees the memory), never a C++ destructor, whose vtable entries differ between
 * compilers. The plug-in never calls slot 0 of the host's receivers, and hosts never
 * call it on an instance: they hand the instance back to JQFS_DestroyInstance. */

class IJQFileSource;
class IJQSourceStream;

/* Host receiver of index results, the time range and exported entries. */
class IJQFileSourceListener {
 public:
  virtual void Destroy(uint32_t deleteFlag) = 0;
  /* ok: 1 finished, 0 failed; fromWorker: 1 from the indexing threads, 0 from inside StartIndex. */
  virtual int32_t OnIndexResult(uint32_t ok, uint32_t fromWorker) = 0;
  virtual int32_t OnTimeRange(uint32_t start, uint32_t end) = 0;
  /* entry->info.pFrame / pPayload are valid during the call only. */
  virtual int32_t OnExportFrame(JQ_INDEX_ENTRY* entry, uint32_t isLast) = 0;

 protected:
  ~IJQFileSourceListener() {}
};

/* Host receiver of played frames, called on a media-timer worker thread. */
class IJQStreamSink {
 public:
  virtual void Destroy(uint32_t deleteFlag) = 0;
  /* 1 = not taken now, offer it again at the next tick; any other value = taken. */
  virtual int32_t OnFrame(IJQFileSource* source, int32_t direction, JQ_FRAME_INFO* info,
                          uint32_t sinkContext) = 0;
  virtual int32_t OnEndOfStream(IJQFileSource* source, int32_t direction, uint32_t sinkContext) = 0;

 protected:
  ~IJQStreamSink() {}
};

/* Host receiver of preview pictures, called on a media-timer worker thread. */
class IJQPreviewListener {
 public:
  virtual void Destroy(uint32_t deleteFlag) = 0;
  virtual int32_t OnPreviewFrame(JQ_FRAME_INFO* info) = 0;
  virtual int32_t OnPreviewEnd() = 0;

 protected:
  ~IJQPreviewListener() {}
};

/* One recorded file: naming, indexing, time range, descriptions, saved index, export,
 * preview and clip cutting. 1 = success, 0 = failure unless said otherwise. */
class IJQFileSource {
 public:
  virtual void Destroy(uint32_t deleteFlag) = 0;                                   /* 0 */
  virtual IJQSourceStream* GetSourceStream() = 0;                                  /* 1 */
  virtual int32_t SetFileName(const char* path) = 0;                               /* 2 */
  virtual const char* GetFileName() = 0;                                           /* 3 */
  virtual void SetListener(IJQFileSourceListener* listener) = 0;                   /* 4 */
  virtual int32_t CutFile(uint32_t from, uint32_t to, const char* outputPath) = 0; /* 5 */
  virtual int32_t GetTimeRange(uint32_t* start, uint32_t* end) = 0;                /* 6 */
  virtual int32_t GetVideoInfo(JQ_FRAME_INFO* info) = 0;                           /* 7 */
  virtual int32_t GetAudioInfo(JQ_FRAME_INFO* info) = 0;                           /* 8 */
  virtual int32_t StartPreview(uint32_t from, uint32_t to, uint32_t single,
                               IJQPreviewListener* listener) = 0; /* 9 */
  virtual int32_t StopPreview() = 0;                              /* 10 */
  virtual JQ_INDEX_ENTRY* GetKeyFrame(uint32_t time) = 0;         /* 11 */
  virtual int32_t StartIndex() = 0;                               /* 12 */
  virtual int32_t StopIndex() = 0;                                /* 13 */
  virtual int32_t StartIndexExport() = 0;                         /* 14 */
  virtual int32_t StopIndexExport() = 0;                          /* 15 */
  /* buffer null: *size = the bytes a saved index needs. */
  virtual int32_t GetIndex(uint8_t* buffer, uint32_t* size) = 0;      /* 16 */
  virtual int32_t SetIndex(const uint8_t* buffer, uint32_t size) = 0; /* 17 */

 protected:
  ~IJQFileSource() {}
};

/* Playback of the same instance. Start: 0 playing, -1 file not opened, -2 no timer. */
class IJQSourceStream {
 public:
  virtual void Destroy(uint32_t deleteFlag) = 0;                        /* 0 */
  virtual int32_t Start(IJQStreamSink* sink, uint32_t sinkContext) = 0; /* 1 */
  virtual int32_t Stop() = 0;                                           /* 2 */
  virtual int32_t SetDirection(int32_t direction, int32_t unused) = 0;  /* 3: 0 forward, 1 backward */
  virtual int32_t SetSpeed(float speed) = 0;                            /* 4 */
  virtual int32_t Seek(JQ_DATETIME* when) = 0;                          /* 5: 0 positioned, -1 not */
  virtual int32_t Pause(int32_t paused) = 0;                            /* 6 */
  virtual int32_t GetStreamKind() = 0;                                  /* 7: always 2 */

 protected:
  ~IJQSourceStream() {}
};

#if defined(_WIN32)
/* JQ_FileSource.dll's exports are named by its .def file: nothing to mark here,
 * and a host may link the import library or use GetProcAddress alike. */
#define JQFS_EXPORT
#else
#define JQFS_EXPORT __attribute__((visibility("default")))
#endif

/* The six exports. Call JQFS_Startup before the first instance and JQFS_Cleanup after
 * the last one is destroyed; every JQFS_Startup is balanced by one JQFS_Cleanup.
 * Calling conventions: the exports use the C convention (cdecl on 32-bit Windows,
 * never stdcall); the interface slots use the compiler's member-function convention
 * (thiscall on 32-bit Windows: `this` in ECX, the callee pops the arguments), slot k
 * being vtable entry k, and slot 0 one entry, not a compiler's virtual destructor. */
extern "C" {
JQFS_EXPORT int32_t JQFS_CheckPluginType(int32_t kind); /* 8 when kind is 1, else 0 */
JQFS_EXPORT int32_t JQFS_Startup(void);                 /* 0, or -1 when the media timer failed */
JQFS_EXPORT void JQFS_Cleanup(void);
JQFS_EXPORT IJQFileSource* JQFS_CreateInstance(void);
JQFS_EXPORT IJQSourceStream* JQFS_GetPlugin(IJQFileSource* source);
JQFS_EXPORT void JQFS_DestroyInstance(IJQFileSource* source);
}

/* Function-pointer types for hosts that load the module at run time. */
typedef int32_t (*JQFS_CheckPluginTypeFn)(int32_t);
typedef int32_t (*JQFS_StartupFn)(void);
typedef void (*JQFS_CleanupFn)(void);
typedef IJQFileSource* (*JQFS_CreateInstanceFn)(void);
typedef IJQSourceStream* (*JQFS_GetPluginFn)(IJQFileSource*);
typedef void (*JQFS_DestroyInstanceFn)(IJQFileSource*);

static_assert(sizeof(JQ_FILE_DESC) == 40, "JQ_FILE_DESC is 40 bytes");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(JQ_FRAME_INFO) == 100, "JQ_FRAME_INFO is 100 bytes on 32-bit targets");
static_assert(sizeof(JQ_INDEX_ENTRY) == 120, "JQ_INDEX_ENTRY is 120 bytes on 32-bit targets");
#endif
#endif

#endif /* JQ_FILESOURCE_H_ */
