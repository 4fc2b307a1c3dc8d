// The chat page: sign-in screen, rooms and people, the open conversation and the input box. It
// keeps its own copy of the chat data, rebuilt from the native side's "collab" events, and reaches
// the outside only through the page bridge. Every text from the server or from other people goes
// into the page as text (textContent), never as markup.
(() => {
  'use strict';

  // ---- The bridge: the only two places that touch it ---------------------------------------

  const bridge = {
    invoke(command, args) {
      return window.zelBridge.invoke(command, args);
    },
    listen(handler) {
      window.zelBridge.listen('collab', handler);
    },
  };

  // ---- Limits --------------------------------------------------------------------------------

  const MAX_BODY = 4000;          // code points a message may have
  const COUNT_FROM = 3500;        // the counter shows above this
  const HISTORY_PAGE = 50;
  const KEEP = 500;               // messages a room holds (in memory and in the list) at most
  const READ_DELAY_MS = 300;
  const TOAST_MS = 4000;
  const PREVIEW_UNITS = 60;       // UTF-16 code units
  const NEAR_BOTTOM_PX = 40;
  const QUIET_MS = 1000;          // the log's silence while a room or a page of history is drawn
  const MAX_NAME = 200;           // code points shown of a name or title
  const MAX_TEXT = 8000;          // code points shown of a body or a server's error message
  const SYNC_CODES = new Set(['NOT_PEER', 'NOT_MEMBER', 'YOU_BLOCKED']);
  const SYNC_WAIT_MS = 10000;     // a "sync" unanswered this long is taken as lost

  // ---- State ---------------------------------------------------------------------------------

  const S = {
    status: {state: 'loggedOut'},
    me: null,
    account: null,        // the id of the last signed-in user, to tell a change of account
    peers: [],
    rooms: new Map(),
    msgs: new Map(),
    more: new Map(),
    loaded: new Set(),
    asked: new Set(),     // rooms whose history request is on its way
    behind: new Set(),    // rooms whose list ends before their newest messages
    pending: new Map(),
    syncing: false,       // a "sync" of the page's is on its way
    olderWaiting: null,   // the room whose older page was asked for while offline
    cur: null,
    peersShown: false,    // people are shown from the first "state" after a sign-in on
    lang: guessLang(),
  };

  const $ = (id) => document.getElementById(id);

  // ---- Texts ---------------------------------------------------------------------------------

  function guessLang() {
    const own = (navigator.language || '').toLowerCase();
    return own === '' || own.startsWith('ko') ? 'ko' : 'en';
  }

  // The current language's catalogue; Korean for any other language.
  function catalogue() {
    const all = globalThis.CHAT_I18N || {};
    return all[S.lang] || all.ko || {};
  }

  function hasText(key) {
    return Object.prototype.hasOwnProperty.call(catalogue(), key);
  }

  function tr(key, arg) {
    if (!hasText(key)) return key;
    const v = catalogue()[key];
    return typeof v === 'function' ? v(arg) : v;
  }

  // The text for a code: the catalogue's, else the fallback, else the generic one.
  function errText(code, fallback) {
    if (typeof code === 'string' && hasText('err_' + code)) return tr('err_' + code);
    const f = clean(fallback, MAX_TEXT);
    return f !== '' ? f : tr('err_generic');
  }

  // What outside text never brings into the page: controls (C0 other than line breaks and tabs,
  // DEL, C1), the line and paragraph separators, and the bidirectional controls that reorder what
  // follows them (marks, embeddings, overrides, isolates), with which a name could turn the text
  // after it around. The rule of the native side's labels and notifications.
  const DROPPED = new RegExp('[' +
    '\\u0000-\\u0008\\u000e-\\u001f\\u007f-\\u009f' +   // C0 but line breaks and tabs, DEL, C1
    '\\u2028\\u2029' +                                  // line and paragraph separators
    '\\u061c\\u200e\\u200f' +                           // bidirectional marks
    '\\u202a-\\u202e' +                                 // embeddings and overrides
    '\\u2066-\\u2069' +                                 // isolates
    ']', 'g');
  const LINE_BREAKS = /[\t\n\v\f\r]/g;
  const BREAKS_IN_TEXT = /\r\n?|[\v\f]/g;

  // Outside text shown on one line (a name, a title, a notice): cleaned, its line breaks and tabs
  // as spaces, cut to `max` code points.
  function clean(value, max) {
    if (value === null || value === undefined) return '';
    return cut(String(value).replace(DROPPED, '').replace(LINE_BREAKS, ' '), max);
  }

  // Outside text shown as a message: cleaned, keeping its lines (each line break as one "\n")
  // and tabs, cut to `max` code points.
  function cleanText(value, max) {
    if (value === null || value === undefined) return '';
    return cut(String(value).replace(DROPPED, '').replace(BREAKS_IN_TEXT, '\n'), max);
  }

  // `s` if it has at most `max` code points, else its first `max` - 1 and "…".
  function cut(s, max) {
    if (s.length <= max) return s;
    let at = 0;
    let before = 0;   // where the last code point kept starts
    for (let n = 0; n < max; n++) {
      if (at >= s.length) return s;
      before = at;
      at += s.codePointAt(at) > 0xffff ? 2 : 1;
    }
    return at >= s.length ? s : s.slice(0, before) + '…';
  }

  const str = (v) => (typeof v === 'string' ? v : '');

  function locale() {
    return S.lang === 'ko' ? 'ko-KR' : 'en-US';
  }

  function fill() {
    document.documentElement.lang = S.lang;
    document.title = tr('appTitle');
    for (const el of document.querySelectorAll('[data-i18n]')) el.textContent = tr(el.dataset.i18n);
  }

  // ---- Short messages ------------------------------------------------------------------------

  let toastTimer = null;
  function toast(text) {
    const t = clean(text, MAX_TEXT) || tr('err_generic');
    const el = $('toast');
    el.textContent = t;
    el.hidden = false;
    $('notices').textContent = t;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      el.hidden = true;
      $('notices').textContent = '';
    }, TOAST_MS);
  }

  function failureText(e) {
    return e && typeof e.message === 'string' ? e.message : String(e);
  }

  // ---- Talking to the native side ------------------------------------------------------------

  // Sends `msg` to the server; `refused` runs when the native side does not take it.
  function send(msg, refused) {
    const fail = (e) => {
      toast(failureText(e));
      if (refused) refused();
    };
    let call;
    try {
      call = bridge.invoke('collab_send', {msg});
    } catch (e) {
      fail(e);
      return;
    }
    Promise.resolve(call).catch(fail);
  }

  function command(name) {
    Promise.resolve()
      .then(() => bridge.invoke(name, {}))
      .catch((e) => toast(failureText(e)));
  }

  // Requests made by the page itself, not by the user, wait for a connection: made while offline
  // they would only earn an "OFFLINE" notice, and going online asks again.
  const online = () => S.status && S.status.state === 'online';

  // The page asks for the lists again ("sync") with one request at most on its way: whatever made
  // it ask before the answer came is in the "state" that answers it, so a flood of messages for a
  // room it does not know costs one request, not one each. The request is over when a "state"
  // arrives, when the connection goes, when the native side refuses it, or after SYNC_WAIT_MS
  // (an answer that never comes does not stop the page asking again).
  let syncTimer = null;
  function requestSync() {
    if (S.syncing) return;
    S.syncing = true;
    syncTimer = setTimeout(syncAnswered, SYNC_WAIT_MS);
    send({t: 'sync'}, syncAnswered);
  }

  function syncAnswered() {
    S.syncing = false;
    clearTimeout(syncTimer);
  }

  function requestHistory(roomId, before) {
    const msg = {t: 'history', room: roomId, limit: HISTORY_PAGE};
    if (before !== undefined) msg.before = before;
    else S.asked.add(roomId);
    send(msg);
  }

  // ---- Rooms, people, messages ---------------------------------------------------------------

  function dmId(a, b) {
    return a < b ? `dm:${a}:${b}` : `dm:${b}:${a}`;
  }

  const isMsg = (m) => m && typeof m === 'object' && typeof m.room === 'string' &&
                       typeof m.seq === 'number' && Number.isFinite(m.seq);

  function merge(a, b) {
    const bySeq = new Map();
    for (const m of a) bySeq.set(m.seq, m);
    for (const m of b) bySeq.set(m.seq, m);
    return [...bySeq.values()].sort((x, y) => x.seq - y.seq);
  }

  function person(id) {
    return S.peers.find((p) => p && p.id === id) || null;
  }

  function peerOf(room) {
    if (typeof room.peer === 'string') return room.peer;
    const other = (Array.isArray(room.members) ? room.members : [])
      .find((m) => m && S.me && m.id !== S.me.id);
    return other ? other.id : null;
  }

  function virtualRoom(id) {
    if (!S.me) return null;
    const p = S.peers.find((q) => q && typeof q.id === 'string' && dmId(S.me.id, q.id) === id);
    if (!p) return null;
    return {
      id, kind: 'dm', title: str(p.name), peer: p.id,
      members: [S.me, {id: p.id, name: p.name}],
      canSend: !p.blocked, unread: 0, peerRead: 0, muted: false, last: null, virtual: true,
    };
  }

  function current() {
    if (S.cur === null) return null;
    return S.rooms.get(S.cur) || (S.cur.startsWith('dm:') ? virtualRoom(S.cur) : null);
  }

  function roomTitle(room) {
    const t = str(room.title);
    if (t !== '') return clean(t, MAX_NAME);
    const p = room.kind === 'dm' ? person(peerOf(room)) : null;
    return clean(p ? p.name : room.id, MAX_NAME);
  }

  function senderName(from, room) {
    if (S.me && from === S.me.id) return str(S.me.name);
    const member = room && Array.isArray(room.members) ?
      room.members.find((m) => m && m.id === from) : null;
    if (member && typeof member.name === 'string') return member.name;
    const p = person(from);
    if (p && typeof p.name === 'string') return p.name;
    return tr('leftUser');
  }

  function preview(m) {
    const mine = S.me && m.from === S.me.id;
    let body = str(m.body).replace(DROPPED, '').replace(/\s+/g, ' ');
    if (body.length > PREVIEW_UNITS) body = body.slice(0, PREVIEW_UNITS) + '…';
    return (mine ? tr('you') + ': ' : '') + body;
  }

  function focused() {
    return document.hasFocus() && document.visibilityState === 'visible';
  }

  // A room holds its newest KEEP messages at most: older ones are dropped as newer ones come (the
  // older button then fetches them again), so what a flood costs the page stays within a bound,
  // however long it goes on.
  function dropOldest(id, held) {
    if (held.length <= KEEP) return;
    held.splice(0, held.length - KEEP);
    S.more.set(id, true);
  }

  function addMessage(m) {
    if (!isMsg(m)) return;
    const behind = S.behind.has(m.room);
    let atEnd = true;
    if (behind) {
      // The room's list ends before its newest messages (older pages took their place): the
      // newest page is fetched again for it instead, and this message comes with it; while the
      // user reads further up, once the list's end is reached.
      if (m.room === S.cur && listAtEnd()) catchUp(m.room);
    } else {
      const held = S.msgs.get(m.room);
      if (held && (held.length === 0 || held[held.length - 1].seq < m.seq)) {
        held.push(m);
        dropOldest(m.room, held);
      } else {
        const merged = merge(held || [], [m]);
        dropOldest(m.room, merged);
        S.msgs.set(m.room, merged);
        atEnd = false;
      }
    }
    const room = S.rooms.get(m.room);
    if (room) {
      if (!isMsg(room.last) || m.seq > room.last.seq) room.last = m;
      const others = S.me && m.from !== S.me.id;
      const seen = m.room === S.cur && focused() && !behind;
      if (others && !seen) room.unread = (Number(room.unread) || 0) + 1;
    }
    drawArrival(m.room, atEnd);
  }

  // Asks for the newest page of a room whose list ends before its newest messages; its answer is
  // taken as after a reconnection.
  function catchUp(id) {
    S.loaded.delete(id);
    if (!S.asked.has(id) && online()) requestHistory(id);
  }

  // Messages that arrive together (a burst is handed over in one go) are drawn once, when the
  // handling of the burst is over: room → whether they all went to the end of its list.
  const arrivedIn = new Map();
  function drawArrival(roomId, atEnd) {
    if (arrivedIn.size === 0) queueMicrotask(drawArrivals);
    arrivedIn.set(roomId, atEnd && arrivedIn.get(roomId) !== false);
  }

  function drawArrivals() {
    const current = arrivedIn.has(S.cur);
    const atEnd = arrivedIn.get(S.cur) === true;
    arrivedIn.clear();
    renderSide();
    if (current) {
      if (atEnd) appendMsgs();
      else renderMsgs(true);
      scheduleRead();
    }
  }

  function forgetRooms() {
    S.rooms.clear();
    S.msgs.clear();
    S.more.clear();
    S.loaded.clear();
    S.asked.clear();
    S.behind.clear();
    S.olderWaiting = null;
    S.cur = null;
  }

  // Another account's unsent messages are never shown or sent again under this one.
  function forgetAccount() {
    forgetRooms();
    S.pending.clear();
    S.me = null;
    S.peersShown = false;
  }

  function setMe(me) {
    const valid = me && typeof me === 'object' && typeof me.id === 'string';
    if (valid && S.account !== null && S.account !== me.id) forgetAccount();
    S.me = valid ? me : null;
    if (valid) S.account = me.id;
  }

  // ---- Status --------------------------------------------------------------------------------

  const STATUS_KEYS = {
    loggedOut: 'st_loggedOut', loggingIn: 'st_loggingIn', connecting: 'st_connecting',
    online: 'st_online', forbidden: 'st_forbidden',
  };

  function statusText(st) {
    if (st.state === 'offline') return tr('st_offline', st.retry_secs);
    return tr(Object.prototype.hasOwnProperty.call(STATUS_KEYS, st.state) ?
      STATUS_KEYS[st.state] : 'st_connecting');
  }

  const isSignIn = (state) => state === 'loggedOut' || state === 'loggingIn';

  function onStatus(status) {
    const wasSignIn = isSignIn(S.status.state);
    S.status = status && typeof status === 'object' ? status : {state: ''};
    const state = S.status.state;
    const signIn = isSignIn(state);
    const wasShown = document.activeElement;
    $('status').dataset.state = typeof state === 'string' ? state : '';
    $('statusText').textContent = statusText(S.status);
    $('viewLogin').hidden = !signIn;
    $('viewForbidden').hidden = state !== 'forbidden';
    $('viewChat').hidden = signIn || state === 'forbidden';
    $('btnLogin').hidden = state === 'loggingIn';
    $('loginHint').hidden = state !== 'loggingIn';
    $('btnCancelLogin').hidden = state !== 'loggingIn';
    if (signIn) {
      focusSide = false;
      forgetAccount();
      S.account = null;
      renderSide();
      renderRoom();
    }
    if (state === 'online') {
      S.loaded.clear();
      S.asked.clear();
      requestSync();
    } else {
      syncAnswered();
    }
    $('me').textContent = S.me ? clean(S.me.name, MAX_NAME) : '';
    updateInput();
    if (wasSignIn && !$('viewChat').hidden) enterChat(wasShown);
    else keepFocus(wasShown);
  }

  // Signed in: unless the user has put the focus somewhere in the chat already, it goes to the
  // open room's text box, else to the side list's first entry, as soon as there is one. Never to
  // the sign-out button, which the chat view's first control would be while its lists are empty:
  // one more Enter would sign the user out again.
  function enterChat(before) {
    const kept = before && before !== document.body && document.body.contains(before) &&
                 !before.closest('[hidden]');
    if (kept) return;
    if (before && typeof before.blur === 'function') before.blur();
    const input = $('input');
    if (current() && !input.disabled && !input.closest('[hidden]')) input.focus();
    else focusSideOnceDrawn();
  }

  let focusSide = false;   // the side list's first entry takes the focus once there is one
  function focusSideOnceDrawn() {
    const stop = $('sideLists').querySelector('.side-item[tabindex="0"]');
    focusSide = !stop;
    if (stop) stop.focus();
  }

  // When a change of view hides the focused control, the focus goes to the new view's first one.
  function keepFocus(before) {
    if (!before || before === document.body || !document.body.contains(before)) return;
    if (!before.closest('[hidden]')) return;
    const view = ['viewLogin', 'viewForbidden', 'viewChat'].map($).find((v) => !v.hidden);
    const target = view && [...view.querySelectorAll('button, textarea')]
      .find((x) => !x.disabled && !x.closest('[hidden]'));
    if (target) target.focus();
  }

  // ---- Server messages -----------------------------------------------------------------------

  function onState(msg) {
    syncAnswered();
    setMe(msg.me);
    S.peersShown = true;
    $('me').textContent = S.me ? clean(S.me.name, MAX_NAME) : '';
    const old = S.rooms;
    S.peers = Array.isArray(msg.peers) ? msg.peers.filter((p) => p && typeof p.id === 'string') : [];
    S.rooms = new Map();
    for (const r of Array.isArray(msg.rooms) ? msg.rooms : []) {
      if (!r || typeof r.id !== 'string') continue;
      const room = {...r};
      const before = old.get(r.id);
      if (typeof room.unread !== 'number') room.unread = before ? before.unread : 0;
      room.peerRead = Math.max(Number(room.peerRead) || 0, before ? before.peerRead || 0 : 0);
      room.lastRead = before ? before.lastRead || 0 : 0;
      if (!isMsg(room.last)) room.last = before && isMsg(before.last) ? before.last : null;
      S.rooms.set(r.id, room);
    }
    if (S.cur !== null && !S.rooms.has(S.cur) && !S.cur.startsWith('dm:')) S.cur = null;
    renderSide();
    renderRoom(false);
    if (S.cur !== null && S.rooms.has(S.cur) && !S.loaded.has(S.cur) && !S.asked.has(S.cur) &&
        online()) {
      requestHistory(S.cur);
    }
  }

  function onHistory(msg) {
    const id = str(msg.room);
    if (id === '') return;
    const answer = (Array.isArray(msg.messages) ? msg.messages : [])
      .filter((m) => isMsg(m) && m.room === id);
    let held = S.msgs.get(id) || [];
    const firstSince = !S.loaded.has(id);
    const lowest = answer.reduce((low, m) => Math.min(low, m.seq), Infinity);
    const highest = answer.reduce((high, m) => Math.max(high, m.seq), -Infinity);
    const oldest = held.length ? held[0].seq : Infinity;
    const atEnd = id !== S.cur || listAtEnd();
    let keepPlace = !firstSince && held.length > 0 && lowest < oldest;
    if (firstSince) {
      // The first answer since a (re)connection (or since the room was opened) is the room's
      // newest page: it is merged into what is held, which keeps the user's place.
      const whole = msg.more !== true || answer.length === 0;
      if (answer.length === 0) held = [];
      const below = whole ? [] : held.filter((m) => m.seq < lowest);
      const within = held.some((m) => m.seq >= lowest && m.seq <= highest);
      if (below.length > 0 && !within) {
        // Messages may be missing between what is held and the page. A reader at the end gets
        // the page in place of what is held (the older button fetches the rest); one reading
        // further up keeps the list, which then ends before the newest messages (those that
        // came after the page was made are fetched again with them).
        const newer = held.filter((m) => m.seq > highest);
        if (!atEnd) {
          S.behind.add(id);
          S.msgs.set(id, below);
          historyAnswered(id);
          if (id === S.cur && newer.length > 0) renderMsgsKeepingPlace();
          return;
        }
        held = newer;
      } else {
        // The page stands for the room from its lowest message to its highest: held messages in
        // that range that it does not have are gone; newer ones came after it was made.
        held = [...below, ...held.filter((m) => m.seq > highest)];
        keepPlace = !atEnd;
      }
      if (below.length === 0 || held.length === 0) S.more.set(id, msg.more === true);
      S.behind.delete(id);
    } else if (answer.length === 0 || lowest < oldest) {
      S.more.set(id, msg.more === true);
    }
    let merged = merge(held, answer);
    if (keepPlace && merged.length > KEEP) {
      // What the user is reading stays; the newest messages make room for it, and the list
      // ends before them until it is drawn at its end again.
      merged = merged.slice(0, KEEP);
      S.behind.add(id);
    }
    dropOldest(id, merged);
    S.msgs.set(id, merged);
    historyAnswered(id);
    if (id === S.cur) {
      quietLog();
      if (keepPlace) renderMsgsKeepingPlace();
      else renderMsgs(true);
      // Newer messages than those shown may have come with it.
      scheduleRead();
    }
  }

  function historyAnswered(id) {
    S.loaded.add(id);
    S.asked.delete(id);
    // An older page asked for while offline goes once the room's newest page is in.
    if (S.olderWaiting === id) {
      S.olderWaiting = null;
      if (id === S.cur) onOlder();
    }
  }

  function onRead(msg) {
    const room = S.rooms.get(str(msg.room));
    if (!room || (S.me && msg.user === S.me.id) || typeof msg.seq !== 'number') return;
    room.peerRead = Math.max(Number(room.peerRead) || 0, msg.seq);
    if (room.id === S.cur) renderReadMark();
  }

  function onPresence(msg) {
    const p = person(msg.user);
    if (p) p.online = msg.online === true;
    renderSide();
    if (S.cur !== null) renderHead();
  }

  function onMuted(msg) {
    const room = S.rooms.get(str(msg.room));
    if (room) room.muted = msg.muted === true;
    renderSide();
    if (S.cur !== null) renderHead();
  }

  function onCleared(msg) {
    const id = str(msg.room);
    S.msgs.set(id, []);
    S.more.set(id, false);
    S.behind.delete(id);
    requestSync();
    if (id === S.cur) renderMsgs(false);
  }

  function onError(msg) {
    const cid = str(msg.cid);
    if (cid !== '' && S.pending.has(cid)) {
      S.pending.get(cid).failed = true;
      if (SYNC_CODES.has(msg.code)) requestSync();
      renderMsgs(false);
    }
    toast(errText(msg.code, msg.message));
  }

  function onServer(msg) {
    if (!msg || typeof msg !== 'object') return;
    switch (msg.t) {
      case 'ready':
        setMe(msg.me);
        break;
      case 'state':
        onState(msg);
        break;
      case 'history':
        onHistory(msg);
        break;
      case 'sent':
      case 'msg':
        // A message of a room not in the list yet (a new one-to-one room, the first message of
        // a person's room that was only on this page): the list is fetched again.
        if (msg.t === 'sent') S.pending.delete(str(msg.cid));
        addMessage(msg.msg);
        if (isMsg(msg.msg) && !S.rooms.has(msg.msg.room)) requestSync();
        break;
      case 'read':
        onRead(msg);
        break;
      case 'presence':
        onPresence(msg);
        break;
      case 'muted':
        onMuted(msg);
        break;
      case 'cleared':
        onCleared(msg);
        break;
      case 'blocked':
        requestSync();
        break;
      case 'reported':
        toast(tr('reported'));
        break;
      case 'error':
        onError(msg);
        break;
      default:
        break;
    }
  }

  // A chat notification was clicked: its room opens as a click on it in the side list opens it,
  // at its end, with the focus in its text box. A room the page does not know yet is in the
  // lists a "sync" brings.
  function onOpen(data) {
    const id = data && typeof data === 'object' ? data.room : undefined;
    if (typeof id !== 'string' || $('viewChat').hidden) return;
    if (!S.rooms.has(id) && !(id.startsWith('dm:') && virtualRoom(id))) {
      if (online()) requestSync();
      return;
    }
    closeDialog();
    openRoom(id);
  }

  function onEvent(event) {
    if (!event || typeof event !== 'object') return;
    if (event.kind === 'status') onStatus(event.data);
    else if (event.kind === 'server') onServer(event.data);
    else if (event.kind === 'open') onOpen(event.data);
    else if (event.kind === 'notice') {
      const code = event.data && typeof event.data === 'object' ? event.data.code : undefined;
      toast(errText(code));
    }
  }

  // ---- Drawing -------------------------------------------------------------------------------

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  const sideKey = (b) => (b.dataset.room !== undefined ? 'r:' + b.dataset.room : 'p:' + b.dataset.peer);

  // When a room's newest message was written (ms), or -Infinity without one.
  function lastAt(room) {
    const t = isMsg(room.last) ? Date.parse(str(room.last.at)) : NaN;
    return Number.isNaN(t) ? -Infinity : t;
  }

  // The rooms as the side list shows them: the one with the newest message first; rooms without
  // messages after them, in the order the server gave (the sort keeps the order of equals).
  function roomsInOrder() {
    return [...S.rooms.values()].sort((a, b) => {
      const ta = lastAt(a);
      const tb = lastAt(b);
      return ta === tb ? 0 : tb > ta ? 1 : -1;
    });
  }

  // The side list is drawn anew; an entry that had the focus gives it to its new self, so the
  // keyboard keeps its place while messages arrive and the list reorders.
  function renderSide() {
    const roomsEl = $('rooms');
    const peersEl = $('peers');
    const had = document.activeElement;
    const hadKey = had && had.classList && had.classList.contains('side-item') &&
                   $('sideLists').contains(had) ? sideKey(had) : null;
    const items = [];
    const roomNodes = [];
    for (const room of roomsInOrder()) {
      const b = el('button', 'side-item');
      b.type = 'button';
      b.dataset.room = room.id;
      const line = el('span', 'line');
      if (room.kind === 'cluster') line.append(el('span', 'hash', '#'));
      const name = el('span', 'name', roomTitle(room));
      name.dir = 'auto';
      line.append(name);
      const unread = Number(room.unread) || 0;
      if (unread > 0) line.append(el('span', 'badge', unread > 99 ? '99+' : String(unread)));
      if (room.muted) line.append(el('span', 'tag', tr('mutedTag')));
      b.append(line);
      if (isMsg(room.last)) {
        const pv = el('span', 'preview', clean(preview(room.last), MAX_NAME));
        pv.dir = 'auto';
        b.append(pv);
      }
      if (room.id === S.cur) b.setAttribute('aria-current', 'true');
      b.addEventListener('click', () => openRoom(room.id));
      const li = el('li');
      li.append(b);
      roomNodes.push(li);
      items.push(b);
    }
    roomsEl.replaceChildren(...roomNodes);

    const peerNodes = [];
    const people = S.peersShown ? S.peers : [];
    for (const p of people) {
      const b = el('button', 'side-item person');
      b.type = 'button';
      b.dataset.peer = p.id;
      const line = el('span', 'line');
      const dot = el('span', p.online === true ? 'presence on' : 'presence');
      const presence = tr(p.online === true ? 'online' : 'offlinePeer');
      dot.title = presence;
      dot.setAttribute('role', 'img');
      dot.setAttribute('aria-label', presence);
      const name = el('span', 'name', clean(p.name, MAX_NAME));
      name.dir = 'auto';
      line.append(dot, name);
      if (p.blocked === true) line.append(el('span', 'tag', tr('block')));
      b.append(line);
      const clusters = Array.isArray(p.clusters) ? p.clusters.map((c) => clean(c, MAX_NAME)) : [];
      const shared = el('span', 'preview', tr('sharedIn', clusters.join(', ')));
      shared.dir = 'auto';
      b.append(shared);
      if (S.me && dmId(S.me.id, p.id) === S.cur) b.setAttribute('aria-current', 'true');
      b.addEventListener('click', () => {
        if (S.me) openRoom(dmId(S.me.id, p.id));
      });
      const li = el('li');
      li.append(b);
      peerNodes.push(li);
      items.push(b);
    }
    peersEl.replaceChildren(...peerNodes);
    $('noPeers').hidden = people.length > 0;

    // One tab stop in the side list (the entry with the focus, else the current one, else the
    // first); arrows move within it.
    const again = hadKey === null ? null : items.find((b) => sideKey(b) === hadKey);
    const stop = again || items.find((b) => b.getAttribute('aria-current') === 'true') || items[0];
    for (const b of items) b.tabIndex = b === stop ? 0 : -1;
    if (again) again.focus();
    if (focusSide && stop) {
      // Only where the user has not put the focus since.
      focusSide = false;
      const now = document.activeElement;
      if (!now || now === document.body) stop.focus();
    }
  }

  // Draws the current room: at its end when `toEnd` or when the list showed another room, else
  // where the user is reading.
  function renderRoom(toEnd = true) {
    const room = current();
    $('empty').hidden = room !== null;
    $('room').hidden = room === null;
    if (!room) {
      clearRows($('msgList'));
      updateInput();
      return;
    }
    renderHead();
    renderMsgs(toEnd || view.room !== room.id);
    updateInput();
    scheduleRead();
  }

  function renderHead() {
    const room = current();
    if (!room) return;
    const title = $('roomTitle');
    title.textContent = (room.kind === 'cluster' ? '# ' : '') + roomTitle(room);
    let sub;
    const block = $('btnBlock');
    if (room.kind === 'cluster') {
      const members = Array.isArray(room.members) ? room.members : [];
      const names = members.map((m) => clean(m && m.name, MAX_NAME)).join(', ');
      sub = `${tr('clusterRoom')} · ${tr('members', members.length)} · ${names}`;
      block.hidden = true;
    } else {
      const p = person(peerOf(room));
      sub = p ? `${tr(p.online === true ? 'online' : 'offlinePeer')} · ` +
                `${tr('sharedIn', (Array.isArray(p.clusters) ? p.clusters : [])
                  .map((c) => clean(c, MAX_NAME)).join(', '))}` : '';
      block.hidden = !p;
      if (p) block.textContent = tr(p.blocked === true ? 'unblock' : 'block');
    }
    $('roomSub').textContent = sub;
    $('btnMute').textContent = tr(room.muted ? 'unmute' : 'mute');
    $('btnMute').setAttribute('aria-pressed', room.muted ? 'true' : 'false');
    $('btnMute').hidden = room.virtual === true;
    $('btnClear').hidden = room.virtual === true;
    $('btnReport').hidden = room.kind === 'cluster';
  }

  function dayKey(d) {
    return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
  }

  // Date formats are costly to make: one of each per language.
  const formats = new Map();
  function format(kind, options) {
    const key = locale() + ' ' + kind;
    if (!formats.has(key)) formats.set(key, new Intl.DateTimeFormat(locale(), options));
    return formats.get(key);
  }

  function dayText(d) {
    if (dayKey(d) === dayKey(new Date())) return tr('today');
    return format('day', {year: 'numeric', month: 'long', day: 'numeric', weekday: 'short'})
      .format(d);
  }

  function timeText(d) {
    return format('time', {hour: '2-digit', minute: '2-digit', hourCycle: 'h23'}).format(d);
  }

  // What a message shows of itself, worked out once per message (and language).
  const shownParts = new WeakMap();
  function partsOf(m) {
    let p = shownParts.get(m);
    if (!p || p.locale !== locale()) {
      const at = new Date(str(m.at));
      const valid = !Number.isNaN(at.getTime());
      const body = cleanText(m.body, MAX_TEXT);
      p = {locale: locale(), at, valid, day: valid ? dayKey(at) : null,
           time: valid ? timeText(at) : '', body, pieces: linkPieces(body)};
      shownParts.set(m, p);
    }
    return p;
  }

  // ---- Links in bodies -----------------------------------------------------------------------

  // An http or https address: the scheme at the start of the text or after a character that is
  // not a letter, a digit or one that schemes are made of, then a host's first character, then
  // printable ASCII but for the characters that do not belong in an address written in a text.
  // Korean particles after an address ("https://zel.cloud/docs를") stay outside it: an address
  // with other letters in it is written with its percent escapes. One pass that never goes back:
  // the time it takes grows with the text.
  const ADDRESS = /(^|[^A-Za-z0-9+.-])(https?:\/\/[A-Za-z0-9[][!#$%&'()*+,\-./:;=?@[\]^_~A-Za-z0-9]*)/gi;
  // Punctuation a sentence puts after an address.
  const TRAILING = '.,;:!?\'"*_~';
  const OPENER = {')': '(', ']': '['};

  // The address without what the sentence around it added: trailing punctuation, and closing
  // brackets that do not close one opened inside the address ("(see https://a.example/x_(y))").
  function trimAddress(a) {
    const count = {'(': 0, ')': 0, '[': 0, ']': 0};
    for (const c of a) if (Object.prototype.hasOwnProperty.call(count, c)) count[c]++;
    let end = a.length;
    while (end > 0) {
      const c = a[end - 1];
      if (TRAILING.includes(c)) {
        end--;
      } else if (c === ')' || c === ']') {
        if (count[c] <= count[OPENER[c]]) break;
        count[c]--;
        end--;
      } else {
        break;
      }
    }
    return a.slice(0, end);
  }

  // A body as pieces of text and addresses: [{text}, {href}], in order, together the whole body.
  function linkPieces(body) {
    const pieces = [];
    let from = 0;
    ADDRESS.lastIndex = 0;
    for (let m = ADDRESS.exec(body); m !== null; m = ADDRESS.exec(body)) {
      const at = m.index + m[1].length;
      const address = trimAddress(m[2]);
      // A scheme and "//" with nothing of a host left after them is no address.
      if (!/^https?:\/\/[A-Za-z0-9[]/i.test(address)) continue;
      if (at > from) pieces.push({text: body.slice(from, at)});
      pieces.push({href: address});
      from = at + address.length;
      ADDRESS.lastIndex = from;
    }
    if (from < body.length) pieces.push({text: body.slice(from)});
    return pieces;
  }

  // A message's bubble: its text as text nodes and its addresses as links. A link opens in the
  // default browser: the native side takes every request of the chat view for an outside
  // address, opens it there (rationed) and refuses it in the view, so the page stays as it is.
  function bubble(pieces) {
    const b = el('div', 'bubble');
    b.dir = 'auto';
    for (const p of pieces) {
      if (p.text !== undefined) {
        b.append(p.text);
        continue;
      }
      const a = el('a', 'link', p.href);
      a.href = p.href;
      a.target = '_blank';
      a.rel = 'noopener noreferrer';
      b.append(a);
    }
    return b;
  }

  // The message list shows one room as rows: a day line before each day's first message, the
  // messages (a cluster room's with their sender's name where a run of one person's messages
  // starts; the newest own message with the read mark once the other person has read it), then
  // the messages on their way. A row is a key (what it shows), the item it shows, a signature of
  // how it looks and a way to make its node. A message's rows depend only on the messages before
  // it, so what arrives at the end of a room is added after the rows there, and a redraw keeps
  // the node of every row whose item and look did not change: the list costs what changes, and
  // a screen reader hears only the new rows.
  const view = {
    room: null,         // the room the list shows
    rows: new Map(),    // key → {item, look, node}
    first: null,        // the first and last message shown
    last: null,
    newestMine: null,   // the newest own message shown
    marked: null,       // the message shown with the read mark
  };

  const mine = (m) => S.me !== null && m.from === S.me.id;

  // The message that carries the read mark, of a room whose newest own message is `newestMine`.
  function readMarkOn(room, newestMine) {
    if (room.kind === 'cluster' || !newestMine) return null;
    return (Number(room.peerRead) || 0) >= newestMine.seq ? newestMine : null;
  }

  const dayRowKey = (m) => `d:${partsOf(m).day}:${m.seq}`;

  // Whether `next` continues `m`'s run within the same minute: then only the run's last message
  // shows the time.
  function sameMinuteNext(m, next) {
    if (!next || next.from !== m.from) return false;
    const a = partsOf(m);
    const b = partsOf(next);
    return a.valid && b.valid && a.day === b.day && a.time === b.time;
  }

  // The rows of list[from..to), drawn after the rows of the messages before them (and the time of
  // list[to - 1] as the message after it has it).
  function messageRows(room, list, from, to, marked) {
    const rows = [];
    // A room's few senders, each named once per drawing.
    const names = new Map();
    const nameOf = (sender) => {
      if (!names.has(sender)) names.set(sender, clean(senderName(sender, room), MAX_NAME));
      return names.get(sender);
    };
    let day = null;
    for (let i = from - 1; i >= 0 && day === null; i--) {
      if (partsOf(list[i]).valid) day = partsOf(list[i]).day;
    }
    let runFrom = from > 0 ? list[from - 1].from : null;
    for (let i = from; i < to; i++) {
      const m = list[i];
      const parts = partsOf(m);
      if (parts.valid && parts.day !== day) {
        day = parts.day;
        runFrom = null;
        const text = dayText(parts.at);
        rows.push({key: dayRowKey(m), item: null, look: text, make: () => {
          const line = el('li', 'day');
          line.append(el('span', null, text));
          return line;
        }});
      }
      const own = mine(m);
      const cls = own ? 'msg mine' : 'msg theirs';
      const sender = !own && room.kind === 'cluster' && m.from !== runFrom ? nameOf(m.from) : null;
      runFrom = m.from;
      const time = sameMinuteNext(m, list[i + 1]) ? '' : parts.time;
      const meta = m === marked ? parts.time + ' · ' + tr('read') : time;
      rows.push({key: 'm:' + m.seq, item: m, look: `${cls}\n${sender}\n${meta}`, make: () => {
        const li = el('li', cls);
        if (sender !== null) {
          const who = el('div', 'sender', sender);
          who.dir = 'auto';
          li.append(who);
        }
        li.append(bubble(parts.pieces));
        if (meta !== '') li.append(el('div', 'meta', meta));
        return li;
      }});
    }
    return rows;
  }

  function pendingRows(room) {
    const rows = [];
    for (const [cid, p] of S.pending) {
      if (p.room !== room.id) continue;
      const failed = p.failed === true;
      rows.push({key: 'p:' + cid, item: p, look: `${failed}\n${tr(failed ? 'failed' : 'sending')}`,
        make: () => pendingRow(cid, p, failed)});
    }
    return rows;
  }

  function pendingRow(cid, p, failed) {
    const li = el('li', failed ? 'msg mine pending failed' : 'msg mine pending');
    li.append(bubble(linkPieces(cleanText(p.body, MAX_TEXT))),
              el('div', 'meta', tr(failed ? 'failed' : 'sending')));
    if (failed) {
      li.tabIndex = 0;
      li.setAttribute('role', 'button');
      const retry = () => resend(cid);
      li.addEventListener('click', retry);
      li.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          retry();
        }
      });
    }
    return li;
  }

  function clearRows(list) {
    list.replaceChildren();
    Object.assign(view, {room: null, rows: new Map(), first: null, last: null, newestMine: null,
                         marked: null});
  }

  // Puts `rows` in place of the list's nodes from `from` up to `to` (not included; null: the end
  // of the list), keeping the node of every row whose item and look are unchanged.
  function patch(list, rows, from, to) {
    const focusedKey = list.contains(document.activeElement) ?
      document.activeElement.dataset.key : null;
    const before = new Map();
    const strays = [];
    for (let n = from; n !== null && n !== to; n = n.nextElementSibling) {
      const row = view.rows.get(n.dataset.key);
      if (row && row.node === n) before.set(n.dataset.key, row);
      else strays.push(n);
    }
    let cursor = from;
    for (const r of rows) {
      const had = before.get(r.key);
      let node;
      if (had && had.item === r.item && had.look === r.look) {
        node = had.node;
        before.delete(r.key);
      } else {
        node = r.make();
        node.dataset.key = r.key;
      }
      view.rows.set(r.key, {item: r.item, look: r.look, node});
      if (node === cursor) cursor = cursor.nextElementSibling;
      else list.insertBefore(node, cursor);
    }
    for (const [key, gone] of before) {
      gone.node.remove();
      if (view.rows.get(key) === gone) view.rows.delete(key);
    }
    for (const n of strays) n.remove();
    if (focusedKey !== null) {
      const again = view.rows.get(focusedKey);
      if (again && again.node.tabIndex >= 0 && document.activeElement !== again.node) {
        again.node.focus();
      }
    }
  }

  // The nodes of a message's rows shown: the first (its day line, if it has one) and the one
  // after them.
  function nodesOf(m) {
    const row = view.rows.get('m:' + m.seq);
    if (!row || row.item !== m) return null;
    const before = row.node.previousElementSibling;
    return {first: before && before.dataset.key === dayRowKey(m) ? before : row.node,
            after: row.node.nextElementSibling};
  }

  // The first row of the messages on their way (they end the list), or null.
  function firstPendingNode(list) {
    let first = null;
    for (let n = list.lastElementChild; n && n.dataset.key.startsWith('p:');
         n = n.previousElementSibling) {
      first = n;
    }
    return first;
  }

  // Where `m` is in `list` (sorted by "seq"), or -1.
  function indexIn(list, m) {
    let lo = 0;
    let hi = list.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid].seq < m.seq) lo = mid + 1;
      else if (list[mid].seq > m.seq) hi = mid - 1;
      else return list[mid] === m ? mid : -1;
    }
    return -1;
  }

  // The read mark moves to `marked`: the rows of the message that had it and of the one that
  // gets it are drawn again.
  function moveReadMark(room, list, marked) {
    const from = view.marked;
    view.marked = marked;
    if (from === marked) return;
    for (const m of [from, marked]) {
      const at = m ? indexIn(list, m) : -1;
      const nodes = at >= 0 ? nodesOf(m) : null;
      if (nodes) {
        patch($('msgList'), messageRows(room, list, at, at + 1, marked), nodes.first, nodes.after);
      }
    }
  }

  // A screen reader hears the messages that arrive, not a whole room being drawn or a page of
  // history being loaded: the log is quiet for a moment while those are put in.
  let quietTimer = null;
  function quietLog() {
    const list = $('msgList');
    list.setAttribute('aria-live', 'off');
    clearTimeout(quietTimer);
    quietTimer = setTimeout(() => list.setAttribute('aria-live', 'polite'), QUIET_MS);
  }

  // Draws the current room's list whole (what is unchanged keeps its node).
  function renderMsgs(toEnd) {
    const room = current();
    const box = $('msgs');
    const list = $('msgList');
    if (!room) return;
    // Read only when it decides something: reading it lays the page out.
    const near = !toEnd && box.scrollHeight - box.scrollTop - box.clientHeight <= NEAR_BOTTOM_PX;
    // Nothing held, nothing to fetch before.
    $('btnOlder').hidden = S.more.get(room.id) !== true || !S.msgs.get(room.id)?.length;
    if (view.room !== room.id) {
      quietLog();
      clearRows(list);
    }
    const held = S.msgs.get(room.id) || [];
    let newestMine = null;
    for (let i = held.length - 1; i >= 0 && newestMine === null; i--) {
      if (mine(held[i])) newestMine = held[i];
    }
    const marked = readMarkOn(room, newestMine);
    patch(list, [...messageRows(room, held, 0, held.length, marked), ...pendingRows(room)],
          list.firstElementChild, null);
    Object.assign(view, {room: room.id, first: held[0] || null, last: held.at(-1) || null,
                         newestMine, marked});
    showEmptyHint(room);
    if (toEnd || near) box.scrollTop = box.scrollHeight;
  }

  // A conversation known to have no messages (its history answered with none, or a one-to-one
  // room only on the page) and none on their way says so and invites the first one.
  function showEmptyHint(room) {
    const known = room.virtual === true || S.msgs.has(room.id);
    const empty = (S.msgs.get(room.id) || []).length === 0 &&
                  ![...S.pending.values()].some((p) => p.room === room.id);
    $('noMsgs').hidden = !(known && empty);
  }

  // Draws what arrived in the current room at the end of its list: the new messages' rows go
  // after the last message's, the rows of messages dropped at the top go (the first message left
  // gets its day line and sender's name again), and the messages on their way and the read mark
  // are brought up to date. The list then shows its end if it showed it before or the user's own
  // message came; one read further up stays where it is. Anything else (the list showing another
  // room, or none of what it shows left) draws the list whole.
  function appendMsgs() {
    const room = current();
    if (!room) return;
    const held = S.msgs.get(room.id) || [];
    const list = $('msgList');
    const lastShown = view.room === room.id && view.last ? nodesOf(view.last) : null;
    if (!lastShown || held.length === 0 || held[0].seq > view.last.seq) {
      renderMsgs(true);
      return;
    }
    let fresh = held.length;
    while (fresh > 0 && held[fresh - 1].seq > view.last.seq) fresh--;
    let newestMine = view.newestMine && view.newestMine.seq >= held[0].seq ? view.newestMine : null;
    for (let i = held.length - 1; i >= fresh; i--) {
      if (mine(held[i])) {
        newestMine = held[i];
        break;
      }
    }
    const marked = readMarkOn(room, newestMine);
    const follow = listAtEnd() || held.slice(fresh).some(mine);
    if (held[0] !== view.first) {
      // The rows that change are those up to the first message with a date; after it, each
      // message follows the same one as before.
      let upTo = 0;
      while (upTo < fresh - 1 && !partsOf(held[upTo]).valid) upTo++;
      const head = nodesOf(held[upTo]);
      if (!head) {
        renderMsgs(true);
        return;
      }
      patch(list, messageRows(room, held, 0, upTo + 1, marked), list.firstElementChild, head.after);
    }
    // The message that ended the list shows its time or not as the first new one has it.
    const lastRow = fresh > 0 && held[fresh - 1] === view.last ? nodesOf(view.last) : null;
    if (fresh < held.length && lastRow) {
      patch(list, messageRows(room, held, fresh - 1, held.length, marked), lastRow.first,
            firstPendingNode(list));
    } else {
      const pending = firstPendingNode(list);
      patch(list, messageRows(room, held, fresh, held.length, marked), pending, pending);
    }
    patch(list, pendingRows(room), firstPendingNode(list), null);
    view.newestMine = newestMine;
    moveReadMark(room, held, marked);
    view.first = held[0];
    view.last = held[held.length - 1];
    $('btnOlder').hidden = S.more.get(room.id) !== true;
    showEmptyHint(room);
    const box = $('msgs');
    if (follow) box.scrollTop = box.scrollHeight;
  }

  // Whether the list shows its end (or shows another room than the current one).
  function listAtEnd() {
    if (view.room !== S.cur) return true;
    const box = $('msgs');
    return box.scrollHeight - box.scrollTop - box.clientHeight <= NEAR_BOTTOM_PX;
  }

  // A list that ends before the room's newest messages fetches them once the user reaches its end.
  function onMsgsScroll() {
    const room = current();
    if (room && S.behind.has(room.id) && listAtEnd()) catchUp(room.id);
  }

  // The current room's read mark, after the other person read further.
  function renderReadMark() {
    const room = current();
    if (!room) return;
    if (view.room !== room.id) {
      renderMsgs(false);
      return;
    }
    moveReadMark(room, S.msgs.get(room.id) || [], readMarkOn(room, view.newestMine));
  }

  // After earlier messages arrive, the messages in view stay where they were: the row after the
  // first message shown before (whose look does not change) keeps its place on the screen, also
  // when the newest messages make room for the older ones.
  function renderMsgsKeepingPlace() {
    const box = $('msgs');
    const first = view.first ? nodesOf(view.first) : null;
    const anchor = first ? first.after : null;
    if (!anchor) {
      const fromEnd = box.scrollHeight - box.scrollTop;
      renderMsgs(false);
      box.scrollTop = box.scrollHeight - fromEnd;
      return;
    }
    const before = anchor.getBoundingClientRect().top;
    renderMsgs(false);
    if (anchor.isConnected) box.scrollTop += anchor.getBoundingClientRect().top - before;
  }

  // Offline, the box says so but stays as it is: what is typed while the connection comes and
  // goes stays in it (and keeps the focus), and Enter keeps it there with the offline notice.
  // Only a room the user cannot write to locks it.
  function updateInput() {
    const room = current();
    let notice = '';
    let locked = false;
    if (room) {
      if (room.canSend === false) {
        locked = true;
        if (room.kind === 'cluster') notice = tr('cantLeft');
        else {
          const p = person(peerOf(room));
          notice = tr(p && p.blocked === true ? 'cantYouBlocked' : 'cantNotPeer');
        }
      }
      if (!online()) notice = tr('err_OFFLINE');
    }
    $('cantSend').textContent = notice;
    $('cantSend').hidden = notice === '';
    $('input').disabled = locked;
    $('btnSend').disabled = locked;
  }

  function updateCount() {
    const n = Array.from($('input').value).length;
    $('count').textContent = n > COUNT_FROM ? `${n}/${MAX_BODY}` : '';
  }

  // ---- Actions -------------------------------------------------------------------------------

  function openRoom(id) {
    if (S.olderWaiting !== id) S.olderWaiting = null;
    S.cur = id;
    // A room opens at its newest messages.
    if (S.behind.has(id)) S.loaded.delete(id);
    renderSide();
    renderRoom();
    if (S.rooms.has(id) && !S.loaded.has(id) && !S.asked.has(id) && online()) requestHistory(id);
    const input = $('input');
    if (!input.disabled) input.focus();
    else $('msgList').focus();
  }

  function newCid() {
    const digits = '0123456789abcdefghijklmnopqrstuvwxyz';
    const bytes = new Uint8Array(8);
    crypto.getRandomValues(bytes);
    return Date.now().toString(36) + Array.from(bytes, (b) => digits[b % 36]).join('');
  }

  function sendInput() {
    const room = current();
    const input = $('input');
    const text = input.value;
    if (!room || input.disabled || text.trim() === '') return;
    if (!online()) {
      toast(tr('err_OFFLINE'));
      return;
    }
    if (Array.from(text).length > MAX_BODY) {
      toast(tr('err_generic'));
      return;
    }
    const cid = newCid();
    S.pending.set(cid, {room: room.id, body: text, failed: false});
    send({t: 'send', room: room.id, body: text, cid});
    input.value = '';
    updateCount();
    renderMsgs(true);
  }

  function resend(cid) {
    const p = S.pending.get(cid);
    if (!p) return;
    p.failed = false;
    send({t: 'send', room: p.room, body: p.body, cid});
    renderMsgs(false);
  }

  let readTimer = null;
  function scheduleRead() {
    clearTimeout(readTimer);
    readTimer = setTimeout(reportRead, READ_DELAY_MS);
  }

  function reportRead() {
    const room = current();
    if (!room || room.virtual || !focused() || !online()) return;
    const list = S.msgs.get(room.id) || [];
    if (list.length === 0) return;
    const top = list[list.length - 1].seq;
    if (top > (Number(room.lastRead) || 0)) {
      room.lastRead = top;
      room.unread = 0;
      send({t: 'read', room: room.id, seq: top});
      renderSide();
    }
  }

  // ---- Dialog --------------------------------------------------------------------------------

  let dialog = null;   // {action, input, opener}

  function openDialog(title, body, okLabel, withInput, action) {
    dialog = {action, input: withInput, opener: document.activeElement};
    $('modalTitle').textContent = title;
    $('modalBody').textContent = body;
    $('modalOk').textContent = okLabel;
    const input = $('modalInput');
    input.value = '';
    input.hidden = !withInput;
    $('modalOk').disabled = withInput;
    $('modal').hidden = false;
    for (const id of ['viewChat', 'viewLogin', 'viewForbidden']) $(id).inert = true;
    (withInput ? input : $('modalOk')).focus();
  }

  function closeDialog() {
    if (!dialog) return null;
    const done = dialog;
    dialog = null;
    $('modal').hidden = true;
    for (const id of ['viewChat', 'viewLogin', 'viewForbidden']) $(id).inert = false;
    const back = done.opener;
    if (back && back.isConnected && !back.disabled && !back.closest('[hidden]')) back.focus();
    return done;
  }

  function confirmDialog() {
    if (!dialog) return;
    const text = $('modalInput').value.trim();
    if (dialog.input && text === '') return;
    const done = closeDialog();
    done.action(text);
  }

  function onDialogKey(e) {
    if (!dialog) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      closeDialog();
    } else if (e.key === 'Tab') {
      // The focus stays inside the dialog while it is open.
      const stops = [...$('modal').querySelectorAll('textarea, button')]
        .filter((x) => !x.hidden && !x.disabled);
      const first = stops[0];
      const last = stops[stops.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  }

  function onMute() {
    const room = current();
    if (room && !room.virtual) send({t: 'mute', room: room.id, muted: !room.muted});
  }

  function onClear() {
    const room = current();
    if (!room || room.virtual) return;
    openDialog(tr('clearTitle'), tr('clearBody'), tr('clearOk'), false,
               () => send({t: 'clear', room: room.id}));
  }

  function onBlock() {
    const room = current();
    const p = room ? person(peerOf(room)) : null;
    if (!p) return;
    if (p.blocked === true) {
      send({t: 'block', user: p.id, blocked: false});
      return;
    }
    openDialog(tr('blockTitle', clean(p.name, MAX_NAME)), tr('blockBody'), tr('blockOk'), false,
               () => send({t: 'block', user: p.id, blocked: true}));
  }

  function onReport() {
    const room = current();
    if (!room || room.kind === 'cluster') return;
    const user = peerOf(room);
    if (user === null) return;
    openDialog(tr('reportTitle', roomTitle(room)), tr('reportBody'), tr('reportOk'), true,
               (reason) => {
                 const msg = {t: 'report', user, room: room.id};
                 const theirs = (S.msgs.get(room.id) || []).filter((m) => m.from === user);
                 if (theirs.length) msg.seq = theirs[theirs.length - 1].seq;
                 msg.reason = reason;
                 send(msg);
               });
  }

  // Asked for while offline, the older page waits for the connection and the room's newest page
  // after it (history answers from before the reconnection are not to be built on).
  function onOlder() {
    const room = current();
    const list = room ? S.msgs.get(room.id) || [] : [];
    if (!room || list.length === 0) return;
    if (!online() || !S.loaded.has(room.id)) S.olderWaiting = room.id;
    else requestHistory(room.id, list[0].seq);
  }

  // Up, Down, Home and End move between the entries of the side list.
  function onSideKey(e) {
    const items = [...$('sideLists').querySelectorAll('.side-item')];
    const at = items.indexOf(document.activeElement);
    if (at < 0 || items.length === 0) return;
    const to = {ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1}[e.key];
    if (to === undefined) return;
    e.preventDefault();
    const next = items[Math.max(0, Math.min(items.length - 1, to))];
    for (const b of items) b.tabIndex = b === next ? 0 : -1;
    next.focus();
  }

  function attach() {
    $('btnLogin').addEventListener('click', () => command('collab_login'));
    for (const id of ['btnCancelLogin', 'btnLogout', 'btnLogout2']) {
      $(id).addEventListener('click', () => command('collab_logout'));
    }
    $('btnOlder').addEventListener('click', onOlder);
    $('msgs').addEventListener('scroll', onMsgsScroll);
    $('btnMute').addEventListener('click', onMute);
    $('btnClear').addEventListener('click', onClear);
    $('btnBlock').addEventListener('click', onBlock);
    $('btnReport').addEventListener('click', onReport);
    $('btnSend').addEventListener('click', sendInput);
    $('sideLists').addEventListener('keydown', onSideKey);
    const input = $('input');
    input.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.shiftKey || e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      sendInput();
    });
    input.addEventListener('input', updateCount);
    $('modalOk').addEventListener('click', confirmDialog);
    $('modalCancel').addEventListener('click', () => closeDialog());
    $('modalInput').addEventListener('input', () => {
      $('modalOk').disabled = $('modalInput').value.trim() === '';
    });
    document.addEventListener('keydown', onDialogKey);
    window.addEventListener('focus', scheduleRead);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') scheduleRead();
    });
  }

  // ---- Start ---------------------------------------------------------------------------------

  function start() {
    fill();
    attach();
    Promise.resolve()
      .then(() => {
        bridge.listen(onEvent);
        return bridge.invoke('collab_status', {});
      })
      .then((answer) => {
        const a = answer && typeof answer === 'object' ? answer : {};
        if (a.lang === 'ko' || a.lang === 'en') S.lang = a.lang;
        fill();
        if (a.me) setMe(a.me);
        if (a.lastState) onServer(a.lastState);
        onStatus(a.status);
      })
      .catch((e) => toast(failureText(e)));
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
