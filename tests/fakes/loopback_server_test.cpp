/*
 * Checks LoopbackServer from the client side with real connections: binding, routing, request
 * recording, scripted answers, held requests, connection faults and websocket upgrades. A request
 * is recorded first, then answered by the next script queued for its method and path, or else by
 * the route, the fallback or a 404; a response filter can still change the answer. Tests with held
 * requests send from a second thread and wait until the server has recorded the request before
 * they release it or stop the server. Each test owns its server, so ports, counts and queues start
 * fresh.
 */
#include "common/loopback_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/beast/websocket.hpp>

#include "common/loopback_upgrade.hpp"
#include "fakes/raw_client.hpp"

namespace norvane::fakes {
namespace {

using testing::RawClient;

TEST(LoopbackServer, BindsLoopbackOnEphemeralPortAndServesKeepAlive) {
  // The port is known as soon as the constructor returns, and routes can be added after that.
  LoopbackServer server;
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
  server.route("GET", "/a", [](const Request&) { return Response::text(200, "A"); });

  RawClient first(server.port());
  ASSERT_EQ(first.send("GET", "/a").response.body, "A");
  // The same client reuses its connection, so these two requests share a connection id; a second
  // client gets another.
  ASSERT_EQ(first.send("GET", "/a").response.body, "A");
  RawClient second(server.port());
  ASSERT_TRUE(second.send("GET", "/a").ok());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].connection_id, seen[1].connection_id);
  EXPECT_NE(seen[1].connection_id, seen[2].connection_id);
  EXPECT_EQ(server.connection_count(), 2u);
  // Sequence numbers start at 1 and run across connections: the third request has 3 although it is
  // the first on its own connection.
  EXPECT_EQ(seen[2].sequence, 3u);
}

TEST(LoopbackServer, RecordsRequestsAsSent) {
  LoopbackServer server;
  RawClient client(server.port());
  // The target mixes a plain pair, an escaped space and a name without a value, to tell the raw
  // text from the decoded parameters.
  auto r = client.send("POST", "/p/q?x=1&name=a%20b&flag", {{"X-Custom", "v1"}}, "payload");
  EXPECT_EQ(r.response.status, 404u);  // nothing routed

  // Matches on the path alone; the query is not part of it. The request is recorded even though it
  // was answered with 404.
  auto seen = server.requests("POST", "/p/q");
  ASSERT_EQ(seen.size(), 1u);
  const auto& req = seen[0];
  EXPECT_EQ(req.target, "/p/q?x=1&name=a%20b&flag");
  EXPECT_EQ(req.query, "x=1&name=a%20b&flag");
  EXPECT_EQ(req.body, "payload");
  EXPECT_EQ(req.header("x-custom"), "v1");
  // query_param decodes "a%20b" to "a b", while `target` and `query` keep the text as sent.
  EXPECT_EQ(req.query_param("name"), "a b");
  // A name without a value gives an empty string, and an absent name gives nullopt, so callers can
  // tell the two apart.
  EXPECT_EQ(req.query_param("flag"), "");
  EXPECT_EQ(req.query_param("missing"), std::nullopt);
  server.clear_requests();
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(LoopbackServer, ScriptedAnswersComeFirstInOrderThenTheRoute) {
  LoopbackServer server;
  server.route("GET", "/r", [](const Request&) { return Response::text(200, "route"); });
  // The filter also runs on scripted answers, as the X-Filtered check on the 503 shows.
  server.set_response_filter([](const Request&, Response& resp) { resp.with_header("X-Filtered", "1"); });
  server.enqueue("GET", "/r", Response::json(503, "{\"n\":1}").with_header("Retry-After", "7"));
  server.enqueue("GET", "/r", Response::text(201, "second"));
  // Queues are kept per method and path, so this one is still waiting after the GET requests have
  // used up theirs and gone on to the route.
  server.enqueue("POST", "/r", Response::text(202, "other method"));

  RawClient client(server.port());
  auto a = client.send("GET", "/r");
  EXPECT_EQ(a.response.status, 503u);
  EXPECT_EQ(a.response.body, "{\"n\":1}");
  EXPECT_EQ(a.response.header("retry-after"), "7");
  EXPECT_EQ(a.response.header("content-type"), "application/json");
  EXPECT_EQ(a.response.header("x-filtered"), "1");
  EXPECT_EQ(client.send("GET", "/r").response.body, "second");
  EXPECT_EQ(client.send("GET", "/r").response.body, "route");
  EXPECT_EQ(client.send("POST", "/r").response.status, 202u);
}

TEST(LoopbackServer, HeldRequestWaitsUnansweredUntilReleasedThenTheRouteAnswers) {
  LoopbackServer server;
  // Atomic because the handler increments it on the server's side while the test thread reads it.
  std::atomic<int> handled{0};
  server.route("DELETE", "/o", [&handled](const Request&) {
    ++handled;
    return Response::text(200, "route");
  });
  server.set_response_filter([](const Request&, Response& resp) { resp.with_header("X-Filtered", "1"); });
  // Two holds are queued: the first is released after its request arrives, the second by a release
  // that comes before its request.
  server.enqueue("DELETE", "/o", Response::hold());
  server.enqueue("DELETE", "/o", Response::hold());

  // Written by the waiting thread and read only after join, so it needs no lock.
  testing::RawResult first;
  std::thread waiting([&] { first = RawClient(server.port()).send("DELETE", "/o"); });
  // Makes sure the held request has reached the server and taken the first hold before anything
  // else is sent.
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
  // Other connections are served while one is held, and the route has not seen the held one.
  RawClient other(server.port());
  EXPECT_EQ(other.send("GET", "/free").response.status, 404u);
  EXPECT_EQ(handled, 0);
  server.release("DELETE", "/o");
  waiting.join();
  // A released request goes on to the route and the filter like any other, so the hold delays the
  // answer without replacing it.
  EXPECT_EQ(first.response.body, "route");
  EXPECT_EQ(first.response.header("x-filtered"), "1");
  EXPECT_EQ(handled, 1);

  // A release that comes before the held request lets that one pass at once.
  server.release("DELETE", "/o");
  // This request takes the second hold, which the earlier release has already paid for. The next
  // one finds the queue empty, and the route has then run 1 + 2 = 3 times.
  EXPECT_EQ(other.send("DELETE", "/o").response.body, "route");
  EXPECT_EQ(other.send("DELETE", "/o").response.body, "route");
  EXPECT_EQ(handled, 3);
}

TEST(LoopbackServer, AMadeScriptIsBuiltFromItsRequestAndClearedScriptsAreForgotten) {
  LoopbackServer server;
  server.route("GET", "/m", [](const Request&) { return Response::text(200, "route"); });
  // The answer is computed when the request arrives, so a script can use its parameters; here
  // who=a gives the body "for a".
  server.enqueue("GET", "/m", Response::made_by([](const Request& req) {
                   return Response::text(418, "for " + req.query_param("who").value_or("?"));
                 }));
  RawClient client(server.port());
  const auto made = client.send("GET", "/m?who=a");
  EXPECT_EQ(made.response.status, 418u);
  EXPECT_EQ(made.response.body, "for a");

  // Neither a queued script nor an early release outlives clear_scripts().
  server.enqueue("GET", "/m", Response::text(503, "scripted"));
  // No request is held now, so this release would be saved up for the next hold if clear_scripts
  // did not drop it.
  server.release("GET", "/m");
  server.clear_scripts();
  server.enqueue("GET", "/m", Response::hold());
  testing::RawResult held;
  std::thread waiting([&] { held = RawClient(server.port()).send("GET", "/m"); });
  // Waits for 2 because the who=a request above was recorded as the first.
  ASSERT_TRUE(server.wait_for_requests(2, std::chrono::seconds(10)));
  server.release("GET", "/m");
  waiting.join();
  EXPECT_EQ(held.response.body, "route");
}

TEST(LoopbackServer, StopEndsAHeldRequestWithoutAnAnswer) {
  LoopbackServer server;
  server.route("GET", "/h", [](const Request&) { return Response::text(200, "route"); });
  server.enqueue("GET", "/h", Response::hold());
  testing::RawResult held;
  std::thread waiting([&] { held = RawClient(server.port()).send("GET", "/h"); });
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
  // stop must wake the held request, otherwise the join below would never return. The client sees
  // the connection end without an answer, although a route exists.
  server.stop();
  waiting.join();
  EXPECT_FALSE(held.ok());
}

TEST(LoopbackServer, RequestsCarryTheSystemTimeOfTheirArrival) {
  LoopbackServer server;
  // Wall-clock milliseconds, the same scale as received_ms. Both ends are truncated to whole
  // milliseconds, so the bounds below are inclusive.
  const auto ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const auto before = ms();
  RawClient client(server.port());
  // Nothing is routed here: ok() means that a complete answer arrived, and a 404 is one.
  ASSERT_TRUE(client.send("GET", "/t").ok());
  const auto after = ms();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_GE(seen[0].received_ms, before);
  EXPECT_LE(seen[0].received_ms, after);
}

TEST(LoopbackServer, FaultsEndTheConnectionAndTheNextOneWorks) {
  LoopbackServer server;
  server.route("GET", "/f", [](const Request&) { return Response::text(200, "fine"); });
  // Four scripts for four requests: no answer at all, headers without a body, a delayed answer and
  // a plain one. The route is never reached.
  server.enqueue("GET", "/f", Response::dropped());
  Response cut = Response::text(200, "never sent");
  cut.fault = Response::Fault::close_after_headers;
  server.enqueue("GET", "/f", cut);
  server.enqueue("GET", "/f", Response::text(200, "closing").with_delay(std::chrono::milliseconds(1)));
  server.enqueue("GET", "/f", Response::text(200, "bye"));

  RawClient client(server.port());
  auto dropped = client.send("GET", "/f");
  EXPECT_FALSE(dropped.ok());
  // headers_arrived tells the two faults apart: it is false when the connection was dropped at
  // once, and true when it was closed after the headers.
  EXPECT_FALSE(dropped.headers_arrived);

  auto half = client.send("GET", "/f");
  EXPECT_FALSE(half.ok());
  EXPECT_TRUE(half.headers_arrived);

  EXPECT_EQ(client.send("GET", "/f").response.body, "closing");
  EXPECT_EQ(client.send("GET", "/f").response.body, "bye");
  EXPECT_EQ(server.request_count(), 4u);  // faults are recorded too
  // Each fault costs one connection and the last two answers share the third: 1 + 1 + 1 = 3 for
  // four requests.
  EXPECT_EQ(server.connection_count(), 3u);
}

TEST(LoopbackServer, CloseAsksTheClientToReconnect) {
  LoopbackServer server;
  Response once = Response::text(200, "x");
  // Here the answer is complete and then the connection ends. The client sees keep_alive as false
  // and opens a second connection for its next request.
  once.close = true;
  server.enqueue("GET", "/c", once);
  server.route("GET", "/c", [](const Request&) { return Response::text(200, "y"); });
  RawClient client(server.port());
  auto first = client.send("GET", "/c");
  EXPECT_FALSE(first.response.keep_alive);
  EXPECT_TRUE(client.send("GET", "/c").ok());
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST(LoopbackServer, HeadAnswersCarryTheLengthButNoBody) {
  LoopbackServer server;
  server.route("HEAD", "/", [](const Request&) { return Response::text(200, "0123456789"); });
  server.route("GET", "/", [](const Request&) { return Response::text(200, "after"); });
  RawClient client(server.port());
  // The raw parser reads no body after HEAD only when told; a stray body would corrupt the next answer.
  auto head = client.send("HEAD", "/");
  // "0123456789" has ten characters; the header reports them although none are sent.
  EXPECT_EQ(head.response.header("Content-Length"), "10");
  EXPECT_EQ(client.send("GET", "/").response.body, "after");
}

TEST(LoopbackServer, ThrowingHandlerAnswers500) {
  LoopbackServer server;
  // The explicit return type is needed because a body that only throws would be deduced as void.
  // The text of the exception becomes the body of the 500.
  server.set_fallback([](const Request&) -> Response { throw std::runtime_error("boom"); });
  RawClient client(server.port());
  auto r = client.send("GET", "/anything");
  EXPECT_EQ(r.response.status, 500u);
  EXPECT_EQ(r.response.body, "boom");
}

TEST(LoopbackServer, HandsWebsocketUpgradesToTheUpgradeHandler) {
  namespace websocket = boost::beast::websocket;
  LoopbackServer server;
  // Lives outside the handler so that the connection stays open after the handler returns and the
  // client can still read the echo.
  std::shared_ptr<websocket::stream<boost::asio::ip::tcp::socket>> accepted;
  // Registered as "/ws" and reached below through "/ws/stream", so the handler path matches as a
  // prefix.
  server.set_upgrade_handler("/ws", [&accepted](UpgradeContext&& ctx) {
    // Runs on the server thread; a blocking accept and echo is enough for the test.
    accepted = std::make_shared<websocket::stream<boost::asio::ip::tcp::socket>>(std::move(ctx.socket));
    // The server has already read the upgrade request from the socket, so it is passed in;
    // accept() without it would wait for a second one.
    accepted->accept(ctx.request);
    boost::beast::flat_buffer buf;
    accepted->read(buf);
    accepted->text(true);
    accepted->write(buf.data());
  });

  boost::asio::io_context ioc;
  websocket::stream<boost::asio::ip::tcp::socket> ws(ioc);
  ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
  ws.handshake("127.0.0.1", "/ws/stream");
  ws.write(boost::asio::buffer(std::string("ping")));
  boost::beast::flat_buffer buf;
  ws.read(buf);
  EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), "ping");
  EXPECT_EQ(server.request_count(), 0u);  // upgrades are the handler's business
  // Stops the server while `accepted`, which the handler captured by reference, still exists.
  server.stop();
}

}  // namespace
}  // namespace norvane::fakes
