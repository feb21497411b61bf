/*
 * Holds a card's index and its list of mode pointers, and gives the modes out in order.
 */
#pragma once

// Walks a card's mode list, in the card's order.

#include <vector>

#include "platform/com/com_object.h"
#include "platform/decklink/decklink_api.h"
#include "platform/decklink/display_mode_table.h"

namespace decklink_sim {

class DisplayModeIterator final : public ComObject<IDeckLinkDisplayModeIterator> {
 public:
  DisplayModeIterator(int card, std::vector<const DisplayModeInfo*> modes)
      : card(card), modes(std::move(modes)) {}

  HRESULT Next(IDeckLinkDisplayMode** deckLinkDisplayMode) override;

 private:
  const int card;
  // Each pointer must be non-null, because Next dereferences it; the configuration check rejects
  // unknown mode names before any pointer is made.
  const std::vector<const DisplayModeInfo*> modes;
  size_t position = 0;
};

}  // namespace decklink_sim
