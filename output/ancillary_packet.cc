/*
 * Implements a reference-counted VANC packet for the DeckLink driver: the constructor picks the
 * packet's identifiers and line from the payload's prefix, and the getters hand those values and
 * the payload bytes to the driver.
 */
#include "output/ancillary_packet.h"

#include <boost/algorithm/string/predicate.hpp>

AncillaryPacket::AncillaryPacket(const std::string& data) : payload(data), ref_count(1) {
  static const std::string tally_prefix("tally");
  did = 0x51;
  if (boost::algorithm::starts_with(payload, tally_prefix)) {
    sdid = 0x52;
    line_number = 15;
    payload.erase(0, tally_prefix.size());
  } else {
    sdid = 0x53;
    line_number = 16;
  }
}

HRESULT AncillaryPacket::QueryInterface(REFIID, void**) { return E_NOINTERFACE; }

// Only the thread that owns the packet at the time touches the count: the output thread until
// the frame holds it, the driver afterwards.
ULONG AncillaryPacket::AddRef() { return ++ref_count; }

ULONG AncillaryPacket::Release() {
  const ULONG count = --ref_count;
  // The count starts at one from construction, so the creator's single Release frees a packet that
  // nobody else referenced.
  if (count == 0) delete this;
  return count;
}

HRESULT AncillaryPacket::GetBytes(BMDAncillaryPacketFormat format, const void** data,
                                  uint32_t* size) {
  // The bytes stay owned by the packet and unchanged after construction.
  if (format != bmdAncillaryPacketFormatUInt8) return E_NOTIMPL;
  if (size) *size = static_cast<uint32_t>(payload.size());
  if (data) *data = payload.data();
  return S_OK;
}

uint8_t AncillaryPacket::GetDID() { return did; }

uint8_t AncillaryPacket::GetSDID() { return sdid; }

uint32_t AncillaryPacket::GetLineNumber() { return line_number; }

uint8_t AncillaryPacket::GetDataStreamIndex() { return 0; }
