#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/program/program_process.h"
#include "tests/support/private_network.h"

namespace test_support {

// Whether the program dies of its own sanitizer's false reports once it has run out of
// descriptors, which tests that take its descriptors away cannot run with.
#if defined(SDI_BRIDGE_CHECKS_VPTR)
inline constexpr bool program_needs_free_descriptors = true;
#else
inline constexpr bool program_needs_free_descriptors = false;
#endif

// One test, one network namespace, one running program. When the test ends the program is
// killed, and a sanitizer report in its standard error fails the test.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { enter_private_network(); }

  void TearDown() override {
    if (!program) return;
    program->kill();
    const std::string err = program->err();
    EXPECT_EQ(sanitizer_report(err), "") << err;
  }

  ProgramProcess& start(const ProgramProcess::Environment& environment,
                        ProgramProcess::Output output = ProgramProcess::Output::separate,
                        ProgramLimits limits = {}) {
    program = std::make_unique<ProgramProcess>(environment, output, limits);
    return *program;
  }

  // Starts the program and waits for its announcement.
  ::testing::AssertionResult start_ready(const ProgramProcess::Environment& environment) {
    start(environment);
    if (program->wait_for_out("Ready\n")) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no Ready; standard error:\n" << program->err();
  }

  std::unique_ptr<ProgramProcess> program;
};

}  // namespace test_support
