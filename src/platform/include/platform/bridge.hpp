#pragma once
// The page bridge: how a page shown in a window granted it calls native commands and receives
// native events. Only windows created with grant_bridge have it; every other page can call nothing.
//
// The page sees `window.zelBridge`, frozen, with
//   invoke(command, args) → Promise: resolves with the command's result, or rejects with an Error
//                            whose message is the error text;
//   listen(event, handler): handler(payload) for every event of that name.
#include <string_view>

#include "platform/app_handle.hpp"
#include "platform/bridge_call.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"

namespace zel::platform {

// Gives the window `spec` creates the bridge: its script at document start in the packaged pages
// (the shell's page scheme and host) and no other page, and the handler that passes calls to
// `dispatch` (each call names the address of the page that made it, for the dispatcher to check).
void grant_bridge(WindowSpec& spec, BridgeDispatcher dispatch);

// UI thread. Delivers `event` with `payload_json` (one JSON value, UTF-8, else Invalid: an invalid
// payload is refused and the events around it are delivered) to the page of the window labelled
// `label`, if that window exists and has the bridge; a page the window shows that is not one of the
// packaged pages gets nothing. The event's name is
// letters, digits, '_' and '-'; another name is Invalid. Events are delivered in order; those that
// come while the page still handles earlier ones are delivered together, after them.
Result<void> emit_event(const AppHandle& app, std::string_view label, std::string_view event,
                        std::string_view payload_json);

}  // namespace zel::platform
