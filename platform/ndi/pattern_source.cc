/*
 * Derives everything a source sends from the time elapsed since it joined. Frame and sample counts
 * come from periods_until. A frame is rendered only when asked for, into a pooled buffer, and then
 * cached as `newest`. Leaving freezes the clock at the leave time. One mutex guards `left`, the
 * pattern, the pool and the cached frame.
 */
#include "platform/ndi/pattern_source.h"

#include <algorithm>
#include <utility>

namespace ndi_sim {

PatternSource::PatternSource(std::string name, std::string url, SourceFormat format,
                             Clock::time_point joined)
    : source_name(std::move(name)), source_url(std::move(url)), format(format), joined(joined) {}

bool PatternSource::online() const {
  std::lock_guard lock(mutex);
  return !left;
}

void PatternSource::leave(Clock::time_point now) {
  std::lock_guard lock(mutex);
  // Only the first leave counts; later calls keep the original time.
  if (!left) left = now;
}

int64_t PatternSource::periods_until(Clock::time_point time, int64_t rate_n, int64_t rate_d,
                                     bool round_up) const {
  // 128 bits: nanoseconds times a rate numerator outgrow 64 bits within days.
  const __int128 scaled =
      static_cast<__int128>(std::chrono::nanoseconds(time - joined).count()) * rate_n;
  const __int128 unit = static_cast<__int128>(rate_d) * 1'000'000'000;
  // Times at or before `joined` count zero periods.
  if (scaled <= 0) return 0;
  // For example, at 25/1, 100 ms after joining: scaled is 1e8 * 25 = 2.5e9 and unit is 1e9, giving
  // 2 rounded down and 3 rounded up.
  return static_cast<int64_t>(round_up ? (scaled + unit - 1) / unit : scaled / unit);
}

std::shared_ptr<const VideoFrame> PatternSource::newest_frame_since(Clock::time_point since) {
  std::lock_guard lock(mutex);
  // After leaving, time stops at the leave instant, so the last frame keeps being returned.
  const Clock::time_point now = left ? *left : Clock::now();
  const int64_t index = periods_until(now, format.rate_n, format.rate_d, false);
  // `since` is rounded up, so a frame produced exactly at `since` qualifies while an earlier one
  // does not. If `since` falls between frames 2 and 3, the bound is 3 and frame 2 gives null.
  if (index < periods_until(since, format.rate_n, format.rate_d, true)) return nullptr;
  if (!newest || newest->index != index) {
    // The pattern and the pool are built on the first request, so a source that nobody receives
    // renders nothing.
    if (!pattern) {
      pattern.emplace(format.width, format.height);
      pool = std::make_shared<FramePool>(pattern->frame_bytes());
    }
    auto [frame, held] = pool->take(index, format, pattern->line_stride());
    pattern->render(index, frame->data, held);
    newest = std::move(frame);
  }
  return newest;
}

int64_t PatternSource::samples_by(Clock::time_point time, int rate) const {
  std::lock_guard lock(mutex);
  return periods_until(left ? std::min(time, *left) : time, rate, 1, false);
}

float PatternSource::audio_sample(int channel, int64_t index, int rate) {
  const float amplitude = float(channel + 1) / 32;
  // index * 2000 / rate counts half-periods of 1 kHz. At rate 48000, samples 0 to 23 give
  // +amplitude and samples 24 to 47 give -amplitude.
  return index * 2000 / rate % 2 == 0 ? amplitude : -amplitude;
}

}  // namespace ndi_sim
