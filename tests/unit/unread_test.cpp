// The chat's unread books: what counts as unread, what a "read" from the page clears, and how a
// room's notification shows the count.
#include "collab/unread.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "collab/server.hpp"

namespace zel::collab {
namespace {

using nlohmann::json;

// Runs `ops` on `books`, one word each: "+a3" a message of room a with sequence number 3, "+a" one
// without a number, "ra3" the page has read room a up to 3, "x" a sign-out. Every step must say
// whether it changed the count, and say it truly.
void run(UnreadBooks& books, const std::string& ops, const std::string& name) {
  std::istringstream words(ops);
  std::string op;
  while (words >> op) {
    const std::size_t before = books.total();
    bool changed = false;
    if (op == "x") {
      changed = books.clear();
    } else {
      const std::string room(1, op[1]);
      const std::optional<std::int64_t> seq =
          op.size() > 2 ? std::optional<std::int64_t>(std::stoll(op.substr(2))) : std::nullopt;
      if (op[0] == '+') changed = books.arrived(room, seq);
      if (op[0] == 'r') changed = books.read(room, *seq);
    }
    EXPECT_EQ(changed, books.total() != before) << name << ": " << op;
  }
}

TEST(UnreadBooks, CountsMessagesUntilThePageReadsThem) {
  struct Row {
    const char* name;
    const char* ops;
    std::size_t total;
    std::size_t in_a;
  };
  const Row rows[] = {
      {"nothing yet", "", 0, 0},
      {"messages of two rooms", "+a1 +a2 +b7", 3, 2},
      {"a read clears its room up to its number", "+a1 +a2 +a3 ra2", 1, 1},
      {"a read of the newest clears the room", "+a1 +a2 +b1 ra2", 1, 0},
      {"a read past the newest clears the room", "+a1 ra9", 0, 0},
      {"a read of another room leaves this one", "+a1 rb9", 1, 1},
      {"the same message twice counts once", "+a1 +a1", 1, 1},
      {"what the page has read does not count again", "ra5 +a4 +a5 +a6", 1, 1},
      {"a read going back changes nothing", "+a3 ra2 ra1", 1, 1},
      {"messages after a read count", "+a1 ra1 +a2 +a3", 2, 2},
      {"without a number: counted, gone with the room's next read", "+a +a2 ra1", 1, 1},
      {"a sign-out clears every room", "+a1 +b1 +a x", 0, 0},
      {"after a sign-out, counted again", "+a1 ra1 x +a1", 1, 1},
      {"a read of a room never seen changes nothing", "rz3", 0, 0},
  };
  for (const auto& r : rows) {
    UnreadBooks books;
    run(books, r.ops, r.name);
    EXPECT_EQ(books.total(), r.total) << r.name;
    EXPECT_EQ(books.count("a"), r.in_a) << r.name;
  }
}

TEST(UnreadBooks, AFloodOfOneRoomIsCountedAndClearedWithinItsBounds) {
  UnreadBooks books;
  constexpr std::int64_t FLOOD = 12000;
  for (std::int64_t seq = 1; seq <= FLOOD; ++seq) books.arrived("a", seq);
  EXPECT_EQ(books.count("a"), static_cast<std::size_t>(FLOOD));
  // Numbers the books let go of are older than those they keep: a read past them clears them.
  EXPECT_FALSE(books.arrived("a", 5)) << "an old number is not counted again";
  EXPECT_TRUE(books.read("a", FLOOD - 10));
  EXPECT_EQ(books.count("a"), 10u);
  EXPECT_TRUE(books.read("a", FLOOD));
  EXPECT_EQ(books.total(), 0u);
  // A read that stops among the numbers let go of keeps what it cannot tell apart, until a read
  // past them all.
  for (std::int64_t seq = FLOOD + 1; seq <= FLOOD + 1000; ++seq) books.arrived("a", seq);
  EXPECT_FALSE(books.read("a", FLOOD + 10));
  EXPECT_EQ(books.count("a"), 1000u);
  const auto let_go = static_cast<std::int64_t>(1000 - UnreadBooks::MAX_SEQS);
  EXPECT_TRUE(books.read("a", FLOOD + let_go));
  EXPECT_EQ(books.count("a"), UnreadBooks::MAX_SEQS);
}

TEST(UnreadBooks, RoomsAreBounded) {
  UnreadBooks books;
  for (std::size_t i = 0; i < UnreadBooks::MAX_ROOMS; ++i)
    books.arrived("r" + std::to_string(i), 1);
  EXPECT_FALSE(books.arrived("one-more", 1)) << "every kept room has unread messages";
  EXPECT_EQ(books.total(), UnreadBooks::MAX_ROOMS);
  books.read("r0", 1);
  EXPECT_TRUE(books.arrived("one-more", 1)) << "a room read to the end makes way";
  EXPECT_EQ(books.total(), UnreadBooks::MAX_ROOMS);
}

TEST(UnreadBooks, ANotificationTitleCountsItsRoomsUnreadMessages) {
  const std::pair<std::size_t, const char*> rows[] = {
      {0, "김민수 · prod-cluster"},         {1, "김민수 · prod-cluster"},
      {2, "김민수 · prod-cluster (2)"},     {99, "김민수 · prod-cluster (99)"},
      {100, "김민수 · prod-cluster (99+)"},
  };
  for (const auto& [unread, want] : rows) {
    EXPECT_EQ(counted_title("김민수 · prod-cluster", unread), want) << unread;
  }
}

TEST(UnreadBooks, AMessagesNumberIsItsIntegerSeq) {
  const std::pair<json, std::optional<std::int64_t>> rows[] = {
      {{{"t", "msg"}, {"msg", {{"room", "a"}, {"seq", 42}}}}, 42},
      {{{"t", "msg"}, {"msg", {{"room", "a"}, {"seq", "42"}}}}, std::nullopt},
      {{{"t", "msg"}, {"msg", {{"room", "a"}, {"seq", 4.2}}}}, std::nullopt},
      {{{"t", "msg"}, {"msg", {{"room", "a"}}}}, std::nullopt},
      {{{"t", "msg"}, {"msg", "text"}}, std::nullopt},
      {{{"t", "msg"}}, std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& [msg, want] : rows) EXPECT_EQ(message_seq(msg), want) << msg.dump();
}

}  // namespace
}  // namespace zel::collab
