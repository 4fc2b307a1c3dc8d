// Keyboard and screen-reader use of the chat page, its colours' contrast in both schemes, and
// its content-security policy and packaged files.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {openPage, onlinePage, world, msg, read} = require('./harness.js');

// The accessible name as a screen reader computes it for these elements: aria-labelledby,
// aria-label, else the text.
function nameOf(el) {
  const doc = el.ownerDocument;
  const by = el.getAttribute('aria-labelledby');
  if (by) return by.split(/\s+/).map((id) => doc.getElementById(id).textContent).join(' ').trim();
  return (el.getAttribute('aria-label') || el.textContent).trim();
}

const shown = (el) => !el.closest('[hidden]');

test('landmarks, the message log, live regions and the dialog carry their roles and names', async () => {
  const page = await onlinePage();
  await page.click(page.roomItems()[0]);
  const doc = page.document;
  assert.equal(doc.querySelector('header').textContent.includes('ZelCloud 대화'), true);
  assert.equal(nameOf(doc.querySelector('nav')), '대화');
  assert.equal([...doc.querySelectorAll('main')].filter(shown).length, 1);
  const log = page.$('msgList');
  page.clock.tick(1000);
  assert.equal(log.getAttribute('role'), 'log');
  assert.equal(log.getAttribute('aria-live'), 'polite');
  assert.equal(nameOf(log), '# prod-cluster');
  assert.equal(page.$('notices').getAttribute('role'), 'status');
  assert.equal(page.$('status').getAttribute('role'), 'status');
  assert.equal(nameOf(page.$('rooms')), '대화');
  assert.equal(nameOf(page.$('peers')), '대화 상대');
  const dialog = doc.querySelector('[role="dialog"]');
  assert.equal(dialog.getAttribute('aria-modal'), 'true');
  await page.click('btnClear');
  assert.equal(nameOf(dialog), '내 기록 지우기');
  const presence = page.peerItems()[0].querySelector('.presence');
  assert.equal(presence.getAttribute('role'), 'img');
  assert.equal(presence.getAttribute('aria-label'), '접속 중');
  assert.equal(presence.title, '접속 중');
});

test('every shown button and text box has a name, in every view', async () => {
  const page = await onlinePage();
  const check = (where) => {
    for (const el of page.document.querySelectorAll('button, textarea')) {
      if (shown(el)) assert.notEqual(nameOf(el), '', `${where}: ${el.id || el.outerHTML.slice(0, 60)}`);
    }
  };
  check('chat');
  await page.click(page.roomItems()[1]);
  check('one-to-one room');
  await page.click('btnReport');
  check('report dialog');
  await page.key(page.document, 'Escape');
  for (const state of ['loggedOut', 'loggingIn', 'forbidden']) {
    await page.status({state});
    check(state);
  }
});

test('arrow keys, Home and End move through rooms and people with one tab stop', async () => {
  const page = await onlinePage();
  const items = () => [...page.$('sideLists').querySelectorAll('.side-item')];
  assert.deepEqual(items().map((b) => b.tabIndex), [0, -1, -1, -1]);
  items()[0].focus();
  const steps = [['ArrowDown', 1], ['ArrowDown', 2], ['ArrowDown', 3], ['ArrowDown', 3],
                 ['ArrowUp', 2], ['Home', 0], ['ArrowUp', 0], ['End', 3]];
  for (const [key, want] of steps) {
    await page.key(page.document.activeElement, key);
    assert.equal(items().indexOf(page.document.activeElement), want, key);
    assert.deepEqual(items().map((b) => b.tabIndex === 0), items().map((_, i) => i === want));
  }
  // Opening a person's room puts the focus in the text box; the tab stop follows the current one.
  await page.click(items()[3]);
  assert.equal(page.document.activeElement.id, 'input');
  assert.equal(items()[3].tabIndex, 0);
  assert.equal(items()[3].getAttribute('aria-current'), 'true');
});

test('the side list keeps the keyboard\'s place while it is drawn again', async (t) => {
  const cases = [
    // name, the entry with the focus, what draws the list again
    ['a message reorders the rooms', 'dm:dev:minsu', (page) => page.server({t: 'msg', msg: msg('dm:dev:minsu', 1)})],
    ['a new "state"', 'c-prod', (page) => page.server(world())],
    ['a person comes online', 'p:jiyoung', (page) => page.server({t: 'presence', user: 'jiyoung', online: true})],
  ];
  for (const [name, key, redraw] of cases) {
    await t.test(name, async () => {
      const page = await onlinePage();
      const entry = () => (key.startsWith('p:') ? page.peerItems().find((b) => b.dataset.peer === key.slice(2)) :
        page.roomItem(key));
      const first = entry();
      first.focus();
      await redraw(page);
      assert.notEqual(entry(), first, 'drawn anew');
      assert.equal(page.document.activeElement, entry());
      const stops = [...page.$('sideLists').querySelectorAll('.side-item')].filter((b) => b.tabIndex === 0);
      assert.deepEqual(stops, [entry()], 'the one tab stop');
    });
  }
});

test('Escape closes a dialog and the focus returns to the button that opened it; Tab stays inside', async () => {
  const page = await onlinePage();
  await page.click(page.roomItems()[1]);
  page.$('btnReport').focus();
  await page.click('btnReport');
  assert.equal(page.document.activeElement.id, 'modalInput');
  // Tab order in the dialog: text box, cancel (confirm is off while the reason is blank).
  await page.key(page.document.activeElement, 'Tab', {shiftKey: true});
  assert.equal(page.document.activeElement.id, 'modalCancel');
  await page.key(page.document.activeElement, 'Tab');
  assert.equal(page.document.activeElement.id, 'modalInput');
  await page.key(page.document.activeElement, 'Escape');
  assert.equal(page.$('modal').hidden, true);
  assert.equal(page.document.activeElement.id, 'btnReport');
  assert.deepEqual(page.sent('report'), []);
});

test('a new message adds one row and keeps the others, so only it is announced', async () => {
  const page = await onlinePage();
  await page.click(page.roomItems()[0]);
  await page.server({t: 'history', room: 'c-prod', more: false, messages: [msg('c-prod', 1), msg('c-prod', 2)]});
  assert.equal(page.$('msgList').getAttribute('aria-live'), 'off', 'a loaded page of history is not read out');
  page.clock.tick(1000);
  assert.equal(page.$('msgList').getAttribute('aria-live'), 'polite');
  const before = [...page.$('msgList').children];
  await page.server({t: 'msg', msg: msg('c-prod', 3, 'jiyoung', 'new')});
  const after = [...page.$('msgList').children];
  assert.equal(after.length, before.length + 1);
  assert.deepEqual(after.slice(0, before.length), before);
  assert.equal(after.at(-1).querySelector('.bubble').textContent, 'new');
});

test('a failed message is a button the keyboard can press to send it again', async () => {
  const page = await onlinePage();
  await page.click(page.roomItems()[0]);
  page.type('x');
  await page.key('input', 'Enter');
  const {cid} = page.sent('send')[0];
  await page.server({t: 'error', code: 'RATE_LIMIT', cid});
  const row = page.rows().at(-1).node;
  assert.equal(row.getAttribute('role'), 'button');
  assert.equal(row.tabIndex, 0);
  assert.equal(page.text('toast'), '너무 빨리 보내고 있습니다. 잠시 뒤 다시 보내세요.');
  await page.key(row, 'Enter');
  assert.equal(page.sent('send').length, 2);
  assert.equal(page.sent('send')[1].cid, cid);
});

test('when a change of status hides the focused control, the focus moves into the new view', async () => {
  const page = await openPage();
  page.$('btnLogin').focus();
  await page.status({state: 'loggingIn'});
  assert.equal(page.document.activeElement.id, 'btnCancelLogin');
  await page.status({state: 'forbidden'});
  assert.equal(page.document.activeElement.id, 'btnLogout2');
});

test('after signing in the focus goes to the first room, never to the sign-out button', async (t) => {
  const cases = [
    // name, what has the focus when the sign-in ends, statuses and messages after it, the
    // entry that has the focus then
    ['with the keyboard: lists after "connecting"', 'btnLogin',
     [{state: 'connecting'}, {state: 'online'}, world()], 'c-prod'],
    ['with the keyboard: straight online', 'btnLogin', [{state: 'online'}, world()], 'c-prod'],
    ['with the mouse: nothing focused', null, [{state: 'connecting'}, {state: 'online'}, world()], 'c-prod'],
    ['no rooms: the first person', 'btnLogin', [{state: 'online'}, world({rooms: []})], 'minsu'],
  ];
  for (const [name, focused, steps, want] of cases) {
    await t.test(name, async () => {
      const page = await openPage();
      if (focused) page.$(focused).focus();
      await page.status({state: 'loggingIn'});
      for (const step of steps) {
        if (step.t) await page.server(step);
        else await page.status(step);
        const now = page.document.activeElement;
        assert.notEqual(now.id, 'btnLogout', `after ${step.t || step.state}`);
        assert.ok(!now.closest('[hidden]'), `after ${step.t || step.state}: nothing hidden has the focus`);
        // An Enter on whatever has the focus signs nobody out.
        await page.key(now, 'Enter');
        assert.ok(!page.calls.some((c) => c.command === 'collab_logout'));
      }
      const now = page.document.activeElement;
      assert.equal(now.dataset.room || now.dataset.peer, want);
    });
  }
  await t.test('the focus the user moved in the meantime stays', async () => {
    const page = await openPage();
    page.$('btnLogin').focus();
    await page.status({state: 'loggingIn'});
    await page.status({state: 'online'});
    page.$('btnLogout').focus();   // the user went there with Tab before the lists came
    await page.server(world());
    assert.equal(page.document.activeElement.id, 'btnLogout');
  });
});

// ---- Contrast ------------------------------------------------------------------------------

function schemes() {
  const css = read('chat.css');
  const vars = (block) => Object.fromEntries([...block.matchAll(/--([\w-]+):\s*(#[0-9a-f]{6})/gi)]
    .map((m) => [m[1], m[2]]));
  const light = vars(css.slice(css.indexOf(':root {'), css.indexOf('@media (prefers-color-scheme: dark)')));
  const darkStart = css.indexOf('@media (prefers-color-scheme: dark)');
  const dark = {...light, ...vars(css.slice(darkStart, css.indexOf('\n}\n', darkStart)))};
  return {light, dark};
}

function luminance(hex) {
  const c = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

function ratio(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('text meets 4.5:1 and the dots and focus ring 3:1, in light and dark', async (t) => {
  const text = [
    ['fg', ['bg', 'bg-soft', 'mine-bg', 'theirs-bg', 'current-bg']],
    ['fg-muted', ['bg', 'bg-soft', 'theirs-bg', 'current-bg']],
    ['primary-fg', ['primary-bg']],
    ['badge-fg', ['badge-bg']],
    ['danger', ['bg', 'bg-soft']],
    ['toast-fg', ['toast-bg']],
  ];
  const marks = [
    ['dot-online', ['bg-soft', 'current-bg', 'theirs-bg']],
    ['dot-offline', ['bg-soft']],
    ['dot-idle', ['bg-soft', 'current-bg', 'theirs-bg']],
    ['focus', ['bg', 'bg-soft', 'current-bg']],
  ];
  for (const [scheme, vars] of Object.entries(schemes())) {
    await t.test(scheme, () => {
      for (const [min, pairs] of [[4.5, text], [3, marks]]) {
        for (const [fg, bgs] of pairs) {
          for (const bg of bgs) {
            assert.ok(vars[fg] && vars[bg], `${fg} and ${bg} are defined`);
            const r = ratio(vars[fg], vars[bg]);
            assert.ok(r >= min, `${scheme}: ${fg} on ${bg} is ${r.toFixed(2)}:1, below ${min}:1`);
          }
        }
      }
    });
  }
});

// ---- Policy and packaging ------------------------------------------------------------------

test('the page allows only its own scripts and styles, has no inline script, and is packaged whole', () => {
  const html = read('chat.html');
  const csp = /http-equiv="Content-Security-Policy"\s+content="([^"]+)"/.exec(html)[1];
  const directives = Object.fromEntries(csp.split(';').map((d) => d.trim().split(/\s+/))
    .map(([name, ...values]) => [name, values.join(' ')]));
  assert.deepEqual(
    {d: directives['default-src'], s: directives['script-src'], st: directives['style-src'],
     i: directives['img-src'], c: directives['connect-src']},
    {d: "'none'", s: "'self'", st: "'self'", i: "'self' data:", c: "'none'"});
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, 'every script is a file');
  assert.doesNotMatch(html, /\son[a-z]+=/i, 'no inline handlers');
  assert.doesNotMatch(html, /\sstyle=/i, 'no inline styles');
  const pages = path.join(__dirname, '..', '..', 'pages');
  const listed = [...fs.readFileSync(path.join(pages, 'pages.gresource.xml.in'), 'utf8')
    .matchAll(/<file>([^<]+)<\/file>/g)].map((m) => m[1]);
  const used = [...html.matchAll(/\s(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
  for (const file of ['chat.html', ...used]) {
    assert.ok(!/^[a-z]+:/i.test(file) && !file.startsWith('//'), `${file} is the page's own`);
    assert.ok(listed.includes(file), `${file} is packaged`);
    assert.ok(fs.existsSync(path.join(pages, file)), `${file} exists`);
  }
  const script = read('chat.js');
  assert.doesNotMatch(script, /innerHTML|outerHTML\s*=(?!=)|insertAdjacentHTML|document\.write|\beval\(|new Function/,
                      'outside text never becomes markup');
});

test('the catalogues have the same 61 keys, and every key the page names exists', () => {
  const {window} = {window: {}};
  const sandbox = {globalThis: window};
  new Function('globalThis', read('chat-i18n.js'))(sandbox.globalThis);
  const {ko, en} = window.CHAT_I18N;
  assert.equal(Object.keys(ko).length, 61);
  assert.deepEqual(Object.keys(en), Object.keys(ko));
  const named = [...read('chat.html').matchAll(/data-i18n="(\w+)"/g), ...read('chat.js').matchAll(/tr\('(\w+)'[,)]/g)]
    .map((m) => m[1]);
  for (const key of named) assert.ok(key in ko, key);
});
