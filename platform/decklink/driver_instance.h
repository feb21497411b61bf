#pragma once

// The object whose creation tells that the driver is installed.

#include "platform/com/com_object.h"
#include "platform/decklink/decklink_api.h"

namespace decklink_sim {

class DriverInstance final : public ComObject<IDeckLinkDriverInstance> {};

}  // namespace decklink_sim
