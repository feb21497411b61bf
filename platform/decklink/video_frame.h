#pragma once

// A v210 frame of a virtual card: its pixels in a buffer of the card's pool, and the ancillary
// packets attached to it. The application fills it until it schedules it; from then on only
// the driver touches it.

#include <memory>
#include <span>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/decklink/decklink_api.h"
#include "platform/decklink/frame_pool.h"

namespace decklink_sim {

class VideoFrame final : public ComObject<IDeckLinkMutableVideoFrame, IDeckLinkVideoBuffer,
                                          IDeckLinkVideoFrameAncillaryPackets> {
 public:
  VideoFrame(int card, long width, long height, long row_bytes, BMDFrameFlags flags,
             std::shared_ptr<FramePool> pool, FramePool::Buffer buffer);

  HRESULT QueryInterface(REFIID iid, void** ppv) override;

  long GetWidth() override { return width; }
  long GetHeight() override { return height; }
  long GetRowBytes() override { return row_bytes; }
  BMDPixelFormat GetPixelFormat() override { return bmdFormat10BitYUV; }
  BMDFrameFlags GetFlags() override { return flags; }

  HRESULT StartAccess(BMDBufferAccessFlags access) override;
  HRESULT GetBytes(void** bytes) override;
  HRESULT EndAccess(BMDBufferAccessFlags access) override;

  HRESULT AttachPacket(IDeckLinkAncillaryPacket* packet) override;

  std::span<const uint8_t> pixels() const { return {buffer.bytes.get(), buffer.size}; }
  const std::vector<CComPtr<IDeckLinkAncillaryPacket>>& packets() const { return attached_packets; }

 private:
  ~VideoFrame() override;

  const int card;
  const long width;
  const long height;
  const long row_bytes;
  const BMDFrameFlags flags;
  const std::shared_ptr<FramePool> pool;
  FramePool::Buffer buffer;
  std::atomic<int> open_accesses{0};
  std::vector<CComPtr<IDeckLinkAncillaryPacket>> attached_packets;
};

}  // namespace decklink_sim
