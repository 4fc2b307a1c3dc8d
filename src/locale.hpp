#pragma once
// The program's one language test: Korean texts unless the system locale names another language.
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// True when there is no tag, or the lower-cased tag begins with "ko".
bool is_korean_tag(std::optional<std::string_view> tag);

// The language tag of a POSIX locale name: "ko_KR.UTF-8" and "ko_KR@euro" give "ko-KR". nullopt
// for an empty name and for "C" and "POSIX" (with or without a codeset), which name no language.
std::optional<std::string> locale_tag(std::string_view posix_locale);

// The tag of the message locale as the C library settles it from the environment: the first
// non-empty of LC_ALL, LC_MESSAGES and LANG decides.
std::optional<std::string> message_locale_tag(std::optional<std::string_view> lc_all,
                                              std::optional<std::string_view> lc_messages,
                                              std::optional<std::string_view> lang);

// is_korean_tag of the system's message locale, read from this process's environment.
bool is_korean();

}  // namespace zel
