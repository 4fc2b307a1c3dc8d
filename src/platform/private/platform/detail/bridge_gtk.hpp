#pragma once
// The page bridge's part in the creation of a window whose WindowSpec carries a dispatcher
// (window_gtk.cpp calls these; bridge_gtk.cpp has them).
#include <string>

#include "platform/bridge_call.hpp"
#include "platform/detail/shell_gtk.hpp"

namespace zel::platform::detail {

// The window's own user script with the bridge's page side before it.
std::string with_bridge_script(const std::string& user_script);

// Registers the handler of the page's calls in the window's content manager, before the first
// load; the calls go to `dispatch`.
void attach_bridge(Window::State& w, BridgeDispatcher dispatch);

}  // namespace zel::platform::detail
