/*
 * Checks how the simulated DeckLink driver takes its setup. It covers the DECKLINK_SIM_DEVICES
 * text read by parse_device_list, the environment read when cards are enumerated, and the
 * DECKLINK_SIM_DRIVER value that hides the COM classes. It also covers the exit status and message
 * for a bad setup, and configure() being refused once the driver is in use. The helpers name_of
 * and modes_of read a card back through the COM interfaces, so each environment test compares what
 * an application would see. Environment variables are process-wide, so each test sets or clears
 * the ones it depends on before enumerating.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/com/bstr.h"
#include "platform/decklink/driver_config.h"
#include "tests/platform_decklink/card_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using decklink_sim::DeviceSpec;
using decklink_test::enumerate_cards;

// Returns the card's display name as UTF-16, taking the length from the BSTR rather than stopping
// at a NUL. A failed call is recorded as a test failure, not thrown.
std::u16string name_of(IDeckLink* card) {
  CComBSTR name;
  EXPECT_EQ(card->GetDisplayName(&name), S_OK);
  return std::u16string(name.m_str, name.Length());
}

// Lists a card's mode names in the iterator's order, stopping at the first Next that does not
// return S_OK. Each UTF-16 unit is narrowed to one char, which is exact only for names whose units
// fit in a byte.
std::vector<std::string> modes_of(IDeckLink* card) {
  CComPtr<IDeckLinkDisplayModeIterator> iterator;
  EXPECT_EQ(decklink_test::output_of(card)->GetDisplayModeIterator(&iterator), S_OK);
  std::vector<std::string> names;
  CComPtr<IDeckLinkDisplayMode> mode;
  while (iterator->Next(&mode) == S_OK) {
    CComBSTR name;
    EXPECT_EQ(mode->GetName(&name), S_OK);
    names.emplace_back(name.m_str, name.m_str + name.Length());
  }
  return names;
}

// One parse case: the input text and the cards it must yield, in order.
struct DeviceListCase {
  std::string text;
  std::vector<DeviceSpec> expected;
};

TEST(DeviceList, ParsesCardsAndTheirModes) {
  const auto all = decklink_sim::all_mode_names();
  // Each case shows one rule of the format. Cards are split by ';' and empty entries are skipped.
  // A name without '|' gets every mode, while 'A|' gets none. Modes are split by ',' and
  // duplicates are kept in order. The same card name may appear twice, and spaces around a name
  // are kept. A UTF-8 name becomes the matching UTF-16 units, including a surrogate pair.
  const DeviceListCase cases[] = {
      {"", {}},
      {"Solo", {{u"Solo", all}}},
      {"A|1080p25,720p59.94", {{u"A", {"1080p25", "720p59.94"}}}},
      {"A|", {{u"A", {}}}},
      {"A|PAL,PAL", {{u"A", {"PAL", "PAL"}}}},
      {"A;B|NTSC", {{u"A", all}, {u"B", {"NTSC"}}}},
      {"A;;B;", {{u"A", all}, {u"B", all}}},
      {"Twin;Twin", {{u"Twin", all}, {u"Twin", all}}},
      {" Spaced Name |1080i50", {{u" Spaced Name ", {"1080i50"}}}},
      {"Caf\xC3\xA9 \xF0\x9F\x8E\xA5|PAL", {{u"Caf\u00E9 \U0001F3A5", {"PAL"}}}},
  };
  for (const auto& c : cases) {
    const std::vector<DeviceSpec> parsed = decklink_sim::parse_device_list(c.text);
    // ASSERT stops at a count mismatch, so the loop below never indexes past the expected list.
    ASSERT_EQ(parsed.size(), c.expected.size()) << c.text;
    for (size_t i = 0; i < parsed.size(); ++i) {
      EXPECT_EQ(parsed[i].name, c.expected[i].name) << c.text;
      EXPECT_EQ(parsed[i].modes, c.expected[i].modes) << c.text;
    }
  }
}

// Mode names match exactly, with no case folding or trimming. An empty mode entry is an error,
// unlike an empty card entry. Names that are not valid UTF-8 are refused too, all with
// std::invalid_argument.
TEST(DeviceList, RefusesUnknownModesAndBrokenNames) {
  for (const char* text :
       {"A|1080p25,1080P25", "A|1080p25 ", "A|,PAL", "Bad\xC3", "Bad\xED\xA0\x80", "Bad\xC0\xAF"}) {
    EXPECT_THROW(decklink_sim::parse_device_list(text), std::invalid_argument) << text;
  }
}

// With neither variable set, the driver shows a single default card that offers every known mode
// in all_mode_names order.
TEST(Environment, UnsetGivesOneCardWithEveryMode) {
  unsetenv("DECKLINK_SIM_DEVICES");
  unsetenv("DECKLINK_SIM_DRIVER");
  const auto cards = enumerate_cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(name_of(cards[0]), u"DeckLink Virtual");
  EXPECT_EQ(modes_of(cards[0]), decklink_sim::all_mode_names());
}

// Cards come back in the order written, and each keeps exactly its listed modes; 'Studio B|' gives
// a card with no modes.
TEST(Environment, DevicesAreListedInOrder) {
  setenv("DECKLINK_SIM_DEVICES", "Studio A|1080p25,1080i59.94;Studio B|", 1);
  const auto cards = enumerate_cards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(name_of(cards[0]), u"Studio A");
  EXPECT_EQ(modes_of(cards[0]), (std::vector<std::string>{"1080p25", "1080i59.94"}));
  EXPECT_EQ(name_of(cards[1]), u"Studio B");
  EXPECT_TRUE(modes_of(cards[1]).empty());
}

// Set but empty differs from unset: it parses to an empty list, so there is no card at all rather
// than the default one.
TEST(Environment, SetButEmptyMeansNoCards) {
  setenv("DECKLINK_SIM_DEVICES", "", 1);
  EXPECT_TRUE(enumerate_cards().empty());
}

TEST(Environment, AbsentDriverRegistersNoClass) {
  setenv("DECKLINK_SIM_DRIVER", "absent", 1);
  // out starts pointing at itself, so the check below proves the failed call wrote nullptr into
  // it.
  void* out = &out;
  EXPECT_EQ(
      CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_ALL, IID_IDeckLinkIterator, &out),
      REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_DeckLinkDriverInstance, nullptr, CLSCTX_ALL,
                             IID_IDeckLinkDriverInstance, &out),
            REGDB_E_CLASSNOTREG);
}

// The driver runs only in the forked child, so the test process forks with a single thread.
TEST(EnvironmentDeathTest, BadConfigurationExitsWithStatusTwoAndSaysWhy) {
  // The TempDir is made once in the parent; each child clears it and builds only what its case
  // needs.
  const test_support::TempDir capture("unwritable");
  const std::string dir = capture.path().string();
  // One failing setup: the device text, the capture root, an optional path inside it to turn into
  // a directory, and the message expected on stderr.
  struct Case {
    const char* devices;
    std::string capture_dir;
    // A directory made where the capture wants a file.
    const char* blocking_directory;
    std::string message;
  };
  // Capture output goes per card to <dir>/<index>/frames.log and audio.raw. A directory already at
  // one of those paths makes the write fail with 'Is a directory', and a root under /dev/null
  // cannot be created at all.
  const Case cases[] = {
      {"A|1080p26", "", nullptr, "DECKLINK_SIM_DEVICES: unknown display mode \"1080p26\""},
      {"Bad\xC3|PAL", "", nullptr, "DECKLINK_SIM_DEVICES: card name is not UTF-8"},
      {"A", "/dev/null/capture", nullptr,
       "DECKLINK_SIM_CAPTURE: cannot create /dev/null/capture/0: Not a directory"},
      {"A", dir, "0/frames.log",
       "DECKLINK_SIM_CAPTURE: cannot write " + dir + "/0/frames.log: Is a directory"},
      {"A", dir, "0/audio.raw",
       "DECKLINK_SIM_CAPTURE: cannot write " + dir + "/0/audio.raw: Is a directory"},
  };
  for (const Case& c : cases) {
    // The block runs in a forked child, so its remove_all, setenv and enumeration leave the parent
    // and later cases untouched. The child must exit with status 2 and print the case's message to
    // stderr.
    EXPECT_EXIT(
        {
          std::filesystem::remove_all(dir);
          if (c.blocking_directory) {
            std::filesystem::create_directories(dir + "/" + c.blocking_directory);
          }
          setenv("DECKLINK_SIM_DEVICES", c.devices, 1);
          setenv("DECKLINK_SIM_CAPTURE", c.capture_dir.c_str(), 1);
          enumerate_cards();
        },
        testing::ExitedWithCode(2), c.message)
        << c.devices << " " << c.capture_dir;
  }
}

// A bad mode throws invalid_argument without configuring anything, since the valid call after it
// still succeeds. Once cards have been enumerated, any further configure throws logic_error, even
// with an empty config.
TEST(Configure, IsRefusedOnceTheDriverIsInUse) {
  EXPECT_THROW(decklink_sim::configure({true, {{u"A", {"720p61"}}}, {}}), std::invalid_argument);
  decklink_sim::configure({true, {{u"A", {"720p60"}}}, {}});
  EXPECT_EQ(enumerate_cards().size(), 1u);
  EXPECT_THROW(decklink_sim::configure({}), std::logic_error);
}

}  // namespace
