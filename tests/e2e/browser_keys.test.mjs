// The browser keys of the Windows engine's defaults, pressed for real in
// the real engine: each key's effect as the site or the page sees it (a
// reload's request and its cache headers, a history move's pageshow, the
// find bar and its count read from the accessibility tree, the print
// dialog, an undo's historyUndo input), and a key that the page claims
// (preventDefault) left to the page.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startSite, until, run, tryRun, sleep, screenshot } from './harness.mjs';
import { launchOnOwnBus, clickNode } from './desktop_services.mjs';

// Every load, pageshow and input of a page is reported. The keys of
// `claims` (KeyboardEvent.key) the page prevents, and reports.
const page = (title, body = '', claims = []) => `<!doctype html>
<html><head><meta charset="utf-8"><title>${title}</title></head><body>
<h1>${title}</h1>
<p>An apple a day; apple pie; APPLE juice.</p>
<textarea id="notes" aria-label="Notes" rows="3" cols="30">first draft</textarea>
${body}
<script>
  const send = (r) => fetch('/report', { method: 'POST', body: JSON.stringify({ page: document.title, ...r }), keepalive: true });
  const claims = ${JSON.stringify(claims)};
  send({ loaded: true });
  addEventListener('pageshow', (e) => send({ pageshow: true, persisted: e.persisted }));
  // A zoom would change the page's viewport.
  addEventListener('resize', () => send({ resized: innerWidth }));
  addEventListener('keydown', (e) => {
    if (claims.includes(e.key)) { e.preventDefault(); send({ claimed: e.key, ctrl: e.ctrlKey }); }
  });
  const notes = document.getElementById('notes');
  notes.addEventListener('input', (e) => send({ input: e.inputType, value: notes.value }));
</script></body></html>`;

const titled = (app, title) => (tryRun('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '--name', `^${title}$`]) ?? '')
  .split('\n').filter(Boolean);

test('the browser keys reload, move in the history, undo and redo, find and print', async (t) => {
  const site = await startSite({
    routes: {
      '/desktop/launch': page('First', '<a href="/second">Second page</a>'),
      '/second': page('Second'),
      '/claims': page('Claims'),
    },
  });
  const { app, win, tree, node } = await launchOnOwnBus(t, 'browser-keys', site);
  await site.waitForReport((r) => r.page === 'First' && r.loaded, 30000, 'the first page');
  const key = (...keys) => run('xdotool', ['key', '--clearmodifiers', ...keys]);
  // The keys go to the window, whose view keeps the focus from page to page.
  const focusPage = () => run('xdotool', ['windowactivate', '--sync', win]);
  const requestsOf = (path) => site.requests.filter((r) => r.path === path);
  const reportsSince = (mark) => site.reports.slice(mark);
  const waitReport = (mark, pred, label) => until(() => reportsSince(mark).find(pred), 15000, label);

  focusPage();

  // Reloads: a new request of the page, revalidating or past the cache.
  // With a layout of another script active, Ctrl+R is the key that is R in
  // the Latin layout beside it (к there). The plain reloads come first: the
  // engine revalidates every reload after one past the cache.
  const reloads = [
    { keys: ['F5'], pastCache: false },
    { keys: ['ctrl+r'], pastCache: false },
    { keys: ['ctrl+Cyrillic_ka'], pastCache: false, layout: 'ru,us' },
    { keys: ['ctrl+shift+r'], pastCache: true },
    { keys: ['ctrl+F5'], pastCache: true },
    { keys: ['ctrl+shift+Cyrillic_ka'], pastCache: true, layout: 'ru,us' },
  ];
  for (const r of reloads) {
    const before = requestsOf('/desktop/launch').length;
    const mark = site.reports.length;
    run('setxkbmap', ['-layout', r.layout ?? 'us']);
    key(...r.keys);
    await until(() => requestsOf('/desktop/launch').length > before, 15000, `the reload of ${r.keys}`);
    const request = requestsOf('/desktop/launch').at(-1);
    const noCache = /no-cache/.test(`${request.headers['cache-control']} ${request.headers.pragma}`);
    assert.equal(noCache, r.pastCache, `${r.keys}: ${JSON.stringify(request.headers)}`);
    await waitReport(mark, (x) => x.page === 'First' && x.loaded, `the page after ${r.keys}`);
    focusPage();
  }
  run('setxkbmap', ['-layout', 'us']);

  // History: to the second page by its link, then back and forward by
  // keys and the mouse's side buttons; each move is the page's pageshow.
  clickNode(await node((n) => n.role === 'link' && n.name === 'Second page', 'the link'));
  await site.waitForReport((r) => r.page === 'Second' && r.loaded, 15000, 'the second page');
  focusPage();
  const moves = [
    { press: () => key('alt+Left'), to: 'First' },
    { press: () => key('alt+Right'), to: 'Second' },
    { press: () => run('xdotool', ['click', '8']), to: 'First' },
    { press: () => run('xdotool', ['click', '9']), to: 'Second' },
    { press: () => key('XF86Back'), to: 'First' },
    { press: () => key('XF86Forward'), to: 'Second' },
  ];
  for (const [i, m] of moves.entries()) {
    const mark = site.reports.length;
    m.press();
    await waitReport(mark, (r) => r.pageshow && r.page === m.to, `move ${i} to ${m.to}`);
    focusPage();
  }

  // Undo and redo in the field: the page gets the engine's own history
  // input, and the text comes back.
  clickNode(await node((n) => n.name === 'Notes' && n.role !== 'label', 'the field'));
  const edits = [
    { keys: ['ctrl+a', 'ctrl+x'], input: 'deleteByCut', value: '' },
    { keys: ['ctrl+z'], input: 'historyUndo', value: 'first draft' },
    { keys: ['ctrl+shift+z'], input: 'historyRedo', value: '' },
    { keys: ['ctrl+z'], input: 'historyUndo', value: 'first draft' },
    { keys: ['ctrl+y'], input: 'historyRedo', value: '' },
  ];
  for (const e of edits) {
    const mark = site.reports.length;
    key(...e.keys);
    const got = await waitReport(mark, (r) => r.input === e.input, `${e.input} after ${e.keys}`);
    assert.equal(got.value, e.value);
  }

  // Find: the bar opens with the focus in it, counts the matches of any
  // case and steps through them; Escape closes it.
  focusPage();
  key('ctrl+f');
  const entry = await node((n) => n.name === 'Find in page' && n.states.includes('focused'), 'the focused find entry');
  assert.ok(entry);
  run('xdotool', ['type', '--delay', '30', 'apple']);
  const count = (text) => node((n) => n.name === 'Matches' && n.text === text, `the count "${text}"`);
  await count('1 of 3');
  screenshot('find-bar', win);
  const steps = [
    { keys: ['Return'], shown: '2 of 3' },
    { keys: ['Return'], shown: '3 of 3' },
    { keys: ['Return'], shown: '1 of 3' },
    { keys: ['shift+Return'], shown: '3 of 3' },
    { keys: ['F3'], shown: '1 of 3' },
    { keys: ['shift+F3'], shown: '3 of 3' },
  ];
  for (const s of steps) {
    key(...s.keys);
    await count(s.shown);
  }
  key('ctrl+a');
  run('xdotool', ['type', '--delay', '30', 'pear']);
  await count('No matches');
  key('Escape');
  await until(() => !tree().some((n) => n.name === 'Find in page' && n.states.includes('showing')), 15000, 'the find bar closed');

  // Print: the page's own print(), through the print dialog.
  focusPage();
  let mark = site.reports.length;
  key('ctrl+p');
  await until(() => titled(app, 'Print').length, 15000, 'the print dialog');
  run('xdotool', ['windowactivate', '--sync', titled(app, 'Print')[0]]);
  key('Escape');
  await until(() => titled(app, 'Print').length === 0, 15000, 'the print dialog closed');

  // No zoom, by keys or by Ctrl and the wheel.
  focusPage();
  mark = site.reports.length;
  for (const k of ['ctrl+plus', 'ctrl+equal', 'ctrl+minus', 'ctrl+KP_Add', 'ctrl+0']) key(k);
  run('xdotool', ['keydown', 'ctrl', 'click', '4', 'click', '4', 'keyup', 'ctrl']);
  await sleep(1000);
  assert.deepEqual(reportsSince(mark).filter((r) => r.resized), []);

  const ended = await app.close();
  assert.equal(ended.code, 0);
});

test('keys the page claims reach the page and do nothing else', async (t) => {
  const claims = [
    { key: 'F5', keys: ['F5'] },
    { key: 'r', keys: ['ctrl+r'] },
    { key: 'f', keys: ['ctrl+f'] },
    { key: 'p', keys: ['ctrl+p'] },
    { key: 'z', keys: ['ctrl+z'] },
    { key: 'ArrowLeft', keys: ['alt+Left'] },
  ];
  const site = await startSite({
    routes: {
      '/desktop/launch': page('First', '<a href="/claims">Claims page</a>'),
      '/claims': page('Claims', '', claims.map((c) => c.key)),
    },
  });
  const { app, win, tree, node } = await launchOnOwnBus(t, 'claimed-keys', site);
  await site.waitForReport((r) => r.page === 'First' && r.loaded, 30000, 'the first page');
  run('xdotool', ['windowactivate', '--sync', win]);
  // A page with history behind it, for Alt+Left.
  clickNode(await node((n) => n.role === 'link' && n.name === 'Claims page', 'the link'));
  await site.waitForReport((r) => r.page === 'Claims' && r.loaded, 15000, 'the claims page');
  // Something to undo, in the field with the focus.
  clickNode(await node((n) => n.name === 'Notes' && n.role !== 'label', 'the field'));
  run('xdotool', ['key', '--clearmodifiers', 'ctrl+a', 'BackSpace']);
  await site.waitForReport((r) => r.input === 'deleteContentBackward', 15000, 'the deletion');

  for (const c of claims) {
    const loads = site.requests.filter((r) => r.path === '/claims').length;
    const since = site.reports.length;
    run('xdotool', ['key', '--clearmodifiers', ...c.keys]);
    await until(() => site.reports.slice(since).find((r) => r.claimed === c.key), 15000, `the page's ${c.keys}`);
    await sleep(1000);
    assert.equal(site.requests.filter((r) => r.path === '/claims').length, loads, `${c.keys} reloaded`);
    assert.deepEqual(titled(app, 'Print'), [], `${c.keys} printed`);
    assert.ok(!tree().some((n) => n.name === 'Find in page' && n.states.includes('showing')), `${c.keys} opened the find bar`);
    assert.ok(!site.reports.slice(since).some((r) => r.input || r.loaded || r.pageshow), `${c.keys} acted`);
  }
  const ended = await app.close();
  assert.equal(ended.code, 0);
});
