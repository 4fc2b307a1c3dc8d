#pragma once
// The identity provider: the console's sign-in and sign-out pages (README.md); the desktop
// program's sign-in protocol is handed to identity.cpp.

#include <libsoup/soup.h>

#include <string>

#include "identity.hpp"
#include "shared.hpp"

namespace zel::sandbox {

// Where the identity provider's endpoints live (authorization, token, end of session).
inline constexpr const char* ISSUER_PROTOCOL_PATH = "/realms/zelcloud/protocol/openid-connect";

// Nothing: the pages keep no state. The desktop program's sign-in protocol has its own service on
// the same server (identity.hpp).
struct IssuerState {};

class Issuer {
 public:
  static constexpr const char* NAME = "issuer";

  Issuer(Journal& journal, Identity& identity) : journal_(journal), identity_(identity) {}
  Issuer(const Issuer&) = delete;
  Issuer& operator=(const Issuer&) = delete;

  void attach(SoupServer* server);
  // POST /reset.
  void reset() { state_ = IssuerState{}; }

 private:
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                         gpointer self);
  void handle(SoupServerMessage* msg, const std::string& path);

  Journal& journal_;
  Identity& identity_;
  IssuerState state_;
};

}  // namespace zel::sandbox
