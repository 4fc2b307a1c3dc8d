// The chat's pure pieces around the engine: the status as the page reads it, the page's calls and
// their checks, and what a server message changes and notifies.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collab/batch.hpp"
#include "collab/commands.hpp"
#include "collab/server.hpp"
#include "collab/state.hpp"
#include "collab/wire.hpp"

namespace zel::collab {
namespace {

using nlohmann::json;

// Both sides are compared as parsed JSON, so key order and spacing do not count. Only the offline
// state carries further fields.
TEST(Status, JsonFormNamesTheStateInLowerCamelCase) {
  struct Row {
    Status status;
    const char* want;
  };
  const Row rows[] = {
      {LoggedOut{}, R"({"state":"loggedOut"})"},
      {LoggingIn{}, R"({"state":"loggingIn"})"},
      {Connecting{}, R"({"state":"connecting"})"},
      {Online{}, R"({"state":"online"})"},
      {Offline{4, "연결 끊김"}, R"({"state":"offline","retry_secs":4,"reason":"연결 끊김"})"},
      {Forbidden{}, R"({"state":"forbidden"})"},
  };
  for (const auto& r : rows) EXPECT_EQ(status_json(r.status), json::parse(r.want)) << r.want;
}

// record_status returns whether the status differs from the last one recorded, fields included:
// Offline with 4 seconds and then with 8 is a change, and so is a new reason with the same 8
// seconds.
TEST(Status, OneEventPerChange) {
  Shared shared;
  // A default Shared already reads as signed out, yet the first LoggedOut must return true:
  // "nothing recorded yet" is kept apart from "recorded as signed out".
  EXPECT_TRUE(record_status(shared, LoggedOut{}));  // the first status is news
  EXPECT_FALSE(record_status(shared, LoggedOut{}));
  EXPECT_TRUE(record_status(shared, Offline{4, "연결 끊김"}));
  EXPECT_FALSE(record_status(shared, Offline{4, "연결 끊김"}));
  EXPECT_TRUE(record_status(shared, Offline{8, "연결 끊김"}));
  EXPECT_TRUE(record_status(shared, Offline{8, "응답 없음"}));
  EXPECT_TRUE(record_status(shared, Connecting{}));
  EXPECT_EQ(shared.status, Status{Connecting{}});
}

// The flag picks the language, "ko" for true and "en" for false. What is not known yet is present
// as null, not left out.
TEST(StatusAnswer, BeforeAnythingIsKnownItReadsSignedOut) {
  const Shared shared;
  EXPECT_EQ(status_answer(shared, true, "0.3.0"),
            json::parse(R"({"status":{"state":"loggedOut"},"me":null,"lastState":null,
                            "lang":"ko","version":"0.3.0"})"));
  EXPECT_EQ(status_answer(shared, false, "0.3.0")["lang"], "en");
}

// Every field is filled first, so that its absence afterwards proves the clearing. The status
// stays online, because it describes the connection and not what the server said.
TEST(StatusAnswer, ClearSessionForgetsTheServersWordsButKeepsTheStatus) {
  Shared shared;
  shared.status = Online{};
  shared.me = json{{"id", "u1"}};
  shared.last_state = json{{"t", "state"}};
  shared.rooms["r1"] = RoomMeta{"운영", "cluster", false};
  shared.peers["u2"] = "민수";
  // Shows that the user was in the answer before the clearing. The parentheses around the JSON are
  // needed: the macro would take the comma inside the braces as an argument separator.
  EXPECT_EQ(status_answer(shared, true, "0.3.0")["me"], (json{{"id", "u1"}}));
  clear_session(shared);
  EXPECT_EQ(status_answer(shared, true, "0.3.0"),
            json::parse(R"({"status":{"state":"online"},"me":null,"lastState":null,
                            "lang":"ko","version":"0.3.0"})"));
  EXPECT_TRUE(shared.rooms.empty());
  EXPECT_TRUE(shared.peers.empty());
}

// A notice whose tag is already present takes the older one's place in the list: a1, b1, a2 gives
// a2, b1. Notices without a tag are never merged, even when equal, as the two m1 show.
TEST(ChatBatch, HoldsTheNewestNoticeOfEachRoomAndEveryEventInOrder) {
  struct Row {
    const char* name;
    std::vector<std::vector<Notice>> batches;  // appended one after another
    std::vector<Notice> want;
  };
  const Notice a1{"a", "1", "room:a"}, a2{"a", "2", "room:a"}, a3{"a", "3", "room:a"};
  const Notice b1{"b", "1", "room:b"}, m1{"m", "1"}, m2{"m", "2"};
  const Row rows[] = {
      {"one room: its newest", {{a1, a2, a3}}, {a3}},
      {"rooms in the order they first came", {{a1, b1, a2}}, {a2, b1}},
      {"untagged ones all stay", {{m1, a1, m2, m1}}, {m1, a1, m2, m1}},
      {"across batches", {{a1, b1}, {a2}, {m1, a3}}, {a3, b1, m1}},
      {"an empty batch changes nothing", {{a1}, {}}, {a1}},
  };
  for (const auto& r : rows) {
    ChatBatch all;
    int n = 0;
    for (const auto& notices : r.batches) {
      // Every inner list becomes its own batch, so the table covers merging inside add_notice as
      // well as merging in append.
      ChatBatch batch;
      for (const auto& notice : notices) {
        batch.add_notice(notice);
        // Events are numbered across all batches of the row, so a lost, doubled or reordered one
        // shows up in the comparison with 0 to n - 1.
        batch.add_event(std::to_string(n++));
      }
      all.append(std::move(batch));
    }
    EXPECT_EQ(all.notices(), r.want) << r.name;
    std::vector<std::string> events;
    for (int i = 0; i < n; ++i) events.push_back(std::to_string(i));
    EXPECT_EQ(all.events(), events) << r.name;
  }
}

// A sign-out reaches back over batches already appended. For {a1}, {b1, x}, {a2} it drops b1 in
// its own batch and a1 in the one before; a2 came later and stays.
TEST(ChatBatch, ArrivalsGoInOrderAndASignOutDropsThoseBeforeIt) {
  struct Row {
    const char* name;
    std::vector<std::vector<const char*>> batches;  // "a1": an arrival in room a, "x": sign-out
    bool signed_out;
    std::vector<Arrival> want;
  };
  const Row rows[] = {
      {"in order across batches", {{"a1", "b1"}, {"a2"}}, false, {{"a", 1}, {"b", 1}, {"a", 2}}},
      {"a sign-out drops the earlier ones of its batch", {{"a1", "x", "a2"}}, true, {{"a", 2}}},
      {"and of the batches before", {{"a1"}, {"b1", "x"}, {"a2"}}, true, {{"a", 2}}},
      {"a sign-out alone", {{"x"}}, true, {}},
  };
  for (const auto& r : rows) {
    ChatBatch all;
    for (const auto& ops : r.batches) {
      ChatBatch batch;
      // The loop variable is a std::string built from the const char*, so the comparison with "x"
      // below compares text and not pointers.
      for (const std::string op : ops) {
        if (op == "x") {
          batch.sign_out();
        } else {
          // The first character is the room and the rest its number: "a2" is arrival 2 in room a.
          batch.add_arrival({op.substr(0, 1), std::stoll(op.substr(1))});
        }
      }
      // A batch holding nothing but a sign-out must not count as empty, or a caller that skips
      // empty batches would lose the sign-out.
      EXPECT_FALSE(batch.empty()) << r.name;
      all.append(std::move(batch));
    }
    // They go with the first turn, whatever the events.
    all.add_event("e1");
    all.add_event("e2");
    // A limit of 1 byte is less than "e1" needs, so this turn takes that single event and leaves
    // "e2". The arrivals and the sign-out must go with it in full, and the checks below make sure
    // none stays behind for a second delivery.
    const ChatBatch first = all.take_front(1);
    EXPECT_EQ(first.signed_out(), r.signed_out) << r.name;
    EXPECT_EQ(first.arrivals(), r.want) << r.name;
    EXPECT_TRUE(all.arrivals().empty()) << r.name;
    EXPECT_FALSE(all.signed_out()) << r.name;
  }
}

// put returns true only when no take is pending, so a caller can schedule one take for a run of
// puts. Three puts here ask once, and the single take returns what all three brought.
TEST(BatchMailbox, OneTakeForEverythingPutBeforeIt) {
  BatchMailbox mailbox;
  const auto batch = [](const char* event, Notice notice) {
    ChatBatch b;
    b.add_event(event);
    b.add_notice(std::move(notice));
    return b;
  };
  EXPECT_TRUE(mailbox.put(batch("1", {"a", "1", "room:a"}))) << "the first put asks for a take";
  EXPECT_FALSE(mailbox.put(batch("2", {"a", "2", "room:a"})));
  EXPECT_FALSE(mailbox.put(batch("3", {"b", "1", "room:b"})));
  ChatBatch taken = mailbox.take();
  EXPECT_EQ(taken.events(), (std::vector<std::string>{"1", "2", "3"}));
  // The second notice for room a has replaced the first across separate puts, while all three
  // events are kept.
  EXPECT_EQ(taken.notices(), (std::vector<Notice>{{"a", "2", "room:a"}, {"b", "1", "room:b"}}));
  // Taking with nothing waiting is allowed and gives an empty batch.
  EXPECT_TRUE(mailbox.take().empty());
  EXPECT_TRUE(mailbox.put(batch("4", {"a", "3", "room:a"}))) << "after a take, a put asks again";
  EXPECT_EQ(mailbox.take().events(), std::vector<std::string>{"4"});
}

// Batches given as text: "s" a state event, anything else an ordinary one; "|" between batches.
ChatBatch batches_of(std::string_view text) {
  // `batch` collects the events since the last bar, and `all` the batches already closed.
  ChatBatch all, batch;
  std::string word;
  const auto end_word = [&] {
    // Empty words are skipped, so the spaces around a bar add no events: in "s1 | m1" the first
    // space ends s1 and the bar finds nothing left to add.
    if (!word.empty()) batch.add_event(word, word.front() == 's');
    word.clear();
  };
  for (const char c : text) {
    if (c == ' ' || c == '|') end_word();
    // The word before the bar must be added first, which the line above does. The exchange then
    // leaves a new, empty batch, where a plain move would leave its content unspecified.
    if (c == '|') all.append(std::exchange(batch, {}));
    if (c != ' ' && c != '|') word += c;
  }
  // The text ends without a separator, so the last word and the last batch have to be closed by
  // hand.
  end_word();
  all.append(std::move(batch));
  return all;
}

std::string joined(const std::vector<std::string>& events) {
  std::string text;
  for (const auto& e : events) text += (text.empty() ? "" : " ") + e;
  return text;
}

// A newer state removes the older one and goes to the end, unlike a notice, which takes over the
// older one's place. In "s1 s2 | s3 m1 s4 | m2" the first batch shrinks to s2 and the second to m1
// s4; appending drops s2, which gives m1 s4 m2.
TEST(ChatBatch, OnlyTheNewestStateStaysAfterTheEventsBeforeIt) {
  // The third row guards the other side: a later batch without a state must leave the waiting
  // state alone.
  const std::pair<const char*, const char*> rows[] = {
      {"m1 s1 m2 s2 m3", "m1 m2 s2 m3"},
      {"s1 | m1 | s2 m2", "m1 s2 m2"},
      {"s1 m1 | m2", "s1 m1 m2"},
      {"m1 | s1 | s2 | s3 | m2", "m1 s3 m2"},
      {"s1 s2 | s3 m1 s4 | m2", "m1 s4 m2"},
  };
  for (const auto& [given, want] : rows) {
    EXPECT_EQ(joined(batches_of(given).events()), want) << given;
  }
}

TEST(ChatBatch, TakenInTurnsOfAFewBytes) {
  ChatBatch all = batches_of("aa bb s1 cc dddddddd ee");
  all.add_notice({"a", "1", "room:a"});
  // "aa" and "bb" use 4 of the 5 bytes, and "s1" would make 6, so it waits for the next turn.
  ChatBatch first = all.take_front(5);
  EXPECT_EQ(joined(first.events()), "aa bb") << "events while they fit";
  EXPECT_EQ(first.notices().size(), 1u) << "the notices go with the first turn";
  EXPECT_TRUE(all.notices().empty());
  // An event that fills the limit exactly still fits. With s1 gone no state is waiting, so the s2
  // added next replaces nothing and simply joins the end.
  EXPECT_EQ(joined(all.take_front(2).events()), "s1");
  // The state still waiting is the one a newer one replaces.
  all.add_event("s2", true);
  EXPECT_EQ(joined(all.events()), "cc dddddddd ee s2");
  EXPECT_EQ(joined(all.take_front(3).events()), "cc");
  // These 8 bytes exceed the limit of 3. Were an event that is too large held back, it would block
  // the queue for good.
  EXPECT_EQ(joined(all.take_front(3).events()), "dddddddd")
      << "one event at least, whatever its size";
  EXPECT_EQ(joined(all.take_front(100).events()), "ee s2");
  EXPECT_TRUE(all.empty());
  // The batch has been emptied by turns, so this also checks that its record of the waiting state
  // is still right after events were taken from the front.
  all.add_event("s3", true);
  all.add_event("s4", true);
  EXPECT_EQ(joined(all.events()), "s4") << "a state taken away is not dropped twice";
}

// A message whose compact JSON text is exactly `bytes` long.
json message_of_size(std::size_t bytes) {
  // The frame is the text around an empty body, 22 bytes, so a message of 65,536 bytes gets a body
  // of 65,514. The size asked for must be at least that of the frame, since the unsigned
  // subtraction would wrap otherwise.
  const std::size_t frame = std::string(R"({"body":"","t":"send"})").size();
  return json{{"t", "send"}, {"body", std::string(bytes - frame, 'x')}};
}

// check_send returns nothing for a message that may go and the refusal text for any other. A
// message without a text "t" is refused with an empty kind after the colon.
TEST(CheckSend, OnlyTheNineKindsUpTo64KiB) {
  struct Row {
    const char* name;
    json msg;
    std::optional<std::string> want;
  };
  // A braced list of pairs that start with a text becomes a JSON object, so the array row has to
  // name json::array.
  const Row rows[] = {
      {"send", {{"t", "send"}, {"room", "r1"}, {"body", "안녕"}}, std::nullopt},
      {"sync", {{"t", "sync"}}, std::nullopt},
      {"history", {{"t", "history"}, {"room", "r1"}, {"limit", 50}}, std::nullopt},
      {"read", {{"t", "read"}}, std::nullopt},
      {"mute", {{"t", "mute"}}, std::nullopt},
      {"ping", {{"t", "ping"}}, std::nullopt},
      {"clear", {{"t", "clear"}}, std::nullopt},
      {"block", {{"t", "block"}}, std::nullopt},
      {"report", {{"t", "report"}}, std::nullopt},
      {"letter case counts", {{"t", "Send"}}, "허용하지 않는 종류: Send"},
      {"the engine's own kinds", {{"t", "auth"}, {"token", "x"}}, "허용하지 않는 종류: auth"},
      {"no t", {{"room", "r1"}}, "허용하지 않는 종류: "},
      {"t not text", {{"t", 1}}, "허용하지 않는 종류: "},
      {"a number", 42, "허용하지 않는 종류: "},
      {"a text", "send", "허용하지 않는 종류: "},
      {"an array", json::array({"send"}), "허용하지 않는 종류: "},
      {"null", nullptr, "허용하지 않는 종류: "},
      {"exactly 65,536 bytes", message_of_size(65536), std::nullopt},
      {"65,537 bytes", message_of_size(65537), "너무 큽니다"},
      {"the kind is checked before the size",
       {{"t", std::string(70000, 'x')}},
       "허용하지 않는 종류: " + std::string(70000, 'x')},
  };
  for (const auto& r : rows) EXPECT_EQ(check_send(r.msg), r.want) << r.name;
}

TEST(CheckSend, DeepNestingIsRefusedAsTooBig) {
  // Built by the parser, which keeps its own stack: copying such a value would recurse.
  const json deep = json::parse(R"({"t":"send","body":)" + std::string(10000, '[') +
                                std::string(10000, ']') + "}");
  // The text is a little over 20,000 bytes, far below the 65,536 allowed, so it is the depth that
  // gets it refused and not the length.
  EXPECT_EQ(check_send(deep), "너무 큽니다");
}

const PageHosts PAGES{"zel", "localhost", "zel.localhost"};

// Window label and page address must both fit. The label is compared exactly, so "Chat" fails,
// while the path is left open: "/" is as good as "/chat.html".
TEST(ReadCall, OnlyTheChatPageMayCall) {
  struct Row {
    const char* label;
    const char* page;
    bool allowed;
  };
  const Row rows[] = {
      {"chat", "zel://localhost/chat.html", true},
      {"chat", "zel://localhost/", true},
      {"main", "zel://localhost/chat.html", false},
      {"auth", "zel://localhost/chat.html", false},
      {"Chat", "zel://localhost/chat.html", false},
      {"chat", "https://console.zelcloud.io/", false},
      {"chat", "zel://evil.example/chat.html", false},
      {"chat", "http://zel.localhost/chat.html", false},
      {"chat", "about:blank", false},
      {"chat", "", false},
  };
  for (const auto& r : rows) {
    const auto got = read_call(PAGES, r.label, r.page, "collab_status", json::object());
    EXPECT_EQ(got.ok(), r.allowed) << r.label << " " << r.page;
    // The error is read for refused rows only, since an accepted result has none.
    if (!r.allowed) {
      EXPECT_EQ(got.error().message, "not allowed") << r.label << " " << r.page;
    }
  }
}

TEST(ReadCall, NamesAreExactAndCollabSendNeedsItsMessage) {
  const auto call = [](const char* name, const json& args) {
    return read_call(PAGES, "chat", "zel://localhost/chat.html", name, args);
  };
  // An accepted call turns into "(accepted)", so a call that passes by mistake fails as a plain
  // text mismatch instead of reading an error that is not there.
  const auto refusal = [&](const char* name, const json& args) {
    const auto got = call(name, args);
    return got.ok() ? std::string("(accepted)") : got.error().message;
  };
  for (const auto& [name, command] :
       {std::pair{"collab_send", Command::Send}, std::pair{"collab_login", Command::Login},
        std::pair{"collab_logout", Command::Logout}, std::pair{"collab_status", Command::Status}}) {
    // All four commands get the same arguments, so this also shows that those other than
    // collab_send tolerate a "msg" they do not need.
    const auto got = call(name, {{"msg", {{"t", "ping"}}}});
    // An assertion that ends the test, because the next line reads the value.
    ASSERT_TRUE(got.ok()) << name;
    EXPECT_EQ(got.value().command, command) << name;
  }
  EXPECT_EQ(call("collab_send", {{"msg", {{"t", "ping"}}}}).value().msg, (json{{"t", "ping"}}));
  EXPECT_EQ(refusal("collab_Status", json::object()), "command collab_Status not found");
  EXPECT_EQ(refusal("collab_send", json::object()),
            "invalid args for command collab_send: missing required key msg");
  // Null arguments are treated like an object without the key, with the same words.
  EXPECT_EQ(refusal("collab_send", nullptr),
            "invalid args for command collab_send: missing required key msg");
  // The message goes through the same check as in check_send, and its refusal text arrives
  // unchanged.
  EXPECT_EQ(refusal("collab_send", {{"msg", {{"t", "Send"}}}}), "허용하지 않는 종류: Send");
}

// Each "가" takes 3 bytes in UTF-8, so the expected result is 480 bytes long. A cut at byte 160
// would leave 53 characters and one stray byte, which is not valid UTF-8.
TEST(ShortErr, CutsAt160CharactersNotBytes) {
  std::string hangul;
  for (int i = 0; i < 200; ++i) hangul += "가";
  std::string cut;
  for (int i = 0; i < 160; ++i) cut += "가";
  EXPECT_EQ(short_err(hangul), cut);
  EXPECT_EQ(short_err(std::string(160, 'e')), std::string(160, 'e'));
  // The cut leaves no ellipsis or other mark: 161 letters become exactly 160.
  EXPECT_EQ(short_err(std::string(161, 'e')), std::string(160, 'e'));
  EXPECT_EQ(short_err("Could not connect: Connection refused"),
            "Could not connect: Connection refused");
}

// Hosts are compared whole, so zel.localhost.example.com counts as outside although it begins like
// the program's own host. "localhost" is its own under zel and asset but not under https. Whatever
// is neither its own page nor an http or https address is refused and not handed to the browser.
TEST(DecideChat, OwnPagesLoadOutsideAddressesGoToTheBrowser) {
  struct Row {
    const char* url;
    ChatNav want;
  };
  const Row rows[] = {
      {"zel://localhost/chat.html", ChatNav::Allow},
      {"asset://localhost/picture.png", ChatNav::Allow},
      {"http://zel.localhost/chat.html", ChatNav::Allow},
      {"https://zel.localhost/chat.html", ChatNav::Allow},
      {"https://example.com/help", ChatNav::OpenBrowser},
      {"http://zel.localhost.example.com/", ChatNav::OpenBrowser},
      {"https://localhost/chat.html", ChatNav::OpenBrowser},
      {"file:///etc/passwd", ChatNav::Refuse},
      {"javascript:alert(1)", ChatNav::Refuse},
      {"data:text/html,<p>x</p>", ChatNav::Refuse},
      {"not a url", ChatNav::Refuse},
  };
  for (const auto& r : rows) EXPECT_EQ(decide_chat(PAGES, r.url), r.want) << r.url;
}

TEST(ParseFrame, OnlyJsonWithinTheLimits) {
  EXPECT_EQ(parse_frame(R"({"t":"ready"})"), (json{{"t", "ready"}}));
  EXPECT_EQ(parse_frame("not json"), std::nullopt);
  // A valid value followed by more text is refused as a whole; the good part is not used.
  EXPECT_EQ(parse_frame(R"({"t":"ready"} trailing)"), std::nullopt);
  // Sixty-four nested arrays are the deepest accepted, and one more level is refused below.
  EXPECT_EQ(parse_frame(std::string(64, '[') + std::string(64, ']')),
            json::parse(std::string(64, '[') + std::string(64, ']')));
  EXPECT_EQ(parse_frame(std::string(65, '[') + std::string(65, ']')), std::nullopt);
  // Input this deep must come back as a refusal too, without using up the stack.
  EXPECT_EQ(parse_frame(std::string(100000, '[') + std::string(100000, ']')), std::nullopt);
  // Valid JSON that is refused for its length alone: the two quotes bring it to MAX_FRAME_BYTES +
  // 2.
  EXPECT_EQ(parse_frame("\"" + std::string(MAX_FRAME_BYTES, 'x') + "\""), std::nullopt);
}

// Where a click on a room's notification leads.
Lead to(const std::string& room) {
  return Lead{Lead::To::ChatRoom, room};
}

// The books after a "state" with a cluster room, a one-to-one room and a muted room; the user is
// u1.
class ServerBooks : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so changes to `shared` do not carry over. The state
  // contains flawed entries on purpose: a member without a name, a room without an id, a bare
  // number among the rooms and a person whose id is a number.
  void SetUp() override {
    shared.me = json{{"id", "u1"}, {"name", "나"}};
    keep_books(shared, json::parse(R"({"t":"state",
      "rooms":[{"id":"c1","title":"운영 클러스터","kind":"cluster","muted":false,
                "members":[{"id":"u2","name":"민수"},{"id":"u3"}]},
               {"id":"d1","kind":"dm","members":[{"id":"u4","name":"지영"}]},
               {"id":"m1","title":"조용한 방","kind":"cluster","muted":true},
               {"title":"no id"}, 7],
      "peers":[{"id":"u5","name":"Alex"},{"id":6,"name":"bad id"}]})"));
  }
  static json msg(const char* room, const char* from, const std::string& body) {
    return {{"t", "msg"}, {"msg", {{"room", room}, {"from", from}, {"body", body}}}};
  }
  Shared shared;
};

TEST_F(ServerBooks, EachStateReplacesTheRoomsThePeersAndTheLastState) {
  // Five entries were sent; the one without an id and the bare 7 are skipped, without spoiling the
  // others.
  EXPECT_EQ(shared.rooms.size(), 3u);
  EXPECT_EQ(shared.rooms.at("c1"), (RoomMeta{"운영 클러스터", "cluster", false}));
  // A missing title is stored as an empty text.
  EXPECT_EQ(shared.rooms.at("d1"), (RoomMeta{"", "dm", false}));
  EXPECT_TRUE(shared.rooms.at("m1").muted);
  // Room members and listed peers share one map. u3 is absent for want of a name, and the person
  // with the numeric id is left out as well.
  EXPECT_EQ(shared.peers, (std::unordered_map<std::string, std::string>{
                              {"u2", "민수"}, {"u4", "지영"}, {"u5", "Alex"}}));
  EXPECT_EQ((*shared.last_state)["t"], "state");
  // A state without rooms empties the rooms; the peers are those it names.
  const json next = {{"t", "state"}, {"peers", {{{"id", "u6"}, {"name", "Kim"}}}}};
  keep_books(shared, next);
  EXPECT_TRUE(shared.rooms.empty());
  EXPECT_EQ(shared.peers, (std::unordered_map<std::string, std::string>{{"u6", "Kim"}}));
  EXPECT_EQ(*shared.last_state, next);
  // A message from someone the last state did not name comes from an unknown sender.
  EXPECT_EQ(keep_books(shared, msg("d1", "u4", "hi")),
            (Notice{"ZelCloud", "hi", "room:d1", to("d1")}));
}

// A state with `rooms` rooms of one new member each (u<first>, u<first + 1>, …) and `peers` more
// people after them.
json crowded_state(int first, int rooms, int peers) {
  json state = {{"t", "state"}, {"rooms", json::array()}, {"peers", json::array()}};
  // The counter runs on from the first loop into the second, so no id repeats: crowded_state(0, 2,
  // 1) puts u0 in r0 and u1 in r1, and lists u2 as a peer.
  int next = first;
  for (int i = 0; i < rooms; ++i, ++next) {
    const std::string id = "u" + std::to_string(next);
    state["rooms"].push_back({{"id", "r" + std::to_string(next)},
                              {"kind", "dm"},
                              {"members", {{{"id", id}, {"name", "name " + id}}}}});
  }
  for (int i = 0; i < peers; ++i, ++next) {
    const std::string id = "u" + std::to_string(next);
    state["peers"].push_back({{"id", id}, {"name", "name " + id}});
  }
  return state;
}

// The cap on people covers room members and peers together. With 10,001 rooms and 1 peer, 10,002
// people are named and 10,000 kept; 10 rooms and 12,000 peers also end at 10,000, though the rooms
// are far from their own cap.
TEST_F(ServerBooks, RoomsAndPeersAreCappedAndStatesWithNewPeopleGrowNothing) {
  struct Row {
    const char* name;
    int rooms;
    int peers;
    std::size_t want_rooms;
    std::size_t want_peers;
  };
  const Row rows[] = {
      {"within the caps", 100, 100, 100, 200},
      {"exactly the caps", 10000, 0, 10000, 10000},
      {"one room and one person more", 10001, 1, 10000, 10000},
      {"many more people", 10, 12000, 10, 10000},
  };
  for (const auto& r : rows) {
    keep_books(shared, crowded_state(0, r.rooms, r.peers));
    EXPECT_EQ(shared.rooms.size(), r.want_rooms) << r.name;
    EXPECT_EQ(shared.peers.size(), r.want_peers) << r.name;
    // The first ones named are those kept.
    EXPECT_TRUE(shared.rooms.contains("r0")) << r.name;
    EXPECT_EQ(shared.peers.at("u0"), "name u0") << r.name;
    // Numbering starts at 0, so this is the id of the first room past the cap.
    EXPECT_FALSE(shared.rooms.contains("r" + std::to_string(MAX_ROOMS))) << r.name;
  }
  // State after state, each with ten thousand new people: the books hold the last one's.
  for (int round = 1; round <= 3; ++round) {
    // The steps of 100,000 keep the rounds apart: round 1 names u100000 to u109999, round 2 starts
    // at u200000. Books that added to the old ones would exceed the cap and keep the wrong people.
    keep_books(shared, crowded_state(round * 100000, 5000, 5000));
    EXPECT_EQ(shared.rooms.size(), 5000u);
    EXPECT_EQ(shared.peers.size(), 10000u);
    // The first person of the round before must be gone; in round 1 that is u0, left by the table
    // above.
    EXPECT_FALSE(shared.peers.contains("u" + std::to_string((round - 1) * 100000)));
    EXPECT_EQ((*shared.last_state)["rooms"][0]["id"], "r" + std::to_string(round * 100000));
  }
}

// The cap holds back new ids only. u0 comes once more after MAX_PEERS people have filled the map,
// and its later name still wins.
TEST_F(ServerBooks, AKnownPersonNamedAgainInAFullStateIsRenamed) {
  json state = crowded_state(0, 0, MAX_PEERS);
  state["peers"].push_back({{"id", "u0"}, {"name", "renamed"}});
  keep_books(shared, state);
  EXPECT_EQ(shared.peers.size(), MAX_PEERS);
  EXPECT_EQ(shared.peers.at("u0"), "renamed");
}

TEST_F(ServerBooks, MutedChangesKnownRoomsOnly) {
  keep_books(shared, {{"t", "muted"}, {"room", "c1"}, {"muted", true}});
  EXPECT_TRUE(shared.rooms.at("c1").muted);
  // A "muted" that is not a boolean is ignored, so the room keeps the true set just before.
  keep_books(shared, {{"t", "muted"}, {"room", "c1"}, {"muted", "no"}});
  EXPECT_TRUE(shared.rooms.at("c1").muted);
  keep_books(shared, {{"t", "muted"}, {"room", "zz"}, {"muted", true}});
  // A change for an unknown room must not create an entry. count is used because at would throw
  // for the missing key.
  EXPECT_EQ(shared.rooms.count("zz"), 0u);
}

// keep_books returns the notice to show, or nothing. The title is the sender's name, "ZelCloud"
// for an unknown one, and the room's title follows only where the room is known to be a cluster
// room. The tag is "room:" and the id, which lets a ChatBatch keep the newest notice of each room.
TEST_F(ServerBooks, WhoIsNotifiedOfWhat) {
  struct Row {
    const char* name;
    json msg;
    std::optional<Notice> want;
  };
  const std::string long_body(200, 'b');
  // 265 bytes, 9 more than the 256 that a tag keeps. Past that length the notice has no lead,
  // since a shortened id would name a different room.
  const std::string long_room = std::string(256, 'r') + "-and-more";
  // In the row with control characters, U+202E and the escape character vanish and the line feed
  // becomes a space. The printable rest of the escape sequence, "[2J", stays as ordinary text.
  const Row rows[] = {
      {"cluster room: name · room title", msg("c1", "u2", "배포 끝"),
       Notice{"민수 · 운영 클러스터", "배포 끝", "room:c1", to("c1")}},
      {"one-to-one room: name alone", msg("d1", "u4", "hi"),
       Notice{"지영", "hi", "room:d1", to("d1")}},
      {"unknown sender", msg("d1", "u9", "hi"), Notice{"ZelCloud", "hi", "room:d1", to("d1")}},
      {"unknown room", msg("zz", "u2", "hi"), Notice{"민수", "hi", "room:zz", to("zz")}},
      {"own message", msg("c1", "u1", "hi"), std::nullopt},
      {"muted room", msg("m1", "u2", "hi"), std::nullopt},
      {"body cut at 140 characters", msg("d1", "u4", long_body),
       Notice{"지영", long_body.substr(0, 140), "room:d1", to("d1")}},
      {"no body",
       {{"t", "msg"}, {"msg", {{"room", "d1"}, {"from", "u4"}}}},
       Notice{"지영", "", "room:d1", to("d1")}},
      {"no sender and no room while signed in",
       {{"t", "msg"}, {"msg", json::object()}},
       Notice{"ZelCloud", "", "room:"}},
      {"control and direction characters go", msg("d1", "u4", "a\u202eb\x1b[2Jc\nd"),
       Notice{"지영", "ab[2Jc d", "room:d1", to("d1")}},
      {"a room id of 256 bytes: it tags it and a click leads there",
       msg(long_room.substr(0, 256).c_str(), "u2", "hi"),
       Notice{"민수", "hi", "room:" + long_room.substr(0, 256), to(long_room.substr(0, 256))}},
      {"a longer room id: its first 256 bytes tag it and a click leads nowhere",
       msg(long_room.c_str(), "u2", "hi"),
       Notice{"민수", "hi", "room:" + long_room.substr(0, 256)}},
      {"other types", {{"t", "sent"}, {"msg", {{"room", "d1"}, {"from", "u4"}}}}, std::nullopt},
      {"no type", {{"msg", {{"room", "d1"}, {"from", "u4"}}}}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(keep_books(shared, r.msg), r.want) << r.name;
}

// The body is 139 Hangul syllables, then U+202E as the 140th character, then two more. Cutting
// first keeps 140, and the cleaning then removes the last, which leaves 139. Cleaning first would
// have moved "끝" up into the 140th place.
TEST_F(ServerBooks, TheBodyIsCutInCharactersBeforeItIsCleaned) {
  std::string body;
  for (int i = 0; i < 139; ++i) body += "한";
  body += "\u202e끝!";  // the 140th character is dropped by the cleaning; what follows was cut
  const auto got = keep_books(shared, msg("d1", "u4", body));
  // Ends the test if there is no notice, since the next line dereferences it.
  ASSERT_TRUE(got);
  // Each of these syllables takes 3 bytes in UTF-8, and substr counts bytes.
  EXPECT_EQ(got->body, body.substr(0, 139 * 3));
}

// With no user known and no sender named, the two missing ids count as equal, so the message
// passes for the user's own and is not notified. The same gap while signed in does give a notice,
// as the table in WhoIsNotifiedOfWhat shows.
TEST_F(ServerBooks, NoIdOnEitherSideMeansOwnMessage) {
  shared.me.reset();
  EXPECT_EQ(keep_books(shared, {{"t", "msg"}, {"msg", {{"room", "d1"}}}}), std::nullopt);
  // A sender with an id differs from the missing user, so this one is notified.
  EXPECT_EQ(keep_books(shared, msg("d1", "u4", "hi")), (Notice{"지영", "hi", "room:d1", to("d1")}));
}

TEST_F(ServerBooks, HostileNamesAreCleanedInTheTitle) {
  keep_books(shared, json::parse(R"({"t":"state",
      "rooms":[{"id":"c2","title":"prod\u202e\u0007","kind":"cluster",
                "members":[{"id":"u7","name":"eve\u2066\nmallory"}]}]})"));
  EXPECT_EQ(keep_books(shared, msg("c2", "u7", "x")),
            (Notice{"eve mallory · prod", "x", "room:c2", to("c2")}));
}

}  // namespace
}  // namespace zel::collab
