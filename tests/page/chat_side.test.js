// The side list and the conversation as they read: rooms ordered by their newest message, previews
// on one line, a hint in an empty conversation, and the time once under a run of one sender's
// messages within a minute.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {openPage, onlinePage, statusAnswer, world, msg, today, ME, read} = require('./harness.js');

const order = (page) => page.roomItems().map((b) => b.dataset.room);

// Four rooms in the server's order: two cluster rooms and two one-to-one rooms.
function fourRooms(lasts) {
  const state = world();
  const [cluster, dm] = state.rooms;
  state.rooms = [
    {...cluster, id: 'c-a', title: 'a'}, {...dm, id: 'dm:dev:minsu'},
    {...cluster, id: 'c-b', title: 'b'}, {...dm, id: 'dm:dev:jiyoung', peer: 'jiyoung', title: '이지영'},
  ];
  for (const room of state.rooms) if (lasts[room.id]) room.last = lasts[room.id];
  return state;
}

test('rooms are listed by their newest message, newest first; the rest in the server\'s order', async (t) => {
  const cases = [
    // name, each room's newest message, the order shown
    ['none has messages', {}, ['c-a', 'dm:dev:minsu', 'c-b', 'dm:dev:jiyoung']],
    ['the last one has the newest', {'c-a': msg('c-a', 9, 'minsu', 'x', today(8)),
                                     'dm:dev:jiyoung': msg('dm:dev:jiyoung', 1, 'jiyoung', 'y', today(9))},
     ['dm:dev:jiyoung', 'c-a', 'dm:dev:minsu', 'c-b']],
    ['by time, not by sequence number', {'c-a': msg('c-a', 900, 'minsu', 'x', today(8)),
                                         'c-b': msg('c-b', 2, 'minsu', 'y', today(8, 1))},
     ['c-b', 'c-a', 'dm:dev:minsu', 'dm:dev:jiyoung']],
    ['a newest message without a readable time counts as none',
     {'c-a': msg('c-a', 1, 'minsu', 'x', 'yesterday'), 'c-b': msg('c-b', 1, 'minsu', 'y', today(7))},
     ['c-b', 'c-a', 'dm:dev:minsu', 'dm:dev:jiyoung']],
  ];
  for (const [name, lasts, want] of cases) {
    await t.test(name, async () => {
      const page = await onlinePage(fourRooms(lasts));
      assert.deepEqual(order(page), want);
    });
  }
  await t.test('a new message takes its room to the top; the tab stop stays on the open room', async () => {
    const page = await onlinePage(fourRooms({}));
    await page.click(page.roomItem('c-b'));
    await page.server({t: 'msg', msg: msg('dm:dev:jiyoung', 1, 'jiyoung', 'hi', today(10))});
    await page.server({t: 'msg', msg: msg('c-a', 1, 'minsu', 'hi', today(10, 1))});
    assert.deepEqual(order(page), ['c-a', 'dm:dev:jiyoung', 'dm:dev:minsu', 'c-b']);
    assert.deepEqual(page.roomItems().map((b) => b.tabIndex), [-1, -1, -1, 0]);
    await page.server({t: 'msg', msg: msg('c-b', 1, 'dev', 'mine', today(10, 2))});
    assert.deepEqual(order(page), ['c-b', 'c-a', 'dm:dev:jiyoung', 'dm:dev:minsu']);
  });
});

test('a preview stays on one line and ends with an ellipsis when it does not fit', async () => {
  // jsdom lays nothing out: the page's style sheet is put in and the preview's computed style
  // read (a real view shows it: real_view.py).
  const page = await onlinePage(world({rooms: [{...world().rooms[0],
    last: msg('c-prod', 1, 'minsu', '아주 긴 미리보기 '.repeat(8))}]}));
  const style = page.document.createElement('style');
  style.textContent = read('chat.css');
  page.document.head.append(style);
  const preview = page.roomItems()[0].querySelector('.preview');
  const css = page.window.getComputedStyle(preview);
  assert.deepEqual([css.whiteSpace, css.overflow, css.textOverflow], ['nowrap', 'hidden', 'ellipsis']);
});

test('an empty conversation says so, in either language, until a message is there', async (t) => {
  const hint = (page) => (page.$('noMsgs').closest('[hidden]') ? null : page.text('noMsgs'));
  for (const [lang, text] of [['ko', '아직 대화가 없습니다. 첫 메시지를 보내 보세요.'],
                              ['en', 'No messages yet. Say hello.']]) {
    await t.test(`${lang}: a room whose history is empty`, async () => {
      const page = await openPage({answer: statusAnswer({status: {state: 'online'}, me: ME,
                                                         lastState: world(), lang})});
      await page.server(world());
      await page.click(page.roomItem('c-prod'));
      assert.equal(hint(page), null, 'not before the history answers');
      await page.server({t: 'history', room: 'c-prod', messages: [], more: false});
      assert.equal(hint(page), text);
      await page.server({t: 'msg', msg: msg('c-prod', 1)});
      assert.equal(hint(page), null);
      await page.server({t: 'cleared', room: 'c-prod'});
      assert.equal(hint(page), text, 'again once cleared');
    });
  }
  await t.test('a one-to-one room only on the page, and a message on its way', async () => {
    const page = await onlinePage();
    await page.click(page.peerItems()[1]);
    assert.equal(hint(page), '아직 대화가 없습니다. 첫 메시지를 보내 보세요.');
    page.type('안녕하세요');
    await page.key('input', 'Enter');
    assert.equal(hint(page), null, 'the message on its way is the conversation');
  });
  await t.test('an empty answer that says there is more: no older button either', async () => {
    const page = await onlinePage();
    await page.click(page.roomItem('c-prod'));
    await page.server({t: 'history', room: 'c-prod', messages: [], more: true});
    assert.equal(hint(page), '아직 대화가 없습니다. 첫 메시지를 보내 보세요.');
    assert.equal(page.$('btnOlder').hidden, true);
  });
  await t.test('a room with messages, and no room open', async () => {
    const page = await onlinePage();
    assert.equal(hint(page), null);
    await page.click(page.roomItem('c-prod'));
    await page.server({t: 'history', room: 'c-prod', messages: [msg('c-prod', 1)], more: false});
    assert.equal(hint(page), null);
  });
});

test('the time is shown once under a run of one sender\'s messages within the same minute', async (t) => {
  const y = (h, m) => {
    const d = new Date(today(h, m));
    d.setDate(d.getDate() - 1);
    return d.toISOString();
  };
  const at = (h, m, s = 0) => new Date(new Date(today(h, m)).getTime() + s * 1000).toISOString();
  const cases = [
    // name, messages as [sender, time], the time each shows ('' none)
    ['one sender, one minute', [['minsu', at(9, 0)], ['minsu', at(9, 0, 30)], ['minsu', at(9, 0, 59)]],
     ['', '', '09:00']],
    ['the next minute starts a new run', [['minsu', at(9, 0, 50)], ['minsu', at(9, 1, 5)]], ['09:00', '09:01']],
    ['another sender in between', [['minsu', at(9, 0)], ['dev', at(9, 0)], ['minsu', at(9, 0)]],
     ['09:00', '09:00', '09:00']],
    ['own messages too', [['dev', at(9, 0)], ['dev', at(9, 0, 10)], ['minsu', at(9, 0, 20)]], ['', '09:00', '09:00']],
    ['the same minute of another day', [['minsu', y(9, 0)], ['minsu', at(9, 0)]], ['09:00', '09:00']],
    ['no readable time', [['minsu', 'x'], ['minsu', 'x'], ['minsu', at(9, 0)]], ['', '', '09:00']],
  ];
  for (const [name, list, want] of cases) {
    await t.test(name, async () => {
      const page = await onlinePage();
      await page.click(page.roomItem('c-prod'));
      const msgs = list.map(([from, when], i) => msg('c-prod', i + 1, from, `b${i + 1}`, when));
      await page.server({t: 'history', room: 'c-prod', messages: msgs, more: false});
      const times = () => page.rows().filter((r) => r.kind === 'msg').map((r) => r.meta || '');
      assert.deepEqual(times(), want, 'drawn whole');
      // The same messages arriving one by one end the same.
      await page.server({t: 'cleared', room: 'c-prod'});
      for (const m of msgs) await page.server({t: 'msg', msg: m});
      assert.deepEqual(times(), want, 'arriving one by one');
    });
  }
  await t.test('the read mark keeps its time', async () => {
    const page = await onlinePage();
    await page.click(page.roomItem('dm:dev:minsu'));
    const dm = 'dm:dev:minsu';
    await page.server({t: 'history', room: dm, more: false, messages: [
      msg(dm, 1, 'dev', 'a', at(9, 0)), msg(dm, 2, 'dev', 'b', at(9, 0, 5))]});
    await page.server({t: 'read', room: dm, user: 'minsu', seq: 2});
    const metas = () => page.rows().filter((r) => r.kind === 'msg').map((r) => r.meta);
    assert.deepEqual(metas(), [null, '09:00 · 읽음']);
    await page.server({t: 'msg', msg: msg(dm, 3, 'dev', 'c', at(9, 0, 9))});
    assert.deepEqual(metas(), [null, null, '09:00']);
    await page.server({t: 'read', room: dm, user: 'minsu', seq: 3});
    assert.deepEqual(metas(), [null, null, '09:00 · 읽음']);
  });
});
