/*
 * Hands out the driver's cards one per call, each with a reference of its own, with an injectable
 * failure at any position, including past the last card.
 */
#include "platform/decklink/deck_link_iterator.h"

#include "platform/decklink/fault_table.h"

namespace decklink_sim {

HRESULT DeckLinkIterator::Next(IDeckLink** deckLinkInstance) {
  if (!deckLinkInstance) return E_POINTER;
  *deckLinkInstance = nullptr;
  if (auto failure = injected_failure(Call::IteratorNext, static_cast<int>(position))) {
    return *failure;
  }
  if (position == cards.size()) return S_FALSE;
  IDeckLink* card = cards[position++];
  // The vector keeps its own reference, so the caller gets a second one to release.
  card->AddRef();
  *deckLinkInstance = card;
  return S_OK;
}

}  // namespace decklink_sim
