#pragma once
// A page's call through the bridge and the dispatcher that answers it (see bridge.hpp).
#include <cstddef>
#include <functional>
#include <string>

#include "platform/result.hpp"

namespace zel::platform {

// One call of a page, as the dispatcher gets it.
struct BridgeCall {
  std::string label;      // the label of the window whose page called
  std::string page_url;   // the address of the page in that window when the call arrived
  std::string command;    // the name the page gave, unchanged
  std::string args_json;  // the arguments as JSON text (an object, unless the page passed other)
};

// Answers a call on the UI thread, at once: the result as JSON text, or an error whose message the
// page receives as the rejection's text.
using BridgeDispatcher = std::function<Result<std::string>(const BridgeCall& call)>;

// The largest argument text a call may carry; a larger call is refused before the dispatcher.
inline constexpr std::size_t MAX_BRIDGE_ARGS_BYTES = 1u << 20;

}  // namespace zel::platform
