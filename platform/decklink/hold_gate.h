#pragma once

// Where tests hold the driver's threads of one kind (sim_control.h): each thread passes the gate
// at a point where it holds no lock of the card's, so that the rest of the card runs on.

#include <condition_variable>
#include <mutex>

namespace decklink_sim {

class HoldGate {
 public:
  void hold(bool held) {
    {
      std::lock_guard lock(mutex);
      closed = held;
    }
    opened.notify_all();
  }

  // Returns once the gate is open.
  void pass() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return !closed; });
  }

 private:
  std::mutex mutex;
  std::condition_variable opened;
  bool closed = false;
};

}  // namespace decklink_sim
