// A flood of messages into the open room: the list holds the newest 500, each batch adds its rows
// at the end and takes off those that fell out at the top, the older button fetches what was
// dropped, and read marks, messages on their way and failed messages stay right throughout. After
// every step the list is what a whole drawing of the room shows.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {onlinePage, msg, today} = require('./harness.js');

const KEEP = 500;
const yesterday = () => new Date(Date.now() - 86400000).toISOString();

// What the list shows, row by row, without the nodes.
const shown = (page) => page.rows().map(({kind, text, sender, meta, classes}) =>
  ({kind, text, sender, meta, classes}));
const bodies = (page) => page.rows().filter((r) => r.kind === 'msg').map((r) => r.text);

// The list as a whole drawing of the room shows it: another room opened and this one again.
async function redrawn(page, room, other) {
  await page.click(page.roomItem(other));
  await page.click(page.roomItem(room));
  return shown(page);
}

async function inRoom(index, first) {
  const page = await onlinePage();
  await page.click(page.roomItems()[index]);
  const room = page.roomItems()[index].dataset.room;
  await page.server({t: 'history', room, messages: first(room), more: false});
  return page;
}

// The changes a batch makes to the list's children.
function watch(page) {
  const observer = new page.window.MutationObserver(() => {});
  observer.observe(page.$('msgList'), {childList: true});
  return () => {
    const records = observer.takeRecords();
    return {added: records.flatMap((r) => [...r.addedNodes]),
            removed: records.flatMap((r) => [...r.removedNodes])};
  };
}

test('a flood into the open room: the newest 500 shown, each batch only adds and drops rows', async () => {
  // A cluster room: runs of one sender, a day change, and now and then a message without a date.
  const flood = (room, from, to) => {
    const out = [];
    for (let s = from; s <= to; s++) {
      const at = s % 97 === 0 ? 'not a date' : s < 1200 ? yesterday() : today(10);
      out.push(msg(room, s, ['minsu', 'minsu', 'jiyoung', 'dev'][Math.floor(s / 3) % 4], `m${s}`, at));
    }
    return out;
  };
  const page = await inRoom(0, (room) => flood(room, 1, 50));
  assert.equal(page.$('btnOlder').hidden, true);
  const changes = watch(page);
  let newest = 50;
  for (const size of [300, 1, 400, 2, 700, 40]) {
    const before = new Set(page.$('msgList').children);
    const keptSeq = newest - 5;
    const kept = page.rows().find((r) => r.text === `m${keptSeq}`).node;
    await page.serverBatch(flood('c-prod', newest + 1, newest + size).map((m) => ({t: 'msg', msg: m})));
    newest += size;
    const oldest = Math.max(1, newest - KEEP + 1);
    const texts = bodies(page);
    assert.equal(texts.length, newest - oldest + 1, `after ${newest}: rows`);
    assert.equal(texts[0], `m${oldest}`);
    assert.equal(texts.at(-1), `m${newest}`);
    assert.equal(page.$('btnOlder').hidden, oldest === 1, 'the older button once some were dropped');
    // Rows stay put: the batch adds the new rows (a day line at most among them) and the first
    // rows again (whose day line and sender change when those above them go), and takes off the
    // dropped ones.
    const {added, removed} = changes();
    assert.ok(added.length <= size + 4, `after ${newest}: ${added.length} rows added`);
    assert.ok(removed.every((n) => before.has(n)));
    if (keptSeq >= oldest + 3) assert.ok(kept.isConnected, `after ${newest}: m${keptSeq} kept`);
    assert.equal(page.rows()[0].kind, 'day', 'the first message has its day line');
    assert.deepEqual(shown(page), await redrawn(page, 'c-prod', 'dm:dev:minsu'), `after ${newest}: as drawn whole`);
    changes();
  }
  // What was dropped comes back through "history".
  page.clearCalls();
  await page.click('btnOlder');
  assert.deepEqual(page.sent('history'), [{t: 'history', room: 'c-prod', limit: 50, before: newest - KEEP + 1}]);
});

test('older pages asked for stay; the list then ends early and the next arrival fetches the newest page', async () => {
  const range = (from, to) => Array.from({length: to - from + 1}, (_, i) => msg('c-prod', from + i));
  const ends = (page) => [bodies(page)[0], bodies(page).at(-1), bodies(page).length];
  const page = await onlinePage();
  await page.click(page.roomItems()[0]);
  // The newest page, then older pages until the room holds 500 (51–550).
  await page.server({t: 'history', room: 'c-prod', messages: range(501, 550), more: true});
  for (let top = 501; top > 51; top -= 50) {
    await page.click('btnOlder');
    await page.server({t: 'history', room: 'c-prod', messages: range(top - 50, top - 1), more: true});
  }
  assert.deepEqual(ends(page), ['m51', 'm550', 500]);
  // One more page: it stays, and the newest 50 make room for it.
  await page.click('btnOlder');
  await page.server({t: 'history', room: 'c-prod', messages: range(1, 50), more: false});
  assert.deepEqual(ends(page), ['m1', 'm500', 500]);
  assert.equal(page.$('btnOlder').hidden, true);
  // A new message: the page asks for the room's newest page instead of showing it after m500.
  page.clearCalls();
  await page.server({t: 'msg', msg: msg('c-prod', 551, 'jiyoung', 'new')});
  assert.deepEqual(page.sent('history'), [{t: 'history', room: 'c-prod', limit: 50}]);
  assert.equal(bodies(page).at(-1), 'm500');
  await page.server({t: 'msg', msg: msg('c-prod', 552, 'jiyoung', 'newer')});
  assert.equal(page.sent('history').length, 1, 'asked once');
  page.clock.tick(300);
  assert.deepEqual(page.sent('read'), [{t: 'read', room: 'c-prod', seq: 500}], 'read as far as shown');
  await page.server({t: 'history', room: 'c-prod', more: true, messages: [
    ...range(503, 550), msg('c-prod', 551, 'jiyoung', 'new'), msg('c-prod', 552, 'jiyoung', 'newer')]});
  assert.deepEqual(ends(page), ['m503', 'newer', 50]);
  assert.equal(page.$('btnOlder').hidden, false);
  page.clock.tick(300);
  assert.deepEqual(page.sent('read').at(-1), {t: 'read', room: 'c-prod', seq: 552}, 'then the rest');
  await page.server({t: 'msg', msg: msg('c-prod', 553, 'jiyoung', 'newest')});
  assert.equal(bodies(page).at(-1), 'newest');
  assert.equal(page.sent('history').length, 1);
  assert.deepEqual(shown(page), await redrawn(page, 'c-prod', 'dm:dev:minsu'));
});

test('read marks, messages on their way and failed ones stay right through a flood', async () => {
  const dm = 'dm:dev:minsu';
  const theirs = (from, to) => Array.from({length: to - from + 1},
                                          (_, i) => ({t: 'msg', msg: msg(dm, from + i, 'minsu', `t${from + i}`, today(9))}));
  const page = await inRoom(1, () => [msg(dm, 1, 'dev', 'mine', today(8)), msg(dm, 2, 'minsu', 'hi', today(8))]);
  await page.server({t: 'read', room: dm, user: 'minsu', seq: 2});
  const meta = (text) => page.rows().find((r) => r.text === text).meta;
  assert.equal(meta('mine'), '08:00 · 읽음');
  // One message on its way, one failed.
  page.type('on its way');
  await page.key('input', 'Enter');
  page.type('failed one');
  await page.key('input', 'Enter');
  const [way, failed] = page.sent('send').map((m) => m.cid);
  await page.server({t: 'error', code: 'RATE_LIMIT', cid: failed});
  const ends = () => page.rows().slice(-2).map((r) => [r.text, r.meta]);
  const waiting = [['on its way', '보내는 중…'], ['failed one', '보내지 못함 — 눌러서 다시 보내기']];
  assert.deepEqual(ends(), waiting);

  const steps = [
    // name, the batch, what then ends the list, the message with the read mark (or none)
    ['theirs push the marked one out', theirs(3, 600), waiting, null],
    ['the message on its way is sent', [{t: 'sent', cid: way, msg: msg(dm, 601, 'dev', 'on its way', today(10))}],
     [['on its way', '10:00'], waiting[1]], null],
    ['read by them', [{t: 'read', room: dm, user: 'minsu', seq: 601}],
     [['on its way', '10:00 · 읽음'], waiting[1]], 'on its way'],
    ['more of theirs', theirs(602, 700), [['t700', '09:00'], waiting[1]], 'on its way'],
    ['a newer own one, unread', [{t: 'msg', msg: msg(dm, 701, 'dev', 'newer own', today(11))}],
     [['newer own', '11:00'], waiting[1]], null],
  ];
  for (const [name, batch, end, marked] of steps) {
    await page.serverBatch(batch);
    const held = page.rows().filter((r) => r.kind === 'msg' && !r.classes.includes('pending'));
    assert.equal(held.length, KEEP, name);
    assert.deepEqual(ends(), end, name);
    const withMark = page.rows().filter((r) => r.meta && r.meta.endsWith('읽음')).map((r) => r.text);
    assert.deepEqual(withMark, marked ? [marked] : [], name);
    assert.deepEqual(shown(page), await redrawn(page, 'dm:dev:minsu', 'c-prod'), `${name}: as drawn whole`);
  }
  // The failed one is still a button that sends it again.
  page.clearCalls();
  await page.click(page.rows().at(-1).node);
  assert.deepEqual(page.sent('send'), [{t: 'send', room: dm, body: 'failed one', cid: failed}]);
});
