/*
 * Reads what a browser sent to the loopback listener and builds the bytes that answer it. The
 * listener cuts the first line out with request_line() and hands it to parse_callback(), which
 * repairs it to valid UTF-8, splits it at white space, reads the second piece as the rest of a URL
 * and compares its path with "/callback". After that the query is looked up by name, the state
 * before anything else. answer_bytes() goes the other way and wraps a page in an HTTP answer. No
 * state is shared: the functions work on their arguments alone.
 */
#include "oidc/callback.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "url.hpp"

namespace zel::oidc {

// The extern declarations in the header give these constants external linkage; a namespace-scope
// const without one would be private to this translation unit.
const std::string_view SUCCESS_PAGE =
    "<!doctype html><meta charset=utf-8><title>ZelCloud</title><body style=\"font:15px "
    "system-ui;margin:48px;color:#1f2937\">"
    "<h2>ZelCloud 데스크톱에 로그인했습니다</h2><p>이 탭을 닫고 앱으로 돌아가세요.</p><hr "
    "style=\"border:0;border-top:1px solid #ddd\">"
    "<h2>Signed in to ZelCloud Desktop</h2><p>You can close this tab and return to the app.</p>"
    "</body>";
const std::string_view FAILURE_PAGE =
    "<!doctype html><meta charset=utf-8><title>ZelCloud</title><body style=\"font:15px "
    "system-ui;margin:48px;color:#1f2937\">"
    "<h2>로그인하지 못했습니다</h2><p>앱에서 다시 시도하세요.</p><hr "
    "style=\"border:0;border-top:1px solid #ddd\">"
    "<h2>Sign-in failed</h2><p>Please try again from the app.</p></body>";

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The White_Space code points of Unicode.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point at `i` of valid UTF-8 text and the length of its sequence.
char32_t code_point_at(std::string_view text, std::size_t i, std::size_t& length) {
  // The cast matters where char is signed: a byte such as 0xE3 would otherwise be negative and
  // fail the comparisons below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. E3 80 80 gives 3, then 0xC0, then 0x3000, the ideographic space. Nothing is checked
  // against the end of the text, so the input must have gone through utf8_lossy().
  char32_t c = lead & (0x3F >> (length - 1));
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
  return c;
}

// Pieces of valid UTF-8 text between runs of white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  // The pieces are views into `text`, which must outlive them. White space at either end or in a
  // row yields no empty piece.
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const bool space = is_white_space(code_point_at(text, i, length));
    if (space && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of a form: '+' is a space, "%XX" a byte, any other '%' itself.
std::string form_decode(std::string_view text) {
  // Bytes are collected first and repaired as a whole at the end, since one character may span
  // several escapes: "%ED%95%9C" is three bytes but one Hangul syllable.
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return utf8_lossy(bytes);
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment) {
  // The longest spelling, "%2e%2e", has six characters, so longer segments are turned down without
  // a copy.
  if (segment.size() < 2 || segment.size() > 6) return false;
  std::string lower(segment);
  for (char& c : lower) c = c == 'E' ? 'e' : c;
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path of an http URL as the URL standard's path state leaves it, from the text after the
// host: backslashes are slashes and dot segments go. Percent-encoding is left out: it only ever
// adds '%' characters, so it cannot make or unmake the one path the listener compares with.
std::string url_path(std::string_view text) {
  std::vector<std::string_view> segments;
  if (!text.empty()) text.remove_prefix(1);  // the slash that ends the host
  while (true) {
    const std::size_t end = text.find_first_of("/\\");
    const std::string_view segment = text.substr(0, end);
    const bool last = end == std::string_view::npos;
    if (is_double_dot(segment)) {
      // ".." at the root has nothing to remove and is ignored: "/../callback" still gives
      // "/callback".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, and so a trailing slash: "/callback/."
      // becomes "/callback/", which is not the callback's path.
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    text.remove_prefix(end + 1);
  }
  std::string path;
  for (const auto& segment : segments) {
    path.push_back('/');
    path.append(segment);
  }
  return path.empty() ? "/" : path;
}

}  // namespace

// Goes through the bytes one sequence at a time, copying whole ones and writing one U+FFFD for a
// broken one. E2 82 41 gives one U+FFFD and then "A".
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // How many continuation bytes follow, and the range of the first one.
    std::size_t need = 0;
    // The narrower ranges of the first continuation byte shut out overlong forms (E0, F0),
    // surrogates (ED) and code points above U+10FFFF (F4). A lead byte that fits no branch keeps
    // need at 0 and is replaced alone.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t j = i + 1;
    bool whole = need > 0;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      const unsigned char lo = k == 0 ? low : 0x80, hi = k == 0 ? high : 0xBF;
      if (j >= bytes.size() || byte(j) < lo || byte(j) > hi) {
        whole = false;
        break;
      }
    }
    if (whole) {
      out.append(bytes.substr(i, j - i));
    } else {
      out.append(REPLACEMENT);
    }
    // Goes on at the byte that broke the sequence, not after it, as that byte may start a
    // character of its own.
    i = j;
  }
  return out;
}

std::string request_line(std::string_view bytes) {
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  // The size comparison tells whether a line feed was found; without one, a carriage return at the
  // end stays.
  if (line.size() < bytes.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return utf8_lossy(line);
}

std::optional<std::string> form_value(std::string_view query, std::string_view name) {
  std::optional<std::string> found;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The rest is cut off before the pair is looked at, so that each `continue` below still moves
    // forward.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Names are compared after decoding, so "st%61te=x" counts as "state".
    if (form_decode(pair.substr(0, eq)) != name) continue;
    // Overwrites an earlier match, which makes the last pair win: "a=1&a=2" gives "2". A name
    // without '=' has an empty value, unlike a missing name.
    found = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return found;
}

CallbackOutcome parse_callback(std::string_view line, std::string_view expected_state) {
  // Repaired here too, whatever the caller passed, because split_white_space() needs valid UTF-8.
  // The pieces point into this string.
  const std::string valid = utf8_lossy(line);
  const auto pieces = split_white_space(valid);
  if (pieces.size() < 2 || pieces[0] != "GET") return NotCallback{};
  // The target read as the URL "http://127.0.0.1" + target.
  std::string text = "http://127.0.0.1";
  text.append(pieces[1]);
  constexpr std::size_t HOST_END = std::string_view("http://127.0.0.1").size();
  // For "/callback?code=x" this equals HOST_END, 16, as the slash follows the host at once. With
  // no delimiter at all, min() turns npos into the end of the text.
  const std::size_t authority_end = std::min(text.find_first_of("/\\?#", HOST_END), text.size());
  // A target that goes on with the host (":port", "@host", ".name") must still make a URL.
  if (authority_end != HOST_END && !parse_url(text.substr(0, authority_end) + "/")) {
    return NotCallback{};
  }
  const std::string_view rest = std::string_view(text).substr(authority_end);
  // The fragment goes before the '?' is sought: in "/callback#x?state=s" the question mark belongs
  // to the fragment and there is no query.
  const std::string_view before_fragment = rest.substr(0, rest.find('#'));
  const std::size_t question = before_fragment.find('?');
  if (url_path(before_fragment.substr(0, question)) != "/callback") return NotCallback{};
  const std::string_view query_text = question == std::string_view::npos
                                          ? std::string_view()
                                          : before_fragment.substr(question + 1);
  const auto state = form_value(query_text, "state");
  // Checked ahead of error and code, so that a request without the expected state can neither fail
  // the attempt nor supply a code.
  if (!state || *state != expected_state) return WrongState{};
  // An error outweighs a code sent with it, and counts even when its value is empty.
  if (auto error = form_value(query_text, "error")) return CallbackFailed{std::move(*error)};
  // "code=" is treated like a missing code, which keeps CallbackCode::code non-empty.
  if (auto code = form_value(query_text, "code"); code && !code->empty()) {
    return CallbackCode{std::move(*code)};
  }
  return CallbackFailed{"코드 없음"};
}

std::string answer_bytes(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out.append(status);
  out.append("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ");
  // Content-Length counts bytes, which is what size() gives; the Korean text takes three bytes a
  // syllable. An empty body gives 0.
  out.append(std::to_string(body.size()));
  out.append("\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  out.append(body);
  return out;
}

}  // namespace zel::oidc
