// The interactive sign-in: the platform's local HTTP receiver takes the browser's redirect, the
// callback rules read it, and its code is exchanged for tokens.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "oidc/callback.hpp"
#include "oidc/pkce.hpp"
#include "oidc/sign_in.hpp"
#include "platform/local_http.hpp"
#include "platform/timer.hpp"

namespace zel::oidc {

namespace {

// One attempt, from the browser's first request to its tokens. Once it has finished or been
// abandoned, nothing of it runs any more.
struct Attempt {
  Attempt(SignIn sign_in, std::string client_id, TokensDone done)
      : sign_in(std::move(sign_in)), client_id(std::move(client_id)), done(std::move(done)) {}

  SignIn sign_in;
  std::string client_id;
  TokensDone done;
  std::string redirect;
  std::string expected_state;
  std::string verifier;
  std::optional<CallbackOutcome> redirected;  // what the redirect said, once it came
  bool callback_taken = false;                // the attempt's own callback has come
  platform::LocalHttpReceiver receiver;
  platform::Timer
      timer;  // the deadline, or an answer that must not come before the caller's handle
  platform::Operation exchange;
  bool finished = false;

  void finish(TokenResult result) {
    if (std::exchange(finished, true)) return;
    receiver = {};
    timer = {};
    // The secrets of the attempt go with it.
    verifier.clear();
    expected_state.clear();
    if (auto callback = std::move(done)) callback(std::move(result));
  }

  void abandon() {
    finished = true;
    done = nullptr;
    receiver = {};
    timer = {};
    exchange = {};
  }

  // One request to the listener, from the browser or from any other local process. Anything but
  // the callback gets a 404, and a callback without this attempt's state the failure page: neither
  // changes the attempt, which goes on waiting. Only its own callback ends it, with the last answer
  // (the deadline no longer counts: the exchange has its own).
  platform::LocalAnswer serve(std::string_view request) {
    if (callback_taken || finished) return {answer_bytes(STATUS_NOT_FOUND, ""), false};
    auto outcome = parse_callback(request_line(request), expected_state);
    if (std::holds_alternative<NotCallback>(outcome)) {
      return {answer_bytes(STATUS_NOT_FOUND, ""), false};
    }
    if (std::holds_alternative<WrongState>(outcome)) {
      return {answer_bytes(STATUS_BAD_REQUEST, FAILURE_PAGE), false};
    }
    callback_taken = true;
    timer = {};
    const bool failed = std::holds_alternative<CallbackFailed>(outcome);
    redirected = std::move(outcome);
    // The browser shows the success page before the exchange, which may still fail.
    return {failed ? answer_bytes(STATUS_BAD_REQUEST, FAILURE_PAGE)
                   : answer_bytes(STATUS_OK, SUCCESS_PAGE),
            true};
  }
};

// The redirect's answer has gone to the browser: the attempt fails, or its code is exchanged.
void after_redirect(const std::shared_ptr<Attempt>& attempt) {
  if (attempt->finished || !attempt->redirected) return;
  if (auto* failed = std::get_if<CallbackFailed>(&*attempt->redirected)) {
    return attempt->finish(refused(std::move(failed->reason)));
  }
  std::string code = std::move(std::get<CallbackCode>(*attempt->redirected).code);
  attempt->redirected.reset();
  std::weak_ptr<Attempt> weak = attempt;
  attempt->exchange = attempt->sign_in.token_request({{"grant_type", "authorization_code"},
                                                      {"code", std::move(code)},
                                                      {"redirect_uri", attempt->redirect},
                                                      {"client_id", attempt->client_id},
                                                      {"code_verifier", attempt->verifier}},
                                                     std::nullopt, [weak](TokenResult result) {
                                                       if (auto a = weak.lock())
                                                         a->finish(std::move(result));
                                                     });
}

// Answers on the caller's context, once the caller has its handle.
void fail_later(const std::shared_ptr<Attempt>& attempt, platform::Error error) {
  attempt->timer = platform::local_timer(
      std::chrono::milliseconds(0),
      [a = attempt.get(), error = std::move(error)]() mutable { a->finish(std::move(error)); });
}

}  // namespace

platform::Operation SignIn::login(TokensDone done) const {
  auto attempt = std::make_shared<Attempt>(*this, provider_.client_id, std::move(done));
  platform::Operation handle{[attempt] { attempt->abandon(); }};

  const std::weak_ptr<Attempt> weak = attempt;
  platform::LocalHttpOptions options;
  options.max_request_bytes = CALLBACK_READ_BYTES;
  options.read_limit = login_.read_limit;
  // A browser that does not take its answer is not waited for long.
  options.write_limit = login_.read_limit;
  auto receiver = platform::LocalHttpReceiver::listen(
      options,
      [weak](std::string_view request) {
        auto a = weak.lock();
        return a ? a->serve(request) : platform::LocalAnswer{{}, true};
      },
      [weak] {
        if (auto a = weak.lock()) after_redirect(a);
      },
      [weak](platform::Error error) {
        if (auto a = weak.lock()) a->finish(unreachable(std::move(error.message)));
      });
  if (!receiver.ok()) {
    fail_later(attempt, unreachable(receiver.error().message));
    return handle;
  }
  attempt->receiver = std::move(receiver.value());
  attempt->redirect = redirect_uri(attempt->receiver.port());

  auto pair = pkce();
  auto state = rand_b64(STATE_BYTES);
  if (!pair || !state) {
    fail_later(attempt, unreachable("no random source"));
    return handle;
  }
  attempt->verifier = std::move(pair->verifier);
  attempt->expected_state = std::move(*state);
  const auto url = auth_url(provider_.issuer, provider_.client_id, attempt->redirect,
                            pair->challenge, attempt->expected_state);
  if (!url) {
    // The issuer is a build-time setting: this is a faulty build, not a user's problem.
    attempt->receiver = {};
    fail_later(attempt, refused("issuer url"));
    return handle;
  }
  open_(*url);
  // Counted from just after the browser was asked; served connections do not move it.
  attempt->timer =
      platform::local_timer(login_.deadline, [a = attempt.get()] { a->finish(cancelled()); });
  return handle;
}

}  // namespace zel::oidc
