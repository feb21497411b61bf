/*
 * Makes a fresh DisplayMode for each mode in turn; once all have been given out, every further
 * call returns S_FALSE.
 */
#include "platform/decklink/display_mode_iterator.h"

#include "platform/decklink/display_mode.h"

namespace decklink_sim {

HRESULT DisplayModeIterator::Next(IDeckLinkDisplayMode** deckLinkDisplayMode) {
  if (!deckLinkDisplayMode) return E_POINTER;
  *deckLinkDisplayMode = nullptr;
  if (position == modes.size()) return S_FALSE;
  *deckLinkDisplayMode = new DisplayMode(card, *modes[position++]);
  return S_OK;
}

}  // namespace decklink_sim
