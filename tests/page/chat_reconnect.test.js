// A dropped connection as the page lives through it: the status goes offline, then online, and
// the server's newest page of the open room arrives again. What the user typed stays in the box,
// the messages loaded stay, the list stays where the user was reading (at its end only if it was
// there), and an older page asked for meanwhile is fetched once the connection is back.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {onlinePage, world, msg} = require('./harness.js');

const OFFLINE_TEXT = '연결되지 않았습니다. 다시 연결되면 보내세요.';
const range = (from, to, room = 'c-prod') =>
  Array.from({length: to - from + 1}, (_, i) => msg(room, from + i));
const bodies = (page) => page.rows().filter((r) => r.kind === 'msg').map((r) => r.text);

// The open cluster room with 51–100, then the older page 1–50 asked for: 1–100 held, no more.
async function readingRoom() {
  const page = await onlinePage();
  page.layout();
  await page.click(page.roomItem('c-prod'));
  await page.server({t: 'history', room: 'c-prod', messages: range(51, 100), more: true});
  await page.click('btnOlder');
  await page.server({t: 'history', room: 'c-prod', messages: range(1, 50), more: false});
  return page;
}

// The connection drops and comes back; the page asks again and the server answers with its lists
// and the room's newest page (`between` runs before that page arrives).
async function reconnect(page, newest, more = true, between = async () => {}) {
  await page.status({state: 'offline', retry_secs: 1, reason: 'x'});
  await page.status({state: 'connecting'});
  page.clearCalls();
  await page.status({state: 'online'});
  assert.deepEqual(page.sent(), [{t: 'sync'}]);
  await page.server(world());
  assert.deepEqual(page.sent('history'), [{t: 'history', room: 'c-prod', limit: 50}]);
  await between();
  await page.server({t: 'history', room: 'c-prod', messages: newest, more});
}

test('text typed while the connection comes and goes stays in the box, and Enter keeps it', async () => {
  const page = await onlinePage();
  await page.click(page.roomItem('c-prod'));
  await page.server({t: 'history', room: 'c-prod', messages: range(1, 5), more: false});
  const input = page.$('input');
  assert.equal(page.document.activeElement, input);
  page.type('typing slowly while the');
  await page.status({state: 'offline', retry_secs: 1, reason: 'x'});
  assert.equal(input.disabled, false, 'the box takes keys while offline');
  assert.equal(page.document.activeElement, input, 'and keeps the focus');
  page.type(input.value + ' connection comes and goes');
  page.clearCalls();
  const enter = await page.key('input', 'Enter');
  assert.ok(enter.defaultPrevented, 'Enter does not add a line either');
  assert.deepEqual(page.sent(), []);
  assert.equal(input.value, 'typing slowly while the connection comes and goes');
  assert.equal(page.text('toast'), OFFLINE_TEXT);
  await page.click('btnSend');
  assert.deepEqual(page.sent(), []);
  assert.equal(page.rows().some((r) => r.classes.includes('pending')), false, 'nothing on its way');
  await reconnect(page, range(1, 5), false);
  assert.equal(input.value, 'typing slowly while the connection comes and goes');
  assert.equal(page.document.activeElement, input);
  await page.key('input', 'Enter');
  assert.deepEqual(page.sent('send').map((m) => m.body), ['typing slowly while the connection comes and goes']);
  assert.equal(input.value, '');
});

test('after a reconnection the loaded pages stay and the newest page is merged in', async (t) => {
  const cases = [
    // name, the newest page after the reconnection, its "more", what the room then holds
    ['messages written meanwhile', range(61, 110), true, [1, 110]],
    ['nothing new', range(51, 100), true, [1, 100]],
    ['a short room, all of it', range(1, 104), false, [1, 104]],
  ];
  for (const [name, newest, more, [from, to]] of cases) {
    await t.test(name, async () => {
      const page = await readingRoom();
      await page.scrollTo(200);
      const seen = page.inView();
      assert.deepEqual(seen.slice(0, 2), ['m10', 'm11'], 'reading the older page');
      await reconnect(page, newest, more);
      assert.deepEqual(bodies(page), range(from, to).map((m) => m.body));
      assert.deepEqual(page.inView(), seen, 'the same messages in view');
      assert.equal(page.$('btnOlder').hidden, true, 'the older page was the first');
    });
  }
});

test('after a reconnection the list follows the end only if it showed it', async () => {
  const page = await readingRoom();
  await page.scrollToEnd();
  assert.equal(page.inView().at(-1), 'm100');
  await reconnect(page, range(61, 110));
  assert.equal(page.inView().at(-1), 'm110');
  // A message that arrives later: at the end it shows; further up the view stays.
  await page.server({t: 'msg', msg: msg('c-prod', 111)});
  assert.equal(page.inView().at(-1), 'm111');
  await page.scrollTo(100);
  const seen = page.inView();
  await page.server({t: 'msg', msg: msg('c-prod', 112)});
  assert.deepEqual(page.inView(), seen);
  assert.equal(bodies(page).at(-1), 'm112');
});

test('more missed than one page: the reader further up keeps the list, and reaching its end fetches the newest', async () => {
  const page = await readingRoom();
  await page.scrollTo(200);
  const seen = page.inView();
  await reconnect(page, range(251, 300));
  assert.deepEqual(page.inView(), seen, 'no jump');
  assert.deepEqual([bodies(page)[0], bodies(page).at(-1)], ['m1', 'm100'], 'the list as it was');
  // A new message meanwhile waits too.
  page.clearCalls();
  await page.server({t: 'msg', msg: msg('c-prod', 301)});
  assert.deepEqual(page.inView(), seen);
  assert.deepEqual(page.sent('history'), []);
  // At the end of the list, the room's newest page is fetched and shown at the end.
  await page.scrollToEnd();
  assert.deepEqual(page.sent('history'), [{t: 'history', room: 'c-prod', limit: 50}]);
  await page.server({t: 'history', room: 'c-prod', messages: range(252, 301), more: true});
  assert.equal(page.inView().at(-1), 'm301');
  assert.equal(page.$('btnOlder').hidden, false);
});

test('an older page asked for while offline is fetched once the connection is back', async () => {
  const page = await onlinePage();
  page.layout();
  await page.click(page.roomItem('c-prod'));
  await page.server({t: 'history', room: 'c-prod', messages: range(101, 150), more: true});
  await page.scrollTo(0);
  const seen = page.inView();
  await page.status({state: 'offline', retry_secs: 1, reason: 'x'});
  page.clearCalls();
  await page.click('btnOlder');
  assert.deepEqual(page.sent(), [], 'nothing sent while offline');
  assert.equal(page.$('toast').hidden, true, 'no failure notice');
  assert.deepEqual(page.inView(), seen);
  await page.status({state: 'online'});
  await page.server(world());
  // The newest page first (what it brings is merged), then the older one.
  assert.deepEqual(page.sent('history'), [{t: 'history', room: 'c-prod', limit: 50}]);
  await page.server({t: 'history', room: 'c-prod', messages: range(111, 160), more: true});
  assert.deepEqual(page.sent('history')[1], {t: 'history', room: 'c-prod', limit: 50, before: 101});
  assert.deepEqual(page.inView(), seen, 'no jump');
  await page.server({t: 'history', room: 'c-prod', messages: range(51, 100), more: true});
  assert.equal(bodies(page)[0], 'm51');
  // The day line went up with the first message: the rows read stay where they were on the
  // screen and the older ones take the line's place above them.
  assert.deepEqual(page.inView().slice(2), seen, 'the older page went in above what is read');
  assert.equal(page.$('toast').hidden, true);
});

test('an older page asked for offline in one room is not fetched for another', async () => {
  const page = await onlinePage();
  await page.click(page.roomItem('c-prod'));
  await page.server({t: 'history', room: 'c-prod', messages: range(101, 150), more: true});
  await page.status({state: 'offline', retry_secs: 1, reason: 'x'});
  await page.click('btnOlder');
  await page.click(page.roomItem('dm:dev:minsu'));
  page.clearCalls();
  await page.status({state: 'online'});
  await page.server(world());
  await page.server({t: 'history', room: 'dm:dev:minsu', messages: range(1, 60, 'dm:dev:minsu').slice(10), more: true});
  assert.deepEqual(page.sent('history'), [{t: 'history', room: 'dm:dev:minsu', limit: 50}]);
});

test('a message that arrives before the newest page after a reconnection is not lost', async (t) => {
  const cases = [
    // name, where the user reads, the newest page, what the list then holds
    ['at the end, the page joins what is held', 'end', range(61, 110), [1, 111]],
    ['at the end, more missed than one page', 'end', range(251, 300), [251, 301]],
    ['further up, the page joins what is held', 'up', range(61, 110), [1, 111]],
    ['further up, more missed than one page: the list ends as it was', 'up', range(251, 300), [1, 100]],
  ];
  for (const [name, where, newest, [from, to]] of cases) {
    await t.test(name, async () => {
      const page = await readingRoom();
      if (where === 'end') await page.scrollToEnd();
      else await page.scrollTo(200);
      const seen = page.inView();
      const late = newest.at(-1).seq + 1;
      await reconnect(page, newest, true, () => page.server({t: 'msg', msg: msg('c-prod', late)}));
      assert.deepEqual(bodies(page), range(from, to).map((m) => m.body));
      if (where === 'up') assert.deepEqual(page.inView(), seen);
      else assert.equal(page.inView().at(-1), `m${to}`);
    });
  }
});
