// What the page holds: histories merged by "seq", the "more" rule, messages of rooms it does not
// know, the current room across "state" messages, reconnections and changes of account.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {openPage, onlinePage, statusAnswer, world, msg, ME} = require('./harness.js');

const seqs = (page) => page.rows().filter((r) => r.kind === 'msg').map((r) => r.text);
const range = (room, from, to) => {
  const out = [];
  for (let s = from; s <= to; s++) out.push(msg(room, s));
  return out;
};

async function inProd() {
  const page = await onlinePage();
  await page.click(page.roomItems()[0]);
  return page;
}

test('overlapping history answers give one sorted list without duplicates', async () => {
  const page = await inProd();
  await page.server({t: 'history', room: 'c-prod', messages: range('c-prod', 4, 8), more: true});
  const newer = {...msg('c-prod', 6), body: 'edited'};
  await page.server({t: 'history', room: 'c-prod',
                     messages: [msg('c-prod', 9), newer, msg('c-prod', 2), msg('c-prod', 5)], more: false});
  assert.deepEqual(seqs(page), ['m2', 'm4', 'm5', 'edited', 'm7', 'm8', 'm9']);
});

test('the "more" flag: set by the first answer, an empty one or one reaching further back', async (t) => {
  const cases = [
    // [answers in order (the first is the room's first since connecting), older button shown]
    ['first answer says more', [[range('c-prod', 51, 100), true]], true],
    ['first answer says no more', [[range('c-prod', 1, 20), false]], false],
    ['an older page ends it', [[range('c-prod', 51, 100), true], [range('c-prod', 1, 50), false]], false],
    ['a later answer inside what is held leaves it', [[range('c-prod', 51, 100), true], [range('c-prod', 60, 70), false]], true],
    ['an empty answer ends it', [[range('c-prod', 51, 100), true], [[], false]], false],
  ];
  for (const [name, answers, shown] of cases) {
    await t.test(name, async () => {
      const page = await inProd();
      for (const [messages, more] of answers) await page.server({t: 'history', room: 'c-prod', messages, more});
      assert.equal(page.$('btnOlder').hidden, !shown);
    });
  }
});

test('the older button asks for 50 before the oldest message held', async () => {
  const page = await inProd();
  assert.deepEqual(page.sent('history'), [{t: 'history', room: 'c-prod', limit: 50}]);
  await page.server({t: 'history', room: 'c-prod', messages: range('c-prod', 51, 100), more: true});
  await page.click('btnOlder');
  assert.deepEqual(page.sent('history')[1], {t: 'history', room: 'c-prod', limit: 50, before: 51});
});

test('after a reconnection the gap is fetched again instead of being lost', async () => {
  const page = await inProd();
  await page.server({t: 'history', room: 'c-prod', messages: range('c-prod', 51, 100), more: true});
  await page.server({t: 'history', room: 'c-prod', messages: range('c-prod', 1, 50), more: false});
  // Disconnected while 101–300 were written; back online, the newest page is 251–300.
  await page.status({state: 'offline', retry_secs: 2, reason: 'x'});
  page.clearCalls();
  await page.status({state: 'online'});
  assert.deepEqual(page.sent(), [{t: 'sync'}]);
  await page.server(world());
  assert.deepEqual(page.sent('history'), [{t: 'history', room: 'c-prod', limit: 50}]);
  await page.server({t: 'history', room: 'c-prod', messages: range('c-prod', 251, 300), more: true});
  assert.equal(page.$('btnOlder').hidden, false);
  assert.deepEqual(seqs(page)[0], 'm251');
  await page.click('btnOlder');
  assert.equal(page.sent('history')[1].before, 251);
  await page.server({t: 'history', room: 'c-prod', messages: range('c-prod', 201, 250), more: true});
  assert.equal(seqs(page)[0], 'm201');
  assert.equal(page.$('btnOlder').hidden, false);
});

test('a message for a room the page does not know is kept and asks for the list again', async () => {
  const page = await onlinePage();
  page.clearCalls();
  await page.server({t: 'msg', msg: msg('dm:dev:jiyoung', 1, 'jiyoung', 'hello')});
  assert.deepEqual(page.sent(), [{t: 'sync'}]);
  const state = world();
  state.rooms.push({id: 'dm:dev:jiyoung', title: '이지영', kind: 'dm', peer: 'jiyoung', canSend: true,
                    unread: 1, members: [ME, {id: 'jiyoung', name: '이지영'}],
                    last: msg('dm:dev:jiyoung', 1, 'jiyoung', 'hello')});
  await page.server(state);
  await page.click(page.roomItem('dm:dev:jiyoung'));
  assert.deepEqual(seqs(page), ['hello']);
});

test('one "sync" at most on its way: messages of unknown rooms meanwhile ask for none', async (t) => {
  const unknown = (n) => ({t: 'msg', msg: msg(`dm:dev:x${n}`, 1, `x${n}`)});
  const cases = [
    // name, what happens between the first unknown room's message and the next, syncs sent
    ['a flood of them', async (page) => page.serverBatch(Array.from({length: 1000}, (_, i) => unknown(i))), 1],
    ['the "state" that answers ends it', async (page) => page.server(world()), 2],
    ['still unanswered after 9.9 s', async (page) => page.clock.tick(9999), 1],
    ['unanswered for 10 s: taken as lost', async (page) => page.clock.tick(10000), 2],
    ['the connection goes and comes back: one for it', async (page) => {
      await page.status({state: 'offline', retry_secs: 1, reason: ''});
      await page.status({state: 'online'});
    }, 2],
    ['refused by the native side: not on its way', async (page) => {
      page.refuse.collab_send = 'busy';
      await page.server(world());
      await page.server(unknown('b'));
      delete page.refuse.collab_send;
    }, 3],
  ];
  for (const [name, between, syncs] of cases) {
    await t.test(name, async () => {
      const page = await onlinePage();
      page.clearCalls();
      await page.server(unknown('a'));
      await between(page);
      await page.server(unknown('z'));
      assert.equal(page.sent('sync').length, syncs);
    });
  }
});

test('a one-to-one room that exists only on the page stays current across "state"', async () => {
  const page = await onlinePage();
  await page.click(page.peerItems()[1]);  // 이지영: no room with her yet
  assert.equal(page.text('roomTitle'), '이지영');
  assert.equal(page.$('btnMute').hidden, true);
  assert.equal(page.$('btnClear').hidden, true);
  assert.deepEqual(page.sent('history'), [], 'a room only on the page has no history to ask for');
  await page.server(world());
  assert.equal(page.$('room').hidden, false);
  assert.equal(page.text('roomTitle'), '이지영');
  assert.equal(page.peerItems()[1].getAttribute('aria-current'), 'true');
  // A cluster room that went away is no longer current.
  await page.click(page.roomItems()[0]);
  await page.server(world({rooms: world().rooms.slice(1)}));
  assert.equal(page.$('room').hidden, true);
  assert.equal(page.$('empty').hidden, false);
});

test('unread badges count others\' messages outside the open, focused room and show 99+', async () => {
  const page = await onlinePage(world({rooms: [{...world().rooms[0], unread: 150}, world().rooms[1]]}));
  const badge = (i) => page.roomItem(['c-prod', 'dm:dev:minsu'][i]).querySelector('.badge');
  assert.equal(badge(0).textContent, '99+');
  assert.equal(badge(1), null);
  await page.server({t: 'msg', msg: msg('dm:dev:minsu', 1)});
  await page.server({t: 'msg', msg: msg('dm:dev:minsu', 2, 'dev')});
  assert.equal(badge(1).textContent, '1');
  await page.click(page.roomItem('dm:dev:minsu'));
  await page.server({t: 'msg', msg: msg('dm:dev:minsu', 3)});
  assert.equal(badge(1).textContent, '1', 'seen in the open, focused room');
  page.focused = false;
  await page.server({t: 'msg', msg: msg('dm:dev:minsu', 4)});
  assert.equal(badge(1).textContent, '2');
});

test('previews: own prefix, white space folded, cut at 60 UTF-16 units', async (t) => {
  const long = '가'.repeat(59) + '😀' + '끝';  // the emoji is two units: 59 + 2 > 60
  const cases = [
    ['multi-line body', {from: 'minsu', body: 'a\n\n  b\tc  '}, 'a b c '],
    ['own message', {from: 'dev', body: 'hi'}, '나: hi'],
    ['exactly 60 units', {from: 'minsu', body: 'x'.repeat(60)}, 'x'.repeat(60)],
    ['longer', {from: 'minsu', body: long}, long.slice(0, 60) + '…'],
  ];
  for (const [name, m, want] of cases) {
    await t.test(name, async () => {
      const page = await onlinePage();
      await page.server({t: 'msg', msg: {...msg('c-prod', 7), ...m}});
      assert.equal(page.roomItems()[0].querySelector('.preview').textContent, want);
    });
  }
});

test('signing out empties rooms, messages and unsent messages; people come back with "state"', async () => {
  const page = await inProd();
  await page.server({t: 'history', room: 'c-prod', messages: range('c-prod', 1, 3), more: false});
  page.type('unsent');
  await page.key('input', 'Enter');
  const cid = page.sent('send')[0].cid;
  await page.server({t: 'error', code: 'RATE_LIMIT', cid});
  await page.status({state: 'loggedOut'});
  assert.equal(page.$('viewLogin').hidden, false);
  assert.equal(page.text('me'), '');
  await page.status({state: 'connecting'});
  assert.equal(page.roomItems().length, 0);
  assert.equal(page.peerItems().length, 0, 'people wait for the next "state"');
  assert.equal(page.$('noPeers').hidden, false);
  await page.status({state: 'online'});
  await page.server(world());
  assert.equal(page.peerItems().length, 2);
  await page.click(page.roomItems()[0]);
  assert.deepEqual(page.rows(), [], 'neither old messages nor the failed one of before');
});

test('a failed message of one account is never shown or sent under the next', async () => {
  const page = await inProd();
  page.type('for dev only');
  await page.key('input', 'Enter');
  await page.server({t: 'error', code: 'RATE_LIMIT', cid: page.sent('send')[0].cid});
  // The next account arrives without a sign-out in between.
  const other = {id: 'alex', name: 'Alex Park'};
  const state = world({me: other});
  state.rooms[0].members.push(other);
  await page.server({t: 'ready', me: other});
  await page.server(state);
  await page.click(page.roomItems()[0]);
  assert.equal(page.rows().some((r) => r.text === 'for dev only'), false);
});

test('a page opened while online draws the rooms from lastState at once, then syncs', async () => {
  const page = await openPage({
    answer: statusAnswer({status: {state: 'online'}, me: ME, lastState: world()}),
  });
  assert.equal(page.roomItems().length, 2);
  assert.equal(page.text('me'), '개발자');
  assert.deepEqual(page.sent(), [{t: 'sync'}]);
});

test('malformed events and messages are ignored without breaking the page', async () => {
  const page = await onlinePage();
  await page.click(page.roomItems()[0]);
  const junk = [
    null, 5, 'text', [], {}, {t: 7}, {t: 'state', rooms: 'x', peers: {}}, {t: 'history'},
    {t: 'history', room: 'c-prod', messages: [null, {seq: 'x'}, {room: 'c-prod', seq: NaN}, 5]},
    {t: 'msg'}, {t: 'msg', msg: {room: 5, seq: 1}}, {t: 'sent', cid: {}, msg: null},
    {t: 'read', room: 'c-prod', user: 'minsu', seq: 'x'}, {t: 'presence'}, {t: 'muted', room: 'nope'},
    {t: 'cleared'}, {t: 'error'}, {t: 'error', code: {}, message: ['x'], cid: 5},
    {t: 'ready', me: 'x'}, {t: '__proto__'}, {t: 'constructor'},
  ];
  for (const m of junk) await page.server(m);
  for (const e of [null, 5, {kind: 'status'}, {kind: 'notice'}, {kind: 'notice', data: {code: 'toString'}}, {kind: 'x'}]) {
    for (const l of page.listeners) l.handler(e);
  }
  assert.equal(page.text('toast'), '요청을 처리하지 못했습니다.', 'codes are looked up as own keys only');
  // Still working: a state, a room, a message.
  await page.status({state: 'online'});
  await page.server(world());
  await page.click(page.roomItems()[1]);
  await page.server({t: 'msg', msg: msg('dm:dev:minsu', 1, 'minsu', 'still here')});
  assert.equal(page.rows().at(-1).text, 'still here');
});
