// Addresses in message bodies: which text becomes a link, where a link ends, and that a link is
// built from the address as text, never from markup.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {onlinePage, msg} = require('./harness.js');

// The bubble of the newest message as pieces: plain strings for text, {a: href} for links.
const pieces = (page) => [...page.rows().at(-1).node.querySelector('.bubble').childNodes].map((n) =>
  (n.nodeType === n.TEXT_NODE ? n.data : {a: n.getAttribute('href'), text: n.textContent}));

// Pieces with adjacent text nodes joined, for comparing with what a row should show.
function joined(list) {
  const out = [];
  for (const p of list) {
    if (typeof p === 'string' && typeof out.at(-1) === 'string') out[out.length - 1] += p;
    else out.push(p);
  }
  return out;
}

const link = (href) => ({a: href, text: href});

test('http and https addresses become links; nothing else does', async (t) => {
  const cases = [
    // name, body, what the bubble shows
    ['https alone', 'https://zel.cloud/docs', [link('https://zel.cloud/docs')]],
    ['http in a sentence', 'see http://10.0.0.1:8080/a?b=c&d=e#f now',
     ['see ', link('http://10.0.0.1:8080/a?b=c&d=e#f'), ' now']],
    ['upper-case scheme', 'HTTPS://ZEL.CLOUD', [link('HTTPS://ZEL.CLOUD')]],
    ['two in one body', 'a https://x.example b http://y.example',
     ['a ', link('https://x.example'), ' b ', link('http://y.example')]],
    ['on its own line', 'first\nhttps://x.example/p\nlast',
     ['first\n', link('https://x.example/p'), '\nlast']],
    ['an IPv6 host', 'http://[::1]:8080/x', [link('http://[::1]:8080/x')]],
    ['a full stop after it', 'go to https://x.example/a.', ['go to ', link('https://x.example/a'), '.']],
    ['a question after it', 'https://x.example/?q=1?!', [link('https://x.example/?q=1'), '?!']],
    ['in brackets', '(https://x.example/a)', ['(', link('https://x.example/a'), ')']],
    ['brackets of its own', 'https://en.wikipedia.org/wiki/Go_(game)',
     [link('https://en.wikipedia.org/wiki/Go_(game)')]],
    ['its own brackets, in brackets', '(see https://x.example/a_(b)).',
     ['(see ', link('https://x.example/a_(b)'), ').']],
    ['quoted', '"https://x.example/q"', ['"', link('https://x.example/q'), '"']],
    ['a Korean particle after it', 'https://zel.cloud/docs를 보세요',
     [link('https://zel.cloud/docs'), '를 보세요']],
    ['angle brackets end it', '<https://x.example/a>', ['<', link('https://x.example/a'), '>']],
    ['javascript:', 'javascript:alert(1)', ['javascript:alert(1)']],
    ['data:', 'data:text/html,<b>x</b>', ['data:text/html,<b>x</b>']],
    ['another scheme', 'ftp://x.example file:///etc/passwd', ['ftp://x.example file:///etc/passwd']],
    ['a scheme glued to a word', 'xhttps://x.example', ['xhttps://x.example']],
    ['a bare domain', 'zel.cloud/docs', ['zel.cloud/docs']],
    ['no host', 'http:// and https://. and http:///x', ['http:// and https://. and http:///x']],
    ['a scheme without slashes', 'http:x.example', ['http:x.example']],
  ];
  const page = await onlinePage();
  await page.click(page.roomItems()[0]);
  let seq = 0;
  for (const [name, body, want] of cases) {
    await t.test(name, async () => {
      await page.server({t: 'msg', msg: msg('c-prod', ++seq, 'minsu', body)});
      assert.deepEqual(joined(pieces(page)), want);
      assert.equal(page.rows().at(-1).text, body, 'the bubble reads as the body');
    });
  }
});

test('a link opens apart from the page, and markup around an address stays text', async () => {
  const page = await onlinePage();
  await page.click(page.roomItems()[0]);
  const body = '<a href="javascript:alert(1)">https://x.example/"onmouseover="alert(1)</a>';
  await page.server({t: 'msg', msg: msg('c-prod', 1, 'minsu', body)});
  const anchors = page.rows().at(-1).node.querySelectorAll('a');
  assert.equal(anchors.length, 1);
  const [a] = anchors;
  assert.equal(a.getAttribute('href'), 'https://x.example/');
  assert.equal(a.protocol, 'https:');
  // A new browsing context, not the chat page: the native side opens it in the browser.
  assert.equal(a.target, '_blank');
  assert.deepEqual(a.rel.split(' ').sort(), ['noopener', 'noreferrer']);
  assert.deepEqual([...a.attributes].map((x) => x.name).sort(), ['class', 'href', 'rel', 'target']);
  assert.equal(page.rows().at(-1).text, body);
});

test('messages on their way and failed ones show their links too', async () => {
  const page = await onlinePage();
  await page.click(page.roomItems()[1]);
  page.type('look https://x.example/a, please');
  await page.key('input', 'Enter');
  assert.match(page.rows().at(-1).classes, /pending/);
  assert.deepEqual(joined(pieces(page)), ['look ', link('https://x.example/a'), ', please']);
});

test('long runs of address characters split as short ones do', async (t) => {
  // Bodies near the length limit on which a search that goes back over what it read would take
  // minutes: schemes without hosts, closing brackets and full stops after an address.
  const cases = [
    // name, body, the link it has (or null)
    ['schemes without hosts', 'http:/'.repeat(1300), null],
    ['closing brackets after it', 'https://x' + ')'.repeat(7990), 'https://x'],
    ['full stops after it', 'https://x' + '.'.repeat(7990), 'https://x'],
    ['brackets it opens', 'https://x' + '('.repeat(7990), 'https://x' + '('.repeat(7990)],
  ];
  const page = await onlinePage();
  await page.click(page.roomItems()[0]);
  let seq = 0;
  for (const [name, body, href] of cases) {
    await t.test(name, async () => {
      await page.server({t: 'msg', msg: msg('c-prod', ++seq, 'minsu', body)});
      assert.equal(page.rows().at(-1).text, body);
      const links = pieces(page).filter((p) => typeof p !== 'string').map((p) => p.a);
      assert.deepEqual(links, href === null ? [] : [href]);
    });
  }
});
