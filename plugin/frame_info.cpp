/*
 * Converts a parser record into the host's record by plain field copies plus one derived time, and
 * offers stateless helpers for the payload offset and the date test.
 */
#include "plugin/frame_info.h"

#include <cstdint>

#include "streamparser/core/calendar.h"

void FillFrameInfo(const SP_FRAME_INFO& frame, JQ_FRAME_INFO* out) {
  JQ_FRAME_INFO& info = *out;
  // Clears whatever a reused record held, so fields not assigned below read as zero.
  info = JQ_FRAME_INFO{};
  info.size = kJqFrameInfoSizeWord;
  info.frameType = frame.frameType;
  info.frameSubType = frame.frameSubType;
  info.encodeType = frame.encodeType;
  // Only the pointer is copied, so the record is usable no longer than the parser's bytes.
  info.pFrame = frame.pFrame;
  info.frameLength = frame.frameLength;
  info.pPayload = frame.pPayload;
  info.payloadLength = frame.payloadLength;
  info.frameSeq = frame.frameSeq;
  info.scanMode = frame.scanMode;
  info.frameRate = frame.frameRate;
  info.width = frame.width;
  info.height = frame.height;
  info.sampleRate = frame.sampleRate;
  info.bitsPerSample = frame.bitsPerSample;
  info.channels = frame.channels;
  info.year = frame.year;
  info.month = frame.month;
  info.day = frame.day;
  info.hour = frame.hour;
  info.minute = frame.minute;
  info.second = frame.second;
  info.millisecond = frame.millisecond;
  info.time = CalendarToSeconds(frame.year, frame.month, frame.day, frame.hour, frame.minute, frame.second);
  info.frameStatus = frame.frameStatus;
}

u32 HeaderLength(const SP_FRAME_INFO& frame) {
  const auto payload = reinterpret_cast<std::uintptr_t>(frame.pPayload);
  const auto start = reinterpret_cast<std::uintptr_t>(frame.pFrame);
  // Tested before subtracting, since the unsigned difference would wrap.
  if (frame.pPayload == nullptr || frame.pFrame == nullptr || payload < start) return 0;
  const std::uintptr_t offset = payload - start;
  // With frameLength 100, offset 40 gives 40 and 130 gives 100; comparing before the cast keeps
  // large offsets from being truncated.
  return offset < frame.frameLength ? static_cast<u32>(offset) : frame.frameLength;
}

// Ignores the time of day; when false, the queue's Push keeps its previous lastTime_.
bool HasValidDate(const JQ_FRAME_INFO& info) { return IsValidCalendarDate(info.year, info.month, info.day); }
