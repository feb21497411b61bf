/*
 * Builds a VideoSink over the simulated DeckLink driver and checks two outputs: print_sinks'
 * listing, one line per usable device with its name and tab-separated mode names, and the "found
 * decklink:" lines on stderr. The parameterised cases inject one fault into device discovery
 * through decklink_sim and show which devices survive it. ListedModesCard, ListedMode and
 * ListIterator replace the device iterator's class so a test controls each card's mode names and
 * codes. With them the tests show how set_sink resolves a mode name across devices, and how names
 * with no UTF-8 form and an empty device slot are handled.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <utility>

#include "platform/com/com_object.h"
#include "tests/output/sink_fixture.h"

namespace sink_test {
namespace {

using decklink_sim::Call;
using decklink_sim::DeviceSpec;

// Passed to inject_fault unchanged. In the cases, device 0 hits Alpha and 1 hits Beta. ModeGetName
// with count 1 and skip 1 fails only Alpha's second mode name.
struct Fault {
  Call call;
  HRESULT result = E_FAIL;
  int count = -1;
  int skip = 0;
  int device = 0;
};

// `errors` is the expected stderr text, `listing` is print_sinks' expected output, and
// `driver_present` false configures the simulation with no driver.
struct CatalogueCase {
  const char* label;
  std::vector<DeviceSpec> devices;
  std::optional<Fault> fault;
  std::string errors;
  std::string listing;
  bool driver_present = true;

  friend void PrintTo(const CatalogueCase& c, std::ostream* os) { *os << c.label; }
};

// Alpha has three modes and Beta one.
const std::vector<DeviceSpec> kAlphaBeta = {{u"Alpha", {"1080p25", "1080p30", "1080p50"}},
                                            {u"Beta", {"720p50"}}};
const std::string kAlphaListing = "Alpha\t1080p25\t1080p30\t1080p50\n";
const std::string kBetaListing = "Beta\t720p50\n";
const std::string kBothFound = "found decklink:Alpha\nfound decklink:Beta\n";

class CatalogueTest : public SinkTest, public testing::WithParamInterface<CatalogueCase> {};

TEST_P(CatalogueTest, ListsTheUsableDevicesWithTheirModes) {
  const CatalogueCase& c = GetParam();
  configure(c.devices, c.driver_present);
  if (c.fault) {
    decklink_sim::inject_fault(c.fault->call, c.fault->result, c.fault->count, c.fault->skip,
                               c.fault->device);
  }
  VideoSink& sink = build();

  std::ostringstream listing;
  sink.print_sinks(listing);
  EXPECT_EQ(listing.str(), c.listing);
  EXPECT_EQ(err.text(), c.errors);
}

// Failing an interface query, Subscribe or the display name drops only that device from both
// outputs. A failed mode iterator still reports the device as found but leaves it out of the
// listing, while S_OK with no modes lists the bare name. An unreadable mode name is skipped, and
// an empty one leaves an empty field between tabs. An iterator failure ends discovery at that
// point. Duplicate names are both kept. Names appear as UTF-8, and a device whose name has an
// unpaired surrogate is dropped.
INSTANTIATE_TEST_SUITE_P(
    Devices, CatalogueTest,
    testing::Values(
        CatalogueCase{"AllUsable", kAlphaBeta, {}, kBothFound, kAlphaListing + kBetaListing},
        CatalogueCase{"NoDevices", {}, {}, "", ""},
        CatalogueCase{
            "NoDriver", kAlphaBeta, {}, "Unable to create decklink device iterator\n", "", false},
        CatalogueCase{"NoOutputInterface", kAlphaBeta, Fault{Call::QueryOutput},
                      "found decklink:Beta\n", kBetaListing},
        CatalogueCase{"NoStatusInterface", kAlphaBeta, Fault{Call::QueryStatus},
                      "found decklink:Beta\n", kBetaListing},
        CatalogueCase{"NoNotificationInterface", kAlphaBeta, Fault{Call::QueryNotification},
                      "found decklink:Beta\n", kBetaListing},
        CatalogueCase{"SubscriptionRefused", kAlphaBeta, Fault{Call::Subscribe},
                      "found decklink:Beta\n", kBetaListing},
        CatalogueCase{"DriverInstanceRefused", kAlphaBeta,
                      Fault{Call::CreateDriverInstance, E_FAIL, -1, 0, -1}, "", ""},
        CatalogueCase{"NoDisplayName", kAlphaBeta, Fault{Call::GetDisplayName},
                      "found decklink:Beta\n", kBetaListing},
        CatalogueCase{"EmptyDisplayName", kAlphaBeta, Fault{Call::GetDisplayName, S_OK},
                      "found decklink:\nfound decklink:Beta\n",
                      "\t1080p25\t1080p30\t1080p50\n" + kBetaListing},
        CatalogueCase{"NoModeIterator", kAlphaBeta, Fault{Call::GetDisplayModeIterator}, kBothFound,
                      kBetaListing},
        CatalogueCase{"NoModes", kAlphaBeta, Fault{Call::GetDisplayModeIterator, S_OK}, kBothFound,
                      "Alpha\n" + kBetaListing},
        CatalogueCase{"UnreadableModeName", kAlphaBeta, Fault{Call::ModeGetName, E_FAIL, 1, 1},
                      kBothFound, "Alpha\t1080p25\t1080p50\n" + kBetaListing},
        CatalogueCase{"EmptyModeName", kAlphaBeta, Fault{Call::ModeGetName, S_OK, 1, 1}, kBothFound,
                      "Alpha\t1080p25\t\t1080p50\n" + kBetaListing},
        CatalogueCase{"IteratorFailsAfterTheFirst", kAlphaBeta,
                      Fault{Call::IteratorNext, E_FAIL, -1, 0, 1}, "found decklink:Alpha\n",
                      kAlphaListing},
        CatalogueCase{"IteratorFailsAtOnce", kAlphaBeta, Fault{Call::IteratorNext}, "", ""},
        CatalogueCase{"TwoOfOneName",
                      {{u"Twin", {"1080p25"}}, {u"Twin", {"720p50", "PAL"}}},
                      {},
                      "found decklink:Twin\nfound decklink:Twin\n",
                      "Twin\t1080p25\nTwin\t720p50\tPAL\n"},
        CatalogueCase{"NamesBeyondAscii",
                      {{u"B\xFChne \U0001F3A5", {"PAL"}}},
                      {},
                      "found decklink:B\xC3\xBChne \xF0\x9F\x8E\xA5\n",
                      "B\xC3\xBChne \xF0\x9F\x8E\xA5\tPAL\n"},
        CatalogueCase{"UnpairedSurrogateInName",
                      {{u"Bad \xD800", {"PAL"}}, {u"Beta", {"720p50"}}},
                      {},
                      "found decklink:Beta\n",
                      kBetaListing}),
    [](const testing::TestParamInfo<CatalogueCase>& info) { return info.param.label; });

// With no driver, set_sink answers "ok" to any mode and device, even empty ones.
TEST_F(SinkTest, WithoutADriverEverySelectionAnswersOk) {
  configure({}, false);
  VideoSink& sink = build();
  EXPECT_EQ(sink.set_sink("1080p25", "DeckLink Virtual"), "ok");
  EXPECT_EQ(sink.set_sink("", ""), "ok");
}

// A device whose display modes are whatever the test lists, under any name and code: the
// virtual cards name their modes after one fixed table. It records the mode that an enable
// asks for and refuses the enable right there.
class ListedModesCard final
    : public ComObject<IDeckLink, IDeckLinkOutput, IDeckLinkStatus, IDeckLinkNotification> {
 public:
  // A mode as this card lists it: the name GetName returns and the code GetDisplayMode returns.
  struct Mode {
    std::u16string name;
    BMDDisplayMode code;
  };

  ListedModesCard(std::u16string name, std::vector<Mode> modes)
      : name(std::move(name)), modes(std::move(modes)) {}

  // Empty until the first enable; each EnableVideoOutput overwrites it.
  std::optional<BMDDisplayMode> enabled_mode;

  // The length is given explicitly, so the stored UTF-16 is copied as is, lone surrogates
  // included.
  HRESULT GetDisplayName(BSTR* displayName) override {
    *displayName = SysAllocStringLen(name.data(), static_cast<uint32_t>(name.size()));
    return S_OK;
  }
  // Subscribing and unsubscribing always succeed, so setting the card up is never refused at that
  // step.
  HRESULT Subscribe(BMDNotifications, IDeckLinkNotificationCallback*) override { return S_OK; }
  HRESULT Unsubscribe(BMDNotifications, IDeckLinkNotificationCallback*) override { return S_OK; }

  HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override;
  // Every mode is reported as supported, so an enable goes on to EnableVideoOutput.
  HRESULT DoesSupportVideoMode(BMDVideoConnection, BMDDisplayMode, BMDPixelFormat,
                               BMDVideoOutputConversionMode, BMDSupportedVideoModeFlags,
                               BMDDisplayMode*, BOOL* supported) override {
    *supported = true;
    return S_OK;
  }
  // Records the requested code and then fails, so set_sink returns its failure text and the test
  // reads which code was asked for.
  HRESULT EnableVideoOutput(BMDDisplayMode displayMode, BMDVideoOutputFlags) override {
    enabled_mode = displayMode;
    return E_FAIL;
  }

  // None of the calls from here on is implemented.
  HRESULT GetDisplayMode(BMDDisplayMode, IDeckLinkDisplayMode**) override { return E_NOTIMPL; }
  HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback*) override { return E_NOTIMPL; }
  HRESULT DisableVideoOutput() override { return E_NOTIMPL; }
  HRESULT CreateVideoFrame(int32_t, int32_t, int32_t, BMDPixelFormat, BMDFrameFlags,
                           IDeckLinkMutableVideoFrame**) override {
    return E_NOTIMPL;
  }
  HRESULT ScheduleVideoFrame(IDeckLinkVideoFrame*, BMDTimeValue, BMDTimeValue,
                             BMDTimeScale) override {
    return E_NOTIMPL;
  }
  HRESULT SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback*) override {
    return E_NOTIMPL;
  }
  HRESULT GetBufferedVideoFrameCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT EnableAudioOutput(BMDAudioSampleRate, BMDAudioSampleType, uint32_t,
                            BMDAudioOutputStreamType) override {
    return E_NOTIMPL;
  }
  HRESULT DisableAudioOutput() override { return E_NOTIMPL; }
  HRESULT ScheduleAudioSamples(void*, uint32_t, BMDTimeValue, BMDTimeScale, uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT GetBufferedAudioSampleFrameCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT SetAudioCallback(IDeckLinkAudioOutputCallback*) override { return E_NOTIMPL; }
  HRESULT StartScheduledPlayback(BMDTimeValue, BMDTimeScale, double) override { return E_NOTIMPL; }
  HRESULT GetScheduledStreamTime(BMDTimeScale, BMDTimeValue*, double*) override {
    return E_NOTIMPL;
  }

 private:
  const std::u16string name;
  const std::vector<Mode> modes;
};

// A display mode that reports the name and code of one ListedModesCard::Mode.
class ListedMode final : public ComObject<IDeckLinkDisplayMode> {
 public:
  explicit ListedMode(ListedModesCard::Mode mode) : mode(std::move(mode)) {}

  HRESULT GetName(BSTR* name) override {
    *name = SysAllocStringLen(mode.name.data(), static_cast<uint32_t>(mode.name.size()));
    return S_OK;
  }
  BMDDisplayMode GetDisplayMode() override { return mode.code; }
  // No frame rate or size is available: the rate call answers E_NOTIMPL and width and height are
  // 0.
  HRESULT GetFrameRate(BMDTimeValue*, BMDTimeScale*) override { return E_NOTIMPL; }
  long GetWidth() override { return 0; }
  long GetHeight() override { return 0; }

 private:
  const ListedModesCard::Mode mode;
};

// Hands out its entries in order, then S_FALSE; a null entry comes out as S_OK with no object.
template <class Iterator, class Item>
class ListIterator final : public ComObject<Iterator> {
 public:
  // Each CComPtr in the vector holds its own reference on its item.
  explicit ListIterator(std::vector<CComPtr<Item>> items) : items(std::move(items)) {}

  // The out pointer is cleared first, so both an exhausted list and a null slot hand back null.
  // The caller gets its own reference. For example, {a, null} gives a with S_OK, then null with
  // S_OK, then S_FALSE.
  HRESULT Next(Item** item) override {
    *item = nullptr;
    if (position == items.size()) return S_FALSE;
    if ((*item = items[position++])) (*item)->AddRef();
    return S_OK;
  }

 private:
  const std::vector<CComPtr<Item>> items;
  std::size_t position = 0;
};

// Builds fresh ListedMode objects on every call. Attach adopts each object's initial reference,
// and the new iterator's initial reference goes to the caller.
HRESULT ListedModesCard::GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) {
  std::vector<CComPtr<IDeckLinkDisplayMode>> listed;
  for (const Mode& mode : modes) listed.emplace_back().Attach(new ListedMode(mode));
  *iterator = new ListIterator<IDeckLinkDisplayModeIterator, IDeckLinkDisplayMode>(listed);
  return S_OK;
}

class ListedModesTest : public SinkTest {
 protected:
  // The cards the device iterator hands out from now on, in this order (null: an empty slot).
  void install(std::vector<CComPtr<ListedModesCard>> list) {
    configure({});
    cards = std::move(list);
    // Each creation builds a new iterator over a copy of `cards` as it is at that moment, so every
    // enumeration starts again from the first card.
    com_register_class(CLSID_CDeckLinkIterator, [this](REFIID iid, void** ppv) {
      CComPtr<IDeckLinkIterator> iterator;
      iterator.Attach(new ListIterator<IDeckLinkIterator, IDeckLink>({cards.begin(), cards.end()}));
      // QueryInterface adds the caller's reference, and the local CComPtr drops its own at the end
      // of the lambda.
      return iterator->QueryInterface(iid, ppv);
    });
  }

  // Attach adopts the new card's initial reference, so the returned pointer is its owner.
  static CComPtr<ListedModesCard> card(std::u16string name,
                                       std::vector<ListedModesCard::Mode> modes) {
    CComPtr<ListedModesCard> made;
    made.Attach(new ListedModesCard(std::move(name), std::move(modes)));
    return made;
  }

  std::string listing(VideoSink& sink) {
    std::ostringstream out;
    sink.print_sinks(out);
    return out.str();
  }

  std::vector<CComPtr<ListedModesCard>> cards;
};

// Both cards list every name, duplicates included. A name resolves to the code of its last listing
// across all devices: "Same" on A enables B's 1080p50, and "Twice" enables A's second entry,
// 1080p30.
TEST_F(ListedModesTest, AModeNameMeansTheCodeOfItsLastListingOnAnyDevice) {
  install({card(u"A", {{u"Same", bmdModeHD1080p25},
                       {u"Twice", bmdModeHD1080p24},
                       {u"Twice", bmdModeHD1080p30}}),
           card(u"B", {{u"Same", bmdModeHD1080p50}})});
  VideoSink& sink = build();
  EXPECT_EQ(listing(sink), "A\tSame\tTwice\tTwice\nB\tSame\n");

  // The text is the failure reply, because the card refuses every enable.
  EXPECT_EQ(sink.set_sink("Same", "A"), "Failed to enable decklink output");
  EXPECT_EQ(cards[0]->enabled_mode, bmdModeHD1080p50);
  EXPECT_EQ(sink.set_sink("Twice", "A"), "Failed to enable decklink output");
  EXPECT_EQ(cards[0]->enabled_mode, bmdModeHD1080p30);
}

// A card whose name holds a lone low surrogate is neither listed nor reported as found. A mode
// name with a lone high surrogate is left out while its neighbours stay. The null slot stops
// enumeration, so "Unseen" never appears.
TEST_F(ListedModesTest, NamesWithoutAUtf8FormAreSkippedAndAnEmptyDeviceSlotEndsTheList) {
  install({card(u"Bad \xDC00", {{u"m", bmdModePAL}}),
           card(u"Good", {{u"m1", bmdModePAL}, {u"\xD800 m", bmdModeNTSC}, {u"m2", bmdModePAL}}),
           nullptr, card(u"Unseen", {{u"m", bmdModePAL}})});
  VideoSink& sink = build();
  EXPECT_EQ(listing(sink), "Good\tm1\tm2\n");
  EXPECT_EQ(err.text(), "found decklink:Good\n");
}

}  // namespace
}  // namespace sink_test
