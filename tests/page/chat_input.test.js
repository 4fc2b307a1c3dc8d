// Typing and sending, read reports, and the dialogs with what they send.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {onlinePage, world, msg} = require('./harness.js');

async function inRoom(index, state = world()) {
  const page = await onlinePage(state);
  await page.click(page.roomItems()[index]);
  page.clearCalls();
  return page;
}

test('4,000 code points are sent; 4,001 are refused and stay in the box', async () => {
  const page = await inRoom(0);
  const astral = '😀'.repeat(4000);  // 8,000 UTF-16 units, 4,000 code points
  page.type(astral);
  await page.key('input', 'Enter');
  assert.equal(page.sent('send').length, 1);
  page.type('a' + astral);
  await page.key('input', 'Enter');
  assert.equal(page.sent('send').length, 1);
  assert.equal(page.$('input').value, 'a' + astral);
  assert.equal(page.text('toast'), '요청을 처리하지 못했습니다.');
});

test('Enter sends; Shift+Enter, composition and blank text do not', async (t) => {
  const cases = [
    // name, text, key, sent, no new line typed
    ['Enter', 'hi', {}, true, true],
    ['Shift+Enter', 'hi', {shiftKey: true}, false, false],
    ['Enter while composing', '한', {isComposing: true}, false, false],
    ['Enter as an input method\'s key', '한', {keyCode: 229}, false, false],
    ['Enter with blank text', ' \n\t', {}, false, true],
  ];
  for (const [name, text, init, sends, prevented] of cases) {
    await t.test(name, async () => {
      const page = await inRoom(0);
      page.type(text);
      const ev = await page.key('input', 'Enter', init);
      assert.equal(page.sent('send').length, sends ? 1 : 0);
      assert.equal(ev.defaultPrevented, prevented);
    });
  }
});

test('the counter appears above 3,500 characters', async (t) => {
  const page = await inRoom(0);
  for (const [n, shown] of [[3500, ''], [3501, '3501/4000'], [4001, '4001/4000']]) {
    await t.test(String(n), () => {
      page.type('ㄱ'.repeat(n));
      assert.equal(page.text('count'), shown);
    });
  }
  page.type('😀'.repeat(3501));
  assert.equal(page.text('count'), '3501/4000', 'counted in code points');
});

test('read reports: 300 ms after the last trigger, focused and visible, only when "seq" grows', async () => {
  const page = await inRoom(0);
  await page.server({t: 'history', room: 'c-prod', more: false, messages: [msg('c-prod', 1), msg('c-prod', 2)]});
  page.clock.tick(299);
  assert.deepEqual(page.sent('read'), []);
  await page.server({t: 'msg', msg: msg('c-prod', 3)});  // restarts the wait
  page.clock.tick(299);
  assert.deepEqual(page.sent('read'), []);
  page.clock.tick(1);
  assert.deepEqual(page.sent('read'), [{t: 'read', room: 'c-prod', seq: 3}]);
  // Nothing new: redrawing the room reports nothing more.
  await page.server(world());
  page.clock.tick(300);
  assert.equal(page.sent('read').length, 1);
  // Unfocused: a new message waits for the focus.
  page.focused = false;
  await page.server({t: 'msg', msg: msg('c-prod', 4)});
  page.clock.tick(1000);
  assert.equal(page.sent('read').length, 1);
  assert.equal(page.roomItems()[0].querySelector('.badge').textContent, '1');
  page.focused = true;
  page.window.dispatchEvent(new page.window.Event('focus'));
  page.clock.tick(300);
  assert.deepEqual(page.sent('read')[1], {t: 'read', room: 'c-prod', seq: 4});
  assert.equal(page.roomItems()[0].querySelector('.badge'), null, 'unread back to 0');
});

test('a room that exists only on the page is never marked read', async () => {
  const page = await onlinePage();
  await page.click(page.peerItems()[1]);
  await page.server({t: 'msg', msg: msg('dm:dev:jiyoung', 1, 'jiyoung')});
  page.clock.tick(1000);
  assert.deepEqual(page.sent('read'), []);
});

test('mute and clear send for the room; clear asks first', async () => {
  const page = await inRoom(0);
  await page.click('btnMute');
  assert.deepEqual(page.sent('mute'), [{t: 'mute', room: 'c-prod', muted: true}]);
  await page.click('btnClear');
  assert.equal(page.$('modal').hidden, false);
  assert.equal(page.text('modalTitle'), '내 기록 지우기');
  assert.equal(page.text('modalOk'), '지우기');
  assert.equal(page.$('modalInput').hidden, true);
  assert.equal(page.document.activeElement.id, 'modalOk');
  await page.click('modalOk');
  assert.deepEqual(page.sent('clear'), [{t: 'clear', room: 'c-prod'}]);
  assert.equal(page.$('modal').hidden, true);
  await page.server({t: 'history', room: 'c-prod', more: true, messages: [msg('c-prod', 9)]});
  await page.server({t: 'cleared', room: 'c-prod'});
  assert.deepEqual(page.rows(), []);
  assert.equal(page.$('btnOlder').hidden, true);
  assert.deepEqual(page.sent('sync'), [{t: 'sync'}]);
});

test('block asks first, unblock does not; blocked asks for the list again', async () => {
  const page = await inRoom(1);
  await page.click('btnBlock');
  assert.equal(page.text('modalTitle'), '김민수 님을 차단할까요?');
  await page.click('modalCancel');
  assert.deepEqual(page.sent('block'), []);
  await page.click('btnBlock');
  await page.click('modalOk');
  assert.deepEqual(page.sent('block'), [{t: 'block', user: 'minsu', blocked: true}]);
  const blocked = world();
  blocked.peers[0].blocked = true;
  await page.server(blocked);
  await page.click('btnBlock');
  assert.equal(page.$('modal').hidden, true);
  assert.deepEqual(page.sent('block')[1], {t: 'block', user: 'minsu', blocked: false});
  await page.server({t: 'blocked'});
  assert.deepEqual(page.sent('sync'), [{t: 'sync'}]);
});

test('report needs a reason and names the person\'s newest message when there is one', async (t) => {
  await t.test('with messages', async () => {
    const page = await inRoom(1);
    await page.server({t: 'history', room: 'dm:dev:minsu', more: false, messages: [
      msg('dm:dev:minsu', 1), msg('dm:dev:minsu', 2), msg('dm:dev:minsu', 3, 'dev')]});
    await page.click('btnReport');
    assert.equal(page.text('modalTitle'), '김민수 님 신고');
    assert.equal(page.document.activeElement.id, 'modalInput');
    const input = page.$('modalInput');
    input.value = '   ';
    input.dispatchEvent(new page.window.Event('input'));
    await page.click('modalOk');
    assert.equal(page.$('modal').hidden, false, 'a blank reason is not taken');
    input.value = '  spam \n';
    input.dispatchEvent(new page.window.Event('input'));
    await page.click('modalOk');
    assert.deepEqual(page.sent('report'),
                     [{t: 'report', user: 'minsu', room: 'dm:dev:minsu', seq: 2, reason: 'spam'}]);
  });
  await t.test('without a message of theirs', async () => {
    const page = await onlinePage();
    await page.click(page.peerItems()[1]);  // a room only on the page
    await page.click('btnReport');
    const input = page.$('modalInput');
    input.value = 'x';
    input.dispatchEvent(new page.window.Event('input'));
    await page.click('modalOk');
    const [report] = page.sent('report');
    assert.deepEqual(report, {t: 'report', user: 'jiyoung', room: 'dm:dev:jiyoung', reason: 'x'});
    assert.equal('seq' in report, false);
  });
  await t.test('not in cluster rooms', async () => {
    const page = await inRoom(0);
    assert.equal(page.$('btnReport').hidden, true);
  });
});
