// zel-sign-in-probe: the sign-in module driven as the chat engine will drive it, against the
// build's identity provider (the sandbox, in a sandbox build), with the desktop's default browser.
// It prints what happened, one line per step, and never a token, code or verifier.
//
//   zel-sign-in-probe login [ATTEMPTS] [--deadline SECONDS]
//       signs in ATTEMPTS times in a row (1 by default)
//   zel-sign-in-probe session [--deadline SECONDS]
//       signs in, stores the refresh token, refreshes, ends the session at the provider, tries the
//       ended session's refresh token, clears the stored one
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "config.hpp"
#include "keychain_entry.hpp"
#include "oidc/sign_in.hpp"
#include "platform/opener.hpp"
#include "platform/tls.hpp"
#include "platform/worker.hpp"

namespace {

using namespace zel;
using namespace std::chrono_literals;
using oidc::TokenResult;

// Starts a call on the worker and waits for its answer; the call's handle is made and dropped
// there.
template <class Value, class Handle, class Start>
Value on_worker(const platform::Worker& worker, Start start) {
  auto answer = std::make_shared<std::promise<Value>>();
  auto handle = std::make_shared<std::optional<Handle>>();
  worker.post(
      [=] { handle->emplace(start([answer](Value v) { answer->set_value(std::move(v)); })); });
  Value value = answer->get_future().get();
  worker.post([handle] { handle->reset(); });
  return value;
}

// The build's provider, with the session's default browser.
oidc::SignIn sign_in_with(std::chrono::seconds deadline) {
  oidc::LoginSettings settings;
  settings.deadline = deadline;
  return oidc::SignIn(
      {std::string(config::ISSUER_ORIGIN) + "/realms/" + config::REALM, config::CLIENT_ID,
       std::string("ZelCloudDesktop/") + config::VERSION},
      [](const std::string& url) { platform::open_default(url); }, settings);
}

// The chat's refresh-token entry.
const KeychainEntry REFRESH_ENTRY{config::APP_ID, "collab-refresh",
                                  std::chrono::milliseconds(config::KEYCHAIN_LIMIT_MS)};

std::string describe(const TokenResult& result) {
  if (!result.ok()) return result.error().message;
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(result.value().expires_at -
                                                                     oidc::Clock::now());
  return "ok, expires in " + std::to_string(left.count()) + " s";
}

TokenResult sign_in(const platform::Worker& worker, std::chrono::seconds deadline) {
  return on_worker<TokenResult, platform::Operation>(
      worker, [=](auto done) { return sign_in_with(deadline).login(done); });
}

TokenResult refresh(const platform::Worker& worker, const std::string& token) {
  return on_worker<TokenResult, platform::Operation>(
      worker, [&](auto done) { return sign_in_with(300s).refresh(token, done); });
}

int session(const platform::Worker& worker, std::chrono::seconds deadline) {
  auto tokens = sign_in(worker, deadline);
  std::printf("login: %s\n", describe(tokens).c_str());
  if (!tokens.ok()) return 1;
  const std::string first = tokens.value().refresh_token;

  const auto saved = on_worker<platform::Result<void>, platform::Operation>(
      worker, [&](auto done) { return REFRESH_ENTRY.write(first, done); });
  std::printf("save_refresh: %s\n", saved.ok() ? "ok" : saved.error().message.c_str());
  const auto loaded = on_worker<std::optional<std::string>, platform::Operation>(
      worker, [](auto done) { return REFRESH_ENTRY.read(done); });
  std::printf("load_refresh: %s\n", !loaded ? "none" : *loaded == first ? "the same" : "another");

  auto refreshed = refresh(worker, loaded.value_or(first));
  std::printf("refresh: %s\n", describe(refreshed).c_str());
  if (!refreshed.ok()) return 1;
  const std::string second = refreshed.value().refresh_token;
  std::printf("refresh token: %s\n", second == first ? "kept" : "rotated");
  std::printf("the replaced refresh token: %s\n", describe(refresh(worker, first)).c_str());

  on_worker<bool, platform::Operation>(worker, [&](auto done) {
    return sign_in_with(300s).end_session(second, [done] { done(true); });
  });
  std::printf("end_session: done\n");
  std::printf("refresh after end_session: %s\n", describe(refresh(worker, second)).c_str());

  on_worker<bool, platform::Operation>(
      worker, [](auto done) { return REFRESH_ENTRY.remove([done] { done(true); }); });
  const auto cleared = on_worker<std::optional<std::string>, platform::Operation>(
      worker, [](auto done) { return REFRESH_ENTRY.read(done); });
  std::printf("after clear_refresh: %s\n", cleared ? "still stored" : "none");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zel-sign-in-probe login [ATTEMPTS] | session [--deadline S]\n");
    return 2;
  }
  const std::string command = argv[1];
  int attempts = 1;
  auto deadline = std::chrono::seconds(300);
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--deadline" && i + 1 < argc) {
      deadline = std::chrono::seconds(std::atoi(argv[++i]));
    } else {
      attempts = std::atoi(arg.c_str());
    }
  }
  if (config::TEST_BUILD) {
    platform::set_extra_trust(
        {config::TEST_CERT_FILE, {config::ISSUER_HOST, config::EXTRA_ISSUER_HOSTS}});
  }
  auto worker = platform::Worker::start("sign-in");
  if (!worker.ok()) {
    std::fprintf(stderr, "no worker: %s\n", worker.error().message.c_str());
    return 1;
  }
  int status = 0;
  if (command == "session") {
    status = session(worker.value(), deadline);
  } else {
    for (int i = 1; i <= attempts; ++i) {
      const auto result = sign_in(worker.value(), deadline);
      std::printf("login %d: %s\n", i, describe(result).c_str());
      if (!result.ok()) status = 1;
    }
  }
  std::fflush(stdout);
  (void)worker.value().stop(5s);
  return status;
}
