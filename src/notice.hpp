#pragma once
// A desktop notification as the program decides it: a title and a body, plain text, what it is
// about, and where a click on it leads.
#include <string>

namespace zel {

// Where a click on a notification leads: nowhere, the console (the main window), or the chat
// window on one room.
struct Lead {
  enum class To { Nowhere, Console, ChatRoom };
  To to = To::Nowhere;
  std::string room = {};  // ChatRoom: the room's id
  bool operator==(const Lead&) const = default;
};

struct Notice {
  std::string title;
  std::string body;
  // What the notice is about (a chat room, say): a later notice with the same tag takes the place
  // of this one on the screen. Empty for a notice that stands alone.
  std::string tag = {};
  Lead lead = {};
  bool operator==(const Notice&) const = default;
};

}  // namespace zel
