#pragma once

// The virtual driver: its cards, built from the configuration when the driver is first used,
// and the COM classes through which the application reaches them.

#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/decklink/decklink_api.h"
#include "platform/decklink/virtual_card.h"

namespace decklink_sim {

class Driver {
 public:
  // Never destroyed: the cards' threads run until the process ends.
  static Driver& instance();

  // What creating either class gives before any injected fault: REGDB_E_CLASSNOTREG without a
  // driver installed, E_OUTOFMEMORY when the system could not give a card its threads, else S_OK.
  HRESULT availability() const;
  std::vector<CComPtr<IDeckLink>> cards() const;
  // Throws std::out_of_range for an index beyond the cards.
  VirtualCard& card(int index) const { return *virtual_cards.at(static_cast<size_t>(index)).p; }

 private:
  Driver();

  bool present = false;
  bool cards_started = true;
  std::vector<CComPtr<VirtualCard>> virtual_cards;
};

// Registers the iterator and driver-instance classes with COM; their factories refuse with
// REGDB_E_CLASSNOTREG when the configuration has no driver installed.
void register_driver_classes();

}  // namespace decklink_sim
