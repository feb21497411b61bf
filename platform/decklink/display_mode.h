/*
 * Wraps one table entry as a COM display mode and carries the index of the card that listed it, so
 * that faults can target that card.
 */
#pragma once

// One display mode of a card's mode list.

#include "platform/com/com_object.h"
#include "platform/decklink/decklink_api.h"
#include "platform/decklink/display_mode_table.h"

namespace decklink_sim {

class DisplayMode final : public ComObject<IDeckLinkDisplayMode> {
 public:
  DisplayMode(int card, const DisplayModeInfo& info) : card(card), info(info) {}

  HRESULT GetName(BSTR* name) override;
  BMDDisplayMode GetDisplayMode() override { return info.code; }
  HRESULT GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) override;
  long GetWidth() override { return info.width; }
  long GetHeight() override { return info.height; }

 private:
  const int card;
  // A reference into the mode table, whose static entries outlive every DisplayMode.
  const DisplayModeInfo& info;
};

}  // namespace decklink_sim
