/*
 * Checks what an application sees when it walks the simulated cards through COM. It covers the
 * iterator's order and end, the card's interfaces sharing one identity, and display names passed
 * through unit for unit. It also covers the fixed table of display modes with their codes, sizes
 * and frame rates, and which mode and pixel format pairs an output accepts. Each test first sets
 * the card list with configure or a fixture helper, then reads back only through the DeckLink
 * interfaces.
 */
#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "tests/platform_decklink/card_fixture.h"

namespace {

using decklink_test::enumerate_cards;
using decklink_test::output_of;

// Two cards with no modes are enough, since only the names and the iterator's end are checked.
TEST(Enumeration, IteratorHandsOutEveryCardThenEnds) {
  decklink_sim::configure({true, {{u"First", {}}, {u"Second", {}}}, {}});
  CComPtr<IDeckLinkIterator> iterator;
  ASSERT_EQ(CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_ALL, IID_IDeckLinkIterator,
                             reinterpret_cast<void**>(&iterator)),
            S_OK);
  std::vector<std::u16string> names;
  CComPtr<IDeckLink> card;
  // Once the list ends, Next leaves card null, which the check below relies on, and a further Next
  // still returns S_FALSE.
  while (iterator->Next(&card) == S_OK) {
    CComBSTR name;
    ASSERT_EQ(card->GetDisplayName(&name), S_OK);
    names.emplace_back(name.m_str);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"First", u"Second"}));
  EXPECT_EQ(card, nullptr);
  EXPECT_EQ(iterator->Next(&card), S_FALSE);

  // The driver-instance class can be created under the same configuration as the iterator.
  CComPtr<IDeckLinkDriverInstance> driver;
  EXPECT_EQ(CoCreateInstance(CLSID_DeckLinkDriverInstance, nullptr, CLSCTX_ALL,
                             IID_IDeckLinkDriverInstance, reinterpret_cast<void**>(&driver)),
            S_OK);
}

// Querying IUnknown from the output and from the card gives one pointer, so they are the same COM
// object. An interface the card does not implement, here the audio callback, yields null.
TEST(Enumeration, CardOffersItsInterfacesUnderOneIdentity) {
  decklink_sim::configure({true, {{u"Card", {}}}, {}});
  CComPtr<IDeckLink> card = enumerate_cards().at(0);
  CComQIPtr<IDeckLinkOutput> output(card);
  CComQIPtr<IDeckLinkStatus> status(card);
  CComQIPtr<IDeckLinkNotification> notification(card);
  ASSERT_NE(output, nullptr);
  ASSERT_NE(status, nullptr);
  ASSERT_NE(notification, nullptr);
  EXPECT_EQ(CComQIPtr<IUnknown>(output).p, CComQIPtr<IUnknown>(card).p);
  EXPECT_EQ(CComQIPtr<IDeckLinkAudioOutputCallback>(card), nullptr);
}

TEST(Enumeration, NamesKeepEveryUtf16Unit) {
  // An unpaired surrogate and an embedded NUL reach the application as they are.
  const std::u16string odd = std::u16string(u"A\xD800") + u'\0' + u"B";
  // The second card has an empty name, which must come back as a zero-length BSTR rather than a
  // failure.
  decklink_sim::configure({true, {{odd, {}}, {u"", {}}}, {}});
  const auto cards = enumerate_cards();
  CComBSTR name;
  ASSERT_EQ(cards.at(0)->GetDisplayName(&name), S_OK);
  // Comparing with the BSTR's full length, not up to the first NUL, is what shows the embedded NUL
  // and the unpaired surrogate survive.
  EXPECT_EQ(std::u16string(name.m_str, name.Length()), odd);
  ASSERT_EQ(cards.at(1)->GetDisplayName(&name), S_OK);
  EXPECT_EQ(name.Length(), 0u);
}

// Expected facts for one mode. duration/scale is the time of one frame, for example 1001/30000 s
// for 29.97 frames a second.
struct ModeCase {
  const char* name;
  BMDDisplayMode code;
  long width;
  long height;
  BMDTimeValue duration;
  BMDTimeScale scale;
};

// The rate is per whole frame, so 1080i50 reports 1000/25000, 25 frames a second, and NTSC reports
// 1001/30000.
TEST(Enumeration, ModesGiveTheirNamesCodesSizesAndRates) {
  const ModeCase cases[] = {
      {"1080p25", bmdModeHD1080p25, 1920, 1080, 1000, 25000},
      {"1080p29.97", bmdModeHD1080p2997, 1920, 1080, 1001, 30000},
      {"1080p59.94", bmdModeHD1080p5994, 1920, 1080, 1001, 60000},
      {"1080p23.98", bmdModeHD1080p2398, 1920, 1080, 1001, 24000},
      {"1080p50", bmdModeHD1080p50, 1920, 1080, 1000, 50000},
      {"1080i50", bmdModeHD1080i50, 1920, 1080, 1000, 25000},
      {"720p59.94", bmdModeHD720p5994, 1280, 720, 1001, 60000},
      {"2160p60", bmdMode4K2160p60, 3840, 2160, 1000, 60000},
      {"NTSC", bmdModeNTSC, 720, 486, 1001, 30000},
      {"PAL", bmdModePAL, 720, 576, 1000, 25000},
  };
  std::vector<std::string> names;
  for (const ModeCase& c : cases) names.emplace_back(c.name);
  // The card is given all ten modes in table order, so its iterator must return them in that same
  // order.
  CComPtr<IDeckLinkOutput> output = decklink_test::single_card_output(names);

  CComPtr<IDeckLinkDisplayModeIterator> iterator;
  ASSERT_EQ(output->GetDisplayModeIterator(&iterator), S_OK);
  for (const ModeCase& c : cases) {
    CComPtr<IDeckLinkDisplayMode> mode;
    ASSERT_EQ(iterator->Next(&mode), S_OK) << c.name;
    CComBSTR name;
    ASSERT_EQ(mode->GetName(&name), S_OK);
    // Mode names are ASCII, so widening each char to one UTF-16 unit gives the expected name.
    EXPECT_EQ(std::u16string(name.m_str), std::u16string(c.name, c.name + strlen(c.name)));
    EXPECT_EQ(mode->GetDisplayMode(), c.code) << c.name;
    EXPECT_EQ(mode->GetWidth(), c.width) << c.name;
    EXPECT_EQ(mode->GetHeight(), c.height) << c.name;
    BMDTimeValue duration = 0;
    BMDTimeScale scale = 0;
    ASSERT_EQ(mode->GetFrameRate(&duration, &scale), S_OK);
    EXPECT_EQ(duration, c.duration) << c.name;
    EXPECT_EQ(scale, c.scale) << c.name;

    // Looking the mode up by its code must find the same mode the iterator gave.
    CComPtr<IDeckLinkDisplayMode> same;
    ASSERT_EQ(output->GetDisplayMode(c.code, &same), S_OK);
    EXPECT_EQ(same->GetDisplayMode(), c.code);
  }
  // After the tenth mode the iterator ends with S_FALSE and a null mode.
  CComPtr<IDeckLinkDisplayMode> end;
  EXPECT_EQ(iterator->Next(&end), S_FALSE);
  EXPECT_EQ(end, nullptr);
}

// A card supports only the modes it was configured with, and only in bmdFormat10BitYUV; 1080p50 is
// a known mode but not on this card.
TEST(Enumeration, SupportsItsOwnModesInV210Only) {
  CComPtr<IDeckLinkOutput> output = decklink_test::single_card_output({"1080p25"});
  auto supports = [&](BMDDisplayMode mode, BMDPixelFormat format) {
    // supported starts true, so a false result proves the call wrote it.
    BOOL supported = true;
    EXPECT_EQ(output->DoesSupportVideoMode(bmdVideoConnectionUnspecified, mode, format,
                                           bmdNoVideoOutputConversion, bmdSupportedVideoModeDefault,
                                           nullptr, &supported),
              S_OK);
    return supported;
  };
  EXPECT_TRUE(supports(bmdModeHD1080p25, bmdFormat10BitYUV));
  EXPECT_FALSE(supports(bmdModeHD1080p50, bmdFormat10BitYUV));
  EXPECT_FALSE(supports(bmdModeHD1080p25, BMDPixelFormat(decklink_four_cc("2vuy"))));

  // actual starts as an unrelated mode to show that a supported call overwrites it with the mode
  // asked for.
  BMDDisplayMode actual = bmdModePAL;
  BOOL supported = false;
  ASSERT_EQ(output->DoesSupportVideoMode(bmdVideoConnectionUnspecified, bmdModeHD1080p25,
                                         bmdFormat10BitYUV, bmdNoVideoOutputConversion,
                                         bmdSupportedVideoModeDefault, &actual, &supported),
            S_OK);
  EXPECT_EQ(actual, bmdModeHD1080p25);

  CComPtr<IDeckLinkDisplayMode> mode;
  // Modes outside the card's list are invalid arguments both for lookup, which also leaves the out
  // pointer null, and for enabling output.
  EXPECT_EQ(output->GetDisplayMode(bmdModeHD1080p50, &mode), E_INVALIDARG);
  EXPECT_EQ(mode, nullptr);
  EXPECT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC), E_INVALIDARG);
}

}  // namespace
