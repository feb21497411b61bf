/*
 * Keeps the injected faults and the count of every call, per call and card, behind one mutex, in a
 * single table that all cards share. inject puts in a fault and drops any earlier one for the same
 * call and card. check counts each call and then decides, from the fault it matches, whether the
 * call fails. call_count adds those counts up, and the free functions pass straight through to the
 * shared table.
 */
#include "platform/decklink/fault_table.h"

#include <algorithm>

namespace decklink_sim {

void FaultTable::inject(Call call, HRESULT result, int count, int skip, int device) {
  std::lock_guard lock(mutex);
  // This erase is what lets a new fault replace an earlier one, so the table holds at most one
  // fault per call and card.
  std::erase_if(faults, [&](const Fault& f) { return f.call == call && f.device == device; });
  faults.push_back({call, device, result, count, skip});
}

void FaultTable::clear() {
  std::lock_guard lock(mutex);
  faults.clear();
}

std::optional<HRESULT> FaultTable::check(Call call, int device) {
  std::lock_guard lock(mutex);
  // The call is counted before any fault is matched, so calls that a fault fails are counted too.
  ++calls[{call, device}];
  // A fault for this very card takes precedence over one for any card.
  Fault* match = nullptr;
  for (Fault& f : faults) {
    if (f.call != call) continue;
    // With device -1, which is a call of no card, only an any-card fault can match; that case is
    // handled on the next test.
    if (f.device == device && device >= 0) {
      match = &f;
      break;
    }
    // An any-card fault is kept as a fallback, and the search goes on in case a fault for this
    // card turns up later in the list.
    if (f.device < 0) match = &f;
  }
  if (!match) return std::nullopt;
  // skip is used up before count. With skip 2 and count 1, calls 1 and 2 go through, call 3 fails,
  // and every later call goes through.
  if (match->skip > 0) {
    --match->skip;
    return std::nullopt;
  }
  // A fault whose count is used up stays in the table but no longer acts. A negative count is
  // never decremented, so that fault fails every later call.
  if (match->count == 0) return std::nullopt;
  if (match->count > 0) --match->count;
  return match->result;
}

uint64_t FaultTable::call_count(Call call, int device) {
  std::lock_guard lock(mutex);
  uint64_t count = 0;
  for (const auto& [key, n] : calls) {
    if (key.first == call && (device < 0 || key.second == device)) count += n;
  }
  return count;
}

FaultTable& fault_table() {
  // The table is allocated once and never destroyed, so calls made during static destruction still
  // find it.
  static FaultTable& table = *new FaultTable;
  return table;
}

void inject_fault(Call call, HRESULT result, int count, int skip, int device) {
  fault_table().inject(call, result, count, skip, device);
}

void clear_faults() { fault_table().clear(); }

uint64_t call_count(Call call, int device) { return fault_table().call_count(call, device); }

}  // namespace decklink_sim
