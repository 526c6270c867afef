#include "tools/jqfs_remux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

#include "tools/jqfs_export.h"
#include "tools/jqfs_ffmpeg.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_records.h"
#include "tools/jqfs_session.h"
#include "tools/jqfs_time.h"

namespace jqfs {

namespace {

constexpr int64_t kUs = 1000000;
constexpr AVRational kUsBase = {1, 1000000};
// Output is written in blocks of this size.
constexpr int kIoBufferBytes = 1 << 20;
// A clock follows the calendar only when the two are more than this (plus
// one of its own units) apart: a whole-second date places a frame anywhere
// in its second.
constexpr int64_t kSlackUs = kUs;
// Frame rate taken when the index carries none.
constexpr uint32_t kDefaultFrameRate = 25;
// MPEG-4 Visual pictures held back at most to place B-VOPs.
constexpr size_t kMaxHeldPictures = 16;
// vop_coding_type of a B-VOP (ISO/IEC 14496-2 6.3.5).
constexpr uint8_t kBVop = 2;
constexpr uint8_t kVopStartCode = 0xB6;
// The mark of a frame without a usable date.
constexpr uint32_t kNoTime = 0xFFFFFFFFu;

bool Dated(const JQ_FRAME_INFO& f) { return f.time != kNoTime && f.time != 0 && f.year != 0; }
int64_t CalendarMs(const JQ_FRAME_INFO& f) {
  return static_cast<int64_t>(f.time) * 1000 + static_cast<int64_t>(f.millisecond % 1000);
}

// A stream's clock: units (pictures or samples) counted at a fixed rate from
// an anchor, so that rounding never accumulates.
class StreamClock {
 public:
  void SetRate(uint32_t rate) { rate_ = std::max<uint32_t>(1, rate); }
  bool Started() const { return started_; }
  int64_t Now() const { return anchor_ + static_cast<int64_t>(units_ * kUs / rate_); }
  int64_t Span(uint64_t units) const { return static_cast<int64_t>(units * kUs / rate_); }
  void Anchor(int64_t us) {
    anchor_ = us;
    units_ = 0;
    started_ = true;
  }
  void Advance(uint64_t units) {
    lastStart = Now();
    units_ += units;
  }
  int64_t lastStart = 0;        // microseconds of the last unit placed
  int64_t lastDts = INT64_MIN;  // the last decoding timestamp written, in the stream's time base

 private:
  uint32_t rate_ = 1;
  int64_t anchor_ = 0;
  uint64_t units_ = 0;
  bool started_ = false;
};

// The output file. The muxer's blocks are written on a thread of their own,
// so that the kernel's cost of new file pages overlaps reading and muxing;
// the name is never read as a protocol or an option.
class FileOutput {
 public:
  ~FileOutput() { Stop(); }

  void Start(int fd) {
    fd_ = fd;
    thread_ = std::thread([this] { Run(); });
  }
  int Fd() const { return fd_; }
  // Bytes handed to the file so far, and the error of a failed write (0 for none).
  uint64_t Written() const { return written_.load(); }
  int Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

  // Queues a copy of the block; a full queue waits for the thread.
  int Write(const uint8_t* buf, int size) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kQueuedBlocks || error_ != 0; });
    if (error_ != 0) return AVERROR(error_);
    std::vector<uint8_t> block;
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    block.assign(buf, buf + size);
    queue_.push_back(std::move(block));
    written_ += static_cast<uint64_t>(size);
    changed_.notify_all();
    return size;
  }

  // Waits until every queued block is in the file; false after a failed write.
  bool Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || error_ != 0; });
    return error_ == 0;
  }

  int64_t Seek(int64_t offset, int whence) {
    if (!Drain()) return AVERROR(Error());
    if (whence == AVSEEK_SIZE) {
      struct stat st;
      return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
  }

  // Ends the thread once the queue is written, and closes the file; false
  // when a write or the close failed (the reason in Error()).
  bool Stop() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        changed_.notify_all();
      }
      thread_.join();
    }
    if (fd_ >= 0) {
      const int closed = close(fd_);
      fd_ = -1;
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed != 0 && error_ == 0) error_ = errno;
    }
    return Error() == 0;
  }

 private:
  // Blocks queued at most (of the muxer's buffer size each).
  static constexpr size_t kQueuedBlocks = 8;

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty() || stop_; });
      if (queue_.empty()) return;
      std::vector<uint8_t> block = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      const int failed = error_ != 0 ? 0 : WriteAll(block);
      lock.lock();
      busy_ = false;
      if (failed != 0 && error_ == 0) error_ = failed;
      spare_.push_back(std::move(block));
      changed_.notify_all();
    }
  }

  // 0, or the error of the write.
  int WriteAll(const std::vector<uint8_t>& block) const {
    size_t done = 0;
    while (done < block.size()) {
      const ssize_t n = write(fd_, block.data() + done, block.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : ENOSPC;
      done += static_cast<size_t>(n);
    }
    return 0;
  }

  int fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> queue_;
  std::vector<std::vector<uint8_t>> spare_;
  bool busy_ = false;
  bool stop_ = false;
  int error_ = 0;
  std::atomic<uint64_t> written_{0};
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WriteOut(void* opaque, const uint8_t* buf, int size) {
#else
int WriteOut(void* opaque, uint8_t* buf, int size) {
#endif
  return static_cast<FileOutput*>(opaque)->Write(buf, size);
}

int64_t SeekOut(void* opaque, int64_t offset, int whence) {
  return static_cast<FileOutput*>(opaque)->Seek(offset, whence);
}

// "2017-07-03T09:10:37.000000Z": the instant of a local recording time, as
// the containers store creation times.
std::string UtcText(uint32_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm utc;
  gmtime_r(&t, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
  return text;
}

// The payload's first VOP is a B-VOP.
bool IsBVop(std::span<const uint8_t> b) {
  for (size_t i = 0; i + 4 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == kVopStartCode)
      return (b[i + 4] >> 6) == kBVop;
  }
  return false;
}

// The container carries the codec: by its own tags, or, in Matroska, as a
// codec of the Windows ACM and VfW tables.
bool Carries(const AVOutputFormat* format, AVCodecID id) {
  if (avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) == 1) return true;
  if (std::strcmp(format->name, "matroska") != 0) return false;
  const AVCodecTag* const riff[] = {avformat_get_riff_audio_tags(), avformat_get_riff_video_tags(), nullptr};
  return av_codec_get_tag(riff, id) != 0;
}

}  // namespace

struct Remuxer::Impl {
  // Kept for the life of the output.
  RemuxPlan plan;
  std::string path, tempPath;
  FileOutput out;
  AVFormatContext* ctx = nullptr;
  AVStream* video = nullptr;
  AVStream* audio = nullptr;
  AVCodecID videoCodec = AV_CODEC_ID_NONE, audioCodec = AV_CODEC_ID_NONE;
  uint32_t frameRate = kDefaultFrameRate;
  uint32_t sampleFrameBytes = 0;
  PacketPtr packet{av_packet_alloc()};
  // Placement of the frames.
  bool headerWritten = false;
  bool sawKey = false;
  std::optional<int64_t> calendarZeroMs;  // calendar time of timestamp 0
  int64_t shiftUs = 0;                    // added to calendar times once time went back
  StreamClock videoClock, audioClock;
  int64_t firstUs = -1, endUs = 0;
  // MPEG-4 Visual in decoding order: a reference picture and the B-VOPs
  // after it are held until the next reference picture, which fixes the
  // order they are shown in.
  struct Held {
    std::vector<uint8_t> payload;
    int64_t slotUs = 0;
    bool key = false;
  };
  std::vector<Held> held;

  ~Impl() { Close(); }
  void Close() {
    if (ctx != nullptr) {
      if (ctx->pb != nullptr) {
        av_freep(&ctx->pb->buffer);
        avio_context_free(&ctx->pb);
      }
      avformat_free_context(ctx);
      ctx = nullptr;
    }
    out.Stop();
  }

  AVStream* NewStream(AVCodecID id, const char* kind, std::string* error, bool* refused);
  bool AddVideoStream(std::string* error);
  bool AddAudioStream(std::string* error, bool* refused);
  bool WriteHeader(std::span<const uint8_t> keyFrame, std::string* error);
  std::optional<int64_t> Reference(const JQ_FRAME_INFO& f, bool isVideo);
  int64_t Place(StreamClock* clock, std::optional<int64_t> ref, bool datedRef, bool leads, int64_t unitUs,
                RemuxTotals* totals);
  bool Write(AVStream* st, StreamClock* clock, int64_t ptsUs, int64_t dtsUs, int64_t durationUs,
             std::span<const uint8_t> payload, bool key, std::string* error);
  bool WriteHeld(std::string* error);
};

Remuxer::Remuxer() : impl_(std::make_unique<Impl>()) {}
Remuxer::~Remuxer() { Abandon(); }

std::string Remuxer::ContainerOf(const std::string& path) {
  const std::string ext = LowerExtension(path);
  if (ext == ".mp4") return "mp4";
  if (ext == ".mkv") return "matroska";
  return "";
}

std::string Remuxer::VideoCodecName() const {
  return impl_->video == nullptr ? "" : avcodec_get_name(impl_->videoCodec);
}
std::string Remuxer::AudioCodecName() const {
  return impl_->audio == nullptr ? "" : avcodec_get_name(impl_->audioCodec);
}

uint64_t Remuxer::BytesWritten() const { return impl_->out.Written(); }

// A stream of codec id, when the container carries it (*refused otherwise).
AVStream* Remuxer::Impl::NewStream(AVCodecID id, const char* kind, std::string* error, bool* refused) {
  if (!Carries(ctx->oformat, id)) {
    *error = std::string("this container cannot carry ") + avcodec_get_name(id) + " " + kind;
    if (refused != nullptr) *refused = true;
    return nullptr;
  }
  AVStream* st = avformat_new_stream(ctx, nullptr);
  if (st == nullptr) *error = "out of memory";
  return st;
}

bool Remuxer::Impl::AddVideoStream(std::string* error) {
  const JQ_FRAME_INFO& f = *plan.video;
  videoCodec = VideoCodecId(f.encodeType);
  if (videoCodec == AV_CODEC_ID_NONE) {
    *error = "the video (" + CodecName(kVideo, f.encodeType) + ") cannot be written without re-encoding";
    return false;
  }
  video = NewStream(videoCodec, "video", error, nullptr);
  if (video == nullptr) return false;
  frameRate = f.frameRate != 0 ? f.frameRate : kDefaultFrameRate;
  videoClock.SetRate(frameRate);
  AVCodecParameters* par = video->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = videoCodec;
  par->width = static_cast<int>(f.width);
  par->height = static_cast<int>(f.height);
  video->time_base = {1, 90000};
  video->avg_frame_rate = {static_cast<int>(frameRate), 1};
  video->r_frame_rate = video->avg_frame_rate;
  return true;
}

bool Remuxer::Impl::AddAudioStream(std::string* error, bool* refused) {
  const JQ_FRAME_INFO& f = *plan.audio;
  audioCodec = AudioCodecId(f, plan.audioLaw);
  sampleFrameBytes = AudioBytesPerSampleFrame(audioCodec, f.channels);
  if (audioCodec == AV_CODEC_ID_NONE || sampleFrameBytes == 0 || f.sampleRate == 0) {
    *error = "the audio (" + CodecName(kAudio, f.encodeType) +
             Format(", %u Hz, %u bits", f.sampleRate, f.bitsPerSample) +
             ") is not known well enough to be carried";
    *refused = true;
    return false;
  }
  audio = NewStream(audioCodec, "audio", error, refused);
  if (audio == nullptr) return false;
  audioClock.SetRate(f.sampleRate);
  AVCodecParameters* par = audio->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = audioCodec;
  par->sample_rate = static_cast<int>(f.sampleRate);
  av_channel_layout_default(&par->ch_layout, static_cast<int>(std::max<uint32_t>(1, f.channels)));
  par->bits_per_coded_sample = av_get_bits_per_sample(audioCodec);
  par->block_align = static_cast<int>(sampleFrameBytes);
  par->bit_rate = static_cast<int64_t>(sampleFrameBytes) * 8 * f.sampleRate;
  audio->time_base = {1, static_cast<int>(f.sampleRate)};
  return true;
}

bool Remuxer::Open(const std::string& path, const RemuxPlan& plan, std::string* error, bool* audioRefused) {
  Impl& m = *impl_;
  *audioRefused = false;
  m.plan = plan;
  m.path = path;
  const std::string container = ContainerOf(path);
  const AVOutputFormat* format = av_guess_format(container.c_str(), nullptr, nullptr);
  if (container.empty() || format == nullptr) {
    *error = path + ": name the output .mp4 or .mkv";
    return false;
  }
  if (!plan.video && !plan.audio) {
    *error = "there is nothing to write (no video and no audio)";
    return false;
  }
  if (avformat_alloc_output_context2(&m.ctx, format, nullptr, nullptr) < 0 || m.ctx == nullptr) {
    *error = "out of memory";
    return false;
  }
  if (plan.video && !m.AddVideoStream(error)) return false;
  if (plan.audio && !m.AddAudioStream(error, audioRefused)) return false;
  if (plan.creationTime)
    av_dict_set(&m.ctx->metadata, "creation_time", UtcText(*plan.creationTime).c_str(), 0);

  // A new file beside the output, put in its place once it is complete.
  m.tempPath = path + ".jqfs-XXXXXX";
  std::vector<char> name(m.tempPath.begin(), m.tempPath.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    m.tempPath.clear();
    return false;
  }
  m.tempPath = name.data();
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  m.out.Start(fd);
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  AVIOContext* pb = buffer == nullptr
                        ? nullptr
                        : avio_alloc_context(buffer, kIoBufferBytes, 1, &m.out, nullptr, WriteOut, SeekOut);
  if (pb == nullptr) {
    av_free(buffer);
    *error = "out of memory";
    return false;
  }
  m.ctx->pb = pb;
  return true;
}

bool Remuxer::Impl::WriteHeader(std::span<const uint8_t> keyFrame, std::string* error) {
  if (video != nullptr) {
    const std::vector<uint8_t> config = CodecConfiguration(videoCodec, keyFrame);
    if (!config.empty()) {
      AVCodecParameters* par = video->codecpar;
      par->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (par->extradata == nullptr) {
        *error = "out of memory";
        return false;
      }
      std::memcpy(par->extradata, config.data(), config.size());
      par->extradata_size = static_cast<int>(config.size());
    }
  }
  // Matroska's CRC-32 elements would cost a third of the time of a remux;
  // the frames' own checks were made when the recording was indexed.
  AVDictionary* options = nullptr;
  if (std::strcmp(ctx->oformat->name, "matroska") == 0) av_dict_set(&options, "write_crc32", "0", 0);
  const int r = avformat_write_header(ctx, &options);
  av_dict_free(&options);
  if (r < 0) {
    *error = path + ": " + (out.Error() != 0 ? std::strerror(out.Error()) : AvError(r));
    return false;
  }
  headerWritten = true;
  return true;
}

// Where the calendar puts a frame on the file's time line: dated frames by
// their date, undated ones beside the latest frame of the other stream.
std::optional<int64_t> Remuxer::Impl::Reference(const JQ_FRAME_INFO& f, bool isVideo) {
  if (Dated(f)) {
    if (!calendarZeroMs) calendarZeroMs = CalendarMs(f);
    return (CalendarMs(f) - *calendarZeroMs) * 1000 + shiftUs;
  }
  const StreamClock& other = isVideo ? audioClock : videoClock;
  if (other.Started()) return other.lastStart;
  return std::nullopt;
}

// The timestamp of the next unit of clock's stream: its own rate, unless the
// reference lies far ahead (a gap: the clock follows) or, for the stream that
// leads, far behind (time went back: the calendar is shifted so the file's
// time goes on).
int64_t Remuxer::Impl::Place(StreamClock* clock, std::optional<int64_t> ref, bool datedRef, bool leads,
                             int64_t unitUs, RemuxTotals* totals) {
  if (!clock->Started()) {
    clock->Anchor(ref.value_or(0));
    return clock->Now();
  }
  const int64_t predicted = clock->Now();
  if (ref && *ref - predicted > kSlackUs + unitUs) {
    clock->Anchor(*ref);
    if (leads) ++totals->gaps;
  } else if (ref && datedRef && leads && predicted - *ref > kSlackUs + unitUs) {
    shiftUs += predicted - *ref;
    ++totals->timeBack;
  }
  return clock->Now();
}

bool Remuxer::Impl::Write(AVStream* st, StreamClock* clock, int64_t ptsUs, int64_t dtsUs, int64_t durationUs,
                          std::span<const uint8_t> payload, bool key, std::string* error) {
  AVPacket* pkt = packet.get();
  av_packet_unref(pkt);
  // The plug-in's buffer is passed as it is: a non-interleaved write copies
  // what the muxer keeps beyond the call.
  pkt->data = const_cast<uint8_t*>(payload.data());
  pkt->size = static_cast<int>(payload.size());
  pkt->stream_index = st->index;
  int64_t dts = av_rescale_q(dtsUs, kUsBase, st->time_base);
  if (clock->lastDts != INT64_MIN && dts <= clock->lastDts) dts = clock->lastDts + 1;
  clock->lastDts = dts;
  pkt->dts = dts;
  pkt->pts = std::max(dts, av_rescale_q(ptsUs, kUsBase, st->time_base));
  pkt->duration = std::max<int64_t>(1, av_rescale_q(durationUs, kUsBase, st->time_base));
  pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
  const int r = av_write_frame(ctx, pkt);
  pkt->data = nullptr;
  pkt->size = 0;
  if (r < 0) {
    *error = path + ": " + (out.Error() != 0 ? std::strerror(out.Error()) : AvError(r));
    return false;
  }
  if (firstUs < 0 || ptsUs < firstUs) firstUs = ptsUs;
  endUs = std::max(endUs, ptsUs + durationUs);
  return true;
}

// The held pictures in decoding order, each decoded one picture before its
// slot: the B-VOPs are shown in the slots from the reference picture's on,
// the reference picture in the last.
bool Remuxer::Impl::WriteHeld(std::string* error) {
  const int64_t period = videoClock.Span(1);
  for (size_t i = 0; i < held.size(); ++i) {
    const int64_t pts = i == 0 ? held.back().slotUs : held[i - 1].slotUs;
    if (!Write(video, &videoClock, pts, held[i].slotUs - period, period, held[i].payload, held[i].key, error))
      return false;
  }
  held.clear();
  return true;
}

bool Remuxer::Add(const JQ_INDEX_ENTRY& e, std::string* error) {
  Impl& m = *impl_;
  const JQ_FRAME_INFO& f = e.info;
  if (!PayloadInside(f) || f.payloadLength == 0 || m.ctx == nullptr) {
    ++totals_.leftOut;
    return true;
  }
  const std::span<const uint8_t> payload(f.pPayload, f.payloadLength);
  bool written = false;
  if (f.frameType == kVideo && m.video != nullptr && !IsStillPicture(f) &&
      f.encodeType == m.plan.video->encodeType) {
    const bool key = f.frameSubType == 0;
    if (key || m.sawKey) {
      m.sawKey = true;
      if (!m.headerWritten && !m.WriteHeader(payload, error)) return false;
      const int64_t period = m.videoClock.Span(1);
      const std::optional<int64_t> ref = m.Reference(f, true);
      const int64_t us = m.Place(&m.videoClock, ref, Dated(f), true, period, &totals_);
      if (m.videoCodec != AV_CODEC_ID_MPEG4) {
        if (!m.Write(m.video, &m.videoClock, us, us, period, payload, key, error)) return false;
      } else {
        if ((!IsBVop(payload) || m.held.size() >= kMaxHeldPictures) && !m.WriteHeld(error)) return false;
        m.held.push_back({std::vector<uint8_t>(payload.begin(), payload.end()), us, key});
      }
      m.videoClock.Advance(1);
      if (totals_.firstVideoUs < 0) totals_.firstVideoUs = us;
      ++totals_.videoPackets;
      totals_.videoBytes += f.payloadLength;
      written = true;
    }
  } else if (f.frameType == kAudio && m.audio != nullptr && f.encodeType == m.plan.audio->encodeType &&
             f.sampleRate == m.plan.audio->sampleRate && f.channels == m.plan.audio->channels &&
             f.payloadLength >= m.sampleFrameBytes && (m.headerWritten || m.video == nullptr)) {
    if (!m.headerWritten && !m.WriteHeader({}, error)) return false;
    const uint64_t samples = f.payloadLength / m.sampleFrameBytes;
    const int64_t duration = m.audioClock.Span(samples);
    const std::optional<int64_t> ref = m.Reference(f, false);
    const int64_t us = m.Place(&m.audioClock, ref, Dated(f), m.video == nullptr, duration, &totals_);
    if (!m.Write(m.audio, &m.audioClock, us, us, duration, payload, true, error)) return false;
    m.audioClock.Advance(samples);
    if (totals_.firstAudioUs < 0) totals_.firstAudioUs = us;
    ++totals_.audioPackets;
    totals_.audioBytes += f.payloadLength;
    written = true;
  }
  if (!written) {
    ++totals_.leftOut;
    return true;
  }
  if (Dated(f)) {
    const uint64_t ms = static_cast<uint64_t>(CalendarMs(f));
    if (!totals_.firstMs) totals_.firstMs = ms;
    totals_.lastMs = std::max(totals_.lastMs.value_or(0), ms);
  }
  return true;
}

bool Remuxer::Finish(std::string* error) {
  Impl& m = *impl_;
  if (!m.headerWritten) {
    *error = "no frame could be written";
    Abandon();
    return false;
  }
  if (!m.WriteHeld(error)) {
    Abandon();
    return false;
  }
  const int r = av_write_trailer(m.ctx);
  if (r >= 0) avio_flush(m.ctx->pb);
  if (r < 0 || !m.out.Stop()) {
    *error = m.path + ": " + (m.out.Error() != 0 ? std::strerror(m.out.Error()) : AvError(r));
    Abandon();
    return false;
  }
  totals_.outputBytes = m.out.Written();
  totals_.durationUs = m.firstUs < 0 ? 0 : m.endUs - m.firstUs;
  m.Close();
  if (std::rename(m.tempPath.c_str(), m.path.c_str()) != 0) {
    *error = m.path + ": " + std::strerror(errno);
    Abandon();
    return false;
  }
  m.tempPath.clear();
  return true;
}

void Remuxer::Abandon() {
  impl_->Close();
  if (!impl_->tempPath.empty()) {
    std::remove(impl_->tempPath.c_str());
    impl_->tempPath.clear();
  }
}

}  // namespace jqfs
