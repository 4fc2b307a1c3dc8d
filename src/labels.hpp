#pragma once
// The labels of the program's own windows (child windows take theirs from the console path).
namespace zel::label {

inline constexpr const char* MAIN = "main";
inline constexpr const char* AUTH = "auth";
inline constexpr const char* TERMINAL = "terminal";
inline constexpr const char* CHAT = "chat";

}  // namespace zel::label
