// Minor page faults over the measured stretches of a benchmark: each is a page the work touched
// for the first time since the kernel mapped it, a cost a steady-state path should not pay.

#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace bench_support {

// Whose faults: the calling thread's alone, or the whole process's, other threads included.
enum class FaultScope { thread, process };

// The minor page faults of the scope so far.
long minor_faults(FaultScope scope);

// Sums the faults between each start() and the stop() after it.
class FaultCount {
 public:
  explicit FaultCount(FaultScope scope) : scope_(scope) {}

  void start() { before_ = minor_faults(scope_); }
  void stop() { total_ += minor_faults(scope_) - before_; }

  // The faults per iteration as the counter `name`.
  void report(benchmark::State& state, const std::string& name) const;

 private:
  FaultScope scope_;
  long before_ = 0;
  long total_ = 0;
};

}  // namespace bench_support
