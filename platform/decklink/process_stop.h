#pragma once

// How the virtual driver ends a run that cannot give a test what it asked for: a configuration
// it cannot carry out, or a capture it cannot write in full.

#include <string_view>

namespace decklink_sim {

// Writes message and a line end on standard error, and on the standard error the process
// started with when descriptor 2 has been redirected since, and ends the process with status 2
// at once, without exit handlers or static destructors, which threads that still run may be
// using.
[[noreturn]] void stop_process(std::string_view message);

}  // namespace decklink_sim
