#pragma once
// The team chat's entry points for the shell.
#include <string_view>

#include "platform/app_handle.hpp"
#include "schedule.hpp"

namespace zel::collab {

// Registers the chat state and starts the chat engine on a worker of its own. Called once by the
// set-up handler, after the program's services.
void init(const platform::AppHandle& app);

// Opens the chat window, or shows and focuses it when it exists (its page untouched).
void open_chat(const platform::AppHandle& app);

// At the end of the program, before the shared worker goes: the command channel closes and the
// engine's worker stops within `deadline`. This is not a sign-out: the stored refresh token stays,
// so the next start connects without the browser.
void stop(const platform::AppHandle& app, Millis deadline);

}  // namespace zel::collab
