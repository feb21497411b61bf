#pragma once

// The callbacks registered with a card, with COM's promise to the caller: the driver holds a
// reference to each, and once a callback is removed the driver never calls it again. Removal
// therefore waits for a call in progress, unless it comes from inside that call. A call can be
// bound to the registration it was due to, so that it never reaches a later one. Calls are
// made without the list's lock, so a callback may call back into the driver; each list is
// called from one driver thread only.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"

namespace decklink_sim {

template <class T>
class CallbackList {
 public:
  // False when callback is already registered for topic.
  bool add(uint32_t topic, T* callback) {
    std::lock_guard lock(mutex);
    for (const Entry& e : entries) {
      if (e.topic == topic && e.callback == callback) return false;
    }
    entries.push_back({topic, callback});
    ++registration_changes;
    return true;
  }

  // False when callback was not registered for topic.
  bool remove(uint32_t topic, T* callback) {
    std::vector<Entry> removed;
    {
      std::unique_lock lock(mutex);
      std::erase_if(entries, [&](Entry& e) {
        if (e.topic != topic || e.callback != callback) return false;
        removed.push_back(std::move(e));
        return true;
      });
      ++registration_changes;
      wait_for_other_thread_call(lock);
    }
    return !removed.empty();
  }

  // Makes callback (none, when null) the only one registered, under topic 0.
  void replace(T* callback) {
    std::vector<Entry> removed;
    {
      std::unique_lock lock(mutex);
      removed.swap(entries);
      if (callback) entries.push_back({0, callback});
      ++registration_changes;
      wait_for_other_thread_call(lock);
    }
  }

  // Changes whenever a callback is added, removed or replaced.
  uint64_t registration() {
    std::lock_guard lock(mutex);
    return registration_changes;
  }

  // Calls f(callback) for every callback registered for topic; with as_of, only if the
  // registration has not changed since registration() gave as_of.
  template <class F>
  void call(uint32_t topic, F f, std::optional<uint64_t> as_of = std::nullopt) {
    std::vector<CComPtr<T>> targets;
    {
      std::lock_guard lock(mutex);
      if (as_of && *as_of != registration_changes) return;
      for (const Entry& e : entries) {
        if (e.topic == topic) targets.push_back(e.callback);
      }
      if (targets.empty()) return;
      calling_thread = std::this_thread::get_id();
    }
    for (const CComPtr<T>& target : targets) f(target.p);
    {
      std::lock_guard lock(mutex);
      calling_thread = {};
    }
    call_done.notify_all();
  }

 private:
  struct Entry {
    uint32_t topic;
    CComPtr<T> callback;
  };

  void wait_for_other_thread_call(std::unique_lock<std::mutex>& lock) {
    const auto self = std::this_thread::get_id();
    call_done.wait(lock,
                   [&] { return calling_thread == std::thread::id() || calling_thread == self; });
  }

  std::mutex mutex;
  std::condition_variable call_done;
  std::vector<Entry> entries;
  std::thread::id calling_thread;
  uint64_t registration_changes = 0;
};

}  // namespace decklink_sim
