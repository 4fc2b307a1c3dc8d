/*
 * Picks the deciding locale variable, reduces its value to a hyphenated language tag, and tests a
 * tag for Korean by its first two letters.
 */
#include "locale.hpp"

#include <algorithm>

namespace zel {

bool is_korean_tag(std::optional<std::string_view> tag) {
  if (!tag) return true;
  if (tag->size() < 2) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return lower((*tag)[0]) == 'k' && lower((*tag)[1]) == 'o';
}

// Without a '.' or '@' the search gives npos, and substr then keeps the whole name.
std::optional<std::string> locale_tag(std::string_view posix_locale) {
  // language[_territory][.codeset][@modifier]
  const std::string_view name = posix_locale.substr(0, posix_locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::optional<std::string> message_locale_tag(std::optional<std::string_view> lc_all,
                                              std::optional<std::string_view> lc_messages,
                                              std::optional<std::string_view> lang) {
  for (const auto& value : {lc_all, lc_messages, lang}) {
    // The first non-empty value decides even when it names no language: LC_ALL "C" with LANG
    // "ko_KR.UTF-8" gives nullopt, and LANG is not consulted.
    if (value && !value->empty()) return locale_tag(*value);
  }
  return std::nullopt;
}

}  // namespace zel
