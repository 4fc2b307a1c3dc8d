#pragma once
// The chat server's world in memory: people, cluster rooms and one-to-one rooms with their
// members, each room's history, and what each person set (read marks, muted and cleared rooms,
// blocked people). It answers one page message of one person with what goes back to that person
// and what goes to others; the service (chat.cpp) carries it over the connections.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared.hpp"

namespace zel::sandbox {

// What one message (or one control request) causes.
struct ChatOutcome {
  json reply;                                          // to the sender's connection; null: none
  std::vector<std::pair<std::string, json>> to_users;  // to every connection of each person
};

class ChatWorld {
 public:
  ChatWorld();

  // A person the sandbox does not know yet (a new account of the identity provider) joins with
  // the id as their name, and becomes a member of the cluster rooms everyone is in.
  void ensure_user(const std::string& id);
  bool knows_user(const std::string& id) const { return users_.count(id) > 0; }

  json ready(const std::string& user) const;
  json state(const std::string& user) const;

  // One page message of `user` at `now` (seconds).
  ChatOutcome handle(const std::string& user, const json& msg, double now);

  // A message from someone else, as the control API pushes it; an error text, empty when taken.
  std::string push(const std::string& room, const std::string& from, const std::string& body,
                   ChatOutcome& outcome);

  // "presence" for everyone who shares a room with `user`.
  ChatOutcome presence(const std::string& user, bool online) const;
  void set_online(const std::string& user, bool online);

 private:
  struct User {
    std::string name;
    bool online = false;
    std::set<std::string> blocked;
    std::set<std::string> muted;          // room ids
    std::map<std::string, long> read;     // room id → last seq read
    std::map<std::string, long> cleared;  // room id → history hidden up to this seq
    std::vector<double> recent_sends;     // times of the last sends, for the rate limit
  };
  struct Room {
    std::string title;
    std::string kind;  // "cluster" or "dm"
    std::vector<std::string> members;
    bool everyone = false;  // new people join it
    std::vector<json> messages;
    long next_seq = 1;
  };

  static Room make_room(std::string title, std::string kind, std::vector<std::string> members,
                        bool everyone = false);
  bool member(const Room& room, const std::string& user) const;
  bool shares_cluster(const std::string& a, const std::string& b) const;
  std::string dm_peer(const Room& room, const std::string& user) const;
  json user_json(const std::string& id) const;
  json room_json(const std::string& id, const Room& room, const std::string& user) const;
  json error(const std::string& code, const json& msg) const;
  json store(Room& room, const std::string& id, const std::string& from, const std::string& body);
  ChatOutcome to_members(const Room& room, const json& msg, const std::string& except) const;

  std::map<std::string, User> users_;
  std::map<std::string, Room> rooms_;
};

}  // namespace zel::sandbox
