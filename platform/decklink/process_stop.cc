#include "platform/decklink/process_stop.h"

#include <cstdio>
#include <cstdlib>

namespace decklink_sim {

void stop_process(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace decklink_sim
