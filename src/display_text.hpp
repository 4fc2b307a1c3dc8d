#pragma once
// Text from outside (a server's names and statuses, a peer's message) as it may appear in a label
// or a notification.
#include <cstddef>
#include <string>
#include <string_view>

namespace zel {

// The longest cluster name a tray line or a notification shows, in characters.
inline constexpr std::size_t MAX_NAME_CHARS = 80;
// The longest status text shown for a status the program does not know.
inline constexpr std::size_t MAX_STATUS_CHARS = 40;

// `text` without control characters (C0 and C1, DEL, line and paragraph separators; line breaks
// and tabs become spaces) and without the bidirectional controls that can reorder what follows
// them (marks, embeddings, overrides, isolates); bytes that are not UTF-8 become U+FFFD. At most
// `max_chars` characters: a longer text is cut and ends in "…" (which counts as one).
std::string display_text(std::string_view text, std::size_t max_chars);

// The first `max_chars` characters of `text` (UTF-8; a byte that does not start a well-formed
// sequence counts as one character), unchanged and without any mark of the cut.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// The most a count shows as a number; more shows as "99+".
inline constexpr std::size_t MAX_COUNT_SHOWN = 99;
// A count as a badge shows it: "3", or "99+" beyond MAX_COUNT_SHOWN.
std::string count_text(std::size_t count);

}  // namespace zel
