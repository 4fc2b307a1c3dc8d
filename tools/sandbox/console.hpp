#pragma once
// The console: its pages, the usage summary at /api/v1/usage/summary and its answers, and the
// modes that keep its pages from loading (README.md).

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared.hpp"

namespace zel::sandbox {

// The usage summary and how it is answered, as POST /monitor sets it.
struct Summary {
  std::vector<std::string> tokens;  // accepted monitor tokens; test values, never logged
  json counts = {{"clusters", 0}, {"nodes", 0}};
  json clusters = json::array();
  std::string answer = "summary";
  unsigned slow_ms = 20000;  // how long the "slow" answer holds a request
};

class Console;

// A summary request that the "slow" answer holds back; the message carries a reference.
struct HeldSummary {
  Console* console;
  SoupServerMessage* msg;
  guint timer;  // answers it when it fires; 0 once it has
};

struct ConsoleState {
  bool never_loads = false;  // pages send their head and hold their body open
  bool drops = false;        // pages: the connection is closed without an answer
  // Page responses held open; each carries a reference that finishing it or its end drops.
  std::vector<SoupServerMessage*> held_pages;
  Summary summary;
  std::vector<std::unique_ptr<HeldSummary>> held_summaries;
};

class Console {
 public:
  static constexpr const char* NAME = "console";

  explicit Console(Journal& journal) : journal_(journal) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void attach(SoupServer* server);

  // POST /mode: an object of "console_never_loads" and "console_drops" booleans. Returns an
  // error text, empty when every member was taken.
  std::string set_modes(const json& modes);
  // POST /monitor: replaces the members given ("tokens", "counts", "clusters", "answer") and
  // keeps the others. Returns an error text, empty when every member was taken.
  std::string set_summary(const json& settings);
  // POST /cluster: {"name", "status"} sets the status of the summary's clusters of that name (or
  // id). Returns an error text, empty when a cluster was changed.
  std::string set_cluster_status(const json& change);
  // The summary at start and after a reset (the demo's, for `make run`).
  void set_defaults(Summary defaults);
  // POST /reset: finishes every held response, turns the modes off and puts the summary back to
  // its defaults.
  void reset();
  // Finishes every held response: page bodies end, held summary requests are answered.
  void finish_held();

 private:
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                         gpointer self);
  static void on_page_gone(SoupServerMessage* msg, gpointer self);
  static void on_summary_gone(SoupServerMessage* msg, gpointer held);
  static gboolean on_summary_timer(gpointer held);

  Summary defaults_;

  void handle(SoupServerMessage* msg, const std::string& path);
  void hold_page(SoupServerMessage* msg);
  void forget_page(SoupServerMessage* msg);
  void finish_pages();
  void handle_summary(SoupServerMessage* msg);
  void answer_summary(SoupServerMessage* msg);
  // The position of the request's bearer token among the accepted ones; -1 for a token that is not
  // accepted, and nullopt for a request without a bearer token.
  std::optional<int> bearer_index(SoupServerMessage* msg) const;
  void finish_summary(HeldSummary* held, bool answer);
  void finish_summaries();

  Journal& journal_;
  ConsoleState state_;
};

}  // namespace zel::sandbox
