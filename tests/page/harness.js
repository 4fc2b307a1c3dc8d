// Loads the chat page (pages/chat.html with its own scripts) into jsdom, with a fake page bridge
// that records every call and delivers "collab" events, a clock the test moves by hand, and the
// window's focus as a switch (jsdom has no window manager to give or take it).
'use strict';

const fs = require('node:fs');
const path = require('node:path');

// Debian's node-jsdom and its dependencies live in /usr/share/nodejs, which a Node.js built
// elsewhere does not search: it is added to the search path when jsdom is not found.
function loadJsdom() {
  try {
    return require('jsdom');
  } catch {
    const Module = require('node:module');
    process.env.NODE_PATH = [process.env.NODE_PATH, '/usr/share/nodejs'].filter(Boolean)
      .join(path.delimiter);
    Module._initPaths();
    return require('jsdom');
  }
}
const {JSDOM} = loadJsdom();

const PAGES = path.join(__dirname, '..', '..', 'pages');
const read = (name) => fs.readFileSync(path.join(PAGES, name), 'utf8');

// A clock for setTimeout/clearTimeout: tick(ms) runs what falls due, in order.
function fakeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  return {
    setTimeout(fn, ms) {
      const id = next++;
      timers.set(id, {at: now + Math.max(0, Number(ms) || 0), fn});
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    tick(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end)
          .sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
  };
}

// The default answer of collab_status: signed out, nothing held, Korean.
function statusAnswer(over = {}) {
  return {status: {state: 'loggedOut'}, me: null, lastState: null, lang: 'ko', version: '0.3.0',
          ...over};
}

// Opens the page. `answer`: what collab_status answers (or a function of nothing returning a
// promise); `language`: the webview's own language; `refuse`: command name → error text.
async function openPage({answer = statusAnswer(), language = 'ko-KR', refuse = {}} = {}) {
  const html = read('chat.html');
  const dom = new JSDOM(html, {
    url: 'zel://localhost/chat.html',
    runScripts: 'outside-only',
    pretendToBeVisual: true,
  });
  const {window} = dom;
  const clock = fakeClock();
  window.setTimeout = clock.setTimeout;
  window.clearTimeout = clock.clearTimeout;
  Object.defineProperty(window.navigator, 'language', {value: language, configurable: true});
  const page = {window, document: window.document, clock, calls: [], listeners: [],
                focused: true, refuse};
  window.document.hasFocus = () => page.focused;

  window.zelBridge = {
    invoke(command, args) {
      page.calls.push({command, args: JSON.parse(JSON.stringify(args))});
      if (Object.prototype.hasOwnProperty.call(page.refuse, command)) {
        return Promise.reject(new Error(page.refuse[command]));
      }
      if (command === 'collab_status') {
        return typeof answer === 'function' ? answer() : Promise.resolve(answer);
      }
      return Promise.resolve(null);
    },
    listen(event, handler) {
      page.listeners.push({event, handler});
    },
  };

  window.eval(read('chat-i18n.js'));
  window.eval(read('chat.js'));
  await settle();

  // One "collab" event, as the native side emits it.
  page.emit = async (kind, data) => {
    for (const l of page.listeners) if (l.event === 'collab') l.handler(JSON.parse(JSON.stringify({kind, data})));
    await settle();
  };
  page.server = (msg) => page.emit('server', msg);
  // Server messages handed over together, as the native side hands over the events that came
  // while the page was busy: one call of the listener each, in one go.
  page.serverBatch = async (msgs) => {
    for (const m of msgs) {
      for (const l of page.listeners) {
        if (l.event === 'collab') l.handler(JSON.parse(JSON.stringify({kind: 'server', data: m})));
      }
    }
    await settle();
  };
  page.status = (status) => page.emit('status', status);
  // The messages sent to the server, in order; and those of one kind.
  page.sent = (t) => page.calls.filter((c) => c.command === 'collab_send')
    .map((c) => c.args.msg).filter((m) => t === undefined || m.t === t);
  page.clearCalls = () => {
    page.calls.length = 0;
  };
  page.$ = (id) => window.document.getElementById(id);
  page.text = (id) => page.$(id).textContent;
  page.click = async (el) => {
    (typeof el === 'string' ? page.$(el) : el).click();
    await settle();
  };
  page.key = async (el, key, init = {}) => {
    const target = typeof el === 'string' ? page.$(el) : el;
    const ev = new window.KeyboardEvent('keydown', {key, bubbles: true, cancelable: true, ...init});
    target.dispatchEvent(ev);
    await settle();
    return ev;
  };
  page.type = (text) => {
    const input = page.$('input');
    input.value = text;
    input.dispatchEvent(new window.Event('input', {bubbles: true}));
  };
  // Visible rows of the message list: {kind, text, sender, meta, classes}.
  page.rows = () => [...page.$('msgList').children].map((li) => ({
    kind: li.classList.contains('day') ? 'day' : 'msg',
    text: li.classList.contains('day') ? li.textContent : li.querySelector('.bubble').textContent,
    sender: li.querySelector('.sender') ? li.querySelector('.sender').textContent : null,
    meta: li.querySelector('.meta') ? li.querySelector('.meta').textContent : null,
    classes: li.className,
    node: li,
  }));
  // A layout for the message list, which jsdom does not lay out: each row (and the older button,
  // when shown) `row` px high, the scroll box `height` px high, scrolling clamped as a browser
  // clamps it. page.scrollTo(px) scrolls as the user does; page.inView() is the texts of the
  // message rows the box shows.
  page.layout = ({row = 20, height = 200} = {}) => {
    const box = page.$('msgs');
    const list = page.$('msgList');
    const above = () => (page.$('btnOlder').hidden ? 0 : row);
    const content = () => above() + list.children.length * row;
    const max = () => Math.max(0, content() - height);
    let top = 0;
    Object.defineProperty(box, 'clientHeight', {configurable: true, get: () => height});
    Object.defineProperty(box, 'scrollHeight', {configurable: true, get: () => Math.max(height, content())});
    Object.defineProperty(box, 'scrollTop', {configurable: true,
      get: () => Math.min(top, max()),
      set: (v) => {
        top = Math.max(0, Math.min(Number(v) || 0, max()));
      }});
    const proto = window.HTMLElement.prototype;
    const own = proto.getBoundingClientRect;
    proto.getBoundingClientRect = function rect() {
      if (this.parentElement !== list) return own.call(this);
      const y = above() + [...list.children].indexOf(this) * row - box.scrollTop;
      return {top: y, bottom: y + row, left: 0, right: 0, width: 0, height: row, x: 0, y};
    };
    page.scrollTo = async (px) => {
      box.scrollTop = px;
      box.dispatchEvent(new window.Event('scroll'));
      await settle();
    };
    page.scrollToEnd = () => page.scrollTo(box.scrollHeight);
    page.inView = () => page.rows().filter((r) => {
      const {top: y} = r.node.getBoundingClientRect();
      return r.kind === 'msg' && y >= 0 && y + row <= height;
    }).map((r) => r.text);
  };
  page.roomItems = () => [...page.$('rooms').querySelectorAll('.side-item')];
  // A room's entry in the side list, wherever the order put it.
  page.roomItem = (id) => page.roomItems().find((b) => b.dataset.room === id);
  page.peerItems = () => [...page.$('peers').querySelectorAll('.side-item')];
  return page;
}

// Lets promise callbacks run (the bridge's answers, the page's reactions to them).
async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
}

// A small world: the user "dev", two people, a cluster room and a one-to-one room.
const ME = {id: 'dev', name: '개발자'};
function world(over = {}) {
  return {
    t: 'state',
    me: ME,
    peers: [
      {id: 'minsu', name: '김민수', online: true, blocked: false, clusters: ['prod-cluster']},
      {id: 'jiyoung', name: '이지영', online: false, blocked: false, clusters: ['prod-cluster']},
    ],
    rooms: [
      {id: 'c-prod', title: 'prod-cluster', kind: 'cluster', muted: false, canSend: true,
       unread: 0, members: [ME, {id: 'minsu', name: '김민수'}, {id: 'jiyoung', name: '이지영'}]},
      {id: 'dm:dev:minsu', title: '김민수', kind: 'dm', muted: false, canSend: true, peer: 'minsu',
       unread: 0, peerRead: 0, members: [ME, {id: 'minsu', name: '김민수'}]},
    ],
    ...over,
  };
}

const today = (h = 9, m = 0) => {
  const d = new Date();
  d.setHours(h, m, 0, 0);
  return d.toISOString();
};

function msg(room, seq, from = 'minsu', body = `m${seq}`, at = today()) {
  return {room, seq, from, body, at};
}

// A page signed in as dev, online, with `world()` (or the given state) drawn: the state it had at
// the start, then the same state as the server's answer to the page's "sync".
async function onlinePage(state = world(), opts = {}) {
  const page = await openPage({
    answer: statusAnswer({status: {state: 'online'}, me: ME, lastState: state}), ...opts,
  });
  await page.server(state);
  return page;
}

module.exports = {openPage, onlinePage, statusAnswer, world, msg, today, ME, read, settle};
