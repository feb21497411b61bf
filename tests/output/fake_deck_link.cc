/*
 * Gives the mocks default actions that succeed, and records what the device hands the output so
 * tests can check it afterwards. The output keeps each scheduled frame and every audio sample
 * under one mutex, and scheduled_frames and audio_samples return copies taken under that mutex,
 * since the device may call in from several threads. The device object hands out the output
 * through other_interface. The frames expose their pixel vector and collect the packets attached
 * to them, and the display mode reports the frame rate held in its fields. content_of and
 * operator<< let tests compare and print ancillary packets.
 */
#include "tests/output/fake_deck_link.h"

#include <ostream>

namespace fake_deck_link {

MockDeckLinkOutput::MockDeckLinkOutput() {
  ON_CALL(*this, DoesSupportVideoMode)
      .WillByDefault([](auto, auto, auto, auto, auto, auto, BOOL* supported) {
        *supported = true;
        return S_OK;
      });
  ON_CALL(*this, ScheduleVideoFrame)
      .WillByDefault([this](IDeckLinkVideoFrame* frame, BMDTimeValue display_time,
                            BMDTimeValue duration, BMDTimeScale time_scale) {
        // Scheduling threads and tests reading scheduled_frames may reach this list at once.
        std::lock_guard lock(mutex);
        scheduled.push_back({frame, display_time, duration, time_scale});
        return S_OK;
      });
  ON_CALL(*this, ScheduleAudioSamples)
      .WillByDefault([this](void* buffer, uint32_t sample_frames, BMDTimeValue, BMDTimeScale,
                            uint32_t* written) {
        std::lock_guard lock(mutex);
        const auto* samples = static_cast<const int32_t*>(buffer);
        // Takes 16 values per sample frame, so 4 sample frames add 64 samples; every sample frame
        // is reported as written.
        audio.insert(audio.end(), samples, samples + size_t{sample_frames} * 16);
        *written = sample_frames;
        return S_OK;
      });
  ON_CALL(*this, GetBufferedVideoFrameCount).WillByDefault([](uint32_t* count) {
    *count = 0;
    return S_OK;
  });
  ON_CALL(*this, GetBufferedAudioSampleFrameCount).WillByDefault([](uint32_t* count) {
    *count = 0;
    return S_OK;
  });
  ON_CALL(*this, GetScheduledStreamTime)
      .WillByDefault([](BMDTimeScale, BMDTimeValue* stream_time, double* speed) {
        *stream_time = 0;
        *speed = 1.0;
        return S_OK;
      });
}

MockDeckLinkOutput::~MockDeckLinkOutput() = default;

std::vector<MockDeckLinkOutput::ScheduledFrame> MockDeckLinkOutput::scheduled_frames() {
  std::lock_guard lock(mutex);
  return scheduled;
}

std::vector<int32_t> MockDeckLinkOutput::audio_samples() {
  std::lock_guard lock(mutex);
  return audio;
}

void MockDeckLinkOutput::release_frames() {
  std::lock_guard lock(mutex);
  // Clearing the list drops the frames it holds, so that TearDown can expect each frame to be back
  // at one reference.
  scheduled.clear();
}

MockDeckLink::MockDeckLink(MockDeckLinkOutput& output) : output(output) {}

MockDeckLink::~MockDeckLink() = default;

HRESULT MockDeckLink::other_interface(REFIID iid, void** ppv) {
  // The output is the only interface given out beyond the ones the object implements itself.
  if (iid != IID_IDeckLinkOutput) return E_NOINTERFACE;
  // QueryInterface hands the caller a reference, which it must release.
  output.AddRef();
  *ppv = static_cast<IDeckLinkOutput*>(&output);
  return S_OK;
}

MockVideoFrame::MockVideoFrame() {
  ON_CALL(*this, GetBytes).WillByDefault([this](void** buffer) {
    *buffer = pixels.data();
    return S_OK;
  });
  ON_CALL(*this, AttachPacket).WillByDefault([this](IDeckLinkAncillaryPacket* packet) {
    attached.emplace_back(packet);
    return S_OK;
  });
}

MockVideoFrame::~MockVideoFrame() = default;

FakeDisplayMode::FakeDisplayMode() {
  ON_CALL(*this, GetFrameRate).WillByDefault([this](BMDTimeValue* duration, BMDTimeScale* scale) {
    *duration = frame_duration;
    *scale = time_scale;
    return S_OK;
  });
}

FakeDisplayMode::~FakeDisplayMode() = default;

HRESULT FakeDisplayMode::GetName(BSTR* name) {
  *name = SysAllocString(u"1080p25");
  return S_OK;
}

PacketContent content_of(IDeckLinkAncillaryPacket* packet) {
  const void* data = nullptr;
  uint32_t size = 0;
  // Reads the packet as 8-bit bytes, so data holds the payload just as it was attached.
  packet->GetBytes(bmdAncillaryPacketFormatUInt8, &data, &size);
  return {packet->GetDID(), packet->GetSDID(), packet->GetLineNumber(),
          std::string(static_cast<const char*>(data), size)};
}

std::ostream& operator<<(std::ostream& os, const PacketContent& packet) {
  // DID and SDID are widened to int so that they print as numbers rather than as characters.
  return os << "{did " << int(packet.did) << ", sdid " << int(packet.sdid) << ", line "
            << packet.line << ", " << testing::PrintToString(packet.data) << "}";
}

}  // namespace fake_deck_link

template class testing::NiceMock<fake_deck_link::MockDeckLinkOutput>;
template class testing::NiceMock<fake_deck_link::MockVideoFrame>;
template class testing::NiceMock<fake_deck_link::FakeDisplayMode>;
