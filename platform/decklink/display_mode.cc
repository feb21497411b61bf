/*
 * Answers a mode's name and frame rate from its table entry, after checking the faults injected
 * for the card that listed the mode.
 */
#include "platform/decklink/display_mode.h"

#include <string>

#include "platform/decklink/fault_table.h"

namespace decklink_sim {

HRESULT DisplayMode::GetName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  if (auto fault = fault_table().check(Call::ModeGetName, card)) return *fault;
  // Widens each byte to one UTF-16 unit, which keeps the table's ASCII names as they are:
  // "1080p25" becomes seven units.
  const std::u16string wide(info.name.begin(), info.name.end());
  *name = SysAllocStringLen(wide.data(), wide.size());
  return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT DisplayMode::GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) {
  if (!frameDuration || !timeScale) return E_POINTER;
  if (auto failure = injected_failure(Call::GetFrameRate, card)) return *failure;
  *frameDuration = info.frame_duration;
  *timeScale = info.time_scale;
  return S_OK;
}

}  // namespace decklink_sim
