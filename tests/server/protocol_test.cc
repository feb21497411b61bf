/*
 * Table-driven tests of the control protocol. Each case sends one text or binary WebSocket message
 * and checks three things: the reply, what reaches standard error, and which calls reach the fake
 * facades. Text messages are echoed on standard error, followed by any "Got" line and the error
 * line. Binary messages go whole to set_vanc. The cases pin down prefix matching, the TAB
 * splitting of setsource and setsink, and how setchannels counts, parses and range-checks its
 * sixteen fields. A last test sends a 16 MiB setchannels made only of separators and bounds the
 * memory allocated while answering it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/server/allocated_bytes.h"
#include "tests/server/fake_facades.h"
#include "tests/server/server_fixture.h"
#include "tests/server/ws_client.h"

namespace {

using test_support::facade_recorder;
using test_support::FacadeCall;
using test_support::WsClient;
using test_support::WsMessage;

// text picks a text or binary frame. reply is the exact reply text, and calls lists the expected
// facade calls in order with their arguments.
struct ProtocolCase {
  const char* name;
  bool text;
  std::string message;
  std::string reply;
  // Standard error after the echo of a text message.
  std::string console;
  std::vector<FacadeCall> calls;
};

// A "setchannels" message with the 16 fields, each after one blank, with field i replaced.
std::string setchannels(std::vector<std::pair<int, std::string>> replaced = {}) {
  // The defaults give the identity mapping. Each (index, text) pair overrides one field, and
  // indices must lie in 0 to 15. For example, {{3, "16"}} gives "setchannels 0 1 2 16 4 5 ... 15".
  std::vector<std::string> fields;
  for (int i = 0; i < 16; ++i) fields.push_back(std::to_string(i));
  for (const auto& [i, field] : replaced) fields[i] = field;
  std::string message = "setchannels";
  for (const std::string& field : fields) message += " " + field;
  return message;
}

// gtest prints a failing case by its name rather than by its raw bytes.
void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

// The facade receives the sixteen parsed numbers joined by single blanks, whatever separators the
// message used.
FacadeCall channels_call(const std::string& numbers) { return {"set_channels", {numbers}}; }

const std::string identity = "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15";
const std::string got_setchannels = "Got setchannels\n";
// Values that fit an int but lie outside 0 to 15, such as 16, -1, 2147483647 or -2147483648, get
// this reply.
const std::string channel_range =
    "error: Input out of range: Invalid audio channel(expected 0 - 15)\n";
// std::stoi throws std::out_of_range when the digits overflow int, as for 2147483648. It throws
// even for 99999999999x, because the overflow is found before the trailing letter matters.
const std::string stoi_range = "error: Input out of range: stoi argument out of range\n";
// std::stoi throws std::invalid_argument when no digits follow the optional blanks and sign:
// "abc", "+", "+-1", a lone line feed, or the empty field that two adjacent blanks create.
const std::string stoi_invalid = "error: Invalid channel numberinvalid stoi argument\n";
// The fields are split at blanks and TABs and counted before any is parsed. Fifteen fields fail
// here, and so do the seventeen that a trailing blank makes.
const std::string channel_count = "error: Incorrect number of channels\n";

// Commands match by prefix, so "getsourcesplease" still lists sources. setsource takes everything
// after the first TAB. setsink splits at its first two TABs: the mode may be empty, but the device
// may not. In ChannelsLenientFields, stoi skips leading whitespace, accepts a sign and stops at
// the first non-digit, so "+7", "07", "7abc", "7\r" and "\n7" give 7, and "0x5" and "-0" give 0.
// The two cases that mix a letter field with 99 show that fields are parsed in order and the first
// bad one decides the reply.
const ProtocolCase protocol_cases[] = {
    // Recognition by exact, case-sensitive prefix; the echo reproduces any bytes.
    {"EmptyText", true, "", "unrecognized command", "", {}},
    {"CapitalLetters", true, "SETSOURCE\tCam", "unrecognized command", "", {}},
    {"LeadingBlank", true, " getsources", "unrecognized command", "", {}},
    {"SetchannelWithoutS",
     true,
     "setchannel 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15",
     "unrecognized command",
     "",
     {}},
    {"ControlAndNulBytesEchoed",
     true,
     std::string("bad\0\x01\r\n\x7f", 8),
     "unrecognized command",
     "",
     {}},

    {"SetsourceAlone", true, "setsource", "argument error", "Got setsource\n", {}},
    {"SetsourceTabOnly", true, "setsource\t", "argument error", "Got setsource\n", {}},
    {"SetsourceBlankNoTab", true, "setsource Cam", "argument error", "Got setsource\n", {}},
    {"SetsourceIgnoresTextBeforeTab",
     true,
     "setsourcexx yy\tCam 1",
     "ok",
     "Got setsource\n",
     {{"set_source", {"Cam 1"}}}},
    {"SetsourceKeepsLaterTabs",
     true,
     "setsource\tA\tB",
     "ok",
     "Got setsource\n",
     {{"set_source", {"A\tB"}}}},
    {"SetsourceKeepsLineEnd",
     true,
     "setsource\tCam\n",
     "ok",
     "Got setsource\n",
     {{"set_source", {"Cam\n"}}}},

    {"SetsinkAlone", true, "setsink", "argument error", "Got setsink\n", {}},
    {"SetsinkModeOnly", true, "setsink\t1080p25", "argument error", "Got setsink\n", {}},
    {"SetsinkEmptyDevice", true, "setsink\t1080p25\t", "argument error", "Got setsink\n", {}},
    {"SetsinkBlanksNoTabs", true, "setsink 1080p25 Card 1", "argument error", "Got setsink\n", {}},
    {"SetsinkEmptyMode",
     true,
     "setsink\t\tCard 1",
     test_support::fake_set_sink_reply,
     "Got setsink\n",
     {{"set_sink", {"", "Card 1"}}}},
    {"SetsinkDeviceBeginsWithTab",
     true,
     "setsink\t1080p25\t\tCard 1",
     test_support::fake_set_sink_reply,
     "Got setsink\n",
     {{"set_sink", {"1080p25", "\tCard 1"}}}},
    {"SetsinkDeviceKeepsLaterTabs",
     true,
     "setsink\t1080p25\tCard 1\tmore\n",
     test_support::fake_set_sink_reply,
     "Got setsink\n",
     {{"set_sink", {"1080p25", "Card 1\tmore\n"}}}},

    {"Getsources",
     true,
     "getsources",
     "CAM (Studio 1)\nCAM (Studio 2)\n",
     "",
     {{"get_sources", {}}}},
    {"GetsourcesWithMoreLetters",
     true,
     "getsourcesplease\tx",
     "CAM (Studio 1)\nCAM (Studio 2)\n",
     "",
     {{"get_sources", {}}}},
    {"Getsinks", true, "getsinks", test_support::fake_sinks_listing, "", {{"print_sinks", {}}}},
    {"GetsinksWithMoreLetters",
     true,
     "getsinksnow",
     test_support::fake_sinks_listing,
     "",
     {{"print_sinks", {}}}},

    {"ChannelsSeparatedByBlanks",
     true,
     setchannels(),
     "ok\n",
     got_setchannels,
     {channels_call(identity)}},
    {"ChannelsSeparatedByTabs",
     true,
     "setchannels\t0\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15",
     "ok\n",
     got_setchannels,
     {channels_call(identity)}},
    {"ChannelsMixedSeparatorsInOrder",
     true,
     "setchannels\t15 14\t13 12\t11 10\t9 8\t7 6\t5 4\t3 2\t1 0",
     "ok\n",
     got_setchannels,
     {channels_call("15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0")}},
    {"ChannelsLenientFields",
     true,
     setchannels({{0, "+7"},
                  {1, "07"},
                  {2, "7abc"},
                  {3, "7\r"},
                  {4, "\n7"},
                  {5, "0x5"},
                  {6, "-0"},
                  {15, "15\n"}}),
     "ok\n",
     got_setchannels,
     {channels_call("7 7 7 7 7 0 0 7 8 9 10 11 12 13 14 15")}},
    {"FifteenChannels",
     true,
     "setchannels 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14",
     channel_count,
     got_setchannels,
     {}},
    {"TrailingBlank", true, setchannels() + " ", channel_count, got_setchannels, {}},
    {"TwoBlanksBeforeFifteenChannels",
     true,
     "setchannels  0 1 2 3 4 5 6 7 8 9 10 11 12 13 14",
     stoi_invalid,
     got_setchannels,
     {}},
    {"ChannelSixteen", true, setchannels({{3, "16"}}), channel_range, got_setchannels, {}},
    {"ChannelMinusOne", true, setchannels({{3, "-1"}}), channel_range, got_setchannels, {}},
    {"ChannelIntMax", true, setchannels({{3, "2147483647"}}), channel_range, got_setchannels, {}},
    {"ChannelIntMin", true, setchannels({{3, "-2147483648"}}), channel_range, got_setchannels, {}},
    {"ChannelAboveIntMax", true, setchannels({{3, "2147483648"}}), stoi_range, got_setchannels, {}},
    {"ChannelBelowIntMin",
     true,
     setchannels({{3, "-2147483649"}}),
     stoi_range,
     got_setchannels,
     {}},
    {"ChannelAboveIntMaxWithLetters",
     true,
     setchannels({{3, "99999999999x"}}),
     stoi_range,
     got_setchannels,
     {}},
    {"ChannelLetters", true, setchannels({{3, "abc"}}), stoi_invalid, got_setchannels, {}},
    {"ChannelSignAlone", true, setchannels({{3, "+"}}), stoi_invalid, got_setchannels, {}},
    {"ChannelPlusMinus", true, setchannels({{3, "+-1"}}), stoi_invalid, got_setchannels, {}},
    {"ChannelLineEndOnly", true, setchannels({{3, "\n"}}), stoi_invalid, got_setchannels, {}},
    {"LettersBeforeOutOfRange",
     true,
     setchannels({{2, "x"}, {5, "99"}}),
     stoi_invalid,
     got_setchannels,
     {}},
    {"OutOfRangeBeforeLetters",
     true,
     setchannels({{2, "99"}, {5, "x"}}),
     channel_range,
     got_setchannels,
     {}},

    // Binary messages are payloads, whole and unexamined, and never echoed.
    {"EmptyBinary", false, "", "ok", "", {{"set_vanc", {""}}}},
    {"BinaryCommandIsPayload", false, "getsources", "ok", "", {{"set_vanc", {"getsources"}}}},
    {"BinaryTally", false, "tally\x01\x02", "ok", "", {{"set_vanc", {"tally\x01\x02"}}}},
    {"BinaryAnyBytes",
     false,
     std::string("\0\xff\x80\n", 4),
     "ok",
     "",
     {{"set_vanc", {std::string("\0\xff\x80\n", 4)}}}},
};

// Each case gets a fresh server from ServerTest::SetUp, so calls and console text start empty.
class ProtocolTest : public test_support::ServerTest,
                     public testing::WithParamInterface<ProtocolCase> {};

TEST_P(ProtocolTest, RepliesLogsAndCalls) {
  const ProtocolCase& c = GetParam();
  WsClient client;
  ASSERT_FALSE(client.connect());
  // send_text and send_binary return an error code, so false means the message went out.
  ASSERT_FALSE(c.text ? client.send_text(c.message) : client.send_binary(c.message));

  const WsMessage reply = client.read();
  ASSERT_FALSE(reply.error) << reply.error.message();
  // The reply is a text frame even when the request was binary.
  EXPECT_TRUE(reply.text);
  EXPECT_EQ(reply.data, c.reply);
  // The call is made and the lines are written before the reply goes out.
  EXPECT_EQ(stderr_capture.text(), (c.text ? c.message + "\n" : "") + c.console);
  // Cases that end in an error expect an empty list, showing that no facade is called once parsing
  // fails.
  EXPECT_EQ(facade_recorder().calls(), c.calls);
}

// The case name becomes the test name, so every name in the table must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(Messages, ProtocolTest, testing::ValuesIn(protocol_cases),
                         [](const auto& info) { return std::string(info.param.name); });

using LargeMessageTest = test_support::ServerTest;

// The largest text that the server reads, blanks and TABs after the command word: millions of
// empty fields, had the message been split before its fields were counted.
TEST_F(LargeMessageTest, SetchannelsOfSeparatorsIsAnsweredWithinTheMessagesOwnMemory) {
  // This is the same 16 MiB read limit that session_test uses, and the message is built up to
  // exactly this size.
  constexpr std::size_t message_limit = 16 * 1024 * 1024;
  // The separators alternate with the length's parity. "setchannels" has 11 bytes, an odd length,
  // so the first separator is a TAB, then a blank, and so on.
  std::string message = "setchannels";
  while (message.size() < message_limit) message += message.size() % 2 ? '\t' : ' ';
  // Generous deadlines: masking and copying 16 MiB is slow under the sanitizers.
  constexpr std::chrono::seconds deadline(120);
  WsClient client;
  ASSERT_FALSE(client.connect());

  // The difference spans both the send and the reply, so it includes the client's buffers as well
  // as the server's.
  const std::uint64_t before = test_support::allocated_bytes();
  ASSERT_FALSE(client.send_text(message, deadline));
  const WsMessage reply = client.read(deadline);
  const std::uint64_t allocated = test_support::allocated_bytes() - before;

  ASSERT_FALSE(reply.error) << reply.error.message();
  // Millions of separators make far more than sixteen fields, so the count check replies before
  // any field is parsed.
  EXPECT_EQ(reply.data, channel_count);
  EXPECT_TRUE(facade_recorder().calls().empty());
  // Any message of this size costs a few times its size: buffers grown by doubling, the echo,
  // the command's copy. A field for each separator would cost 32 bytes or more per byte.
  EXPECT_LT(allocated, 16 * message.size());
}

}  // namespace
