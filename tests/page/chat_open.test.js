// A click on a chat notification: the native side's "open" event opens the room as a click in the
// side list does, at its end, with the focus in its text box, and the room is then reported read.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {openPage, onlinePage, world, msg} = require('./harness.js');

const range = (room, from, to) => Array.from({length: to - from + 1}, (_, i) => msg(room, from + i));

test('"open" opens a known room at its end with the focus in its text box, then reports it read', async (t) => {
  await t.test('another room was open', async () => {
    const page = await onlinePage();
    page.layout();
    await page.click(page.roomItem('c-prod'));
    page.$('btnLogout').focus();
    await page.server({t: 'msg', msg: msg('dm:dev:minsu', 7, 'minsu', 'ping')});
    page.clearCalls();
    await page.emit('open', {room: 'dm:dev:minsu'});
    assert.equal(page.text('roomTitle'), '김민수');
    assert.equal(page.roomItem('dm:dev:minsu').getAttribute('aria-current'), 'true');
    assert.equal(page.document.activeElement, page.$('input'));
    assert.deepEqual(page.sent('history'), [{t: 'history', room: 'dm:dev:minsu', limit: 50}]);
    await page.server({t: 'history', room: 'dm:dev:minsu', messages: range('dm:dev:minsu', 1, 30), more: false});
    assert.equal(page.inView().at(-1), 'm30');
    page.clock.tick(300);
    assert.deepEqual(page.sent('read'), [{t: 'read', room: 'dm:dev:minsu', seq: 30}]);
  });
  await t.test('the same room, read further up', async () => {
    const page = await onlinePage();
    page.layout();
    await page.click(page.roomItem('c-prod'));
    await page.server({t: 'history', room: 'c-prod', messages: range('c-prod', 1, 40), more: false});
    await page.scrollTo(0);
    page.focused = false;
    await page.server({t: 'msg', msg: msg('c-prod', 41, 'minsu', 'new')});
    page.clock.tick(300);
    assert.deepEqual(page.sent('read'), [], 'not seen while the window is in the background');
    await page.scrollTo(0);
    page.$('msgList').focus();
    // The notification is clicked: the window comes forward and the page is told.
    page.focused = true;
    await page.emit('open', {room: 'c-prod'});
    page.window.dispatchEvent(new page.window.Event('focus'));
    assert.equal(page.inView().at(-1), 'new');
    assert.equal(page.document.activeElement, page.$('input'));
    page.clock.tick(300);
    assert.deepEqual(page.sent('read').at(-1), {t: 'read', room: 'c-prod', seq: 41});
  });
  await t.test('a person\'s room that is only on the page, over an open dialog', async () => {
    const page = await onlinePage();
    await page.click(page.roomItem('c-prod'));
    await page.click('btnClear');
    await page.emit('open', {room: 'dm:dev:jiyoung'});
    assert.equal(page.$('modal').hidden, true);
    assert.equal(page.text('roomTitle'), '이지영');
    assert.equal(page.document.activeElement, page.$('input'));
    assert.deepEqual(page.sent('clear'), [], 'the dialog was left, not confirmed');
  });
});

test('"open" for a room the page does not know asks for the lists once; anything else is ignored', async (t) => {
  const cases = [
    // name, before, the event's data, syncs sent, the room open afterwards
    ['unknown room', null, {room: 'dm:dev:newbie'}, 1, null],
    ['unknown room, a sync on its way', async (page) => page.server({t: 'msg', msg: msg('dm:dev:x', 1, 'x')}),
     {room: 'dm:dev:newbie'}, 0, null],
    ['unknown room, offline', async (page) => page.status({state: 'offline', retry_secs: 1, reason: ''}),
     {room: 'dm:dev:newbie'}, 0, null],
    ['no room', null, {}, 0, null],
    ['a room that is not a string', null, {room: ['c-prod']}, 0, null],
    ['no data', null, null, 0, null],
  ];
  for (const [name, before, data, syncs, open] of cases) {
    await t.test(name, async () => {
      const page = await onlinePage();
      if (before) await before(page);
      page.clearCalls();
      await page.emit('open', data);
      assert.equal(page.sent('sync').length, syncs);
      assert.equal(page.$('room').hidden, open === null);
      assert.equal(page.$('toast').hidden, true);
    });
  }
  await t.test('signed out', async () => {
    const page = await openPage();
    await page.emit('open', {room: 'c-prod'});
    assert.deepEqual(page.calls.map((c) => c.command), ['collab_status']);
    assert.equal(page.$('viewLogin').hidden, false);
  });
});
