#pragma once
// Another site, unrelated to the console: one page over plain HTTP that links to the console.

#include <libsoup/soup.h>

#include <string>

#include "shared.hpp"

namespace zel::sandbox {

// Nothing: the page is the same for every request.
struct OtherState {};

class Other {
 public:
  static constexpr const char* NAME = "other";

  explicit Other(Journal& journal) : journal_(journal) {}
  Other(const Other&) = delete;
  Other& operator=(const Other&) = delete;

  void attach(SoupServer* server);
  // POST /reset.
  void reset() { state_ = OtherState{}; }

 private:
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                         gpointer self);
  void handle(SoupServerMessage* msg, const std::string& path);

  Journal& journal_;
  OtherState state_;
};

}  // namespace zel::sandbox
