/*
 * Tests the WebSocket session end to end: handshake headers, the refusal of plain HTTP, reports on
 * standard error for dropped and failed connections, the order and size of replies, the message
 * size limit, UTF-8 checking, two clients served at once by two threads, and the stream's timeout
 * and no-delay settings. Most tests talk to a full server through WsClient or through raw bytes.
 * AcceptedSessionTest instead accepts one connection itself and runs a session on it without a
 * server, so that SessionInspector can read that session's settings on its strand.
 */
#include "server/session.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream_base.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/fake_facades.h"
#include "tests/server/raw_client.h"
#include "tests/server/server_fixture.h"
#include "tests/server/ws_client.h"

namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;

// Reads a session's stream and socket settings on the session's strand.
class SessionInspector {
 public:
  // The value is copied from the stream on its strand, so it reflects what the session set during
  // run.
  static websocket::stream_base::timeout timeouts(const std::shared_ptr<session>& s) {
    return on_strand(s, [&] {
      websocket::stream_base::timeout value;
      s->ws.get_option(value);
      return value;
    });
  }

  static bool no_delay(const std::shared_ptr<session>& s) {
    return on_strand(s, [&] {
      tcp::no_delay value;
      // get_lowest_layer reaches the TCP stream beneath the WebSocket stream, and its socket
      // carries the TCP_NODELAY setting.
      boost::beast::get_lowest_layer(s->ws).socket().get_option(value);
      return value.value();
    });
  }

 private:
  template <class Read>
  static auto on_strand(const std::shared_ptr<session>& s, Read read) -> decltype(read()) {
    std::promise<decltype(read())> result;
    // read runs on the stream's executor, the strand the connection was accepted on, so it never
    // overlaps a session handler running there.
    boost::asio::post(s->ws.get_executor(), [&] { result.set_value(read()); });
    auto future = result.get_future();
    // If the strand does not run read within 10 seconds, the test gets an exception instead of a
    // hang.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      throw std::runtime_error("the session's strand did not run");
    }
    return future.get();
  }
};

namespace {

using test_support::client_frame;
using test_support::facade_recorder;
using test_support::FacadeCall;
using test_support::http_exchange;
using test_support::ServerTest;
using test_support::WsClient;
using test_support::WsMessage;

// A message of exactly this size is served, and one byte more is refused.
constexpr std::size_t read_message_max = 16 * 1024 * 1024;

// Whether text is exactly one line that begins with prefix.
bool is_one_line(const std::string& text, const std::string& prefix) {
  // For example, "read: x\n" passes, while "read: x\nread: y\n" and "read: x" do not.
  return text.starts_with(prefix) && text.find('\n') == text.size() - 1;
}

TEST_F(ServerTest, HandshakeResponseNamesTheServerAndRefusesCompression) {
  WsClient client;
  ASSERT_FALSE(client.connect("127.0.0.1", 9999, /*with_deflate=*/true));
  const auto response = client.handshake_response();
  EXPECT_EQ(response.field("Server"), "Boost.Beast/322 websocket-server-async");
  // The client offers permessage-deflate. A response with no extensions header shows the server
  // declined it.
  EXPECT_EQ(response.count("Sec-WebSocket-Extensions"), 0u);
}

TEST_F(ServerTest, PlainHttpRequestIsRefusedWithTheServerFieldAndOneAcceptLine) {
  const auto response = http_exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(response.status, 400u);
  EXPECT_EQ(response.field("Server"), "Boost.Beast/322 websocket-server-async");
  EXPECT_FALSE(response.body.empty());

  ASSERT_TRUE(stderr_capture.wait_for("\n"));
  // The refused request leaves one accept line on standard error whose text is the same as the
  // body of the 400 response.
  EXPECT_EQ(stderr_capture.text(), "accept: " + response.body + "\n");
}

TEST_F(ServerTest, ConnectionDroppedBeforeHandshakeLeavesOneAcceptLineAndServingGoesOn) {
  {
    boost::asio::io_context ioc;
    tcp::socket raw(ioc);
    // The socket closes when the block ends, before any handshake byte is sent.
    raw.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9999));
  }
  ASSERT_TRUE(stderr_capture.wait_for("\n"));
  // A single line shows the server reported the drop once and then kept accepting.
  EXPECT_TRUE(is_one_line(stderr_capture.text(), "accept: ")) << stderr_capture.text();

  WsClient client;
  ASSERT_FALSE(client.connect());
  ASSERT_FALSE(client.send_text("getsinks"));
  EXPECT_EQ(client.read().data, test_support::fake_sinks_listing);
}

TEST_F(ServerTest, MessagesSentBackToBackAreAnsweredInOrder) {
  WsClient client;
  ASSERT_FALSE(client.connect());
  ASSERT_FALSE(client.send_text("getsinks"));
  // The binary message reaches set_vanc but is not echoed, so standard error holds only the two
  // text messages.
  ASSERT_FALSE(client.send_binary("tally\x01"));
  ASSERT_FALSE(client.send_text("setsink\t720p50\tCard 2"));

  EXPECT_EQ(client.read().data, test_support::fake_sinks_listing);
  EXPECT_EQ(client.read().data, "ok");
  EXPECT_EQ(client.read().data, test_support::fake_set_sink_reply);
  EXPECT_EQ(stderr_capture.text(), "getsinks\nsetsink\t720p50\tCard 2\nGot setsink\n");
  const std::vector<FacadeCall> calls = {
      {"print_sinks", {}}, {"set_vanc", {"tally\x01"}}, {"set_sink", {"720p50", "Card 2"}}};
  EXPECT_EQ(facade_recorder().calls(), calls);
}

TEST_F(ServerTest, EmptyReplyIsSentAndTheNextMessageIsRead) {
  // With no sources the reply is empty text. The test checks that it is still sent and that the
  // session goes on reading.
  facade_recorder().set_sources({});
  WsClient client;
  ASSERT_FALSE(client.connect());
  ASSERT_FALSE(client.send_text("getsources"));
  const WsMessage empty = client.read();
  ASSERT_FALSE(empty.error) << empty.error.message();
  EXPECT_TRUE(empty.text);
  EXPECT_EQ(empty.data, "");

  ASSERT_FALSE(client.send_text("setsource\tCam"));
  EXPECT_EQ(client.read().data, "ok");
}

TEST_F(ServerTest, ReplyLongerThanTheWriteBufferArrivesWhole) {
  std::vector<std::string> names;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    names.push_back("HOST-" + std::to_string(i) + " (Camera)");
    expected += names.back() + "\n";
  }
  // Each name plus its line feed is 15 bytes plus its digits, which totals 36890 bytes for 2000
  // names.
  ASSERT_GT(expected.size(), 4096u * 4);
  facade_recorder().set_sources(names);

  WsClient client;
  ASSERT_FALSE(client.connect());
  ASSERT_FALSE(client.send_text("getsources"));
  const WsMessage reply = client.read();
  ASSERT_FALSE(reply.error) << reply.error.message();
  EXPECT_EQ(reply.data, expected);
}

TEST_F(ServerTest, CleanCloseLeavesNoLine) {
  WsClient closing;
  ASSERT_FALSE(closing.connect());
  ASSERT_FALSE(closing.send_text("getsinks"));
  ASSERT_FALSE(closing.read().error);
  ASSERT_FALSE(closing.close());

  // A later connection's report marks a point after the closed session has ended.
  const auto refused = http_exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The clean close wrote nothing, so the only line before the accept line is the echo of
  // getsinks.
  ASSERT_TRUE(stderr_capture.wait_for("accept: "));
  EXPECT_EQ(stderr_capture.text(), "getsinks\naccept: " + refused.body + "\n");
}

struct DropCase {
  const char* name;
  // What the client sends after the handshake before the connection goes.
  std::string sent;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

// InsideAFrame keeps the 6-byte header and 3 payload bytes, so the frame breaks off mid-payload.
// The other two cases send complete frames with FIN clear, so the message stays unfinished.
const DropCase drop_cases[] = {
    {"AfterHandshake", ""},
    {"InsideAFrame", client_frame(true, 0x1, "setsource\tCam").substr(0, 9)},
    {"AfterTheFirstFragment", client_frame(false, 0x1, "setsource\tCam")},
    {"AfterABinaryFragment", client_frame(false, 0x2, "tally\x01")},
};

class DroppedConnectionTest : public ServerTest, public testing::WithParamInterface<DropCase> {};

TEST_P(DroppedConnectionTest, LeavesOneReadLineAndReachesNothing) {
  {
    WsClient client;
    ASSERT_FALSE(client.connect());
    // The client is destroyed as the block ends, dropping the connection without a close frame.
    client.write_raw(GetParam().sent);
  }
  ASSERT_TRUE(stderr_capture.wait_for("\n"));
  EXPECT_TRUE(is_one_line(stderr_capture.text(), "read: ")) << stderr_capture.text();
  // An unfinished message reaches no facade. Its text is not echoed either, since the only line is
  // the read report.
  EXPECT_TRUE(facade_recorder().calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Drops, DroppedConnectionTest, testing::ValuesIn(drop_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, MessageOverTheSizeLimitEndsTheConnectionWithoutReply) {
  WsClient client;
  ASSERT_FALSE(client.connect());
  // The header of one binary frame of read_message_max + 1 bytes (64-bit length, masked): the
  // server must refuse it at once rather than wait for the payload.
  std::string header = {'\x82', '\xff'};
  // 0x82 is FIN with the binary opcode. 0xff sets the mask bit with the length code 127, which
  // means an 8-byte length follows, written here most significant byte first.
  for (int shift = 56; shift >= 0; shift -= 8) {
    header += static_cast<char>(((read_message_max + 1) >> shift) & 0xff);
  }
  // Four mask bytes end the header; no payload follows, so the refusal must come from the length
  // alone.
  header += std::string(4, '\x5a');
  client.write_raw(header);

  EXPECT_TRUE(client.read().error);
  ASSERT_TRUE(stderr_capture.wait_for("\n"));
  EXPECT_EQ(stderr_capture.text(),
            "read: The WebSocket message exceeded the locally configured limit\n");
  EXPECT_TRUE(facade_recorder().calls().empty());
}

TEST_F(ServerTest, MessageAtTheSizeLimitIsServed) {
  // Generous deadlines: masking and copying 16 MiB is slow under the sanitizers.
  constexpr std::chrono::seconds deadline(120);
  WsClient client;
  ASSERT_FALSE(client.connect());
  // The payload is exactly the limit in size.
  ASSERT_FALSE(client.send_binary(std::string(read_message_max, 'x'), deadline));
  EXPECT_EQ(client.read(deadline).data, "ok");
  const auto calls = facade_recorder().calls();
  ASSERT_EQ(calls.size(), 1u);
  // The payload reaches set_vanc whole and unchanged.
  EXPECT_EQ(calls[0].arguments.at(0).size(), read_message_max);
}

TEST_F(ServerTest, InvalidUtf8TextEndsTheConnectionWithoutReplyOrEcho) {
  WsClient client;
  ASSERT_FALSE(client.connect());
  // The bytes 0xff and 0xfe never occur in UTF-8, so this text payload is invalid.
  ASSERT_FALSE(client.send_text("setsource\tCam \xff\xfe"));
  EXPECT_TRUE(client.read().error);
  ASSERT_TRUE(stderr_capture.wait_for("\n"));
  EXPECT_EQ(stderr_capture.text(), "read: The WebSocket frame payload was not valid utf8\n");
  EXPECT_TRUE(facade_recorder().calls().empty());
}

// Each command waits inside the video source until both are there at once, which only two
// connections served by two threads can bring about.
TEST_F(ServerTest, TwoClientsAreServedAtOnce) {
  // inside counts the commands that have entered set_source. met counts the ones that saw both
  // commands inside within 10 seconds.
  struct Rendezvous {
    std::mutex mutex;
    std::condition_variable arrived;
    int inside = 0;
    int met = 0;
  };
  auto rendezvous = std::make_shared<Rendezvous>();
  // The hook runs inside set_source on whichever thread serves the message. With a single thread,
  // the first command would wait alone until timeout. The second would then find inside at 2 at
  // once, so met would end at 1.
  facade_recorder().set_set_source_hook([rendezvous](const std::string&) {
    std::unique_lock lock(rendezvous->mutex);
    ++rendezvous->inside;
    rendezvous->arrived.notify_all();
    if (rendezvous->arrived.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return rendezvous->inside == 2; })) {
      ++rendezvous->met;
    }
  });
  // The second thread of the event loop, as the program's main thread is.
  std::thread([] { api_server->run(); }).detach();

  WsClient first;
  WsClient second;
  ASSERT_FALSE(first.connect());
  ASSERT_FALSE(second.connect());
  ASSERT_FALSE(first.send_text("setsource\tA"));
  ASSERT_FALSE(second.send_text("setsource\tB"));
  // The 30-second read deadline outlasts the hook's 10-second wait.
  EXPECT_EQ(first.read(std::chrono::seconds(30)).data, "ok");
  EXPECT_EQ(second.read(std::chrono::seconds(30)).data, "ok");
  const std::lock_guard lock(rendezvous->mutex);
  EXPECT_EQ(rendezvous->met, 2);
}

// One session on a connection that the test accepts itself, with its handshake done.
class AcceptedSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    test_support::enter_private_network();
    acceptor = tcp::acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 9999});
    // Accepting on a strand gives the socket that strand as its executor, the one on_strand posts
    // to.
    acceptor.async_accept(boost::asio::make_strand(ioc),
                          [&](boost::system::error_code ec, tcp::socket socket) {
                            ASSERT_FALSE(ec);
                            // The session gets nullptr as its first argument and its own socket,
                            // so no server stands behind it. These tests only read its settings.
                            auto s = std::make_shared<session>(nullptr, std::move(socket));
                            s->run();
                            accepted.set_value(s);
                          });
    loop = std::thread([&] { ioc.run(); });

    // connect returns after the WebSocket handshake, so the session has applied its settings by
    // then.
    ASSERT_FALSE(client.connect());
    auto future = accepted.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    accepted_session = future.get();
  }

  void TearDown() override {
    // stop makes run return despite the session's pending read, so the loop thread can be joined.
    ioc.stop();
    if (loop.joinable()) loop.join();
  }

  boost::asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::promise<std::shared_ptr<session>> accepted;
  std::thread loop;
  WsClient client;
  std::shared_ptr<session> accepted_session;
};

TEST_F(AcceptedSessionTest, AppliesTheSuggestedServerTimeouts) {
  const auto timeouts = SessionInspector::timeouts(accepted_session);
  // These are the values that Beast's suggested server timeouts hold.
  EXPECT_EQ(timeouts.handshake_timeout, std::chrono::seconds(30));
  EXPECT_EQ(timeouts.idle_timeout, std::chrono::seconds(300));
  EXPECT_TRUE(timeouts.keep_alive_pings);
}

// Nagle's algorithm would hold the reply to a pipelined message until the client's delayed
// acknowledgement of the reply before it.
TEST_F(AcceptedSessionTest, SendsRepliesWithoutNagleDelay) {
  EXPECT_TRUE(SessionInspector::no_delay(accepted_session));
}

}  // namespace
