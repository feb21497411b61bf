/*
 * Builds the process-wide driver once, from the configuration it takes, creating and starting one
 * VirtualCard per configured device, and exposes the driver to COM through two class factories.
 * Each factory first asks availability, so a driver that is absent, or whose cards failed to
 * start, refuses every object. The iterator factory then hands the iterator a copy of the card
 * list. Tests reach a card's figures through largest_audio_copy.
 */
#include "platform/decklink/driver.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/decklink/deck_link_iterator.h"
#include "platform/decklink/driver_config.h"
#include "platform/decklink/driver_instance.h"
#include "platform/decklink/fault_table.h"
#include "platform/decklink/process_stop.h"

namespace decklink_sim {

namespace {

// An empty dir means no capture; otherwise the card with index 1 writes under dir/1.
std::unique_ptr<CardCapture> capture_for(const std::string& dir, size_t index) {
  if (dir.empty()) return nullptr;
  try {
    return std::make_unique<CardCapture>(std::filesystem::path(dir) / std::to_string(index));
  } catch (const std::runtime_error& e) {
    // A test that asked for a capture must not run without one.
    stop_process(std::string("DECKLINK_SIM_CAPTURE: ") + e.what());
  }
}

HRESULT create_iterator(REFIID iid, void** ppv) {
  Driver& driver = Driver::instance();
  if (const HRESULT available = driver.availability(); available != S_OK) return available;
  CComPtr<IDeckLinkIterator> iterator;
  // The iterator gets its own references to the cards, taken at this moment.
  iterator.Attach(new DeckLinkIterator(driver.cards()));
  return iterator->QueryInterface(iid, ppv);
}

HRESULT create_driver_instance(REFIID iid, void** ppv) {
  if (const HRESULT available = Driver::instance().availability(); available != S_OK) {
    return available;
  }
  // Fault index -1 ties this injection to no card.
  if (auto failure = injected_failure(Call::CreateDriverInstance, -1)) return *failure;
  CComPtr<IDeckLinkDriverInstance> instance;
  instance.Attach(new DriverInstance);
  return instance->QueryInterface(iid, ppv);
}

}  // namespace

HRESULT Driver::availability() const {
  if (!present) return REGDB_E_CLASSNOTREG;
  return cards_started ? S_OK : E_OUTOFMEMORY;
}

Driver& Driver::instance() {
  // Initialized once, even under concurrent first calls, as with any function-local static; the
  // driver takes its configuration at that moment.
  static Driver& driver = *new Driver;
  return driver;
}

Driver::Driver() {
  const Config config = take_config();
  present = config.driver_present;
  if (!present) return;
  for (const DeviceSpec& device : config.devices) {
    const size_t index = virtual_cards.size();
    std::vector<const DisplayModeInfo*> modes;
    // Mode names were checked when the configuration was made, so none of these pointers is null.
    for (const std::string& mode : device.modes) modes.push_back(find_display_mode(mode));
    CComPtr<VirtualCard>& card = virtual_cards.emplace_back();
    card.Attach(new VirtualCard(static_cast<int>(index), device.name, std::move(modes),
                                capture_for(config.capture_dir, index)));
    // As a driver short of resources would, it refuses its objects rather than end the
    // application; the card stays, since a thread of it may run.
    if (!card->start()) {
      // The devices after the failing one are never created.
      cards_started = false;
      return;
    }
  }
}

std::vector<CComPtr<IDeckLink>> Driver::cards() const {
  // Each element converts to a CComPtr<IDeckLink>, a new reference to the same card.
  return {virtual_cards.begin(), virtual_cards.end()};
}

uint64_t largest_audio_copy(int device) {
  // Throws std::out_of_range, through card, for a device index beyond the cards.
  return Driver::instance().card(device).largest_audio_copy();
}

void register_driver_classes() {
  com_register_class(CLSID_CDeckLinkIterator, create_iterator);
  com_register_class(CLSID_DeckLinkDriverInstance, create_driver_instance);
}

}  // namespace decklink_sim
