#include "scripts.hpp"

namespace zel {
namespace {

constexpr std::string_view GLOBAL_MARKER = "try{window.__ZELCONSOLE__=true;}catch(e){}";

// Keeps the root attribute data-zelconsole in place: set at once, again at DOMContentLoaded, and
// whenever the page removes it (watched by a mutation observer as soon as the root exists).
constexpr std::string_view CONSOLE_MARKER =
    "(function(){"
    "function m(){try{var r=document.documentElement;"
    "if(r&&!r.hasAttribute('data-zelconsole')){r.setAttribute('data-zelconsole','1');}}catch(e){}}"
    "m();"
    "try{document.addEventListener('DOMContentLoaded',m);}catch(e){}"
    "function w(){var r=document.documentElement;"
    "if(!r){setTimeout(w,0);return;}"
    "try{new MutationObserver(m).observe(r,"
    "{attributes:true,attributeFilter:['data-zelconsole']});}catch(e){}"
    "m();}"
    "w();"
    "})();";

// Turns new-window requests into navigations of this window carrying __ext=1, where the
// navigation policy can see them, and forces login and signup links into full navigations
// instead of the console's client-side routing.
constexpr std::string_view LINK_ROUTING =
    "(function(){"
    "function go(u){if(!u){return;}try{window.location=u;}catch(e){}}"
    "function ext(u){if(!u){return;}"
    "try{var x=new URL(u,window.location.href);x.searchParams.set('__ext','1');"
    "window.location=x.href;}catch(e){go(u);}}"
    "window.open=function(u){ext(u);return null;};"
    "document.addEventListener('click',function(ev){"
    "if(ev.defaultPrevented||ev.button!==0||ev.metaKey||ev.ctrlKey||ev.shiftKey||ev.altKey)"
    "{return;}"
    "var t=ev.target;"
    "if(!t||typeof t.closest!=='function'){return;}"
    "var a=t.closest('a[href]');"
    // An SVG anchor has no string href or path: left to the page.
    "if(!a||typeof a.href!=='string'){return;}"
    "if(a.target==='_blank'){ev.preventDefault();ext(a.href);return;}"
    "var p=a.pathname;"
    "if(p==='/login'||p==='/signup'||p.indexOf('/login/')===0||p.indexOf('/signup/')===0)"
    "{ev.preventDefault();go(a.href);}"
    "},true);"
    "})();";

constexpr std::string_view CHILD_MARKER =
    "try{window.__ZELCONSOLE__=true;document.documentElement.setAttribute('data-zelconsole','1')}"
    "catch(e){}";

std::string location_call(std::string_view method, std::string_view url) {
  std::string script = "window.location.";
  script += method;
  script += '(';
  script += js_string_literal(url);
  script += ')';
  return script;
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '\'':
        out += "\\'";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 0xf];
    } else if (c == '<' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '!')) {
      // "</script" and "<!--" must not appear even inside a literal when the script ends up
      // in HTML.
      out += "\\x3c";
    } else if (c == 0xe2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      // U+2028 and U+2029 end a line in older JavaScript engines, which ends the literal.
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\'';
  return out;
}

std::string main_startup_script() {
  std::string script(GLOBAL_MARKER);
  script += '\n';
  script += CONSOLE_MARKER;
  script += '\n';
  script += LINK_ROUTING;
  return script;
}

std::string child_marker_script() {
  return std::string(CHILD_MARKER);
}

std::string assign_script(std::string_view url) {
  std::string text;
  text.reserve(url.size());
  for (char c : url) {
    if (c == '\'') {
      text += "%27";
    } else {
      text += c;
    }
  }
  return location_call("assign", text);
}

std::string dashboard_script(std::string_view console_origin) {
  std::string url(console_origin);
  url += "/dashboard";
  return location_call("replace", url);
}

std::string logout_script(std::string_view console_origin) {
  std::string url(console_origin);
  url += "/api/logout";
  return location_call("assign", url);
}

}  // namespace zel
