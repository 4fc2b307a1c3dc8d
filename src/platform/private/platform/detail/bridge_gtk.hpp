#pragma once
// The page bridge's part in the creation of a window whose WindowSpec carries a dispatcher
// (window_gtk.cpp calls these; bridge_gtk.cpp has them).
#include <string>

#include "platform/bridge_call.hpp"
#include "platform/detail/shell_gtk.hpp"

namespace zel::platform::detail {

// Registers the handler of the page's calls in the window's content manager, before the first
// load; the calls go to `dispatch`. The bridge's page side is injected into the packaged pages
// only (`page_scheme`://`page_host`/), and the events go to no other page.
void attach_bridge(Window::State& w, BridgeDispatcher dispatch, const std::string& page_scheme,
                   const std::string& page_host);

}  // namespace zel::platform::detail
