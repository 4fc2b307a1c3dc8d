#pragma once
// The control API: plain HTTP and JSON on its own port, for a test or a person to read what the
// services received and to script them (README.md, "Control API").

#include <libsoup/soup.h>

#include <string>

#include "chat.hpp"
#include "console.hpp"
#include "issuer.hpp"
#include "other.hpp"
#include "shared.hpp"

namespace zel::sandbox {

// What the control API reads and scripts: the journal and every service.
struct ControlState {
  Journal& journal;
  Console& console;
  Issuer& issuer;
  Identity& identity;
  Other& other;
  Chat& chat;
};

class Control {
 public:
  explicit Control(ControlState state) : state_(state) {}
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  void attach(SoupServer* server);

 private:
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                         gpointer self);
  void handle(SoupServerMessage* msg, const std::string& path);
  void reset();

  ControlState state_;
};

}  // namespace zel::sandbox
