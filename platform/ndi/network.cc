/*
 * Keeps the simulated network's source list and injected failures behind one mutex. Each change to
 * the list bumps `version` and wakes every thread blocked in wait_for_change. Sources are shared
 * pointers to PatternSource: removing or resetting marks them as left and drops them from the
 * list, so a receiver still holding one keeps a source whose clock has stopped. reset rebuilds the
 * list and failures from the configuration captured at construction.
 */
#include "platform/ndi/network.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace ndi_sim {

Network& Network::instance() {
  // Allocated with new and never deleted, so it stays usable during static destruction; the
  // function-local static makes construction happen once, thread-safely, on the first call.
  static Network& network = *new Network(NetworkConfig::from_environment());
  return network;
}

// The constructor calls reset, so a new network already holds the configured sources and failures.
Network::Network(NetworkConfig config) : config(std::move(config)) { reset(); }

bool Network::initialize() {
  std::lock_guard lock(mutex);
  ++initialize_calls;
  // The count is incremented before the test, so with initialize_again the first call sees 1 and
  // passes, and every later call sees 2 or more and fails.
  return !failures.contains(Failure::initialize) &&
         !(failures.contains(Failure::initialize_again) && initialize_calls > 1);
}

bool Network::failing(Failure failure) const {
  std::lock_guard lock(mutex);
  return failures.contains(failure);
}

void Network::add_source(const std::string& name, const SourceFormat& format) {
  // The format is checked before the lock is taken; a rejected format leaves the list and
  // `version` untouched.
  if (!valid_format(format)) {
    std::cerr << "ndi_sim: source \"" << name << "\" not added: format " << format.width << "x"
              << format.height << "@" << format.rate_n << "/" << format.rate_d << " out of range\n";
    return;
  }
  std::lock_guard lock(mutex);
  join(name, format);
  changed();
}

void Network::remove_source(const std::string& name) {
  std::lock_guard lock(mutex);
  const Clock::time_point now = Clock::now();
  // Every source with the name is removed, not only the first. Each one is marked as left at the
  // same instant before it is dropped.
  const size_t left = std::erase_if(sources, [&](const auto& source) {
    if (source->name() != name) return false;
    source->leave(now);
    return true;
  });
  // A name that is not on the network removes nothing and wakes no waiter.
  if (left > 0) changed();
}

void Network::set_failure(Failure failure, bool on) {
  std::lock_guard lock(mutex);
  if (on) {
    failures.insert(failure);
  } else {
    failures.erase(failure);
  }
}

void Network::reset() {
  std::lock_guard lock(mutex);
  const Clock::time_point now = Clock::now();
  for (const auto& source : sources) source->leave(now);
  sources.clear();
  // next_port is not reset, so sources that rejoin get new URLs.
  for (const ConfiguredSource& source : config.sources) join(source.name, source.format);
  failures = config.failures;
  initialize_calls = 0;
  changed();
}

void Network::join(const std::string& name, const SourceFormat& format) {
  sources.push_back(std::make_shared<PatternSource>(
      name, "127.0.0.1:" + std::to_string(next_port++), format, Clock::now()));
}

void Network::changed() {
  ++version;
  sources_changed.notify_all();
}

bool Network::wait_for_change(std::optional<uint64_t>& seen, Clock::time_point deadline) {
  std::unique_lock lock(mutex);
  const bool result = sources_changed.wait_until(
      lock, deadline, [&] { return seen ? version != *seen : !sources.empty(); });
  seen = version;
  return result;
}

std::vector<Network::Listing> Network::listing(std::optional<uint64_t>& seen) const {
  std::lock_guard lock(mutex);
  std::vector<Listing> listed;
  listed.reserve(sources.size());
  for (const auto& source : sources) listed.push_back({source->name(), source->url()});
  // `seen` is set under the same lock as the copy, so the listing and the version match.
  seen = version;
  return listed;
}

std::shared_ptr<PatternSource> Network::find_source(const std::string& name,
                                                    const std::string& url) const {
  std::lock_guard lock(mutex);
  const auto named = [&](const auto& source) { return source->name() == name; };
  const auto exact = std::ranges::find_if(
      sources, [&](const auto& source) { return named(source) && source->url() == url; });
  // When no source has both the name and the URL, the first source with the name is returned
  // instead.
  if (exact != sources.end()) return *exact;
  const auto first = std::ranges::find_if(sources, named);
  return first != sources.end() ? *first : nullptr;
}

}  // namespace ndi_sim
