// What the page shows: status texts and views, the language, day lines and sender runs, the read
// mark, pending and failed messages, and outside text always as text.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {openPage, onlinePage, statusAnswer, world, msg, today, ME} = require('./harness.js');

async function inRoom(index, state = world()) {
  const page = await onlinePage(state);
  await page.click(page.roomItems()[index]);
  return page;
}

test('every status has its text, its dot state and its view, in both languages', async (t) => {
  const cases = [
    // state, Korean, English, shown view
    [{state: 'loggedOut'}, '로그인 전', 'Signed out', 'viewLogin'],
    [{state: 'loggingIn'}, '로그인 중', 'Signing in', 'viewLogin'],
    [{state: 'connecting'}, '연결 중', 'Connecting', 'viewChat'],
    [{state: 'online'}, '연결됨', 'Connected', 'viewChat'],
    [{state: 'offline', retry_secs: 8, reason: '연결 끊김'}, '연결 끊김 — 8초 뒤 다시',
     'Disconnected — retrying in 8s', 'viewChat'],
    [{state: 'forbidden'}, '사용 불가', 'Unavailable', 'viewForbidden'],
    [{state: 'somethingNew'}, '연결 중', 'Connecting', 'viewChat'],
  ];
  for (const lang of ['ko', 'en']) {
    const page = await openPage({answer: statusAnswer({lang})});
    for (const [status, ko, en, view] of cases) {
      await t.test(`${lang} ${status.state}`, async () => {
        await page.status(status);
        assert.equal(page.text('statusText'), lang === 'ko' ? ko : en);
        assert.equal(page.$('status').dataset.state, status.state);
        for (const v of ['viewLogin', 'viewChat', 'viewForbidden']) assert.equal(page.$(v).hidden, v !== view, v);
      });
    }
  }
});

test('the sign-in view: waiting hint and cancel only while signing in; buttons call the commands', async () => {
  const page = await openPage();
  assert.equal(page.$('btnLogin').hidden, false);
  assert.equal(page.$('loginHint').hidden, true);
  await page.click('btnLogin');
  await page.status({state: 'loggingIn'});
  assert.equal(page.$('btnLogin').hidden, true);
  assert.equal(page.$('loginHint').hidden, false);
  assert.equal(page.$('btnCancelLogin').hidden, false);
  await page.click('btnCancelLogin');
  await page.status({state: 'forbidden'});
  await page.click('btnLogout2');
  assert.deepEqual(page.calls.map((c) => c.command),
                   ['collab_status', 'collab_login', 'collab_logout', 'collab_logout']);
});

test('the language: guessed from the view, then taken from collab_status', async (t) => {
  await t.test('English view, no answer yet', async () => {
    const page = await openPage({language: 'en-US', answer: () => new Promise(() => {})});
    assert.equal(page.document.title, 'ZelCloud Chat');
    assert.equal(page.document.documentElement.lang, 'en');
    assert.equal(page.text('btnLogin'), 'Sign in with browser');
  });
  await t.test('English view, Korean answer', async () => {
    const page = await openPage({language: 'en-US', answer: statusAnswer({lang: 'ko'})});
    assert.equal(page.document.title, 'ZelCloud 대화');
    assert.equal(page.text('btnLogin'), '브라우저에서 로그인');
    assert.equal(page.text('statusText'), '로그인 전');
  });
  await t.test('Korean view, English answer, chat drawn in English', async () => {
    const page = await openPage({answer: statusAnswer({lang: 'en', status: {state: 'online'}, me: ME,
                                                       lastState: world()})});
    assert.equal(page.text('btnLogout'), 'Sign out');
    assert.equal(page.peerItems()[0].querySelector('.preview').textContent, 'Shared: prod-cluster');
    await page.click(page.roomItems()[0]);
    assert.equal(page.text('roomSub'), 'Shared cluster room · 3 members · 개발자, 김민수, 이지영');
  });
  await t.test('a failing start shows its reason', async () => {
    const page = await openPage({answer: () => Promise.reject(new Error('not allowed'))});
    assert.equal(page.$('toast').hidden, false);
    assert.equal(page.text('toast'), 'not allowed');
  });
});

test('day lines and sender runs in a cluster room', async () => {
  const page = await inRoom(0);
  const old = '2026-01-05T09:00:00';
  await page.server({t: 'history', room: 'c-prod', more: false, messages: [
    msg('c-prod', 1, 'minsu', 'a', new Date(old).toISOString()),
    msg('c-prod', 2, 'minsu', 'b', new Date(old).toISOString()),
    msg('c-prod', 3, 'minsu', 'c', today(8)),       // a new day: the run starts again
    msg('c-prod', 4, 'dev', 'd', today(8, 5)),
    msg('c-prod', 5, 'minsu', 'e', today(8, 6)),    // after someone else: a new run
    msg('c-prod', 6, 'gone', 'f', today(8, 7)),     // no longer known
  ]});
  const rows = page.rows().map((r) => [r.kind, r.text, r.sender]);
  assert.deepEqual(rows, [
    ['day', '2026년 1월 5일 월', null],
    ['msg', 'a', '김민수'], ['msg', 'b', null],
    ['day', '오늘', null],
    ['msg', 'c', '김민수'], ['msg', 'd', null], ['msg', 'e', '김민수'], ['msg', 'f', '(떠난 사용자)'],
  ]);
  // a and b: one sender within one minute, the time under the last of them only.
  assert.deepEqual(page.rows().map((r) => r.meta), [null, null, '09:00', null, '08:00', '08:05', '08:06', '08:07']);
  assert.match(page.rows()[5].classes, /mine/);
});

test('the read mark goes on the newest own message once the other person has read it', async () => {
  const page = await inRoom(1);
  await page.server({t: 'history', room: 'dm:dev:minsu', more: false, messages: [
    msg('dm:dev:minsu', 1, 'dev', 'x', today(10, 1)), msg('dm:dev:minsu', 2, 'dev', 'y', today(10, 2)),
    msg('dm:dev:minsu', 3, 'minsu', 'z', today(10, 3))]});
  const metas = () => page.rows().filter((r) => r.kind === 'msg').map((r) => r.meta);
  assert.deepEqual(metas(), ['10:01', '10:02', '10:03']);
  await page.server({t: 'read', room: 'dm:dev:minsu', user: 'dev', seq: 3});  // myself elsewhere
  assert.deepEqual(metas(), ['10:01', '10:02', '10:03']);
  await page.server({t: 'read', room: 'dm:dev:minsu', user: 'minsu', seq: 1});
  assert.deepEqual(metas(), ['10:01', '10:02', '10:03'], 'the newest own message is not read yet');
  await page.server({t: 'read', room: 'dm:dev:minsu', user: 'minsu', seq: 2});
  assert.deepEqual(metas(), ['10:01', '10:02 · 읽음', '10:03']);
});

test('pending → sent; pending → failed → click → sent again with the same cid', async () => {
  const page = await inRoom(1);
  page.type('first');
  await page.key('input', 'Enter');
  const [first] = page.sent('send');
  assert.equal(first.room, 'dm:dev:minsu');
  assert.match(first.cid, /^[0-9a-z]+$/);
  assert.ok(first.cid.length >= 9);
  assert.equal(page.$('input').value, '');
  let last = page.rows().at(-1);
  assert.match(last.classes, /pending/);
  assert.equal(last.meta, '보내는 중…');
  await page.server({t: 'sent', cid: first.cid, msg: msg('dm:dev:minsu', 1, 'dev', 'first', today(11))});
  assert.deepEqual(page.rows().map((r) => [r.text, r.meta]), [['오늘', null], ['first', '11:00']]);

  page.type('second');
  await page.click('btnSend');
  const second = page.sent('send')[1];
  assert.notEqual(second.cid, first.cid);
  page.clearCalls();
  await page.server({t: 'error', code: 'NOT_PEER', message: 'x', cid: second.cid});
  assert.deepEqual(page.sent(), [{t: 'sync'}]);
  last = page.rows().at(-1);
  assert.match(last.classes, /failed/);
  assert.equal(last.meta, '보내지 못함 — 눌러서 다시 보내기');
  assert.equal(page.text('toast'), 'x', 'a code without a text of its own shows the server\'s message');
  await page.click(last.node);
  assert.deepEqual(page.sent('send'), [{t: 'send', room: 'dm:dev:minsu', body: 'second', cid: second.cid}]);
  assert.equal(page.rows().at(-1).meta, '보내는 중…');
});

test('a refused send keeps its "sending" line and shows the error text', async () => {
  const page = await inRoom(1);
  page.refuse.collab_send = '너무 큽니다';
  page.type('big');
  await page.key('input', 'Enter');
  assert.equal(page.rows().at(-1).meta, '보내는 중…');
  assert.equal(page.text('toast'), '너무 큽니다');
  page.clock.tick(3999);
  assert.equal(page.$('toast').hidden, false);
  page.clock.tick(1);
  assert.equal(page.$('toast').hidden, true);
});

test('texts from the server are shown literally, never as markup', async () => {
  const evil = '<img src=x onerror="window.hacked=1"><b>bold</b>';
  const person = {id: 'minsu', name: evil, online: true, blocked: false, clusters: [evil]};
  const room = {id: 'c-prod', title: evil, kind: 'cluster', canSend: true, unread: 0,
                members: [ME, {id: 'minsu', name: evil}], last: msg('c-prod', 1, 'minsu', evil)};
  const page = await onlinePage({t: 'state', me: {id: 'dev', name: evil}, peers: [person], rooms: [room]});
  await page.click(page.roomItems()[0]);
  await page.server({t: 'history', room: 'c-prod', more: false, messages: [msg('c-prod', 1, 'minsu', evil)]});
  await page.server({t: 'error', code: evil, message: evil});
  const doc = page.document;
  assert.equal(doc.querySelectorAll('img').length, 2, 'only the page\'s own two icons');
  assert.equal(doc.querySelectorAll('b').length, 0);
  assert.equal(page.window.hacked, undefined);
  for (const id of ['me', 'roomTitle', 'toast']) assert.ok(page.text(id).includes(evil), id);
  assert.ok(page.text('roomSub').includes(evil));
  assert.equal(page.rows()[1].text, evil);
  assert.equal(page.rows()[1].sender, evil);
  assert.ok(page.peerItems()[0].textContent.includes(evil));
});

test('names and bodies are shown without control and bidirectional control characters', async (t) => {
  // Each of them between two letters: C0, DEL, C1 (NEL, CSI), the line and paragraph separators,
  // the Arabic letter mark, LRM and RLM, LRE, RLE, PDF, LRO, RLO, and the four isolates.
  const dropped = ['\u0000', '\u0001', '\u001b', '\u007f', '\u0080', '\u0085', '\u009b', '\u009f',
                   '\u2028', '\u2029', '\u061c', '\u200e', '\u200f', '\u202a', '\u202b', '\u202c',
                   '\u202d', '\u202e', '\u2066', '\u2067', '\u2068', '\u2069'];
  const dirty = (base) => [...base].map((c, i) => c + (dropped[i] || '')).join('') + dropped.slice(base.length).join('');
  const name = 'ABCDEFGHIJKLMNOPQRSTUVW';
  const lines = 'x\ny\tz\r\nw\rv\u000bu\u000cq';
  const person = {id: 'minsu', name: dirty(name), online: true, blocked: false, clusters: [dirty('prod')]};
  const room = {id: 'c-prod', title: dirty('title'), kind: 'cluster', canSend: true, unread: 0,
                members: [{id: 'dev', name: dirty('me')}, {id: 'minsu', name: dirty(name)}, {id: 'jiyoung', name: lines}],
                last: msg('c-prod', 2, 'jiyoung', dirty('preview'))};
  const page = await onlinePage({t: 'state', me: {id: 'dev', name: dirty('me')}, peers: [person], rooms: [room]});
  await page.click(page.roomItems()[0]);
  await page.server({t: 'history', room: 'c-prod', more: false, messages: [
    msg('c-prod', 1, 'minsu', dirty('body')), msg('c-prod', 2, 'jiyoung', lines)]});
  await page.server({t: 'error', code: 'X', message: dirty('notice') + '\n' + 'two'});
  const cases = [
    // where, what it shows, what it should show
    ['own name', page.text('me'), 'me'],
    ['room title', page.text('roomTitle'), '# title'],
    ['members', page.text('roomSub'), `공유 클러스터 방 · 3명 · me, ${name}, x y z  w v u q`],
    ['side list: room', page.roomItems()[0].querySelector('.name').textContent, 'title'],
    ['side list: preview', page.roomItems()[0].querySelector('.preview').textContent, 'preview'],
    ['side list: person', page.peerItems()[0].querySelector('.name').textContent, name],
    ['side list: clusters', page.peerItems()[0].querySelector('.preview').textContent, '함께: prod'],
    ['sender', page.rows()[1].sender, name],
    ['body', page.rows()[1].text, 'body'],
    ['a sender\'s name on one line', page.rows()[2].sender, 'x y z  w v u q'],
    ['a body keeps its lines and tabs', page.rows()[2].text, 'x\ny\tz\nw\nv\nu\nq'],
    ['notice', page.text('toast'), 'notice two'],
  ];
  for (const [where, got, want] of cases) await t.test(where, () => assert.equal(got, want));
});

test('long names and bodies are cut to a number of characters, not of UTF-16 units', async () => {
  const long = '😀'.repeat(300);
  const page = await onlinePage(world({me: {id: 'dev', name: long}}));
  await page.click(page.roomItems()[0]);
  await page.server({t: 'history', room: 'c-prod', more: false, messages: [msg('c-prod', 1, 'minsu', '가😀'.repeat(4500))]});
  assert.equal(page.text('me'), '😀'.repeat(199) + '…');
  assert.equal(page.rows()[1].text, '가😀'.repeat(3999) + '가…');
});

test('notices show their code\'s text, the generic one otherwise', async (t) => {
  const cases = [
    ['OFFLINE', '연결되지 않았습니다. 다시 연결되면 보내세요.'],
    ['LOGIN_FAILED', '로그인하지 못했습니다. 다시 시도하세요.'],
    ['SESSION_ENDED', '로그인이 끝났습니다. 다시 로그인하세요.'],
    ['KEYCHAIN', '키체인에 로그인 정보를 저장하지 못했습니다. 앱을 다시 열면 다시 로그인해야 합니다.'],
    ['SOMETHING', '요청을 처리하지 못했습니다.'],
    ['generic', '요청을 처리하지 못했습니다.'],
  ];
  const page = await openPage();
  for (const [code, text] of cases) {
    await t.test(code, async () => {
      await page.emit('notice', {code, detail: 'ignored'});
      assert.equal(page.text('toast'), text);
      assert.equal(page.text('notices'), text);
    });
  }
  await page.server({t: 'reported'});
  assert.equal(page.text('toast'), '신고를 접수했습니다.');
});

test('the room head: presence, shared clusters, block and mute buttons follow the server', async () => {
  const page = await inRoom(1);
  assert.equal(page.text('roomTitle'), '김민수');
  assert.equal(page.text('roomSub'), '접속 중 · 함께: prod-cluster');
  assert.equal(page.text('btnBlock'), '차단');
  assert.equal(page.$('btnReport').hidden, false);
  await page.server({t: 'presence', user: 'minsu', online: false});
  assert.equal(page.text('roomSub'), '접속 안 함 · 함께: prod-cluster');
  await page.server({t: 'muted', room: 'dm:dev:minsu', muted: true});
  assert.equal(page.text('btnMute'), '알림 켜기');
  assert.ok(page.roomItems()[1].textContent.includes('알림 끔'));
  const blocked = world();
  blocked.peers[0].blocked = true;
  blocked.rooms[1].canSend = false;
  await page.server(blocked);
  assert.equal(page.text('btnBlock'), '차단 풀기');
  assert.equal(page.text('cantSend'), '차단한 사람입니다. 차단을 풀어야 보낼 수 있습니다.');
  assert.equal(page.$('input').disabled, true);
});

test('the input area\'s notices; only a room the user cannot write to locks the box', async (t) => {
  const notPeer = world();
  notPeer.rooms[1].canSend = false;
  const left = world();
  left.rooms[0].canSend = false;
  const offline = {state: 'offline', retry_secs: 1, reason: ''};
  const cases = [
    // name, state, room, status, notice, box locked
    ['offline', world(), 0, offline, '연결되지 않았습니다. 다시 연결되면 보내세요.', false],
    ['no shared cluster', notPeer, 1, null, '지금은 이 사람에게 보낼 수 없습니다(함께 있는 공유 클러스터가 없습니다).', true],
    ['left the cluster', left, 0, null, '이 공유 클러스터에서 빠졌습니다. 지난 기록만 볼 수 있습니다.', true],
    ['left the cluster, offline', left, 0, offline, '연결되지 않았습니다. 다시 연결되면 보내세요.', true],
    ['can send', world(), 0, null, '', false],
  ];
  for (const [name, state, index, status, notice, locked] of cases) {
    await t.test(name, async () => {
      const page = await inRoom(index, state);
      if (status) await page.status(status);
      assert.equal(page.text('cantSend'), notice);
      assert.equal(page.$('cantSend').hidden, notice === '');
      assert.equal(page.$('input').disabled, locked);
      assert.equal(page.$('btnSend').disabled, locked);
    });
  }
});
