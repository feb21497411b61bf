#pragma once

// The simulated network: the sources on it in discovery order, and the runtime calls told to
// fail. One per process, built on first use from the environment (NetworkConfig) and never
// destroyed.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ndi/network_config.h"
#include "platform/ndi/pattern_source.h"
#include "platform/ndi/sim_network.h"

namespace ndi_sim {

class Network {
 public:
  struct Listing {
    std::string name;
    std::string url;
  };

  static Network& instance();

  explicit Network(NetworkConfig config);

  // Counts the call; false when an injected failure applies to it.
  bool initialize();
  bool failing(Failure failure) const;

  void add_source(const std::string& name, const SourceFormat& format);
  void remove_source(const std::string& name);
  void set_failure(Failure failure, bool on);
  void reset();

  // `seen` is the list version that a finder knows, nothing for the empty list it starts from.
  // Waits until the list differs from that version, or the deadline passes; returns whether it
  // did, and brings `seen` up to date.
  bool wait_for_change(std::optional<uint64_t>& seen, Clock::time_point deadline);
  // The sources in discovery order; brings `seen` up to date.
  std::vector<Listing> listing(std::optional<uint64_t>& seen) const;

  // The first source on the network with this name and URL, else the first with this name.
  std::shared_ptr<PatternSource> find_source(const std::string& name, const std::string& url) const;

 private:
  // Both with `mutex` held.
  void join(const std::string& name, const SourceFormat& format);
  void changed();

  const NetworkConfig config;
  mutable std::mutex mutex;
  std::condition_variable sources_changed;
  std::vector<std::shared_ptr<PatternSource>> sources;
  uint64_t version = 0;
  int next_port = 5961;
  std::set<Failure> failures;
  int initialize_calls = 0;
};

}  // namespace ndi_sim
