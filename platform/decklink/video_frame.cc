/*
 * Implements a frame's COM interfaces. Each call that can fail first checks the fault table under
 * the frame's card index. Access to the buffer is counted in open_accesses, and GetBytes works
 * only while that count is above zero. Attached packets keep their references until the frame is
 * destroyed, and at that point its buffer goes back to the pool.
 */
#include "platform/decklink/video_frame.h"

#include <optional>

#include "platform/decklink/fault_table.h"

namespace decklink_sim {

namespace {

// The accepted values are read, write, or both. Zero, or any other bit, is rejected.
bool valid_access(BMDBufferAccessFlags access) {
  return access != 0 && (access & ~(bmdBufferAccessRead | bmdBufferAccessWrite)) == 0;
}

}  // namespace

VideoFrame::VideoFrame(int card, long width, long height, long row_bytes, BMDFrameFlags flags,
                       std::shared_ptr<FramePool> pool, FramePool::Buffer buffer)
    : card(card),
      width(width),
      height(height),
      row_bytes(row_bytes),
      flags(flags),
      pool(std::move(pool)),
      buffer(std::move(buffer)) {}

// The frame holds a shared_ptr to the pool, so the pool is still alive here even if the card has
// dropped its own reference.
VideoFrame::~VideoFrame() { pool->give_back(std::move(buffer)); }

HRESULT VideoFrame::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  std::optional<Call> call;
  // Only these two interfaces can be failed by a fault. Any other interface goes straight to the
  // base lookup.
  if (iid == IID_IDeckLinkVideoBuffer) call = Call::QueryVideoBuffer;
  if (iid == IID_IDeckLinkVideoFrameAncillaryPackets) call = Call::QueryAncillaryPackets;
  if (call) {
    if (auto failure = injected_failure(*call, card)) {
      *ppv = nullptr;
      return *failure;
    }
  }
  // IDeckLinkVideoFrame is handed out here as this object's own base, with the reference that
  // QueryInterface must add.
  if (iid == IID_IDeckLinkVideoFrame) {
    *ppv = static_cast<IDeckLinkVideoFrame*>(this);
    AddRef();
    return S_OK;
  }
  return ComObject::QueryInterface(iid, ppv);
}

HRESULT VideoFrame::StartAccess(BMDBufferAccessFlags access) {
  // The fault is checked before the flags, so an injected result comes back even for invalid
  // flags.
  if (auto failure = injected_failure(Call::StartAccess, card)) return *failure;
  if (!valid_access(access)) return E_INVALIDARG;
  // Accesses nest, so every StartAccess needs its own EndAccess before GetBytes refuses again.
  ++open_accesses;
  return S_OK;
}

HRESULT VideoFrame::GetBytes(void** bytes) {
  if (!bytes) return E_POINTER;
  *bytes = nullptr;
  if (auto failure = injected_failure(Call::GetBytes, card)) return *failure;
  // As on the card, the memory is only reachable inside StartAccess / EndAccess.
  if (open_accesses == 0) return E_FAIL;
  *bytes = buffer.bytes.get();
  return S_OK;
}

HRESULT VideoFrame::EndAccess(BMDBufferAccessFlags access) {
  if (auto failure = injected_failure(Call::EndAccess, card)) return *failure;
  if (!valid_access(access)) return E_INVALIDARG;
  // The compare-exchange loop only decrements a count that is above zero. An EndAccess with
  // nothing open returns E_FAIL, even when it races another EndAccess.
  int open = open_accesses.load();
  do {
    if (open == 0) return E_FAIL;
  } while (!open_accesses.compare_exchange_weak(open, open - 1));
  return S_OK;
}

HRESULT VideoFrame::AttachPacket(IDeckLinkAncillaryPacket* packet) {
  if (!packet) return E_INVALIDARG;
  // This uses check and not injected_failure, so an S_OK fault returns S_OK without keeping the
  // packet. A null packet is refused before the fault is checked, so that call goes uncounted.
  if (auto fault = fault_table().check(Call::AttachPacket, card)) return *fault;
  // The CComPtr holds a reference until the frame is destroyed.
  attached_packets.emplace_back(packet);
  return S_OK;
}

}  // namespace decklink_sim
