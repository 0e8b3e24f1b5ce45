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
  const foreign = await startSite({ port: FOREIGN_PORT, routes: { '/frame': '<p>frame</p>' } });
  const home = makeHome('navigation');
  const handler = installRecordingHandler(home);
  const app = launch(home);
  const win = await app.window();
  await site.waitForReport((r) => r.loaded === 'Home');
  // Under Wayland a client cannot learn where its window is: the page's
  // place on the monitor is found from where it sees the pointer that the
  // compositor moved to a point of the monitor (its middle, which the
  // window covers). Windows are not moved meanwhile.
  // The engine also sends the page moves of its own at the pointer's last
  // place (after a layout, when the window appears under it), so the page's
  // place is taken from two moves the test makes, told apart by the step
  // between them.
  let origin;
  async function pageOrigin() {
    if (origin) return origin;
    const mark = `m${Date.now()}`;
    await steps.ask({ op: 'run', code: `addEventListener('mousemove', (e) => fetch('/report', { method: 'POST',
      body: JSON.stringify({ mark: '${mark}', x: e.clientX, y: e.clientY, t: performance.now() }) }))` });
    const pointer = await sessionKeyboard();
    const step = { x: 31, y: 17 };
    for (let tries = 0; tries < 20 && !origin; tries++) {
      const to = { x: 900 + (tries % 5) * 11, y: 500 + (tries % 3) * 7 };
      await pointer.move(to.x, to.y);
      await sleep(150);
      await pointer.move(to.x + step.x, to.y + step.y);
      await sleep(350);
      const seen = site.reports.filter((r) => r.mark === mark).sort((a, b) => a.t - b.t);
      for (let k = 1; k < seen.length; k++) {
        if (seen[k].x - seen[k - 1].x === step.x && seen[k].y - seen[k - 1].y === step.y)
          origin = { x: to.x + step.x - seen[k].x, y: to.y + step.y - seen[k].y };
      }
    }
    if (!origin) throw new Error('the page did not see the pointer move');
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
      ['a server redirect from the site to a foreign host', () => t.script(`location.href = '/redirect'`),
        `${FOREIGN}/redirected`],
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
    assert.deepEqual(t.foreign.requests.map((r) => r.path), ['/frame']);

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
