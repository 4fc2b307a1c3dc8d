#!/usr/bin/env python3
"""The chat page in a real WebKitGTK 4.1 view, served from pages/ under the zel scheme as the
program serves it, with a stand-in for the native side's bridge (a script answering collab_status
and history requests from a fixed world): the page's own policy lets its scripts, style sheet and
icon load and is never violated, and in Korean and English, light and dark, nothing overflows its
box, previews keep to one line, the message list's focus ring leaves the messages clear, and a
click on a link in a message asks the view for a new window with the link's address (which the
program opens in the browser) while the page stays. Saves a screenshot of each case in the
directory given (look at them), and one of an empty conversation.

Usage: dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" python3 real_view.py OUT_DIR
"""
import json
import os
import subprocess
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "..", "..", "pages")
TYPES = {".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".png": "image/png"}

LINK = "https://zel.cloud/docs/stage?from=chat"
LONG_NAME = "Maximilian-Alexander Wolfeschlegelsteinhausenbergerdorff 김수한무거북이와두루미삼천갑자"
ME = {"id": "dev", "name": "개발자"}
PEERS = [
    {"id": "minsu", "name": "김민수", "online": True, "blocked": False,
     "clusters": ["prod-cluster", "stage-cluster"]},
    {"id": "long", "name": LONG_NAME, "online": False, "blocked": True,
     "clusters": ["a-very-long-cluster-name-without-any-break-" + "x" * 40]},
]


def world():
    members = [ME, PEERS[0], {"id": "long", "name": LONG_NAME}]
    history = []
    for i in range(1, 13):
        day = 5 if i < 7 else 6
        sender = ["minsu", "dev", "long"][i % 3]
        body = f"스테이지 점검 {i} — stage check {i}"
        if i == 9:
            body = "로그 경로: /var/log/" + "x" * 120 + "/stage.log"
        if i == 10:
            body = "첫 줄\n둘째 줄 with <b>markup</b> shown as text\n셋째 줄"
        history.append({"room": "c-stage", "from": sender, "body": body, "seq": i,
                        "at": f"2026-01-0{day}T0{i % 10}:1{i % 6}:00Z"})
    # A run of one person's messages within a minute (the time under the last), one with a link.
    for i, body in enumerate(["배포 끝났습니다", "문서는 " + LINK + " 에 있어요.",
                              "확인 부탁드립니다 — please check"], start=13):
        history.append({"room": "c-stage", "from": "minsu", "body": body, "seq": i,
                        "at": f"2026-01-06T09:41:{i:02d}Z"})
    history.append({"room": "c-stage", "from": "dev", "body": "네, 볼게요 " + LINK, "seq": 16,
                    "at": "2026-01-06T09:42:00Z"})
    rooms = [
        {"id": "c-stage", "title": "stage-cluster", "kind": "cluster", "muted": False,
         "canSend": True, "unread": 150, "members": members, "last": history[-1]},
        {"id": "c-" + "y" * 60, "title": "cluster-with-an-unbroken-title-" + "y" * 60,
         "kind": "cluster", "muted": True, "canSend": True, "unread": 3, "members": members},
        {"id": "dm:dev:minsu", "title": "김민수", "kind": "dm", "peer": "minsu", "muted": False,
         "canSend": True, "unread": 0, "peerRead": 0, "members": [ME, PEERS[0]],
         "last": {"room": "dm:dev:minsu", "from": "minsu", "seq": 1, "at": "2026-01-04T10:00:00Z",
                  "body": "한 줄에 들어가지 않는 아주 긴 미리보기입니다 — a preview far too long for one line"}},
    ]
    state = {"t": "state", "me": ME, "rooms": rooms, "peers": PEERS}
    return state, history


# The stand-in bridge, in the page's world before its scripts run. It also records every
# violation of the page's policy.
BRIDGE = """
(() => {
  const world = %(world)s;
  const history = %(history)s;
  const listeners = [];
  window.__violations = [];
  document.addEventListener('securitypolicyviolation',
    (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
  const emit = (kind, data) => setTimeout(() => listeners.forEach((f) => f({kind, data})), 0);
  window.zelBridge = {
    invoke(command, args) {
      if (command === 'collab_status') {
        if (%(signed_out)s) {
          return Promise.resolve({status: {state: 'loggedOut'}, me: null, lastState: null,
                                  lang: %(lang)s, version: '0.3.0'});
        }
        return Promise.resolve({status: {state: 'online'}, me: world.me, lastState: world,
                                lang: %(lang)s, version: '0.3.0'});
      }
      const msg = args && args.msg;
      if (msg && msg.t === 'history') {
        const messages = history.filter((m) => m.room === msg.room);
        emit('server', {t: 'history', room: msg.room, messages, more: true});
      }
      if (msg && msg.t === 'send') {
        emit('server', {t: 'sent', cid: msg.cid, msg: {room: msg.room, from: 'dev', body: msg.body,
                                                       seq: 100, at: new Date().toISOString()}});
      }
      return Promise.resolve(null);
    },
    listen(event, fn) { if (event === 'collab') listeners.push(fn); },
  };
})();
"""

# What the view reports after the room is drawn: the title the page's script set, policy
# violations, and every box whose content is wider than the box.
REPORT = """
(() => {
  const wide = [];
  const boxes = document.querySelectorAll('body, .bar, .side-item, .room-head, .bubble, .msg, ' +
                                          '.sender, #roomSub, .compose, .card');
  for (const el of boxes) {
    if (el.closest('[hidden]')) continue;
    if (el.scrollWidth > el.clientWidth + 1) wide.push((el.id || el.className) + ' ' + el.scrollWidth + '>' + el.clientWidth);
  }
  // A preview in the side list: one line, cut with an ellipsis when it does not fit.
  const tall = [];
  for (const el of document.querySelectorAll('.side-item .preview')) {
    const line = parseFloat(getComputedStyle(el).lineHeight);
    if (el.clientHeight > line * 1.5) tall.push(el.textContent.slice(0, 20) + ' ' + el.clientHeight + 'px');
    if (getComputedStyle(el).textOverflow !== 'ellipsis') tall.push('no ellipsis');
  }
  // The message list's focus ring (drawn at outline-offset from its edges, outline-width wide)
  // lies clear of every message's parts and inside the scroll box that clips it.
  const list = document.getElementById('msgList');
  const box = document.getElementById('msgs');
  list.focus();
  const ring = getComputedStyle(list);
  const offset = parseFloat(ring.outlineOffset);
  const width = ring.outlineStyle === 'none' ? 0 : parseFloat(ring.outlineWidth);
  const edge = list.getBoundingClientRect();
  const clip = box.getBoundingClientRect();
  const ringFaults = [];
  if (!list.matches(':focus-visible') || width === 0) ringFaults.push('no focus ring shown');
  for (const part of list.querySelectorAll('.msg > *')) {
    const r = part.getBoundingClientRect();
    if (r.width === 0) continue;
    const inside = Math.min(offset, 0);   // how far into the list the ring reaches
    if (r.right > edge.right + inside + 0.5 || r.left < edge.left - inside - 0.5) {
      ringFaults.push(part.className + ' "' + part.textContent.slice(0, 12) + '" ' +
                      Math.round(r.left) + '..' + Math.round(r.right) + ' in ' +
                      Math.round(edge.left) + '..' + Math.round(edge.right));
    }
  }
  const outer = Math.max(0, offset + width);
  const inner = {left: clip.left + box.clientLeft, right: clip.left + box.clientLeft + box.clientWidth};
  if (edge.left - outer < inner.left - 0.5 || edge.right + outer > inner.right + 0.5) {
    ringFaults.push('the ring is clipped by the scroll box');
  }
  list.blur();
  return JSON.stringify({title: document.title, violations: window.__violations, wide, tall,
                         ring: ringFaults,
                         bg: getComputedStyle(document.body).backgroundColor,
                         icon: document.querySelector('.brand img').naturalWidth,
                         rows: document.querySelectorAll('#msgList li').length,
                         links: [...document.querySelectorAll('#msgList a')].map((a) => a.href)});
})()
"""


# What the page is after a click on a link: still the chat page, the room still drawn.
AFTER_CLICK = """
JSON.stringify({href: location.href, rows: document.querySelectorAll('#msgList li').length,
                title: document.getElementById('roomTitle').textContent})
"""

# The empty conversation's hint, as shown.
EMPTY = """
JSON.stringify({hint: document.getElementById('noMsgs').hidden ? null :
                      document.getElementById('noMsgs').textContent,
                title: document.getElementById('roomTitle').textContent})
"""


def serve(request):
    path = request.get_path().lstrip("/")
    full = os.path.normpath(os.path.join(PAGES, path))
    if not full.startswith(os.path.normpath(PAGES)) or not os.path.isfile(full):
        request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "not found",
                                                    Gio.IOErrorEnum.NOT_FOUND))
        return
    with open(full, "rb") as f:
        data = f.read()
    stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))
    request.finish(stream, len(data), TYPES.get(os.path.splitext(full)[1], "application/octet-stream"))


def bridged_view(state, history, lang, signed_out=False, more_scripts=()):
    """A view with the stand-in bridge, answering from `state` and `history`, and any further
    scripts, all at document start."""
    manager = WebKit2.UserContentManager()
    bridge = BRIDGE % {"world": json.dumps(state), "history": json.dumps(history),
                       "lang": json.dumps(lang), "signed_out": json.dumps(signed_out)}
    for source in (bridge, *more_scripts):
        manager.add_script(WebKit2.UserScript.new(
            source, WebKit2.UserContentInjectedFrames.TOP_FRAME,
            WebKit2.UserScriptInjectionTime.START, None, None))
    return WebKit2.WebView.new_with_user_content_manager(manager)


def run_page(view, loop, start, delay_ms, limit_s):
    """Loads the chat page in `view`, calls `start` (a GLib source function) `delay_ms` after it
    has loaded, and runs `loop` until it quits, `limit_s` at most."""
    def loaded(v, event):
        if event == WebKit2.LoadEvent.FINISHED:
            GLib.timeout_add(delay_ms, start)

    view.connect("load-changed", loaded)
    view.load_uri("zel://localhost/chat.html")
    GLib.timeout_add_seconds(limit_s, loop.quit)
    loop.run()


def run_case(lang, dark, out_dir, read_tree=False, signed_out=False):
    settings = Gtk.Settings.get_default()
    settings.set_property("gtk-application-prefer-dark-theme", dark)
    state, history = world()
    view = bridged_view(state, history, lang, signed_out)
    window = Gtk.Window()
    window.set_decorated(False)
    window.set_default_size(960, 680)
    window.move(0, 0)
    window.add(view)
    window.show_all()
    loop = GLib.MainLoop()
    result = {"asked": [], "loads": 0}
    scheme = "dark" if dark else "light"

    # As the program's chat window: every request of the view for another address is the
    # native side's to decide (it opens outside addresses in the browser); the view goes nowhere.
    def policy(v, decision, kind):
        if kind in (WebKit2.PolicyDecisionType.NAVIGATION_ACTION,
                    WebKit2.PolicyDecisionType.NEW_WINDOW_ACTION):
            action = decision.get_navigation_action()
            uri = action.get_request().get_uri()
            if not uri.startswith("zel://"):
                new = kind == WebKit2.PolicyDecisionType.NEW_WINDOW_ACTION
                result["asked"].append({"uri": uri, "new_window": new})
                decision.ignore()
                return True
        return False

    def created(v, action):
        result["asked"].append({"uri": action.get_request().get_uri(), "new_window": True})
        return None

    def load_seen(v, event):
        if event == WebKit2.LoadEvent.STARTED:
            result["loads"] += 1

    view.connect("decide-policy", policy)
    view.connect("create", created)
    view.connect("load-changed", load_seen)

    def picture(name):
        # The window sits alone at the top left of the display: a picture of that corner.
        x, y = window.get_position()
        subprocess.run(["import", "-window", "root", "-crop", f"960x680+{x}+{y}",
                        os.path.join(out_dir, name)], check=False)

    def js(source, then):
        def done(v, res):
            value = v.evaluate_javascript_finish(res)
            then(json.loads(value.to_string()))
        view.evaluate_javascript(source, -1, None, None, None, done)

    # A click on the first link, then what the page is after it.
    def click_link():
        js("(() => { const a = document.querySelector('#msgList a');"
           " if (a) a.click(); return JSON.stringify(!!a); })()", lambda _: GLib.timeout_add(
               700, lambda: js(AFTER_CLICK, after_click) and False))

    def after_click(page):
        result["after_click"] = page
        js("(() => { document.querySelector('[data-room=\"dm:dev:minsu\"]').click();"
           " return '1'; })()", lambda _: GLib.timeout_add(700, lambda: js(EMPTY, empty) and False))

    def empty(page):
        result["empty"] = page
        picture(f"chat-page-empty-{lang}-{scheme}.png")
        loop.quit()

    def reported(v, res):
        value = v.evaluate_javascript_finish(res)
        result.update(json.loads(value.to_string()))
        picture(f"chat-page-{'signin-' if signed_out else ''}{lang}-{scheme}.png")
        if not read_tree:
            if signed_out:
                loop.quit()
            else:
                click_link()
            return
        # The accessibility tree, read by another process while this one answers.
        tree = subprocess.Popen([sys.executable, os.path.join(HERE, "atspi_tree.py")],
                                stdout=subprocess.PIPE, text=True)

        def tree_done():
            if tree.poll() is None:
                return True
            result["tree"] = tree.stdout.read()
            if signed_out:
                loop.quit()
            else:
                click_link()
            return False
        GLib.timeout_add(100, tree_done)

    def open_room():
        view.evaluate_javascript(
            "document.querySelector('#rooms .side-item').click();"
            "document.getElementById('input').value = 'typed';", -1, None, None, None, None, None)
        GLib.timeout_add(700, lambda: view.evaluate_javascript(
            REPORT, -1, None, None, None, reported) and False)
        return False

    run_page(view, loop, open_room, 500, 30)  # a page that never draws: reported below
    window.destroy()
    return result


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    WebKit2.WebContext.get_default().register_uri_scheme("zel", serve)
    failures = []
    titles = {"ko": "ZelCloud 대화", "en": "ZelCloud Chat"}
    for lang in ("ko", "en"):
        for dark in (False, True):
            case = f"{lang} {'dark' if dark else 'light'}"
            r = run_case(lang, dark, out_dir, read_tree=(lang, dark) == ("ko", False))
            tree = r.pop("tree", None)
            print(case, json.dumps(r, ensure_ascii=False))
            if tree is not None:
                with open(os.path.join(out_dir, "chat-page-atspi.txt"), "w") as f:
                    f.write(tree)
            if r.get("title") != titles[lang]:
                failures.append(f"{case}: the page's script did not run (title {r.get('title')!r})")
            if r.get("violations"):
                failures.append(f"{case}: policy violations {r['violations']}")
            if r.get("wide"):
                failures.append(f"{case}: content wider than its box: {r['wide']}")
            if r.get("icon") != 128:
                failures.append(f"{case}: the icon did not load")
            if not r.get("rows"):
                failures.append(f"{case}: no messages drawn")
            if r.get("tall"):
                failures.append(f"{case}: previews not on one line: {r['tall']}")
            if r.get("ring"):
                failures.append(f"{case}: the message list's focus ring covers or is cut: {r['ring']}")
            failures += link_faults(case, r)
            hints = {"ko": "아직 대화가 없습니다. 첫 메시지를 보내 보세요.", "en": "No messages yet. Say hello."}
            if (r.get("empty") or {}).get("hint") != hints[lang]:
                failures.append(f"{case}: the empty conversation shows {r.get('empty')}")
            dark_bg = r.get("bg") == "rgb(13, 17, 23)"
            if dark_bg != dark:
                failures.append(f"{case}: background {r.get('bg')} does not follow the scheme")
    failures += tree_faults(open(os.path.join(out_dir, "chat-page-atspi.txt")).read())
    r = run_case("ko", False, out_dir, read_tree=True, signed_out=True)
    with open(os.path.join(out_dir, "chat-page-signin-atspi.txt"), "w") as f:
        f.write(r.get("tree", ""))
    failures += signin_faults(r.get("tree", ""))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


def link_faults(case, r):
    """The link in the messages, and what a click on it did."""
    if LINK not in r.get("links", []):
        return [f"{case}: no link to {LINK} among {r.get('links')}"]
    if "after_click" not in r:
        return [f"{case}: the link was not clicked"]
    faults = []
    if r["asked"] != [{"uri": LINK, "new_window": True}]:
        faults.append(f"{case}: a click on the link asked for {r['asked']}, not one new window for it")
    after = r["after_click"]
    if not after.get("href", "").startswith("zel://localhost/chat.html") or not after.get("rows"):
        faults.append(f"{case}: after the click the page is {after}")
    if r.get("loads") != 1:
        faults.append(f"{case}: {r.get('loads')} loads, the page's own only expected")
    return faults


def signin_faults(tree):
    """The sign-in view as a screen reader meets it."""
    have = {tuple(line.split("\t")[2:4]) for line in tree.split("\n") if line.count("\t") >= 3}
    return [f"sign-in view's accessibility tree: no {role} named {name!r}"
            for role, name in [("landmark", "ZelCloud 계정으로 로그인"),
                               ("heading", "ZelCloud 계정으로 로그인"),
                               ("push button", "브라우저에서 로그인")]
            if (role, name) not in have]


def tree_faults(tree):
    """What a screen reader would miss in the Korean room view's accessibility tree."""
    rows = [line.split("\t", 3) for line in tree.split("\n") if line.count("\t") >= 3]
    faults = []
    have = {(role, name) for _, _, role, name in rows}
    for want in [("document web", "ZelCloud 대화"), ("landmark", "대화"), ("list", "대화"),
                 ("list", "대화 상대"), ("log", "# stage-cluster"), ("entry", "# stage-cluster"),
                 ("push button", "보내기"), ("push button", "로그아웃"),
                 ("toggle button", "알림 끄기")]:
        if want not in have:
            faults.append(f"accessibility tree: no {want[0]} named {want[1]!r}")
    for _, flags, role, name in rows:
        if role in ("push button", "toggle button", "entry") and "S" in flags and not name.strip():
            faults.append(f"accessibility tree: a shown {role} without a name")
    if not any(role == "status bar" for _, _, role, _ in rows):
        faults.append("accessibility tree: no live status region")
    return faults


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    # Straight out: tearing the web engine down at interpreter exit can crash, and nothing is
    # left to clean up.
    os._exit(code)
