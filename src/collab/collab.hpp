#pragma once
// The team chat's entry points for the shell.
#include <string_view>

#include "platform/app_handle.hpp"
#include "schedule.hpp"

namespace zel::collab {

// Registers the chat state and starts the chat engine on a worker of its own, once: later calls do
// nothing. Called after the program's services, shortly after set-up or when the chat window opens,
// whichever comes first.
void init(const platform::AppHandle& app);

// Opens the chat window, or shows and focuses it when it exists (its page untouched).
void open_chat(const platform::AppHandle& app);

// At the end of the program, before the shared worker goes: the command channel closes and the
// engine's worker stops within `deadline`. This is not a sign-out: the stored refresh token stays,
// so the next start connects without the browser.
void stop(const platform::AppHandle& app, Millis deadline);

}  // namespace zel::collab
