/*
 * Keeps the chat's people, rooms and messages in memory and decides what each request does to
 * them, without touching a socket. handle turns one person's frame into a ChatOutcome, a reply for
 * the sender and messages for others; push does the same for scripted messages and presence for
 * comings and goings. A person has to be in users_, through the constructor or ensure_user, before
 * the lookups with at can succeed. store numbers the messages of a room, and unread counts,
 * history pages and cleared marks all rest on those numbers.
 */
#include "chat_world.hpp"

#include <glib.h>

#include <algorithm>

namespace zel::sandbox {
namespace {

// The longest message body, in characters.
constexpr std::size_t MAX_BODY_CHARS = 4000;
// At most this many sends per person in RATE_WINDOW seconds.
constexpr std::size_t RATE_SENDS = 5;
constexpr double RATE_WINDOW = 10.0;

// The smaller id goes first, so both people reach the same room: "minsu" with "dev" and "dev" with
// "minsu" both give "dm:dev:minsu".
std::string dm_id(const std::string& a, const std::string& b) {
  return "dm:" + std::min(a, b) + ":" + std::max(a, b);
}

std::string text_of(const json& msg, const char* key) {
  const auto it = msg.find(key);
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Members of the wrong type read as missing: the page's input never throws here.
long number_of(const json& msg, const char* key, long fallback) {
  const auto it = msg.find(key);
  return it != msg.end() && it->is_number_integer() ? it->get<long>() : fallback;
}

// A missing flag reads as false, so a "mute" frame without "muted" unmutes the room.
bool flag_of(const json& msg, const char* key) {
  const auto it = msg.find(key);
  return it != msg.end() && it->is_boolean() && it->get<bool>();
}

void put(std::set<std::string>& set, const std::string& key, bool in) {
  if (in) {
    set.insert(key);
  } else {
    set.erase(key);
  }
}

std::string now_iso() {
  GDateTime* now = g_date_time_new_now_utc();
  gchar* text = g_date_time_format_iso8601(now);
  std::string out = text;
  g_free(text);
  g_date_time_unref(now);
  return out;
}

}  // namespace

ChatWorld::ChatWorld() {
  users_["dev"].name = "개발자";
  users_["minsu"].name = "김민수";
  users_["jiyoung"].name = "이지영";
  users_["alex"].name = "Alex Park";
  users_["ghost"].name = "유령";  // shares no cluster with anyone: not a peer
  rooms_["c-prod"] =
      make_room("prod-cluster", "cluster", {"dev", "minsu", "jiyoung", "alex"}, true);
  rooms_["c-stage"] = make_room("stage-cluster", "cluster", {"dev", "minsu"}, false);
  rooms_["c-lab"] = make_room("lab-cluster", "cluster", {"ghost"}, false);
  for (const char* peer : {"minsu", "jiyoung", "alex", "ghost"}) {
    rooms_[dm_id("dev", peer)] = make_room("", "dm", {"dev", peer}, false);
  }
  Room& prod = rooms_["c-prod"];
  for (const auto& [from, body] :
       {std::pair{"minsu", "배포 시작합니다"}, std::pair{"jiyoung", "확인했습니다"}}) {
    json m = store(prod, "c-prod", from, body);
    // store stamps the current time; a fixed one keeps the seeded history the same on each run. m
    // is a copy, so it has to be written back.
    m["at"] = "2026-01-05T09:00:00Z";
    prod.messages.back() = m;
  }
}

ChatWorld::Room ChatWorld::make_room(std::string title, std::string kind,
                                     std::vector<std::string> members, bool everyone) {
  Room room;
  room.title = std::move(title);
  room.kind = std::move(kind);
  room.members = std::move(members);
  room.everyone = everyone;
  return room;
}

// Does nothing for a known person, so signing in again keeps their rooms and marks. A new "u1"
// joins the rooms marked everyone, here c-prod, and gets "dm:minsu:u1" and "dm:jiyoung:u1". As
// minsu and jiyoung are in c-prod too, u1 may write to both.
void ChatWorld::ensure_user(const std::string& id) {
  if (users_.count(id)) return;
  users_[id].name = id;
  for (auto& [room_id, room] : rooms_) {
    if (room.everyone) room.members.push_back(id);
  }
  for (const char* peer : {"minsu", "jiyoung"})
    rooms_[dm_id(id, peer)] = make_room("", "dm", {id, peer});
}

bool ChatWorld::member(const Room& room, const std::string& user) const {
  return std::find(room.members.begin(), room.members.end(), user) != room.members.end();
}

// DM rooms do not count, or any two people with a DM would pass. dev and ghost have one but no
// common cluster, so the answer is false.
bool ChatWorld::shares_cluster(const std::string& a, const std::string& b) const {
  for (const auto& [id, room] : rooms_) {
    if (room.kind == "cluster" && member(room, a) && member(room, b)) return true;
  }
  return false;
}

std::string ChatWorld::dm_peer(const Room& room, const std::string& user) const {
  for (const auto& m : room.members) {
    if (m != user) return m;
  }
  return user;
}

json ChatWorld::user_json(const std::string& id) const {
  return {{"id", id}, {"name", users_.at(id).name}};
}

json ChatWorld::ready(const std::string& user) const {
  return {{"t", "ready"}, {"me", user_json(user)}};
}

json ChatWorld::room_json(const std::string& id, const Room& room, const std::string& user) const {
  const User& me = users_.at(user);
  json members = json::array();
  for (const auto& m : room.members) members.push_back(user_json(m));
  const auto read = me.read.find(id);
  const auto cleared = me.cleared.find(id);
  const long read_seq = read != me.read.end() ? read->second : 0;
  const long cleared_seq = cleared != me.cleared.end() ? cleared->second : 0;
  long unread = 0;
  json last = nullptr;
  for (const auto& m : room.messages) {
    // Cleared messages are neither last nor unread. With messages 1 to 5, cleared at 2 and read up
    // to 3, last is 5, and 4 and 5 count as unread unless this person wrote them.
    if (m["seq"].get<long>() <= cleared_seq) continue;
    last = m;
    if (m["seq"].get<long>() > read_seq && m["from"] != user) ++unread;
  }
  json out = {{"id", id},           {"title", room.title},
              {"kind", room.kind},  {"muted", me.muted.count(id) > 0},
              {"members", members}, {"unread", unread},
              {"last", last},       {"canSend", true}};
  if (room.kind == "dm") {
    const std::string peer = dm_peer(room, user);
    const auto peer_read = users_.at(peer).read.find(id);
    out["title"] = users_.at(peer).name;
    out["peer"] = peer;
    out["peerRead"] = peer_read != users_.at(peer).read.end() ? peer_read->second : 0;
    // Keep this in step with the NOT_PEER and YOU_BLOCKED tests in handle. Only the viewer's own
    // block list is looked at.
    out["canSend"] = shares_cluster(user, peer) && !me.blocked.count(peer);
  }
  return out;
}

json ChatWorld::state(const std::string& user) const {
  json rooms = json::array();
  for (const auto& [id, room] : rooms_) {
    if (member(room, user)) rooms.push_back(room_json(id, room, user));
  }
  json peers = json::array();
  for (const auto& [id, other] : users_) {
    // A DM partner without a common cluster, such as ghost for dev, is listed among the rooms but
    // not here.
    if (id == user || !shares_cluster(id, user)) continue;
    json clusters = json::array();
    for (const auto& [room_id, room] : rooms_) {
      if (room.kind == "cluster" && member(room, id) && member(room, user)) {
        clusters.push_back(room.title);
      }
    }
    peers.push_back({{"id", id},
                     {"name", other.name},
                     {"online", other.online},
                     {"blocked", users_.at(user).blocked.count(id) > 0},
                     {"clusters", clusters}});
  }
  return {{"t", "state"}, {"me", user_json(user)}, {"rooms", rooms}, {"peers", peers}};
}

json ChatWorld::error(const std::string& code, const json& msg) const {
  json out = {{"t", "error"}, {"code", code}, {"message", code}};
  if (const auto cid = msg.find("cid"); cid != msg.end()) out["cid"] = *cid;
  return out;
}

// The number and the append go together, so a room's messages stay in rising seq order. History
// pages and the choice of the last message depend on that.
json ChatWorld::store(Room& room, const std::string& id, const std::string& from,
                      const std::string& body) {
  json m = {
      {"room", id}, {"from", from}, {"body", body}, {"seq", room.next_seq++}, {"at", now_iso()}};
  room.messages.push_back(m);
  return m;
}

ChatOutcome ChatWorld::to_members(const Room& room, const json& msg,
                                  const std::string& except) const {
  ChatOutcome out;
  for (const auto& m : room.members) {
    if (m != except) out.to_users.emplace_back(m, msg);
  }
  return out;
}

ChatOutcome ChatWorld::handle(const std::string& user, const json& msg, double now) {
  User& me = users_.at(user);
  const std::string t = text_of(msg, "t");
  if (t == "sync") return {state(user), {}};
  if (t == "ping") return {};
  if (t == "block") {
    const std::string other = text_of(msg, "user");
    const bool blocked = flag_of(msg, "blocked");
    put(me.blocked, other, blocked);
    return {{{"t", "blocked"}, {"user", other}, {"blocked", blocked}}, {}};
  }
  if (t == "report") return {{{"t", "reported"}}, {}};

  const std::string room_id = text_of(msg, "room");
  const auto found = rooms_.find(room_id);
  // The type is judged before the room, so an unknown type answers BAD_REQUEST even when it names
  // no valid room.
  if (t != "history" && t != "send" && t != "read" && t != "mute" && t != "clear") {
    return {error("BAD_REQUEST", msg), {}};
  }
  // A room that does not exist and one this person is not in get the same answer.
  if (found == rooms_.end() || !member(found->second, user)) return {error("NOT_MEMBER", msg), {}};
  Room& room = found->second;

  if (t == "history") {
    const long limit = std::clamp<long>(number_of(msg, "limit", 50), 1, 100);
    const long before = number_of(msg, "before", -1);
    const long cleared = me.cleared.count(room_id) ? me.cleared[room_id] : 0;
    std::vector<json> shown;
    for (const auto& m : room.messages) {
      const long seq = m["seq"].get<long>();
      if (seq <= cleared) continue;
      if (before >= 0 && seq >= before) continue;
      shown.push_back(m);
    }
    // This is taken before the trim, which keeps the newest messages. With 1 to 7 stored, cleared
    // at 1, before 6 and limit 3, shown holds 2 to 5; more is true and 3, 4 and 5 go out.
    const bool more = static_cast<long>(shown.size()) > limit;
    if (more) shown.erase(shown.begin(), shown.end() - limit);
    return {{{"t", "history"}, {"room", room_id}, {"messages", shown}, {"more", more}}, {}};
  }
  if (t == "send") {
    const std::string body = text_of(msg, "body");
    if (room.kind == "dm") {
      const std::string peer = dm_peer(room, user);
      if (!shares_cluster(user, peer)) return {error("NOT_PEER", msg), {}};
      if (me.blocked.count(peer)) return {error("YOU_BLOCKED", msg), {}};
    }
    // The limit counts characters, not bytes: 4000 Korean syllables pass, though they take 12000
    // bytes in UTF-8.
    if (body.empty() || g_utf8_strlen(body.c_str(), -1) > long(MAX_BODY_CHARS)) {
      return {error("BAD_REQUEST", msg), {}};
    }
    // The window covers all of this person's rooms, and refused messages use no place in it. After
    // sends at 0, 1, 2, 3 and 4 s, one at 9 s is refused; at 10.5 s the first has expired, four
    // are left, and it goes through.
    std::erase_if(me.recent_sends, [&](double at) { return now - at > RATE_WINDOW; });
    if (me.recent_sends.size() >= RATE_SENDS) return {error("RATE_LIMIT", msg), {}};
    me.recent_sends.push_back(now);
    const json stored = store(room, room_id, user, body);
    // The empty name leaves nobody out, so the sender's other connections get the message too; the
    // one that sent it gets "sent" instead.
    ChatOutcome out = to_members(room, {{"t", "msg"}, {"msg", stored}}, "");
    const auto cid = msg.find("cid");
    out.reply = {{"t", "sent"}, {"cid", cid != msg.end() ? *cid : json()}, {"msg", stored}};
    return out;
  }
  if (t == "read") {
    const long seq = number_of(msg, "seq", 0);
    // The stored mark never moves back: a "read" of 5 after one of 8 leaves it at 8.
    me.read[room_id] = std::max(me.read[room_id], seq);
    return to_members(room, {{"t", "read"}, {"room", room_id}, {"user", user}, {"seq", seq}}, "");
  }
  if (t == "mute") {
    const bool muted = flag_of(msg, "muted");
    put(me.muted, room_id, muted);
    return {{{"t", "muted"}, {"room", room_id}, {"muted", muted}}, {}};
  }
  // "clear": the history so far is hidden from this person.
  me.cleared[room_id] = room.next_seq - 1;
  // The messages stay stored and the other members are told nothing; later messages show up again,
  // as their numbers lie above the mark.
  return {{{"t", "cleared"}, {"room", room_id}}, {}};
}

// Only the room and the membership are checked here, not blocks, body length or the send rate.
// outcome is written on success alone, and it leaves out the person the message is from.
std::string ChatWorld::push(const std::string& room_id, const std::string& from,
                            const std::string& body, ChatOutcome& outcome) {
  const auto found = rooms_.find(room_id);
  if (found == rooms_.end()) return "unknown room: " + room_id;
  if (!member(found->second, from)) return "not a member of " + room_id + ": " + from;
  const json stored = store(found->second, room_id, from, body);
  outcome = to_members(found->second, {{"t", "msg"}, {"msg", stored}}, from);
  return {};
}

ChatOutcome ChatWorld::presence(const std::string& user, bool online) const {
  // A set, because people can share several rooms: dev and minsu have two clusters and a DM in
  // common, yet minsu is told once.
  std::set<std::string> others;
  for (const auto& [id, room] : rooms_) {
    if (!member(room, user)) continue;
    for (const auto& m : room.members) {
      if (m != user) others.insert(m);
    }
  }
  ChatOutcome out;
  for (const auto& other : others) {
    out.to_users.emplace_back(other, json{{"t", "presence"}, {"user", user}, {"online", online}});
  }
  return out;
}

void ChatWorld::set_online(const std::string& user, bool online) {
  // The test keeps operator[] from adding a nameless person for an unknown id.
  if (users_.count(user)) users_[user].online = online;
}

}  // namespace zel::sandbox
