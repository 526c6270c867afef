// Stream handle behaviour: probe until a format is known, then parse every block.
#include "streamparser/core/stream_analyzer.h"

#include <climits>
#include <new>

#include "streamparser/core/sp_api.h"

CStreamAnalyzer::CStreamAnalyzer(u32 extraBufferSize, const FormatRegistry& registry)
    : extraBufferSize_(extraBufferSize),
      probe_(registry, CreatorContext{kCreatorStream, extraBufferSize}, FormatProbe::Mode::kGrowingSource) {}

CStreamAnalyzer::~CStreamAnalyzer() {
  DropFrames();
  data_.Reset();
  delete parser_;
}

s32 CStreamAnalyzer::AllocBuffer() { return data_.Alloc(extraBufferSize_); }

s32 CStreamAnalyzer::Fail(s32 code) {
  error_.Set(code);
  return code;
}

s32 CStreamAnalyzer::InputData(const u8* bytes, u32 length) {
  // A block the view cannot address, or a null block that claims bytes, is refused untouched.
  if (length > static_cast<u32>(INT32_MAX) || (bytes == nullptr && length != 0)) return Fail(SP_ERR_PARAM);
  DropFrames();
  s32 r = data_.SetInput(bytes, static_cast<s32>(length));
  if (r != SP_OK) return Fail(r);
  if (!created_) {
    r = Probe();
    if (r != SP_OK) return Fail(r);
    created_ = true;
  }
  if (parser_ == nullptr) {
    // A format without a stream parser: the bytes are not needed.
    r = data_.Consume(data_.Length());
    return r != SP_OK ? Fail(r) : SP_OK;
  }
  r = parser_->Parse(&data_, this);
  return r != SP_OK ? Fail(r) : SP_OK;
}

s32 CStreamAnalyzer::Kind() const {
  if (!created_) return kSPStreamUnknown;
  if (parser_ == nullptr) return kSPStreamNoParser;
  return parser_->DatesFrames() ? kSPStreamDated : kSPStreamUndated;
}

s32 CStreamAnalyzer::Probe() {
  // Every kept byte was scanned by an earlier block's probe: only the new ones are.
  // The view only grows while probing, so the probe's positions stay valid.
  if (probe_.Next() > data_.Length()) probe_.Reset();
  ParserChoice choice;
  const ProbeSource source{&data_, nullptr, 0};
  bool found = false;
  while (!found && probe_.Next() < data_.Length()) {
    s32 run = 0;
    const u8* bytes = data_.Span(probe_.Next(), &run);
    if (bytes == nullptr || run <= 0) break;
    const FormatProbe::Result r = probe_.Scan(bytes, run, source, &choice);
    found = r == FormatProbe::Result::kFound;
    if (r == FormatProbe::Result::kWaiting) break;
  }
  if (!found) {
    // Keep every byte for the next try.
    const bool fits = data_.Length() <= data_.Capacity();
    if (data_.Length() > 0 && fits && data_.Consume(0) == SP_OK) return SP_ERR_NEED_MORE;
    // They no longer fit (or could not be kept): drop them all and start afresh
    // with the next block. A plain drop keeps the buffer, so a long run of
    // unknown bytes does not allocate and grow it again after every drop.
    if (fits || data_.Consume(data_.Length()) != SP_OK) data_.Reset();
    probe_.Reset();
    return SP_ERR_BUFFER_FULL;
  }
  if (choice.stream != nullptr && choice.stream->Init() != SP_OK) {
    delete choice.stream;
    // The next block probes again over these bytes too, from the start.
    probe_.Reset();
    if (data_.Consume(0) != SP_OK) data_.Reset();
    return SP_ERR_MEMORY;
  }
  parser_ = choice.stream;
  return SP_OK;
}

s32 CStreamAnalyzer::GetOneFrame(SP_FRAME_INFO* out) {
  if (out == nullptr) return SP_ERR_PARAM;
  if (next_ >= frames_.size()) return SP_ERR_NO_FRAME;
  *out = frames_[next_++];
  return SP_OK;
}

void CStreamAnalyzer::DropFrames() {
  frames_.clear();
  next_ = 0;
}

s32 CStreamAnalyzer::ClearBuffer() {
  // A jump elsewhere in the data: an idle handle keeps no block's records or bytes.
  std::vector<SP_FRAME_INFO>().swap(frames_);
  next_ = 0;
  data_.Reset();
  probe_.Reset();
  if (parser_ != nullptr) parser_->OnClear();
  return SP_OK;
}

s32 CStreamAnalyzer::OnFrame(SP_FRAME_INFO* frame) {
  if (frame == nullptr) return SP_ERR_PARAM;
  try {
    frames_.push_back(*frame);
  } catch (const std::bad_alloc&) {
    return SP_ERR_MEMORY;
  }
  return SP_OK;
}
