#pragma once
// The page bridge: how a page shown in a window granted it calls native commands and receives
// native events. Only windows created with grant_bridge have it; every other page can call nothing.
//
// The page sees `window.zelBridge`, frozen, with
//   invoke(command, args) → Promise: resolves with the command's result, or rejects with an Error
//                            whose message is the error text;
//   listen(event, handler): handler(payload) for every event of that name.
#include <functional>
#include <string>
#include <string_view>

#include "platform/app_handle.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"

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

// Gives the window `spec` creates the bridge: its script at document start and the handler that
// passes calls to `dispatch`.
void grant_bridge(WindowSpec& spec, BridgeDispatcher dispatch);

// UI thread. Delivers `event` with `payload_json` (JSON text, UTF-8, else Invalid) to the page of
// the window labelled `label`, if that window exists and has the bridge. The event's name is
// letters, digits, '_' and '-'; another name is Invalid. Events are delivered in order; those that
// come while the page still handles earlier ones are delivered together, after them.
Status emit_event(const AppHandle& app, std::string_view label, std::string_view event,
                  std::string_view payload_json);

}  // namespace zel::platform
