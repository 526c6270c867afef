// The stream parser interface and the sync-code driven base that every
// device-format parser derives from.
#pragma once

#include "streamparser/core/logic_data.h"
#include "streamparser/core/sp_types.h"

class IStreamAnalzyer {
 public:
  virtual ~IStreamAnalzyer() = default;
  // Consume as many whole frames as data holds, one sink->OnFrame per record, and mark the bytes to keep.
  virtual s32 Parse(CLogicData* data, IFrameCallBack* sink) = 0;
  virtual u32 GetType() = 0;
  virtual s32 Reset() { return 0; }
  virtual s32 Init() { return 0; }
  // End of data: data holds exactly the bytes the last Parse kept, from position 0, with their
  // stream offsets. Deliver what is still held (SetFrameBounds before each record, as Parse
  // does) and Consume what was delivered; what stays kept is parsed once more with the four
  // 0xFF bytes of a file parser's end.
  virtual s32 Flush(CLogicData* /*data*/, IFrameCallBack* /*sink*/) { return 0; }
  // The caller jumps to another place of its data (SP_ClearBuffer): forget what later frames
  // would inherit from frames before the jump. Default: nothing.
  virtual void OnClear() {}
  // Whether this format's records can carry a calendar date. A caller that looks for
  // dated frames (the plug-in's time-range scan) passes over a format whose records never do.
  virtual bool DatesFrames() const { return true; }
};

class CStreamParseBase : public IStreamAnalzyer {
 public:
  s32 Parse(CLogicData* data, IFrameCallBack* sink) override;

 protected:
  // True if code starts a frame of this format; stores it in lastCode_.
  virtual bool IsStartCode(u32 code) = 0;
  // Fills rec from the header at start; false = not enough bytes yet; status 2 = search the end.
  virtual bool ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) = 0;
  // Validates the frame; problems go only into rec->frameStatus.
  virtual bool CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) = 0;
  // True if code ends the current frame (used only when searching).
  virtual bool IsEndCode(u32 code) = 0;
  virtual void DeliverFrame(SP_FRAME_INFO* rec);
  virtual void BeginParse() {}
  // View position at which the scan of this Parse starts, called after BeginParse; bytes
  // before it are not scanned. Default 0: the whole view.
  virtual s32 ScanStart() { return 0; }
  // The search found code ending at codeEnd; default: the frame runs up to that code's first byte.
  virtual void SetFrameLength(s32 start, u32 code, s32 codeEnd, SP_FRAME_INFO* rec);
  virtual void EndParse() {}

  // End of the data, for a Flush: Parse once more with AtEnd() true, so a frame that will
  // never be completed is handled now instead of awaited. Fewer bytes than a sync code hold
  // no frame, which is no error at the end of the data (a Parse of them would answer 6).
  s32 ParseToEnd(CLogicData* data, IFrameCallBack* sink);
  bool AtEnd() const { return atEnd_; }

  // kept for the life of the stream
  IFrameCallBack* sink_ = nullptr;
  u32 lastCode_ = 0;

 private:
  bool SearchEnd(CLogicData* data, s32 start, SP_FRAME_INFO* rec);

  // set for the length of one ParseToEnd
  bool atEnd_ = false;
};
