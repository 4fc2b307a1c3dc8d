/*
 * Answers each request to the identity provider's server in turn: the desktop program's sign-in
 * protocol goes to Identity, then the shared site basics get a chance, and what is left gets an
 * HTML page chosen by path alone.
 */
#include "issuer.hpp"

#include "pages.hpp"
#include "sandbox_addresses.hpp"

namespace zel::sandbox {
namespace {

namespace addr = addresses;

// Any path: a sign-out page when it contains "/logout", else a sign-in page whose links finish
// the sign-in by going back to the console.
std::string issuer_page(const std::string& path) {
  const std::string console = addr::CONSOLE_ORIGIN;
  // Matches anywhere in the path, so "/realms/a/logout" and "/logout/done" both give the sign-out
  // page.
  if (path.find("/logout") != std::string::npos)
    return page("로그아웃", "ZelCloud 로그아웃",
                "<p>로그아웃되었습니다.</p>\n" +
                    link_list({{"back", console + "/", false, "콘솔로"}}) + "</div>\n");
  return page("ZelCloud 계정", "ZelCloud 계정 로그인",
              link_list({
                  {"back", console + "/projects", false, "승인 후 콘솔로 돌아가기"},
                  {"back_alt", std::string(addr::EXTRA_CONSOLE_ORIGIN) + "/projects", false,
                   "승인 후 콘솔(localhost)로 돌아가기"},
                  {"other_site", std::string(addr::OTHER_ORIGIN) + "/", false, "다른 사이트"},
              }) + "</div>\n");
}

}  // namespace

void Issuer::attach(SoupServer* server) {
  // The null path makes this the handler for every path. The server keeps a bare pointer to this
  // object, which must therefore outlive it.
  soup_server_add_handler(server, nullptr, on_request, this, nullptr);
}

void Issuer::on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                        gpointer self) {
  static_cast<Issuer*>(self)->handle(msg, path);
}

void Issuer::handle(SoupServerMessage* msg, const std::string& path) {
  if (Identity::wants(msg, path)) {
    // Identity::handle expects the request to be in the log already, so recording comes first.
    record(journal_, NAME, msg);
    return identity_.handle(msg, path);
  }
  if (answer_site_basics(journal_, NAME, msg, path)) return;
  respond(msg, 200, "text/html; charset=utf-8", issuer_page(path));
}

}  // namespace zel::sandbox
