#!/usr/bin/env python3
"""The chat page drawing messages that arrive in a full room, in a real WebKitGTK 4.1 view: the page
served from pages/ under the zel scheme with the stand-in bridge of tests/page/real_view.py, a
room opened with a history of 1,000 messages (of which the page keeps and shows the newest 500),
then one message at a time arriving in that room (each adds its rows at the end of the list,
takes the oldest message's off and redraws the side list), timed in the page from the event to
the end of the style and layout it causes. Prints the median, and exits 1 above 16 ms.

Usage (on a display, with a session bus): python3 bench/chat_render.py [ROUNDS]
"""
import json
import os
import statistics
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "page"))
import real_view  # noqa: E402

MESSAGES = 1000
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 60
BUDGET_MS = 16.0
ROOM = "c-stage"

# The page's event handler, caught as it registers, so that the benchmark can hand it events
# without a timer in between.
CATCH_LISTENER = """
(() => {
  const listen = window.zelBridge.listen;
  window.zelBridge.listen = function (event, fn) {
    window.__benchListener = fn;
    return listen.call(this, event, fn);
  };
})();
"""

# One arriving message, timed from the event to the end of the layout it causes; the page's own
# queued work (promise callbacks) runs before the layout is forced.
ONE_ROUND = """
const started = performance.now();
window.__benchListener({kind: 'server', data: {t: 'msg', msg: message}});
await null;
await null;
document.body.offsetHeight;
return performance.now() - started;
"""


def history():
    senders = ["minsu", "dev", "long", "minsu"]
    out = []
    for i in range(1, MESSAGES + 1):
        day = 4 + i * 3 // MESSAGES
        body = f"스테이지 점검 {i} — stage check {i}, node pool {i % 7} drained and refilled"
        out.append({"room": ROOM, "from": senders[i % 4], "body": body, "seq": i,
                    "at": f"2026-01-0{day}T{i % 24:02d}:{i % 60:02d}:00Z"})
    return out


def main():
    WebKit2.WebContext.get_default().register_uri_scheme("zel", real_view.serve)
    state, _ = real_view.world()
    view = real_view.bridged_view(state, history(), "ko", more_scripts=(CATCH_LISTENER,))
    window = Gtk.Window()
    window.set_default_size(960, 680)
    window.add(view)
    window.show_all()
    loop = GLib.MainLoop()
    times = []
    failure = []
    shown = {}

    def evaluate(script, then):
        def done(v, res):
            try:
                then(v.evaluate_javascript_finish(res).to_string())
            except GLib.Error as e:
                failure.append(e.message)
                loop.quit()
        view.evaluate_javascript(script, -1, None, None, None, done)

    def one_round():
        seq = MESSAGES + len(times) + 1
        message = {"room": ROOM, "from": "minsu", "body": f"새 메시지 {seq}", "seq": seq,
                   "at": "2026-01-07T23:59:00Z"}

        def done(v, res):
            try:
                times.append(v.call_async_javascript_function_finish(res).to_double())
            except GLib.Error as e:
                failure.append(e.message)
                loop.quit()
                return
            if len(times) < ROUNDS:
                GLib.timeout_add(30, one_round)  # a frame drawn between rounds
            else:
                loop.quit()
        arguments = GLib.Variant("a{sv}", {"message": GLib.Variant("s", json.dumps(message))})
        view.call_async_javascript_function(
            "message = JSON.parse(message);\n" + ONE_ROUND, -1, arguments, None, None, None, done)
        return False

    def room_drawn(answer):
        last, count = json.loads(answer)
        if last != history()[-1]["body"]:
            GLib.timeout_add(200, open_room)
            return
        shown["rows"] = count
        GLib.timeout_add(300, one_round)

    def open_room():
        evaluate("document.querySelector('#rooms .side-item').click();"
                 "(() => {"
                 "  const rows = document.querySelectorAll('#msgList li.msg');"
                 "  const last = rows.length ? rows[rows.length - 1].querySelector('.bubble') : null;"
                 "  return JSON.stringify([last ? last.textContent : '', rows.length]);"
                 "})()",
                 room_drawn)
        return False

    real_view.run_page(view, loop, open_room, 300, 120)  # bounded, whatever happens
    if failure or len(times) < ROUNDS:
        print(f"chat page render: no figure ({failure or f'{len(times)} of {ROUNDS} rounds'})")
        return 1
    median = statistics.median(times)
    ok = median <= BUDGET_MS
    print(f"{'chat page render':<26} {median / BUDGET_MS:6.3f}  {'ok  ' if ok else 'MISS'}  "
          f"{median:.1f} ms median, {max(times):.1f} ms at most, over {ROUNDS} messages arriving "
          f"in a room of {MESSAGES} ({shown['rows']} shown; budget {BUDGET_MS:.0f} ms)",
          flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    os._exit(code)  # tearing the web engine down at exit can crash; nothing is left to clean up
