/*
 * Reads the kernel's minor-fault tally for the calling thread or the whole process, and reports a
 * FaultCount's summed faults as a per-iteration benchmark counter.
 */
#include "bench/support/page_faults.h"

#include <sys/resource.h>

namespace bench_support {

long minor_faults(FaultScope scope) {
  rusage usage{};
  getrusage(scope == FaultScope::thread ? RUSAGE_THREAD : RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void FaultCount::report(benchmark::State& state, const std::string& name) const {
  state.counters[name] = benchmark::Counter(double(total_) / double(state.iterations()));
}

}  // namespace bench_support
