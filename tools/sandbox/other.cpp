/*
 * Answers whatever requests the shared site checks leave over with one Korean page, whose single
 * link leads to the console's root.
 */
#include "other.hpp"

#include "pages.hpp"
#include "sandbox_addresses.hpp"

namespace zel::sandbox {

void Other::attach(SoupServer* server) {
  // The null path catches every path, and the server keeps a bare pointer, so this object must
  // outlive the handler.
  soup_server_add_handler(server, nullptr, on_request, this, nullptr);
}

void Other::on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                       gpointer self) {
  static_cast<Other*>(self)->handle(msg, path);
}

void Other::handle(SoupServerMessage* msg, const std::string& path) {
  if (answer_site_basics(journal_, NAME, msg, path)) return;
  const std::string console = std::string(addresses::CONSOLE_ORIGIN) + "/";
  respond(msg, 200, "text/html; charset=utf-8",
          page("다른 사이트", "다른 사이트",
               link_list({{"console", console, false, "콘솔"}}) + "</div>\n"));
}

}  // namespace zel::sandbox
