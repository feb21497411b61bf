/*
 * Checks the fault hooks of the simulated driver. inject_fault makes a chosen call return a chosen
 * HRESULT, limited by a count, a number of calls to skip and a card index, and call_count counts
 * calls per card. FaultTest sets up two cards, starts playout on the first and keeps one object of
 * each kind that a faulted call can come from. Each case can therefore call straight through, and
 * the destructor clears faults so none carry into the next test. The tests cover recovery after
 * each fault, how skip, count and card pick the failing calls, and what an injected S_OK means for
 * calls that hand something out.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/platform_decklink/card_fixture.h"

namespace {

using decklink_sim::Call;
using decklink_sim::inject_fault;
using decklink_test::make_frame;
using decklink_test::refs;

// A card playing out, with one of each object that a faulty call could come from.
class FaultTest : public testing::Test {
 protected:
  // Both cards offer only 1080p50, which is the mode looked up into mode below.
  FaultTest() {
    decklink_sim::configure({true, {{u"Zero", {"1080p50"}}, {u"One", {"1080p50"}}}, {}});
    auto cards = decklink_test::enumerate_cards();
    card = cards.at(0);
    other_card = cards.at(1);
    output = decklink_test::output_of(card);
    decklink_test::start_playout(output);
    frame = make_frame(output);
    // buffer and packets are queried from frame once, before any fault exists. The StartAccess,
    // GetBytes, EndAccess and AttachPacket cases therefore do not depend on the query calls that
    // other cases fault.
    buffer = frame;
    packets = frame;
    output->GetDisplayMode(bmdModeHD1080p50, &mode);
  }
  // Faults persist across calls, so each test clears them on the way out.
  ~FaultTest() override { decklink_sim::clear_faults(); }

  uint32_t buffered_frames() {
    // count starts at 0 and the call's result is ignored, so a call that writes nothing reads as
    // an empty queue.
    uint32_t count = 0;
    output->GetBufferedVideoFrameCount(&count);
    return count;
  }

  // Runs QueryInterface and releases what it got, checking the COM rule that the out pointer is
  // null exactly when the call fails. out starts pointing at itself, so a failed call that leaves
  // it alone is caught.
  HRESULT query(IDeckLink* from, REFIID iid) {
    void* out = &out;
    const HRESULT result = from->QueryInterface(iid, &out);
    if (result == S_OK) static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(out == nullptr, result != S_OK);
    return result;
  }
  // The same check for interfaces queried from a frame.
  HRESULT query(IDeckLinkMutableVideoFrame* from, REFIID iid) {
    void* out = &out;
    const HRESULT result = from->QueryInterface(iid, &out);
    if (result == S_OK) static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(out == nullptr, result != S_OK);
    return result;
  }

  CComPtr<IDeckLink> card;
  CComPtr<IDeckLink> other_card;
  CComPtr<IDeckLinkOutput> output;
  CComPtr<IDeckLinkMutableVideoFrame> frame;
  CComQIPtr<IDeckLinkVideoBuffer> buffer;
  CComQIPtr<IDeckLinkVideoFrameAncillaryPackets> packets;
  CComPtr<IDeckLinkDisplayMode> mode;
};

// One faultable call: its Call id, a label for messages, a lambda that makes the call and returns
// its HRESULT, the result to inject and the device to target. By default E_FAIL is injected on
// card 0.
struct CallCase {
  Call call;
  const char* name;
  std::function<HRESULT()> make;
  HRESULT injected = E_FAIL;
  int device = 0;
};

TEST_F(FaultTest, EveryCallFailsWithTheInjectedResultThenRecovers) {
  // 16 channels by 10 sample frames of 32-bit samples, matching the 16 channels EnableAudioOutput
  // is given below.
  std::vector<int32_t> samples(16 * 10);
  const CallCase cases[] = {
      {Call::IteratorNext, "IteratorNext",
       [&] {
         // A faulted iterator step ends the list at once, so an empty list stands for the injected
         // E_FAIL.
         auto iterator_cards = decklink_test::enumerate_cards();
         return iterator_cards.empty() ? E_FAIL : S_OK;
       }},
      {Call::QueryOutput, "QueryOutput", [&] { return query(card, IID_IDeckLinkOutput); },
       E_NOINTERFACE},
      {Call::QueryStatus, "QueryStatus", [&] { return query(card, IID_IDeckLinkStatus); },
       E_NOINTERFACE},
      {Call::QueryNotification, "QueryNotification",
       [&] { return query(card, IID_IDeckLinkNotification); }, E_NOINTERFACE},
      {Call::GetDisplayName, "GetDisplayName",
       [&] {
         CComBSTR name;
         const HRESULT result = card->GetDisplayName(&name);
         EXPECT_EQ(name.m_str == nullptr, result != S_OK);
         return result;
       }},
      {Call::Subscribe, "Subscribe",
       [&] {
         CComPtr<decklink_test::Recorder> recorder;
         recorder.Attach(new decklink_test::Recorder);
         return CComQIPtr<IDeckLinkNotification>(card)->Subscribe(bmdStatusChanged, recorder);
       }},
      {Call::CreateDriverInstance, "CreateDriverInstance",
       [&] {
         // This case is injected with device -1 rather than a card index.
         CComPtr<IDeckLinkDriverInstance> instance;
         return CoCreateInstance(CLSID_DeckLinkDriverInstance, nullptr, CLSCTX_ALL,
                                 IID_IDeckLinkDriverInstance, reinterpret_cast<void**>(&instance));
       },
       E_FAIL, -1},
      {Call::GetDisplayModeIterator, "GetDisplayModeIterator",
       [&] {
         CComPtr<IDeckLinkDisplayModeIterator> iterator;
         return output->GetDisplayModeIterator(&iterator);
       }},
      {Call::ModeGetName, "ModeGetName",
       [&] {
         CComBSTR name;
         return mode->GetName(&name);
       }},
      {Call::DoesSupportVideoMode, "DoesSupportVideoMode",
       [&] {
         BOOL supported = false;
         const HRESULT result = output->DoesSupportVideoMode(
             bmdVideoConnectionUnspecified, bmdModeHD1080p50, bmdFormat10BitYUV,
             bmdNoVideoOutputConversion, bmdSupportedVideoModeDefault, nullptr, &supported);
         EXPECT_EQ(supported, result == S_OK);
         return result;
       }},
      {Call::EnableVideoOutput, "EnableVideoOutput",
       [&] {
         // start_playout already enabled the output, and enabling twice fails with E_FAIL, so it
         // is disabled first. Otherwise the recovering call could not return S_OK.
         output->DisableVideoOutput();
         return output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC);
       }},
      {Call::GetDisplayMode, "GetDisplayMode",
       [&] {
         CComPtr<IDeckLinkDisplayMode> found;
         return output->GetDisplayMode(bmdModeHD1080p50, &found);
       }},
      {Call::GetFrameRate, "GetFrameRate",
       [&] {
         BMDTimeValue duration = 0;
         BMDTimeScale scale = 0;
         return mode->GetFrameRate(&duration, &scale);
       }},
      {Call::EnableAudioOutput, "EnableAudioOutput",
       [&] {
         // Audio is disabled first, so each attempt starts from the same state.
         output->DisableAudioOutput();
         return output->EnableAudioOutput(bmdAudioSampleRate48kHz, bmdAudioSampleType32bitInteger,
                                          16, bmdAudioOutputStreamContinuous);
       }},
      {Call::StartScheduledPlayback, "StartScheduledPlayback",
       [&] {
         // The output is reset before each attempt, so the start is tried on an enabled but
         // stopped output.
         output->DisableVideoOutput();
         output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC);
         return output->StartScheduledPlayback(0, 50000, 1.0);
       }},
      {Call::GetScheduledStreamTime, "GetScheduledStreamTime",
       [&] {
         BMDTimeValue position = 0;
         double speed = 0;
         return output->GetScheduledStreamTime(50000, &position, &speed);
       }},
      {Call::CreateVideoFrame, "CreateVideoFrame",
       [&] {
         CComPtr<IDeckLinkMutableVideoFrame> created;
         // A 48 by 2 frame with 128-byte rows in 10-bit YUV is one the card accepts; the same rows
         // with a width of 49 are refused.
         const HRESULT result =
             output->CreateVideoFrame(48, 2, 128, bmdFormat10BitYUV, bmdFrameFlagDefault, &created);
         EXPECT_EQ(created == nullptr, result != S_OK);
         return result;
       }},
      {Call::QueryVideoBuffer, "QueryVideoBuffer",
       [&] { return query(frame, IID_IDeckLinkVideoBuffer); }, E_NOINTERFACE},
      {Call::StartAccess, "StartAccess",
       [&] {
         const HRESULT result = buffer->StartAccess(bmdBufferAccessWrite);
         if (result == S_OK) buffer->EndAccess(bmdBufferAccessWrite);
         return result;
       }},
      {Call::GetBytes, "GetBytes",
       [&] {
         // GetBytes fails outside a StartAccess/EndAccess pair, so the call is bracketed. bytes
         // starts non-null to show that a failure nulls it.
         buffer->StartAccess(bmdBufferAccessWrite);
         void* bytes = &bytes;
         const HRESULT result = buffer->GetBytes(&bytes);
         EXPECT_EQ(bytes == nullptr, result != S_OK);
         buffer->EndAccess(bmdBufferAccessWrite);
         return result;
       }},
      {Call::EndAccess, "EndAccess",
       [&] {
         buffer->StartAccess(bmdBufferAccessWrite);
         return buffer->EndAccess(bmdBufferAccessWrite);
       }},
      {Call::QueryAncillaryPackets, "QueryAncillaryPackets",
       [&] { return query(frame, IID_IDeckLinkVideoFrameAncillaryPackets); }, E_NOINTERFACE},
      {Call::AttachPacket, "AttachPacket",
       [&] {
         CComPtr<IDeckLinkAncillaryPacket> packet;
         packet.Attach(new decklink_test::TestPacket(0x53, 16, "x"));
         return packets->AttachPacket(packet);
       }},
      {Call::ScheduleVideoFrame, "ScheduleVideoFrame",
       [&] { return output->ScheduleVideoFrame(make_frame(output), 1000000, 1000, 50000); }},
      {Call::GetBufferedVideoFrameCount, "GetBufferedVideoFrameCount",
       [&] {
         uint32_t count = 0;
         return output->GetBufferedVideoFrameCount(&count);
       }},
      {Call::GetBufferedAudioSampleFrameCount, "GetBufferedAudioSampleFrameCount",
       [&] {
         uint32_t count = 0;
         return output->GetBufferedAudioSampleFrameCount(&count);
       }},
      {Call::ScheduleAudioSamples, "ScheduleAudioSamples",
       [&] {
         uint32_t written = 0;
         return output->ScheduleAudioSamples(samples.data(), 10, 0, 0, &written);
       }},
  };
  // Each case is faulted for one call with nothing skipped. Its first call must return the
  // injected result and the very next one must succeed. The cases share the fixture in order, so
  // each must leave the output able to run the ones after it.
  for (const CallCase& c : cases) {
    inject_fault(c.call, c.injected, 1, 0, c.device);
    EXPECT_EQ(c.make(), c.injected) << c.name;
    EXPECT_EQ(c.make(), S_OK) << c.name;
  }
}

TEST_F(FaultTest, SkipCountAndCardChooseWhichCallsFail) {
  auto name_result = [](IDeckLink* from) {
    CComBSTR name;
    return from->GetDisplayName(&name);
  };
  // Card 1's GetDisplayName passes 1 call, fails the next 2 and then works again, while card 0 is
  // never affected. Per round that gives S_OK, E_OUTOFMEMORY, E_OUTOFMEMORY, S_OK.
  inject_fault(Call::GetDisplayName, E_OUTOFMEMORY, 2, 1, 1);
  const HRESULT expected[] = {S_OK, E_OUTOFMEMORY, E_OUTOFMEMORY, S_OK};
  for (HRESULT result : expected) {
    EXPECT_EQ(name_result(card), S_OK);
    EXPECT_EQ(name_result(other_card), result);
  }

  // Given only a call and a result, the fault hits card 0 on every call, the three here included.
  inject_fault(Call::GetDisplayName, E_FAIL);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(name_result(card), E_FAIL);
  // A later fault for the same call and card replaces the earlier one.
  inject_fault(Call::GetDisplayName, E_POINTER);
  EXPECT_EQ(name_result(card), E_POINTER);
  decklink_sim::clear_faults();
  EXPECT_EQ(name_result(card), S_OK);
}

// call_count counts every call on a card, failed ones included, and device -1 totals all cards.
TEST_F(FaultTest, CountsEachCardsCallsFailedOnesIncluded) {
  const auto count = [](int device) {
    return decklink_sim::call_count(Call::GetDisplayName, device);
  };
  // The fixture's setup has already made calls, so only the differences from these starting counts
  // are checked.
  const uint64_t zero = count(0);
  const uint64_t one = count(1);
  const uint64_t all = count(-1);
  EXPECT_EQ(all, zero + one);
  inject_fault(Call::GetDisplayName, E_FAIL, 1, 0, 1);
  // One call on card 0 and two on card 1, the first of which fails: 1 + 2 = 3 in total.
  for (IDeckLink* from : {card.p, other_card.p, other_card.p}) {
    CComBSTR name;
    from->GetDisplayName(&name);
  }
  EXPECT_EQ(count(0), zero + 1);
  EXPECT_EQ(count(1), one + 2);
  EXPECT_EQ(count(-1), all + 3);
}

TEST_F(FaultTest, IteratorFaultEndsTheListEarly) {
  // Card 1's iterator step reports S_FALSE, so the list ends after card 0 and only one card is
  // returned.
  inject_fault(Call::IteratorNext, S_FALSE, -1, 0, 1);
  EXPECT_EQ(decklink_test::enumerate_cards().size(), 1u);
}

// An injected S_OK makes calls that hand something out succeed with nothing: null strings, an
// empty iterator, no support, a lost frame or packet, and zero counts.
TEST_F(FaultTest, SuccessThatHandsOutNothing) {
  auto ok_fault = [](Call call) { inject_fault(call, S_OK, 1); };

  ok_fault(Call::GetDisplayName);
  // name starts non-null, so the check shows the call set it to null.
  CComBSTR name(u"stale");
  EXPECT_EQ(card->GetDisplayName(&name), S_OK);
  EXPECT_EQ(name.m_str, nullptr);

  ok_fault(Call::ModeGetName);
  EXPECT_EQ(mode->GetName(&name), S_OK);
  EXPECT_EQ(name.m_str, nullptr);

  ok_fault(Call::GetDisplayModeIterator);
  CComPtr<IDeckLinkDisplayModeIterator> modes;
  ASSERT_EQ(output->GetDisplayModeIterator(&modes), S_OK);
  CComPtr<IDeckLinkDisplayMode> first;
  // The iterator itself is returned, but it yields no mode.
  EXPECT_EQ(modes->Next(&first), S_FALSE);

  ok_fault(Call::DoesSupportVideoMode);
  BOOL supported = true;
  EXPECT_EQ(output->DoesSupportVideoMode(bmdVideoConnectionUnspecified, bmdModeHD1080p50,
                                         bmdFormat10BitYUV, bmdNoVideoOutputConversion,
                                         bmdSupportedVideoModeDefault, nullptr, &supported),
            S_OK);
  EXPECT_FALSE(supported);

  // A lost frame: accepted, yet the card neither keeps nor completes it.
  const ULONG frame_refs = refs(frame);
  ok_fault(Call::ScheduleVideoFrame);
  EXPECT_EQ(output->ScheduleVideoFrame(frame, 1000000, 1000, 50000), S_OK);
  // An unchanged reference count shows the card took no hold on the frame.
  EXPECT_EQ(refs(frame), frame_refs);
  EXPECT_EQ(buffered_frames(), 0u);

  // This time the frame is really queued. The faulted count call reports 0 once, then the true
  // count of 1.
  ASSERT_EQ(output->ScheduleVideoFrame(frame, 1000000, 1000, 50000), S_OK);
  ok_fault(Call::GetBufferedVideoFrameCount);
  EXPECT_EQ(buffered_frames(), 0u);
  EXPECT_EQ(buffered_frames(), 1u);

  std::atomic<bool> destroyed{false};
  CComPtr<IDeckLinkAncillaryPacket> packet;
  packet.Attach(new decklink_test::TestPacket(0x53, 16, "x", &destroyed));
  ok_fault(Call::AttachPacket);
  // The card accepts the packet but takes no hold on it, so releasing the test's own reference
  // destroys it at once.
  EXPECT_EQ(packets->AttachPacket(packet), S_OK);
  packet.Release();
  EXPECT_TRUE(destroyed);

  std::vector<int32_t> samples(16 * 10);
  // written starts at 99 so the fault is seen to write 0 into it; audio below works the same way.
  uint32_t written = 99;
  ok_fault(Call::ScheduleAudioSamples);
  EXPECT_EQ(output->ScheduleAudioSamples(samples.data(), 10, 0, 0, &written), S_OK);
  EXPECT_EQ(written, 0u);
  // Samples are really queued first, so the 0 from the faulted count call differs from the amount
  // truly buffered.
  ASSERT_EQ(output->ScheduleAudioSamples(samples.data(), 10, 0, 0, &written), S_OK);
  ok_fault(Call::GetBufferedAudioSampleFrameCount);
  uint32_t audio = 99;
  EXPECT_EQ(output->GetBufferedAudioSampleFrameCount(&audio), S_OK);
  EXPECT_EQ(audio, 0u);

  // Elsewhere an S_OK fault changes nothing.
  ok_fault(Call::CreateVideoFrame);
  CComPtr<IDeckLinkMutableVideoFrame> created;
  EXPECT_EQ(output->CreateVideoFrame(48, 2, 128, bmdFormat10BitYUV, bmdFrameFlagDefault, &created),
            S_OK);
  EXPECT_NE(created, nullptr);
}

}  // namespace
