#include "output/ancillary_packet.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

// A packet destroys itself on its last Release; the tests hold one reference each.
struct PacketRef {
  // Takes over the single reference a new packet starts with, as the reference count test below
  // shows.
  explicit PacketRef(const std::string& payload) : packet(new AncillaryPacket(payload)) {}
  // This releases the only reference, so the packet is deleted here and `packet` must not be used
  // after the PacketRef goes away.
  ~PacketRef() { packet->Release(); }
  AncillaryPacket* operator->() const { return packet; }
  AncillaryPacket* packet;
};

// Copies the packet's in-place UInt8 bytes into a string with an explicit size, so embedded zero
// bytes survive the comparison.
std::string user_data(AncillaryPacket* packet) {
  const void* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(packet->GetBytes(bmdAncillaryPacketFormatUInt8, &data, &size), S_OK);
  return std::string(static_cast<const char*>(data), size);
}

// One classification case: the payload given to the constructor, then the SDID, line number and
// user data it must produce.
struct RuleCase {
  const char* name;
  std::string payload;
  uint8_t sdid;
  uint32_t line;
  std::string data;

  // Names the case by its label, so gtest output never prints raw payload bytes.
  friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};

class PacketRule : public testing::TestWithParam<RuleCase> {};

// Every case checks all five read-outs, so a payload that slips into the wrong rule shows up in
// SDID, line and data together.
TEST_P(PacketRule, PrefixDecidesIdentifiersLineAndUserData) {
  const RuleCase& c = GetParam();
  PacketRef packet(c.payload);
  EXPECT_EQ(packet->GetDID(), 0x51);
  EXPECT_EQ(packet->GetSDID(), c.sdid);
  EXPECT_EQ(packet->GetLineNumber(), c.line);
  EXPECT_EQ(packet->GetDataStreamIndex(), 0);
  EXPECT_EQ(user_data(packet.packet), c.data);
}

// The match is case-sensitive and anchored at byte 0: "Tally", " tally" and the four-byte "tall"
// all fall to the other rule. "tallytally" loses only its first prefix. The `s` literals and the
// explicit length 3 keep zero bytes and high bytes in the std::string.
INSTANTIATE_TEST_SUITE_P(
    Payloads, PacketRule,
    testing::Values(RuleCase{"TallyWithData", "tally\x01\x02"s, 0x52, 15, "\x01\x02"s},
                    RuleCase{"TallyAlone", "tally", 0x52, 15, ""},
                    RuleCase{"TallyTwice", "tallytally", 0x52, 15, "tally"},
                    RuleCase{"CapitalT", "Tally\x01"s, 0x53, 16, "Tally\x01"s},
                    RuleCase{"BlankBeforeTally", " tally", 0x53, 16, " tally"},
                    RuleCase{"FourBytesOfTally", "tall", 0x53, 16, "tall"},
                    RuleCase{"Empty", "", 0x53, 16, ""},
                    RuleCase{"ZeroBytesKept", "\x00\x01\x00"s, 0x53, 16, "\x00\x01\x00"s},
                    RuleCase{"ZeroBytesAfterTally", "tally\x00\x00"s, 0x52, 15, "\x00\x00"s},
                    RuleCase{"AllByteValues", std::string("\x7f\x80\xff", 3), 0x53, 16,
                             std::string("\x7f\x80\xff", 3)}),
    [](const auto& info) { return info.param.name; });

// The sentinels (data pointing at itself, size 77) would show any write. Zero, an arbitrary code
// and the "v210" four-character code are all refused with E_NOTIMPL, and neither out parameter is
// touched.
TEST(AncillaryPacket, GetBytesRefusesOtherFormatsAndWritesNothing) {
  PacketRef packet("tally\x01");
  const void* data = &data;
  uint32_t size = 77;
  for (auto format : {BMDAncillaryPacketFormat(0), BMDAncillaryPacketFormat(0x75693039),
                      BMDAncillaryPacketFormat(decklink_four_cc("v210"))}) {
    EXPECT_EQ(packet->GetBytes(format, &data, &size), E_NOTIMPL);
    EXPECT_EQ(data, &data);
    EXPECT_EQ(size, 77u);
  }
}

// Either out pointer may be null; the one that is given is still filled in.
TEST(AncillaryPacket, GetBytesWritesWhicheverPointerIsGiven) {
  PacketRef packet("abc");
  const void* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(packet->GetBytes(bmdAncillaryPacketFormatUInt8, &data, nullptr), S_OK);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(data), 3), "abc");
  EXPECT_EQ(packet->GetBytes(bmdAncillaryPacketFormatUInt8, nullptr, &size), S_OK);
  EXPECT_EQ(size, 3u);
  // The bytes are handed out in place: the same address every time.
  const void* again = nullptr;
  packet->GetBytes(bmdAncillaryPacketFormatUInt8, &again, nullptr);
  EXPECT_EQ(again, data);
}

// Even IUnknown and the packet's own interface are refused. The out pointer keeps its sentinel
// rather than being set to null.
TEST(AncillaryPacket, QueryInterfaceOffersNothingAndLeavesTheOutPointer) {
  PacketRef packet("x");
  for (const IID* iid : {&IID_IUnknown, &IID_IDeckLinkAncillaryPacket}) {
    void* out = &out;
    EXPECT_EQ(packet->QueryInterface(*iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, &out);
  }
}

TEST(AncillaryPacket, ReferenceCountStartsAtOneAndLastReleaseDeletes) {
  // ASan reports the packet if the last Release does not delete it.
  auto* packet = new AncillaryPacket("tally");
  // The count starts at 1, so the first AddRef gives 2 and the second Release reaches 0.
  EXPECT_EQ(packet->AddRef(), 2u);
  EXPECT_EQ(packet->Release(), 1u);
  EXPECT_EQ(packet->Release(), 0u);
}

// Eight threads each create their first packet at the same moment. Each writes only its own
// element of sdids, and all threads are joined before the results are read.
TEST(AncillaryPacket, FirstPacketsOnSeveralThreadsAgreeOnTheRule) {
  std::vector<std::thread> threads;
  std::vector<int> sdids(8);
  for (size_t i = 0; i < sdids.size(); ++i) {
    threads.emplace_back([&sdids, i] {
      // Odd indices get "tally1", which starts with the prefix and must give 0x52; even indices
      // get "other", which must give 0x53.
      auto* packet = new AncillaryPacket(i % 2 ? "tally1" : "other");
      sdids[i] = packet->GetSDID();
      packet->Release();
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < sdids.size(); ++i) EXPECT_EQ(sdids[i], i % 2 ? 0x52 : 0x53) << i;
}

}  // namespace
