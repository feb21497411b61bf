/*
 * Records what a card outputs into a directory: one line per completed frame in frames.log, and
 * raw samples in audio.raw. Callers enqueue timestamped work under a mutex. A detached thread
 * writes the work in order, waiting at a process-wide hold gate before each item. It also returns
 * emptied sample buffers for reuse. Lagging behind by more than a second, or failing a write,
 * stops the process rather than losing output.
 */
#include "platform/decklink/card_capture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/decklink/crc32.h"
#include "platform/decklink/hold_gate.h"
#include "platform/decklink/process_stop.h"
#include "platform/decklink/sim_control.h"

namespace decklink_sim {

namespace {

// What stands still behind the card for longer is taken for a capture that cannot keep up.
constexpr auto max_lag = std::chrono::seconds(1);

// At most this many emptied sample vectors are kept for capture_audio to hand back.
constexpr size_t max_spare_buffers = 4;

// audio.raw holds sample frames of this many channels.
constexpr uint64_t captured_channels = 16;

// Silence goes out in writes of this many samples.
constexpr std::array<int32_t, 16384> zeros{};

std::string error_text(int error) { return std::generic_category().message(error); }

// Opening with "wb" truncates an earlier capture. A failed open throws, naming the path and the
// errno text.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> open_empty(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file) {
    const int error = errno;
    throw std::runtime_error("cannot write " + path.string() + ": " + error_text(error));
  }
  return file;
}

HoldGate& capture_hold() {
  // The gate is never freed, so hold_capture and every capture thread share it for the life of the
  // process.
  static HoldGate& gate = *new HoldGate;
  return gate;
}

constexpr char hex_digits[] = "0123456789abcdef";

const char* result_name(BMDOutputFrameCompletionResult result) {
  switch (result) {
    case bmdOutputFrameCompleted:
      return "displayed";
    case bmdOutputFrameDisplayedLate:
      return "late";
    case bmdOutputFrameDropped:
      return "dropped";
    case bmdOutputFrameFlushed:
      return "flushed";
  }
  return "unknown";
}

}  // namespace

void hold_capture(bool held) { capture_hold().hold(held); }

CardCapture::CardCapture(const std::filesystem::path& dir)
    : dir(dir),
      frames_path(dir / "frames.log"),
      audio_path(dir / "audio.raw"),
      frames(nullptr, &std::fclose),
      audio(nullptr, &std::fclose) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw std::runtime_error("cannot create " + dir.string() + ": " + error.message());
  frames = open_empty(frames_path);
  audio = open_empty(audio_path);
  // The reserve lets run keep up to max_spare_buffers vectors without reallocating while it holds
  // the lock.
  spare_samples.reserve(max_spare_buffers);
  std::thread(&CardCapture::run, this).detach();
}

void CardCapture::capture_frame(Frame frame) { enqueue({Clock::now(), std::move(frame)}); }

// Returns a cleared vector that keeps the capacity of an earlier written buffer, or an empty one
// when none is spare.
std::vector<int32_t> CardCapture::capture_audio(std::vector<int32_t> samples) {
  enqueue({Clock::now(), std::move(samples)});
  std::lock_guard lock(mutex);
  if (spare_samples.empty()) return {};
  std::vector<int32_t> spare = std::move(spare_samples.back());
  spare_samples.pop_back();
  return spare;
}

void CardCapture::capture_silence(uint64_t sample_frames) {
  enqueue({Clock::now(), Silence{sample_frames}});
}

void CardCapture::enqueue(Work work) {
  {
    std::lock_guard lock(mutex);
    // Dropping lines would pass a broken capture off as a whole one, and waiting for the
    // capture would hold up the card, so a capture that cannot keep up ends the run.
    if (!queue.empty() && work.queued - queue.front().queued > max_lag) {
      stop_process("DECKLINK_SIM_CAPTURE: the capture into " + dir.string() +
                   " fell more than a second behind the card");
    }
    queue.push_back(std::move(work));
  }
  queued.notify_one();
}

void CardCapture::run() {
  for (;;) {
    const Work* work = nullptr;
    {
      std::unique_lock lock(mutex);
      queued.wait(lock, [&] { return !queue.empty(); });
      // Only this thread removes entries, and adding at the back leaves this one in place.
      work = &queue.front();
    }
    // The gate is passed without the lock, so enqueue keeps accepting work while the capture is
    // held.
    capture_hold().pass();
    if (const auto* f = std::get_if<Frame>(&work->what)) {
      const auto& packets = f->frame->packets();
      const std::string line =
          frame_line({frames_written++, f->time, f->duration, f->scale, f->frame->GetWidth(),
                      f->frame->GetHeight(), f->frame->GetRowBytes(), f->frame->pixels(), f->result,
                      f->vanc ? std::span(packets)
                              : std::span<const CComPtr<IDeckLinkAncillaryPacket>>()}) +
          '\n';
      write(frames.get(), frames_path, line.data(), line.size());
    } else if (const auto* silence = std::get_if<Silence>(&work->what)) {
      // Each silent sample frame spans 16 channels. Example: 2000 frames make 32000 zeros, written
      // as 16384 and then 15616.
      for (uint64_t left = silence->sample_frames * captured_channels; left > 0;) {
        const size_t run = std::min<uint64_t>(left, zeros.size());
        write(audio.get(), audio_path, zeros.data(), run * sizeof(int32_t));
        left -= run;
      }
    } else {
      // Samples go out in their in-memory byte order, so the file is little-endian.
      static_assert(std::endian::native == std::endian::little);
      const auto& samples = std::get<std::vector<int32_t>>(work->what);
      write(audio.get(), audio_path, samples.data(), samples.size() * sizeof(int32_t));
    }
    // Released after the lock, as the frame's last reference may go with it.
    std::optional<Work> done;
    {
      std::lock_guard lock(mutex);
      // The item leaves the queue only after it is written, keeping work valid and its timestamp
      // in the lag check.
      done.emplace(std::move(queue.front()));
      queue.pop_front();
      auto* samples = std::get_if<std::vector<int32_t>>(&done->what);
      // clear keeps the capacity, which capture_audio later hands back to a caller.
      if (samples && spare_samples.size() < max_spare_buffers) {
        samples->clear();
        spare_samples.push_back(std::move(*samples));
      }
    }
  }
}

void CardCapture::write(std::FILE* file, const std::filesystem::path& path, const void* data,
                        size_t size) {
  // Flushing after every write keeps the files current with what has been captured so far.
  if (std::fwrite(data, 1, size, file) != size || std::fflush(file) != 0) {
    const int error = errno;
    // A capture cut short (a full disk) must not pass for what the card played.
    stop_process("DECKLINK_SIM_CAPTURE: cannot write " + path.string() + ": " + error_text(error));
  }
}

std::string frame_line(const CompletedFrame& frame) {
  char text[256];
  // The fixed part of the line is formatted into 256 bytes, and snprintf truncates anything
  // longer.
  std::snprintf(text, sizeof text,
                "frame %" PRIu64 " time %" PRId64 " duration %" PRId64 " scale %" PRId64
                " %ldx%ld rowbytes %ld crc32 %08" PRIx32 " result %s",
                frame.sequence, frame.time, frame.duration, frame.scale, frame.width, frame.height,
                frame.row_bytes, crc32(frame.pixels), result_name(frame.result));
  std::string line = text;
  for (IDeckLinkAncillaryPacket* packet : frame.packets) {
    const void* data = nullptr;
    uint32_t size = 0;
    // A packet that cannot give its bytes is not transmitted.
    if (packet->GetBytes(bmdAncillaryPacketFormatUInt8, &data, &size) != S_OK) continue;
    std::snprintf(text, sizeof text, " vanc %" PRIu32 "/%02x/%02x/", packet->GetLineNumber(),
                  packet->GetDID(), packet->GetSDID());
    line += text;
    // A dash marks an empty payload, so the field is never blank.
    if (size == 0) line += '-';
    for (uint32_t i = 0; i < size; ++i) {
      const uint8_t byte = static_cast<const uint8_t*>(data)[i];
      // Each byte becomes two lowercase hex digits, high nibble first; for example, 0x3A becomes
      // "3a".
      line += hex_digits[byte >> 4];
      line += hex_digits[byte & 0xF];
    }
  }
  return line;
}

}  // namespace decklink_sim
