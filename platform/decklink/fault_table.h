#pragma once

// The faults that tests inject (sim_control.h); every call of the virtual driver that can
// fail asks here first.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/decklink/sim_control.h"

namespace decklink_sim {

class FaultTable {
 public:
  void inject(Call call, HRESULT result, int count, int skip, int device);
  void clear();
  // The result that an injected fault makes this call return; nullopt: the call goes through.
  // Counts the call either way.
  std::optional<HRESULT> check(Call call, int device);
  uint64_t call_count(Call call, int device);

 private:
  struct Fault {
    Call call;
    int device;
    HRESULT result;
    int count;
    int skip;
  };

  std::mutex mutex;
  std::vector<Fault> faults;
  // Wide enough for any run: a playing card makes hundreds of calls a second.
  std::map<std::pair<Call, int>, uint64_t> calls;
};

FaultTable& fault_table();

// The injected result of a call that has no use for an S_OK fault.
inline std::optional<HRESULT> injected_failure(Call call, int device) {
  std::optional<HRESULT> result = fault_table().check(call, device);
  if (result == S_OK) return std::nullopt;
  return result;
}

}  // namespace decklink_sim
