// The local HTTP receiver against real sockets on loopback: clients on threads of their own
// connect, send (or not), and read (or not) what the receiver answers, while the test runs the
// receiver on a context of its own.
#include "platform/local_http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loop.hpp"
#include "loopback_client.hpp"

namespace zel {
namespace {

using namespace std::chrono_literals;
using platform::LocalAnswer;
using platform::LocalHttpOptions;
using platform::LocalHttpReceiver;
using Clock = std::chrono::steady_clock;

using test::can_connect;
using test::HANG_UP;
using test::Visit;

struct Client {
  std::string request;  // empty: sends nothing; HANG_UP: shuts its sending side at once
  // How long the client leaves the answer unread (with a small receive buffer).
  std::chrono::milliseconds unread_for{0};
  std::chrono::milliseconds give_up{10s};
};

std::future<Visit> start_visit(int port, Client client) {
  return std::async(std::launch::async, [port, client = std::move(client)] {
    return test::visit(port, client.request, {client.unread_for, client.give_up});
  });
}

std::string http_answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A receiver on the test's context that answers "<n>:<request>" to the n-th request, the last
// one when the request is "last", and a large answer to "big…" requests; it notes what it gets.
struct Served {
  test::OwnContext context;
  std::vector<std::string> requests;
  int finished = 0;
  std::vector<platform::Error> failures;
  std::optional<LocalHttpReceiver> receiver;
  // Runs inside the handler, after the request is noted.
  std::function<void()> during_request;

  explicit Served(LocalHttpOptions options = {}) {
    auto listening = LocalHttpReceiver::listen(
        options,
        [this](std::string_view request) {
          requests.emplace_back(request);
          if (during_request) during_request();
          const bool last = request == "last" || request.starts_with("big-last");
          if (request.starts_with("big")) return LocalAnswer{std::string(16u << 20, 'x'), last};
          return LocalAnswer{
              http_answer(std::to_string(requests.size()) + ":" + std::string(request)), last};
        },
        [this] { ++finished; }, [this](platform::Error e) { failures.push_back(std::move(e)); });
    EXPECT_TRUE(listening.ok());
    if (listening.ok()) receiver.emplace(std::move(listening.value()));
  }
  int port() const { return receiver ? receiver->port() : 0; }
  Visit run(std::future<Visit>& f, std::chrono::milliseconds limit = 15s) {
    EXPECT_TRUE(
        context.run_until([&] { return f.wait_for(0s) == std::future_status::ready; }, limit));
    return f.get();
  }
};

TEST(LocalHttp, ServesOneReadPerConnectionInTurnUntilTheLastAnswer) {
  Served served{{.max_request_bytes = 16}};
  const int port = served.port();
  ASSERT_NE(port, 0);
  struct Row {
    const char* name;
    std::string request;
    std::string want_request;  // what the handler gets
  };
  const Row rows[] = {
      {"a request", "GET /one", "GET /one"},
      {"nothing sent before the sending side closed", HANG_UP, ""},
      {"more than one read's worth", std::string(100, 'r'), std::string(16, 'r')},
      {"the last", "last", "last"},
  };
  for (const auto& r : rows) {
    auto f = start_visit(port, {r.request});
    const Visit v = served.run(f);
    ASSERT_TRUE(v.connected) << r.name;
    EXPECT_TRUE(v.closed_by_peer) << r.name;
    ASSERT_FALSE(served.requests.empty()) << r.name;
    EXPECT_EQ(served.requests.back(), r.want_request) << r.name;
    // A request left partly unread may end in a reset before the answer arrives.
    if (r.request.size() <= 16) {
      EXPECT_EQ(v.answer,
                http_answer(std::to_string(served.requests.size()) + ":" + r.want_request))
          << r.name;
    }
  }
  EXPECT_EQ(served.requests.size(), std::size(rows));
  EXPECT_EQ(served.finished, 1);
  EXPECT_TRUE(served.failures.empty());
  EXPECT_FALSE(can_connect(port)) << "still listening after the last answer";
  served.context.run_for(50ms);
  EXPECT_EQ(served.finished, 1);
}

TEST(LocalHttp, ASilentConnectionIsClosedAfterTheReadLimitAndTheNextIsServed) {
  Served served{{.read_limit = 300ms}};
  auto silent = start_visit(served.port(), {""});
  served.context.run_for(50ms);
  auto next = start_visit(served.port(), {"GET /next"});
  const Visit first = served.run(silent);
  const Visit second = served.run(next);
  EXPECT_TRUE(first.closed_by_peer);
  EXPECT_EQ(first.answer, "");
  EXPECT_GE(first.closed_after, 290ms);
  EXPECT_LT(first.closed_after, 3s);
  EXPECT_EQ(second.answer, http_answer("1:GET /next"));
  EXPECT_EQ(served.requests, std::vector<std::string>{"GET /next"});
  EXPECT_EQ(served.finished, 0);
}

TEST(LocalHttp, AnAnswerNotTakenIsGivenUpAtItsWriteLimitWhileOthersAreServed) {
  Served served{{.write_limit = 2s}};
  const auto start = Clock::now();
  auto stuck = start_visit(served.port(), {"big", 5s, 8s});
  ASSERT_TRUE(served.context.run_until([&] { return served.requests.size() == 1; }, 5s));
  auto next = start_visit(served.port(), {"GET /next"});
  const Visit second = served.run(next);
  EXPECT_EQ(second.answer, http_answer("2:GET /next"));
  EXPECT_LT(Clock::now() - start, 2s) << "the next request waited for the write limit";
  // The client that did not read finds its answer cut at the write limit, long before it reads.
  const Visit first = served.run(stuck);
  EXPECT_TRUE(first.closed_by_peer);
  EXPECT_LT(first.answer.size(), 16u << 20);
  EXPECT_EQ(served.finished, 0);
}

// Each connection is read and answered on its own, within its own limits: connections that send
// nothing hold back neither a request that comes after them nor one on a connection of their own.
TEST(LocalHttp, SilentConnectionsDoNotHoldBackOthers) {
  constexpr int SILENT = 12;
  Served served{{.read_limit = 5s}};
  const auto opened = Clock::now();
  test::Connections silent(served.port(), SILENT);
  ASSERT_TRUE(served.context.run_until([&] { return silent.connected() == SILENT; }, 5s));
  served.context.run_for(100ms);  // taken by the receiver, each waiting for its request
  const auto start = Clock::now();
  auto f = start_visit(served.port(), {"GET /real"});
  const Visit v = served.run(f);
  const auto answered_after = Clock::now() - start;
  EXPECT_EQ(v.answer, http_answer("1:GET /real"));
  std::printf("answered %lld ms after the request, past %d silent connections\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(answered_after).count()),
              SILENT);
  EXPECT_LT(answered_after, 2500ms) << "the request waited for a silent connection's read limit";
  EXPECT_EQ(silent.closed_by_peer(), 0) << "a silent connection was closed before its read limit";

  // One of them sends at last (its sending side closed: an empty request), and is answered.
  silent.hang_up(3);
  ASSERT_TRUE(served.context.run_until([&] { return served.requests.size() == 2; }, 5s));
  served.context.run_for(50ms);
  const Visit late = silent.read(3, 2s);
  EXPECT_EQ(late.answer, http_answer("2:"));
  EXPECT_TRUE(late.closed_by_peer);

  // The others are closed unanswered at their read limit.
  ASSERT_TRUE(served.context.run_until([&] { return silent.closed_by_peer() == SILENT; }, 10s));
  EXPECT_GE(Clock::now() - opened, 4900ms);
  EXPECT_EQ(served.requests.size(), 2u);
  EXPECT_EQ(served.finished, 0);
}

// Any local process can open connections: at the cap, the one that has waited longest for its
// request makes room, so that silent connections cannot keep the browser's out.
TEST(LocalHttp, AtTheCapTheOldestSilentConnectionMakesRoom) {
  const int cap = static_cast<int>(LocalHttpOptions{}.max_connections);
  Served served{{.read_limit = 20s}};
  test::Connections held(served.port(), cap);
  ASSERT_TRUE(served.context.run_until([&] { return held.connected() == cap; }, 5s));
  served.context.run_for(100ms);
  auto over = start_visit(served.port(), {"GET /over", 0ms, 5s});
  EXPECT_EQ(served.run(over, 5s).answer, http_answer("1:GET /over"));
  ASSERT_TRUE(served.context.run_until([&] { return held.closed_by_peer() == 1; }, 5s));
  const Visit oldest = held.read(0, 1s);
  EXPECT_TRUE(oldest.closed_by_peer);
  EXPECT_EQ(oldest.answer, "");
  served.context.run_for(100ms);
  EXPECT_EQ(held.closed_by_peer(), 1) << "only the oldest made room";
  EXPECT_TRUE(served.failures.empty());
}

TEST(LocalHttp, TheLastAnswerClosesTheListenerBeforeItIsWrittenAndFinishesOnceItIsDone) {
  Served served{{.write_limit = 300ms}};
  const int port = served.port();
  auto stuck = start_visit(port, {"big-last", 2s, 4s});
  ASSERT_TRUE(served.context.run_until([&] { return served.requests.size() == 1; }, 5s));
  served.context.run_for(20ms);
  EXPECT_FALSE(can_connect(port)) << "still listening while the last answer is written";
  EXPECT_EQ(served.finished, 0) << "finished before the answer was written or given up";
  EXPECT_TRUE(served.context.run_until([&] { return served.finished == 1; }, 5s));
  (void)served.run(stuck);
  EXPECT_TRUE(served.failures.empty());
}

TEST(LocalHttp, TheLastAnswerEndsTheOtherConnectionsUnanswered) {
  Served served{{.read_limit = 20s}};
  const int port = served.port();
  test::Connections others(port, 3);
  ASSERT_TRUE(served.context.run_until([&] { return others.connected() == 3; }, 5s));
  served.context.run_for(100ms);
  auto last = start_visit(port, {"last", 0ms, 5s});
  EXPECT_EQ(served.run(last, 5s).answer, http_answer("1:last"));
  EXPECT_EQ(served.finished, 1);
  ASSERT_TRUE(served.context.run_until([&] { return others.closed_by_peer() == 3; }, 2s))
      << "the other connections were left open";
  others.send(0, "GET /after");
  served.context.run_for(100ms);
  EXPECT_EQ(others.read(0, 100ms).answer, "");
  EXPECT_EQ(served.requests, std::vector<std::string>{"last"});
  EXPECT_FALSE(can_connect(port));
}

TEST(LocalHttp, DroppingTheReceiverClosesItsListenerAndConnectionsAtOnce) {
  Served served{{.read_limit = 30s}};
  const int port = served.port();
  auto waiting = start_visit(port, {""});
  test::Connections others(port, 3);
  served.context.run_for(200ms);  // accepted, and read from
  ASSERT_EQ(others.connected(), 3);
  served.receiver.reset();
  EXPECT_FALSE(can_connect(port));
  const Visit v = served.run(waiting);
  EXPECT_TRUE(v.closed_by_peer);
  EXPECT_EQ(v.answer, "");
  EXPECT_LT(v.closed_after, 5s) << "the connection stayed open until the read limit";
  EXPECT_TRUE(others.wait_closed(2s));
  served.context.run_for(100ms);
  EXPECT_TRUE(served.requests.empty());
  EXPECT_EQ(served.finished, 0);
  EXPECT_TRUE(served.failures.empty());
}

TEST(LocalHttp, AHandlerThatDropsTheReceiverGetsNothingWrittenAndNoCallback) {
  Served served;
  const int port = served.port();
  served.during_request = [&] { served.receiver.reset(); };
  auto f = start_visit(port, {"last"});
  const Visit v = served.run(f);
  EXPECT_TRUE(v.closed_by_peer);
  EXPECT_EQ(v.answer, "");
  served.context.run_for(100ms);
  EXPECT_EQ(served.requests.size(), 1u);
  EXPECT_EQ(served.finished, 0);
  EXPECT_FALSE(can_connect(port));
}

}  // namespace
}  // namespace zel
