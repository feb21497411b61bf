#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_support {

// The system's objects and the stand-ins' drivers live until their process ends, so two tests
// cannot share a process. When a run selects more than one test (or repeats one), this listener
// takes over before the first test: it runs each selected test in a child process of its own,
// one after the other, with the child's output passed through, prints one summary and ends the
// process with its status. A run of one test goes on in this process, as under ctest.
class ProcessPerTest : public testing::EmptyTestEventListener {
 public:
  // The command line as the program received it, before gtest took its flags out.
  explicit ProcessPerTest(std::vector<std::string> arguments);

  void OnTestProgramStart(const testing::UnitTest& unit_test) override;

 private:
  std::vector<std::string> arguments;
};

}  // namespace test_support
