#pragma once
// The identity provider: a sign-in page and a sign-out page (README.md).

#include <libsoup/soup.h>

#include <string>

#include "shared.hpp"

namespace zel::sandbox {

// Where the identity provider's endpoints live (authorization, token, end of session).
inline constexpr const char* ISSUER_PROTOCOL_PATH = "/realms/zelcloud/protocol/openid-connect";

// Nothing yet: the pages keep no state. Codes and refresh tokens, once the token endpoint
// answers, belong here.
struct IssuerState {};

class Issuer {
 public:
  static constexpr const char* NAME = "issuer";

  explicit Issuer(Journal& journal) : journal_(journal) {}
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
  IssuerState state_;
};

}  // namespace zel::sandbox
