/*
 * Checks NetworkConfig::parse, which turns the texts of NDI_SIM_SOURCES and NDI_SIM_FAIL, passed
 * as its two arguments, into configured sources and failures. Each table case runs under a
 * StderrCapture, so the test can match both the parsed result and what was reported on standard
 * error about skipped entries.
 */
#include "platform/ndi/network_config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/stderr_capture.h"

namespace ndi_sim {
namespace {

using Sources = std::vector<ConfiguredSource>;
// The format a source gets when its entry has no '|' suffix.
constexpr SourceFormat kDefault{1920, 1080, 25, 1};

TEST(NdiConfig, ReadsSourcesAndReportsMalformedOnes) {
  // Unset gives Demo Pattern and empty gives nothing. Entries split on ';', empty ones are
  // dropped, and the format follows the last '|', so "A|B" stays a name. A rate may be N or N/D.
  // An entry with a missing part, a zero, negative, spaced, overflowing or out-of-range number, or
  // parts out of order is skipped and quoted in the report, while the other entries are kept.
  const struct {
    const char* variable;
    Sources expected;
    const char* reported;  // a malformed entry named on standard error
  } cases[] = {
      {nullptr, {{"Demo Pattern", kDefault}}, nullptr},
      {"", {}, nullptr},
      {"Cam 1 (Studio)", {{"Cam 1 (Studio)", kDefault}}, nullptr},
      {"A;B|1280x720@50;C|3840x2160@30000/1001",
       {{"A", kDefault}, {"B", {1280, 720, 50, 1}}, {"C", {3840, 2160, 30000, 1001}}},
       nullptr},
      {";A;;B;", {{"A", kDefault}, {"B", kDefault}}, nullptr},
      {"A|B|720x576@25", {{"A|B", {720, 576, 25, 1}}}, nullptr},
      {"Slow|64x64@1/1000", {{"Slow", {64, 64, 1, 1000}}}, nullptr},
      {"Good;X|1920x1080;Also", {{"Good", kDefault}, {"Also", kDefault}}, "\"X|1920x1080\""},
      {"X|1920x1080@", {}, "\"X|1920x1080@\""},
      {"X|axb@25", {}, "\"X|axb@25\""},
      {"|1920x1080@25", {}, "\"|1920x1080@25\""},
      {"X|1920x1080@0", {}, "\"X|1920x1080@0\""},
      {"X|1920x1080@25/0", {}, "\"X|1920x1080@25/0\""},
      {"X|1920x1080@25/", {}, "\"X|1920x1080@25/\""},
      {"X|-1920x1080@25", {}, "\"X|-1920x1080@25\""},
      {"X|1920 x1080@25", {}, "\"X|1920 x1080@25\""},
      {"X|99999999999x1080@25", {}, "\"X|99999999999x1080@25\""},
      {"X|9000x1080@25", {}, "\"X|9000x1080@25\""},
      {"X|1920x1080@1001", {}, "\"X|1920x1080@1001\""},
      {"X|1920@1080x25", {}, "\"X|1920@1080x25\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable != nullptr ? c.variable : "(unset)");
    test_support::StderrCapture capture;
    // A null failure text yields no failures, as checked below.
    const NetworkConfig config = NetworkConfig::parse(c.variable, nullptr);
    EXPECT_EQ(config.sources, c.expected);
    EXPECT_TRUE(config.failures.empty());
    if (c.reported != nullptr) {
      EXPECT_NE(capture.text().find(std::string("NDI_SIM_SOURCES: skipping malformed source ") +
                                    c.reported),
                std::string::npos)
          << capture.text();
    } else {
      // Well-formed input writes nothing to standard error.
      EXPECT_EQ(capture.text(), "");
    }
  }
}

TEST(NdiConfig, ReadsFailuresAndReportsUnknownOnes) {
  using Failures = std::set<Failure>;
  // Failures are comma-separated lower-case names with hyphens, and a trailing comma is allowed.
  // Matching is case-sensitive, and each unknown name is reported on its own line in input order
  // while the known ones are kept.
  const struct {
    const char* variable;
    Failures expected;
    const char* reported;
  } cases[] = {
      {nullptr, {}, ""},
      {"", {}, ""},
      {"initialize", {Failure::initialize}, ""},
      {"initialize-again,find-create", {Failure::initialize_again, Failure::find_create}, ""},
      {"recv-create,framesync-create,", {Failure::recv_create, Failure::framesync_create}, ""},
      {"find-create,bogus,Initialize",
       {Failure::find_create},
       "NDI_SIM_FAIL: skipping unknown failure \"bogus\"\n"
       "NDI_SIM_FAIL: skipping unknown failure \"Initialize\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable != nullptr ? c.variable : "(unset)");
    test_support::StderrCapture capture;
    // An empty source text keeps sources out of the result, so only failures are compared.
    EXPECT_EQ(NetworkConfig::parse("", c.variable).failures, c.expected);
    EXPECT_EQ(capture.text(), c.reported);
  }
}

}  // namespace
}  // namespace ndi_sim
