// The window keeps to the app's pages and the site; foreign web, mail and
// telephone addresses go to the desktop's default handler; nothing else
// leaves the window, and no second window ever opens.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FOREIGN_PORT, KEY, SITE, WAYLAND, drivenPage, geometry, installRecordingHandler, launch, makeHome, run,
  sessionKeyboard, sleep, startSite, stepQueue, until,
} from './harness.mjs';

const FOREIGN = `http://localhost:${FOREIGN_PORT}`;

const page = drivenPage('Home', `
  <a id="foreign" href="${FOREIGN}/clicked">foreign</a>
  <a id="blank" href="${SITE}/other" target="_blank">site page in a new window</a>
  <a id="blank-foreign" href="${FOREIGN}/blank" target="_blank">foreign in a new window</a>
  <a id="mail" href="MAILTO:Someone@Example.com?subject=Hi%20there">mail</a>
  <a id="tel" href="tel:+1-555-0100">tel</a>
  <a id="modified" href="${FOREIGN}/modified">modified click</a>
  <a id="middle" href="${FOREIGN}/middle">middle click</a>
  <a id="idn" href="HTTPS://B\u00fccher.Example:443/a b?q=1#f">idn</a>
  <a id="same" href="${SITE}/second">site page</a>
  <button id="open" onclick="window.open('${FOREIGN}/popup')">window.open</button>
  <button id="open-three" onclick="for (let i = 0; i < 3; i++) window.open('${FOREIGN}/popup-' + i)">three windows</button>
  <iframe id="frame" src="${FOREIGN}/frame" width="300" height="60"></iframe>`);

async function setUp() {
  let steps;
  const site = await startSite({
    routes: {
      '/desktop/launch': page,
      '/second': drivenPage('Second', '<p>second</p>'),
      '/next': (req, res) => steps.route(req, res),
      '/redirect': (req, res) => { res.writeHead(302, { Location: `${FOREIGN}/redirected` }); res.end(); },
      // Loads that take a while: a download and an upload in flight.
      '/slow': (req, res, body) => setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'text/plain', 'Cache-Control': 'no-store' });
        res.end(req.method === 'POST' ? `received ${body.length}` : 'x'.repeat(1 << 20));
      }, 3000),
    },
  });
  steps = stepQueue(site);
  // /storm?id=&code=: an ad frame that runs code, which calls done() when
  // it has finished.
  const storm = (req, res) => {
    const q = new URL(req.url, FOREIGN).searchParams;
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(`<!doctype html><body><a id="a" href="${FOREIGN}/ad-link" target="_blank">ad</a><script>
      const done = () => fetch('/report', { method: 'POST', body: JSON.stringify({ stormed: ${JSON.stringify(q.get('id'))} }) });
      ${q.get('code')}
    </script></body>`);
  };
  const foreign = await startSite({ port: FOREIGN_PORT, routes: { '/frame': '<p>frame</p>', '/storm': storm } });
  const home = makeHome('navigation');
  const handler = installRecordingHandler(home);
  const app = launch(home);
  const win = await app.window();
  await site.waitForReport((r) => r.loaded === 'Home');
  // Under Wayland a client cannot learn where its window is: the page's
  // place on the monitor is found from where it sees the pointer that the
  // compositor moved to a point of the monitor (its middle, which the
  // window covers). Windows are not moved meanwhile.
  let origin;
  async function pageOrigin() {
    if (origin) return origin;
    // The engine also sends the page moves of its own, at the pointer's
    // last place, after a load: the point is known from a move to it that
    // follows a move 10 pixels off.
    const mark = `m${Date.now()}`;
    await steps.ask({ op: 'run', code: `addEventListener('mousemove', (e) => fetch('/report', { method: 'POST',
      body: JSON.stringify({ mark: '${mark}', x: e.clientX, y: e.clientY }) }))` });
    const pointer = await sessionKeyboard();
    const seen = await until(async () => {
      await pointer.move(950, 530);
      await sleep(150);
      await pointer.move(960, 540);
      await sleep(150);
      const moves = site.reports.filter((r) => r.mark === mark);
      for (let i = moves.length - 1; i > 0; i--)
        if (moves[i].x - moves[i - 1].x === 10 && moves[i].y - moves[i - 1].y === 10) return moves[i];
      return null;
    }, 10000, 'the page to see the pointer');
    origin = { x: 960 - seen.x, y: 540 - seen.y };
    return origin;
  }
  const env = {
    site, foreign, home, handler, app, win, steps,
    // Where the window is now: the page that answers a ping.
    async here() {
      return (await steps.ask({ op: 'ping' })).page;
    },
    async click(selector, button = 1, modifiers = []) {
      const box = await steps.ask({ op: 'box', selector });
      if (WAYLAND) {
        const at = await pageOrigin();
        return (await sessionKeyboard()).click(Math.round(at.x + box.x), Math.round(at.y + box.y), button,
                                               modifiers.map((m) => KEY[m]));
      }
      const g = geometry(win);
      const x = Math.round(g.x + box.x), y = Math.round(g.y + box.y);
      run('xdotool', ['mousemove', String(x), String(y)]);
      for (const m of modifiers) run('xdotool', ['keydown', m]);
      run('xdotool', ['click', String(button)]);
      for (const m of modifiers) run('xdotool', ['keyup', m]);
    },
    script(code) { return steps.ask({ op: 'run', code }); },
    // Loads the page again: a page load of its own.
    async reload() {
      const mark = site.reports.length;
      await steps.ask({ op: 'run', code: 'setTimeout(() => location.reload(), 50)' });
      await until(() => site.reports.slice(mark).find((r) => r.loaded === 'Home'), 15000, 'the page loaded again');
    },
    async handedOff(count, label) {
      return until(() => { const a = handler.addresses(); return a.length >= count ? a : null; }, 10000, label);
    },
    oneWindow() { assert.equal(app.windows().length, 1, 'one window, never a second'); },
    async tearDown() {
      const { code } = await app.close();
      await site.close();
      await foreign.close();
      home.remove();
      return code;
    },
  };
  return env;
}

test('links, scripts and redirects: shown, handed off or dropped, and one window throughout', async () => {
  const t = await setUp();
  try {
    // The foreign frame inside the site page loads normally.
    await t.foreign.waitForRequest('/frame', 10000, 'the foreign frame');

    const cases = [
      ['a plain click on a foreign link', () => t.click('#foreign'), `${FOREIGN}/clicked`],
      ['a site page aimed at a new window', () => t.click('#blank'), `${SITE}/other`],
      ['a foreign page aimed at a new window', () => t.click('#blank-foreign'), `${FOREIGN}/blank`],
      ['a mail link in capitals', () => t.click('#mail'), 'mailto:Someone@Example.com?subject=Hi%20there'],
      ['a telephone link', () => t.click('#tel'), 'tel:+1-555-0100'],
      ['a Ctrl-click', () => t.click('#modified', 1, ['ctrl']), `${FOREIGN}/modified`],
      ['a Shift-click', () => t.click('#modified', 1, ['shift']), `${FOREIGN}/modified`],
      ['a middle click', () => t.click('#middle', 2), `${FOREIGN}/middle`],
      ['an international host, a default port, a space', () => t.click('#idn'),
        'https://xn--bcher-kva.example/a%20b?q=1#f'],
      ['window.open after a click', () => t.click('#open'), `${FOREIGN}/popup`],
      ['a script-driven navigation', () => t.script(`location.href = '${FOREIGN}/scripted'`), `${FOREIGN}/scripted`],
      // The site's one hand-off without a click in this page load is spent:
      // the redirect comes in a page load of its own.
      ['a server redirect from the site to a foreign host',
        async () => { await t.reload(); await t.script(`location.href = '/redirect'`); }, `${FOREIGN}/redirected`],
    ];
    let expected = [];
    for (const [label, act, address] of cases) {
      await act();
      expected = [...expected, address];
      assert.deepEqual(await t.handedOff(expected.length, label), expected, label);
      assert.equal(await t.here(), 'Home', `${label}: the window stays where it was`);
      t.oneWindow();
    }
    // Nothing refused ever reached the foreign site.
    assert.deepEqual([...new Set(t.foreign.requests.map((r) => r.path))], ['/frame']);

    // Addresses of other schemes are refused and go nowhere.
    for (const address of ['file:///etc/passwd', 'data:text/html,<p>data</p>', 'javascript:void(0)',
                           'ftp://127.0.0.1/x', 'view-source:' + SITE + '/']) {
      await t.script(`location.href = ${JSON.stringify(address)}`);
      await sleep(700);
      assert.equal(await t.here(), 'Home', `${address} is refused`);
    }
    assert.equal(t.handler.addresses().length, expected.length, 'nothing more was handed off');

    // The site's own pages are shown in the window.
    await t.click('#same');
    await t.site.waitForReport((r) => r.loaded === 'Second');
    assert.equal(await t.here(), 'Second');
    t.oneWindow();
    assert.equal(await t.tearDown(), 0);
  } catch (e) {
    console.log('handed off:', t.handler.addresses(), 'foreign site saw:', t.foreign.requests.map((r) => r.url));
    await t.tearDown();
    throw e;
  }
});

test('a click on a foreign link or a mail link leaves the page\'s loads in flight alone', async () => {
  const t = await setUp();
  try {
    await t.script(`
      const report = (r) => fetch('/report', { method: 'POST', body: JSON.stringify(r) });
      const body = new Blob(['u'.repeat(4 << 20)]);
      fetch('/slow', { method: 'POST', body }).then((r) => r.text()).then(
        (text) => report({ upload: text }), (e) => report({ upload: 'failed: ' + e }));
      fetch('/slow?download').then((r) => r.text()).then(
        (text) => report({ download: text.length }), (e) => report({ download: 'failed: ' + e }));`);
    await t.site.waitForRequest((r) => r.path === '/slow' && r.method === 'POST', 10000, 'the upload');
    await t.click('#foreign');
    await t.click('#mail');
    const upload = await t.site.waitForReport((r) => 'upload' in r, 15000, 'the upload\'s end');
    const download = await t.site.waitForReport((r) => 'download' in r, 15000, 'the download\'s end');
    assert.equal(upload.upload, `received ${4 << 20}`);
    assert.equal(download.download, 1 << 20);
    assert.deepEqual(await t.handedOff(2, 'both links'), [`${FOREIGN}/clicked`, 'mailto:Someone@Example.com?subject=Hi%20there']);
    await sleep(500);
    assert.equal(t.handler.addresses().length, 2, 'each handed off once');
    assert.equal(await t.here(), 'Home');
    assert.deepEqual(t.foreign.requests.map((r) => r.path), ['/frame']);
    assert.equal(await t.tearDown(), 0);
  } catch (e) {
    await t.tearDown();
    throw e;
  }
});

// What pages do without a click, and what reached the desktop's handler:
// nothing, but for the site's own one hand-off of a page load; one click
// hands off the clicked address, once.
test('nothing is handed off that nobody asked for; one click hands off one address', async () => {
  const t = await setUp();
  let id = 0;
  const inFrame = async (code) => {
    const mark = `s${++id}`;
    const src = `${FOREIGN}/storm?id=${mark}&code=${encodeURIComponent(code)}`;
    await t.script(`{ const f = document.createElement('iframe'); f.src = ${JSON.stringify(src)}; document.body.append(f); }`);
    await t.foreign.waitForReport((r) => r.stormed === mark, 15000, 'the ad frame\'s storm');
  };
  const inSite = async (code) => {
    const mark = `s${++id}`;
    await t.script(`{ const done = () => fetch('/report', { method: 'POST', body: JSON.stringify({ stormed: '${mark}' }) }); ${code} }`);
    await t.site.waitForReport((r) => r.stormed === mark, 15000, 'the site\'s storm');
  };
  const spaced = (n, step) => `{ let i = 0; const t = setInterval(() => { try { ${step}; } catch (e) {} if (++i === ${n}) { clearInterval(t); setTimeout(done, 300); } }, 60); }`;
  const rows = [
    ['the ad frame\'s window.open x50', () => inFrame(`for (let i = 0; i < 50; i++) window.open('${FOREIGN}/ad-popup-' + i); done();`), []],
    ['the site\'s window.open x50', () => inSite(`for (let i = 0; i < 50; i++) window.open('${FOREIGN}/site-popup-' + i); done();`), []],
    ['the ad frame setting top.location x10', () => inFrame(spaced(10, `top.location = '${FOREIGN}/ad-top-' + i`)), []],
    ['the ad frame script-clicking a target=_blank link x10',
      () => inFrame(`for (let i = 0; i < 10; i++) document.getElementById('a').click(); done();`), []],
    ['the ad frame\'s window.open of mail and telephone addresses x20',
      () => inFrame(`for (let i = 0; i < 10; i++) { window.open('mailto:ad' + i + '@example.com'); window.open('tel:+155501' + i); } done();`), []],
    // A mail address carries no referrer, so the engine's navigation cannot
    // be told from a frame's: without a click it is refused too.
    ['the site setting location to a mail address x10',
      () => inSite(spaced(10, `location = 'mailto:site' + i + '@example.com'`)), []],
    ['the site sending the window to foreign pages x10', () => inSite(spaced(10, `location = '${FOREIGN}/site-away-' + i`)),
      [`${FOREIGN}/site-away-0`]],
  ];
  let label = '';
  try {
    for (const [rowLabel, act, handed] of rows) {
      label = rowLabel;
      await t.reload();
      const before = t.handler.addresses().length;
      await act();
      await sleep(1500);
      assert.deepEqual(t.handler.addresses().slice(before), handed, label);
      assert.equal(await t.here(), 'Home', `${label}: the window stays where it was`);
      t.oneWindow();
    }
    // One real click on a button that opens three windows: the first
    // address, once.
    await t.reload();
    const before = t.handler.addresses().length;
    await t.click('#open-three');
    await t.handedOff(before + 1, 'the clicked window');
    await sleep(1500);
    assert.deepEqual(t.handler.addresses().slice(before), [`${FOREIGN}/popup-0`]);
    // Nothing the pages asked for reached the foreign site either.
    assert.deepEqual(t.foreign.requests.map((r) => r.path).filter((p) => !['/frame', '/storm', '/report'].includes(p)), []);
    assert.equal(await t.tearDown(), 0);
  } catch (e) {
    console.log('handed off:', t.handler.addresses(), 'at', label);
    await t.tearDown();
    throw e;
  }
});
