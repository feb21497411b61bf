/*
 * Enumerates a fixed copy of the card list taken when the iterator is made; position counts the
 * cards it has already given out.
 */
#pragma once

// Walks the driver's cards, in the driver's order.

#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/decklink/decklink_api.h"

namespace decklink_sim {

class DeckLinkIterator final : public ComObject<IDeckLinkIterator> {
 public:
  explicit DeckLinkIterator(std::vector<CComPtr<IDeckLink>> cards) : cards(std::move(cards)) {}

  HRESULT Next(IDeckLink** deckLinkInstance) override;

 private:
  const std::vector<CComPtr<IDeckLink>> cards;
  // Once it reaches cards.size() it stays there, so every later Next returns S_FALSE.
  size_t position = 0;
};

}  // namespace decklink_sim
