#pragma once
// Scripts the program injects into or runs in web pages. Any text that ends up inside a script is
// embedded as an escaped JavaScript string literal, never pasted raw.
#include <string>
#include <string_view>

namespace zel {

// A single-quoted JavaScript string literal holding `text` exactly.
std::string js_string_literal(std::string_view text);

// The main window's start-up script: global marker line, root-attribute marker with its mutation
// observer, and the link-routing script.
std::string main_startup_script();

// The marker script of the terminal and child windows.
std::string child_marker_script();

// "window.location.assign('…')" with every apostrophe of `url` replaced by "%27".
std::string assign_script(std::string_view url);

// "window.location.replace('<origin>/dashboard')".
std::string dashboard_script(std::string_view console_origin);

// "window.location.assign('<origin>/api/logout')".
std::string logout_script(std::string_view console_origin);

inline constexpr const char* RELOAD_SCRIPT = "window.location.reload()";

}  // namespace zel
