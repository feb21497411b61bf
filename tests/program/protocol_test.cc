/*
 * Starts the program on a simulated studio and talks to it over a WebSocket connection, checking
 * the reply to each command and the lines that command adds to standard error. One table of
 * exchanges runs in order on a single connection, so each step's expected console builds on the
 * one before. Two further tests check that replies keep the order of messages sent back to back
 * and that getsources lists the sources from the environment.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/program/program_fixture.h"
#include "tests/server/ws_client.h"
#include "tests/support/stderr_capture.h"

namespace {

using test_support::ProgramTest;
using test_support::WsClient;
using test_support::WsMessage;

// Three cards: two with modes, one without. No source on the network, so nothing but the
// commands writes on standard error once the program is ready (as long as no source is asked
// for: the search for one reports on its own thread).
const test_support::ProgramProcess::Environment quiet_studio = {
    {"NDI_SIM_SOURCES", ""},
    {"DECKLINK_SIM_DEVICES", "Card A|PAL,1080p25;Card B|720p50;Card C|"},
};

// One message sent and what must come back; `binary` picks a binary frame over a text frame.
struct Exchange {
  bool binary;
  std::string message;
  std::string reply;
  // What the message adds to standard error.
  std::string console;
};

// Escapes tab, newline and NUL so that traces and failed comparisons show them: "setsink\tPAL"
// becomes the ten characters setsink\tPAL with a literal backslash.
std::string shown(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

// The leading blank joins it to the command name, so "setchannels" + all_channels is the command
// followed by the sixteen numbers 0 to 15, each after one blank.
const std::string all_channels = " 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15";

// Each console entry is the message echoed as received, plus "Got <command>" where the command
// name matched. The binary entries add nothing to the console and are answered "ok" whatever they
// carry.
const std::vector<Exchange> exchanges = {
    {false, "", "unrecognized command", "\n"},
    {false, "SETSOURCE\tCamera 1", "unrecognized command", "SETSOURCE\tCamera 1\n"},
    {false, "setsource", "argument error", "setsource\nGot setsource\n"},
    {false, "setsource Camera 1", "argument error", "setsource Camera 1\nGot setsource\n"},
    {false, "setsink\tPAL", "argument error", "setsink\tPAL\nGot setsink\n"},
    {false, "setsink\tPAL\t", "argument error", "setsink\tPAL\t\nGot setsink\n"},
    {false, "setsink\tPAL\tNo Such Card", "ok", "setsink\tPAL\tNo Such Card\nGot setsink\n"},
    {false, "setsink\t1080p60\tCard A", "Mode is not supported",
     "setsink\t1080p60\tCard A\nGot setsink\n"},
    {false, "setsink\tpal\tCard A", "Mode is not supported", "setsink\tpal\tCard A\nGot setsink\n"},
    {false, "setsink\tPAL\tCard C", "Mode is not supported", "setsink\tPAL\tCard C\nGot setsink\n"},
    {false, "getsinks", "Card A\tPAL\t1080p25\nCard B\t720p50\nCard C\n", "getsinks\n"},
    {false, "getsources", "", "getsources\n"},
    {false, "setchannels" + all_channels, "ok\n",
     "setchannels" + all_channels + "\nGot setchannels\n"},
    {false, "setchannels\t0 1\t2 3\t4 5\t6 7\t8 9\t10 11\t12 13\t14 15", "ok\n",
     "setchannels\t0 1\t2 3\t4 5\t6 7\t8 9\t10 11\t12 13\t14 15\nGot setchannels\n"},
    {false, "setchannels" + all_channels + " ", "error: Incorrect number of channels\n",
     "setchannels" + all_channels + " \nGot setchannels\n"},
    {false, "setchannels 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 16",
     "error: Input out of range: Invalid audio channel(expected 0 - 15)\n",
     "setchannels 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 16\nGot setchannels\n"},
    {false, "setchannels 2147483648 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15",
     "error: Input out of range: stoi argument out of range\n",
     "setchannels 2147483648 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\nGot setchannels\n"},
    {false, "setchannels x 1 2 3 4 5 6 7 8 9 10 11 12 13 14 99",
     "error: Invalid channel numberinvalid stoi argument\n",
     "setchannels x 1 2 3 4 5 6 7 8 9 10 11 12 13 14 99\nGot setchannels\n"},
    {true, "", "ok", ""},
    {true, "getsinks", "ok", ""},
    {true, std::string("tally\0\x01", 7), "ok", ""},
};

TEST_F(ProgramTest, EveryMessageGetsItsReplyAndItsConsoleLines) {
  ASSERT_TRUE(start_ready(quiet_studio));
  // The starting console is whatever came before Ready, such as the found decklink lines. Each
  // step then compares the whole of standard error against that text plus every exchange's lines
  // so far.
  std::string console = program->err();
  WsClient client;
  // connect and the send calls return an error code, which is false on success.
  ASSERT_FALSE(client.connect());

  for (const Exchange& exchange : exchanges) {
    SCOPED_TRACE((exchange.binary ? "binary " : "text ") + shown(exchange.message));
    ASSERT_FALSE(exchange.binary ? client.send_binary(exchange.message)
                                 : client.send_text(exchange.message));
    const WsMessage reply = client.read();
    ASSERT_FALSE(reply.error) << reply.error.message() << "\n" << program->err();
    // Binary messages must get a text frame back, too.
    EXPECT_TRUE(reply.text);
    EXPECT_EQ(shown(reply.data), shown(exchange.reply));
    console += exchange.console;
    // Read right after the reply, so the program must have written a message's console lines
    // before its answer arrives.
    EXPECT_EQ(shown(program->err()), shown(console));
  }
}

// All three go out before any reply is read. "setsource\tNowhere" is answered "ok" although no
// such source exists.
TEST_F(ProgramTest, MessagesSentBackToBackAreAnsweredInOrder) {
  ASSERT_TRUE(start_ready(quiet_studio));
  WsClient client;
  ASSERT_FALSE(client.connect());
  ASSERT_FALSE(client.send_text("getsinks"));
  ASSERT_FALSE(client.send_text("setsource\tNowhere"));
  ASSERT_FALSE(client.send_text("setsink\t720p50\tCard A"));

  EXPECT_EQ(client.read().data, "Card A\tPAL\t1080p25\nCard B\t720p50\nCard C\n");
  EXPECT_EQ(client.read().data, "ok");
  EXPECT_EQ(client.read().data, "Mode is not supported");
}

TEST_F(ProgramTest, GetsourcesListsTheSourcesOnTheNetworkInOrder) {
  // Sources are separated by ';'; the part after '|' is the source's format, and getsources lists
  // names only.
  ASSERT_TRUE(start_ready({{"NDI_SIM_SOURCES", "Camera 1;Studio B (Wide)|1280x720@50"}}));
  WsClient client;
  ASSERT_FALSE(client.connect());
  std::string listed;
  // The search for sources runs on its own thread, so early replies may be empty. eventually
  // repeats the request until one lists something; a failed send counts as not yet.
  const bool found = test_support::eventually([&] {
    if (client.send_text("getsources")) return false;
    listed = client.read().data;
    return !listed.empty();
  });
  ASSERT_TRUE(found) << program->err();
  EXPECT_EQ(listed, "Camera 1\nStudio B (Wide)\n");
}

}  // namespace
