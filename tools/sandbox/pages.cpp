/*
 * Builds whole HTML pages as strings around a common style and a reporting script. A caller starts
 * its body with link_list(), adds what it likes, closes the block and hands the result to page().
 * The ids written into the links come back as the keys of the rectangles that the script posts
 * from the browser. No state is kept between calls.
 */
#include "pages.hpp"

#include "html.hpp"

namespace zel::sandbox {
namespace {

// Reports to the page's own origin what the page sees: at load (with the rectangles of every
// element that has an id, so a test can click them), then once more 300 ms after removing the
// root attribute data-zelconsole, which shows whether something put it back; and whenever the
// keyboard focus moves to an element with an id.
constexpr std::string_view REPORT_SCRIPT = R"JS(<script>
(function () {
  function rects() {
    var o = {};
    document.querySelectorAll('a[id],button[id],iframe[id]').forEach(function (e) {
      var r = e.getBoundingClientRect();
      o[e.id] = {x: Math.round(r.left), y: Math.round(r.top),
                 w: Math.round(r.width), h: Math.round(r.height)};
    });
    return o;
  }
  function send(ev, focused) {
    var d = document.documentElement;
    var b = {path: location.pathname, query: location.search.replace(/^\?/, ''),
             marker_attr: d.getAttribute('data-zelconsole'),
             marker_global: window.__ZELCONSOLE__ === true, event: ev,
             top: window.top === window, links: rects(),
             chat_bridge: !!(window.zelBridge ||
                             (window.webkit && window.webkit.messageHandlers &&
                              window.webkit.messageHandlers.zel))};
    if (focused) b.focused = focused;
    try {
      fetch('/__report', {method: 'POST', headers: {'Content-Type': 'application/json'},
                          body: JSON.stringify(b), keepalive: true});
    } catch (e) {}
  }
  // Keyboard focus moving to an element with an id, for tests that have keys but no pointer.
  document.addEventListener('focusin', function (e) {
    if (e.target && e.target.id) send('focus', e.target.id);
  });
  window.addEventListener('load', function () {
    send('load');
    document.documentElement.removeAttribute('data-zelconsole');
    setTimeout(function () { send('after_remove'); }, 300);
  });
})();
</script>)JS";

// The fixed sizes make link positions predictable: the heading's 48px and the block's 4px padding
// put a first link at y = 52, and each next one 44px lower (40px height, 4px margin). With
// border-box the borders count in those 40px, which leaves 38px for the line. A 400px wide window
// narrows the links to 376px.
constexpr std::string_view STYLE = R"CSS(<style>
html, body { margin: 0; padding: 0; }
body { font: 16px/1.2 'Noto Sans CJK KR', sans-serif; background: #f4f5f8; color: #222; }
h1 { margin: 0; height: 48px; line-height: 48px; padding: 0 12px; font-size: 22px;
     background: #2b4a8b; color: #fff; }
.links { padding: 4px 12px; }
.links a, .links button { display: block; box-sizing: border-box; width: 560px; height: 40px;
     max-width: calc(100vw - 24px); margin: 0 0 4px 0; padding: 0 12px; line-height: 38px;
     font: inherit; text-align: left;
     background: #dde3f0; border: 1px solid #9aa6c4; color: #123; text-decoration: none; }
iframe { width: 560px; height: 200px; border: 1px solid #999; margin: 12px; }
</style>)CSS";

}  // namespace

// The div stays open on purpose, even for an empty list, so the caller must always close it.
std::string link_list(const std::vector<Link>& links) {
  std::string out = "<div class=\"links\">\n";
  for (const auto& l : links) {
    // Only href and text are escaped; an id must be plain attribute text. It must also be unique
    // on the page, as a later element with the same id replaces the earlier rectangle in the
    // report.
    out += "<a id=\"" + std::string(l.id) + "\" href=\"" + html_escape(l.href) + "\"" +
           (l.blank ? " target=\"_blank\"" : "") + ">" + html_escape(l.text) + "</a>\n";
  }
  return out;
}

std::string page(std::string_view title, std::string_view heading, const std::string& body) {
  std::string out = "<!doctype html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\"><title>";
  out += html_escape(title);
  out += "</title>";
  out += STYLE;
  out += "</head><body><h1>";
  out += html_escape(heading);
  out += "</h1>\n";
  // The body is markup and goes in unescaped, so callers escape their own values.
  out += body;
  // An inline script here still runs before the load event, so its listener is registered in time.
  out += REPORT_SCRIPT;
  out += "</body></html>\n";
  return out;
}

}  // namespace zel::sandbox
