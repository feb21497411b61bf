#pragma once

// One VANC packet built from a client payload: the payload's "tally" prefix alone decides the
// packet's identifiers, its line and its user data.

#include <cstdint>
#include <string>

#include "platform/decklink/decklink_api.h"

class AncillaryPacket final : public IDeckLinkAncillaryPacket {
 public:
  explicit AncillaryPacket(const std::string& data);

  // Hands out no interface, not even IUnknown; the out pointer is left untouched.
  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetBytes(BMDAncillaryPacketFormat format, const void** data, uint32_t* size) override;
  uint8_t GetDID() override;
  uint8_t GetSDID() override;
  uint32_t GetLineNumber() override;
  uint8_t GetDataStreamIndex() override;

 private:
  // Only Release deletes a packet.
  ~AncillaryPacket() = default;

  std::string payload;
  uint32_t ref_count;
  uint8_t did;
  uint8_t sdid;
  uint32_t line_number;
};
