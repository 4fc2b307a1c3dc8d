#pragma once
// The team chat's entry points for the shell.
#include "platform/app_handle.hpp"

namespace zel::collab {

// Registers the chat state and starts the chat engine. Called once by the set-up handler.
void init(const platform::AppHandle& app);

// Opens the chat window, or focuses it when it is open.
void open_chat(const platform::AppHandle& app);

}  // namespace zel::collab
