#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>

#include "tests/program/program_fixture.h"
#include "tests/server/ws_client.h"

namespace {

using test_support::ProgramProcess;
using test_support::ProgramTest;
using test_support::WsClient;
using testing::AnyOf;

// The reply to one text command on a connection of its own, closed cleanly afterwards.
std::string reply_to(const std::string& command) {
  WsClient client;
  if (const auto ec = client.connect()) return "connect: " + ec.message();
  if (const auto ec = client.send_text(command)) return "send: " + ec.message();
  const auto reply = client.read();
  if (reply.error) return "read: " + reply.error.message();
  if (const auto ec = client.close()) return "close: " + ec.message();
  return reply.data;
}

const ProgramProcess::Environment kOneCard = {{"NDI_SIM_SOURCES", ""},
                                              {"DECKLINK_SIM_DEVICES", "Card A|PAL"}};

// The threads of the program once it is ready, with one card and no source; 0 when it never is.
int threads_when_ready() {
  ProgramProcess program(kOneCard);
  if (!program.wait_for_out("Ready\n")) {
    ADD_FAILURE() << "no Ready; standard error:\n" << program.err();
    return 0;
  }
  return program.thread_count();
}

// How a child ended, in the words that a failed check shows.
std::string ending(int wait_status) {
  if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
  return "status " + std::to_string(WEXITSTATUS(wait_status));
}

// Start-up ended after the card's line with one line that tells why, status 1 and no "Ready".
void expect_start_up_ended_by(ProgramProcess& program, const std::string& why) {
  const std::optional<int> status = program.wait_for_exit();
  ASSERT_TRUE(status.has_value()) << program.err();
  ASSERT_TRUE(WIFEXITED(*status)) << *status << "\n" << program.err();
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  const std::string err = program.err();
  const std::string catalogue = "found decklink:Card A\n";
  ASSERT_TRUE(err.starts_with(catalogue)) << err;
  const std::string reason = err.substr(catalogue.size());
  EXPECT_NE(reason.find(why), std::string::npos) << reason;
  EXPECT_EQ(reason.find('\n'), reason.size() - 1) << reason;
  EXPECT_EQ(program.out(), "");
}

TEST_F(ProgramTest, ReadyComesOnceAfterEveryFoundDecklinkLineAndTheServerAnswersAtOnce) {
  ProgramProcess& program =
      start({{"NDI_SIM_SOURCES", ""}, {"DECKLINK_SIM_DEVICES", "Card A|PAL;Card B|720p50;Card C|"}},
            ProgramProcess::Output::merged);
  ASSERT_TRUE(program.wait_for_out("Ready\n")) << program.out();

  EXPECT_EQ(reply_to("getsinks"), "Card A\tPAL\nCard B\t720p50\nCard C\n");
  EXPECT_EQ(program.out(),
            "found decklink:Card A\nfound decklink:Card B\nfound decklink:Card C\n"
            "Ready\ngetsinks\n");
}

TEST_F(ProgramTest, NdiRuntimeThatCannotStartEndsStartUpWithAFailureStatus) {
  ProgramProcess& program = start({{"NDI_SIM_FAIL", "initialize"}});
  const std::optional<int> status = program.wait_for_exit();
  ASSERT_TRUE(status.has_value()) << program.err();
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_EQ(program.err(), "failed to initialize ndi lib\nFailed to configure ndi\n");
  EXPECT_EQ(program.out(), "");
}

// Four descriptors leave the event loop only one beyond standard input, output and error.
TEST_F(ProgramTest, EventLoopWithoutDescriptorsEndsStartUpWithOneLineAndStatusOne) {
  if (test_support::program_needs_free_descriptors) {
    GTEST_SKIP() << "UBSan's vptr check fails in a program without free descriptors";
  }
  ProgramProcess& program = start({{"NDI_SIM_SOURCES", ""}, {"DECKLINK_SIM_DEVICES", "Card A|PAL"}},
                                  ProgramProcess::Output::separate, {.descriptors = 4});
  expect_start_up_ended_by(program, "Too many open files");
}

// The control server's worker is the last thread the program starts: a limit of one thread
// fewer than the program runs in full fails that start alone.
TEST_F(ProgramTest, ServerThreadThatCannotStartEndsStartUpWithOneLineAndStatusOne) {
  if (const std::string why = test_support::limited_program_unreachable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const int threads = threads_when_ready();
  ASSERT_NE(threads, 0);
  ProgramProcess& program =
      start(kOneCard, ProgramProcess::Output::separate, {.threads = threads - 1});
  expect_start_up_ended_by(program, "Resource temporarily unavailable");
}

// Each lower limit fails an earlier start, of the system's own threads or of the virtual card's;
// whichever it is, the program ends with its reason and a status of its own, never by a signal.
TEST_F(ProgramTest, EveryThreadLimitBelowTheProgramsThreadsEndsItWithAMessageAndAStatus) {
  if (const std::string why = test_support::limited_program_unreachable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const int threads = threads_when_ready();
  for (int limit = 1; limit < threads; ++limit) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " of " + std::to_string(threads) +
                 " threads");
    ProgramProcess& program = start(kOneCard, ProgramProcess::Output::separate, {.threads = limit});
    const std::optional<int> status = program.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << program.err();
    const std::string err = program.err();
    EXPECT_THAT(ending(*status), AnyOf("status 1", "status 2")) << err;
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(err.ends_with('\n')) << err;
    EXPECT_EQ(test_support::sanitizer_report(err), "") << err;
    EXPECT_EQ(program.out(), "");
  }
}

TEST_F(ProgramTest, WithoutDecklinkDriverTheProgramStartsAndServes) {
  ASSERT_TRUE(start_ready({{"NDI_SIM_SOURCES", ""}, {"DECKLINK_SIM_DRIVER", "absent"}}));
  EXPECT_EQ(program->err(), "Unable to create decklink device iterator\n");

  EXPECT_EQ(reply_to("getsinks"), "");
  EXPECT_EQ(reply_to("setsink\tPAL\tDeckLink Virtual"), "ok");
  EXPECT_EQ(program->err(),
            "Unable to create decklink device iterator\ngetsinks\n"
            "setsink\tPAL\tDeckLink Virtual\nGot setsink\n");
  EXPECT_EQ(program->out(), "Ready\n");
}

// With the port taken, the listener reports its bind and accepts nothing; the event loop then
// has no work, and the program ends as its entry prescribes rather than retrying accepts.
TEST_F(ProgramTest, PortTakenGivesOneBindLineBeforeReadyAndNoAcceptLoop) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 9999},
                                       /*reuse_addr=*/false);
  fcntl(taken.native_handle(), F_SETFD, FD_CLOEXEC);

  ProgramProcess& program = start({{"NDI_SIM_SOURCES", ""}, {"DECKLINK_SIM_DEVICES", ""}},
                                  ProgramProcess::Output::merged);
  const std::optional<int> status = program.wait_for_exit();
  // A listener that kept accepting on the dead socket would fill the console without end.
  ASSERT_TRUE(status.has_value()) << program.out().substr(0, 400);
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(program.out(), "bind: Address already in use\nReady\n");
}

}  // namespace
