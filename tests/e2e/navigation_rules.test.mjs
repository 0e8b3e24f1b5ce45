// The navigation rules in the real window: only top-level navigations meet
// the hook (frames load as in a browser), addresses with a user name agree
// between the engine's rules and the policy, a window.open without a click
// hands nothing off, blob: pages are shown only when the window may show
// their origin, and a bad cache folder never stops start-up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  drivenPage, exe, geometry, installRecordingHandler, launch, makeHome, run, sleep, startSite, stepQueue,
  tryRun, until,
} from './harness.mjs';

// This suite's programs use loopback ports of their own.
const SITE_PORT = 38461;
const FOREIGN_PORT = 38463;
const SOCKET_PORT = 38465;
const SITE = `http://127.0.0.1:${SITE_PORT}`;
const FOREIGN = `http://localhost:${FOREIGN_PORT}`;
const IDENTIFIER = 'com.kelbrano.desktop.e2e-nav';

const blobPage = (label) =>
  `'<!doctype html><title>${label}</title><script>navigator.sendBeacon("${SITE}/report", ` +
  `JSON.stringify({ loaded: "${label}", page: location.href }))<' + '/script>'`;

const home = drivenPage('Home', `
  <script>
    addEventListener('message', (e) => {
      if (e.data === 'data frame shown')
        fetch('/report', { method: 'POST', body: JSON.stringify({ dataFrame: true }), keepalive: true });
    });
    const siteBlob = URL.createObjectURL(new Blob([${blobPage('site blob')}], { type: 'text/html' }));
  </script>
  <a id="user" href="http://user@127.0.0.1:${SITE_PORT}/user-landing?clicked">a site address with a user name</a>
  <a id="foreign" href="${FOREIGN}/clicked">foreign</a>
  <iframe src="data:text/html,<p>data</p><script>parent.postMessage('data frame shown', '*')</script>"></iframe>
  <iframe src="mailto:frame@example.com"></iframe>
  <iframe src="tel:+1-555-0101"></iframe>
  <iframe id="nest" src="${FOREIGN}/nest" width="400" height="40" style="display:block;border:0"></iframe>`);

// The foreign frame: nested mail and telephone frames, and a link aimed at
// the top on an object of its own.
const nest = `<!doctype html><html><head><meta charset="utf-8"><style>
  body{margin:0} a{display:block;height:40px;font:14px sans-serif}</style></head><body>
  <a id="foreign-blob" target="_top">a foreign blob</a>
  <iframe src="mailto:nested@example.com" width="1" height="1"></iframe>
  <iframe src="tel:+1-555-0102" width="1" height="1"></iframe>
  <script>
    document.getElementById('foreign-blob').href =
      URL.createObjectURL(new Blob([${blobPage('foreign blob')}], { type: 'text/html' }));
  </script></body></html>`;

// A page that reports where it landed, then goes back. Its own address
// holds a user name, which fetch refuses in the addresses it is given: both
// are written out without one.
const landing = (label) => `<!doctype html><title>${label}</title><script>
  fetch('${SITE}/report', { method: 'POST', keepalive: true,
    body: JSON.stringify({ loaded: '${label}', page: location.href }) });
  setTimeout(() => location.replace('${SITE}/desktop/launch'), 200);
</script>`;

// A WebSocket server that only shakes hands and records what reaches it.
async function startSocketServer() {
  const server = http.createServer();
  const state = { opened: 0, bytesAfterOpen: 0, sockets: new Set() };
  server.on('upgrade', (req, socket) => {
    const accept = crypto.createHash('sha1')
      .update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    state.opened++;
    state.sockets.add(socket);
    socket.on('data', (d) => { state.bytesAfterOpen += d.length; });
    socket.on('error', () => {});
  });
  await new Promise((r) => server.listen(SOCKET_PORT, '127.0.0.1', r));
  state.close = () => new Promise((r) => { for (const s of state.sockets) s.destroy(); server.close(() => r()); });
  return state;
}

async function startSites(extraRoutes = {}) {
  let steps;
  const site = await startSite({
    port: SITE_PORT,
    routes: {
      '/desktop/launch': home,
      '/next': (req, res) => steps.route(req, res),
      '/user-landing': landing('user landing'),
      '/to-user': (req, res) => {
        res.writeHead(302, { Location: `http://user@127.0.0.1:${SITE_PORT}/user-landing?hop` });
        res.end();
      },
      '/slow': (req, res) => setTimeout(() => { res.writeHead(200, { 'Content-Type': 'text/plain' }); res.end('slow'); }, 3000),
      '/slow-image': (req, res) => setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'image/svg+xml' });
        res.end('<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>');
      }, 3000),
      ...extraRoutes,
    },
  });
  steps = stepQueue(site);
  const foreign = await startSite({ port: FOREIGN_PORT, routes: { '/nest': nest } });
  return { site, foreign, steps };
}

test('frames, user names, window.open, blob: pages and a refusal with loads in flight', async () => {
  const { site, foreign, steps } = await startSites();
  const socket = await startSocketServer();
  const h = makeHome('navigation-rules');
  const handler = installRecordingHandler(h);
  const app = launch(h, { program: exe('kelbrano-e2e-nav') });
  const handedOff = () => handler.addresses();
  try {
    const win = await app.window();
    await site.waitForReport((r) => r.loaded === 'Home', 20000, 'the site page');
    const here = async () => (await steps.ask({ op: 'ping' })).page;
    const script = (code) => steps.ask({ op: 'run', code });
    const clickAt = (x, y) => {
      const g = geometry(win);
      run('xdotool', ['mousemove', String(Math.round(g.x + x)), String(Math.round(g.y + y))]);
      run('xdotool', ['click', '1']);
    };
    const click = async (selector) => {
      const box = await steps.ask({ op: 'box', selector });
      clickAt(box.x, box.y);
    };
    const homeAgain = () => site.waitForReport((r) => r.loaded === 'Home' && site.reports.indexOf(r) > mark, 15000, 'back home');
    let mark = site.reports.length;

    // Frames never meet the hook: the data: frame shows, the mail and
    // telephone frames (also those inside the foreign frame) do nothing.
    await site.waitForReport((r) => r.dataFrame, 10000, 'the data: frame shown');
    await foreign.waitForRequest('/nest', 10000, 'the foreign frame');
    await sleep(1500);
    assert.deepEqual(handedOff(), [], 'no frame hands anything off');

    // The engine keeps a user name out of the page's own address once the
    // page is shown.
    const rows = [
      { label: 'a site address with a user name, clicked', act: () => click('#user'),
        shown: 'user landing', page: `${SITE}/user-landing?clicked` },
      { label: 'a site address with a user name as a redirect hop', act: () => script(`location.href = '/to-user'`),
        shown: 'user landing', page: `${SITE}/user-landing?hop` },
      // Without a click no new window hands anything off.
      { label: 'window.open from a timer', act: () => script(`setTimeout(() => window.open('${FOREIGN}/timer'), 100)`),
        nothing: true },
      { label: 'window.open after an awaited fetch',
        act: () => script(`(async () => { await fetch('/icon.svg'); window.open('${FOREIGN}/after-fetch'); })()`),
        nothing: true },
      { label: 'a foreign blob: reached from the foreign frame with target=_top', act: () => click('#nest'),
        refused: 'foreign blob' },
    ];
    let expected = [];
    for (const row of rows) {
      mark = site.reports.length;
      await row.act();
      if (row.shown) {
        const report = await site.waitForReport((r) => r.loaded === row.shown && site.reports.indexOf(r) >= mark,
          10000, row.label);
        assert.equal(report.page, row.page, row.label);
        await homeAgain();
      } else if (row.handed) {
        expected = [...expected, row.handed];
        await until(() => handedOff().length >= expected.length, 10000, row.label);
      } else {
        await sleep(2000);
        if (row.refused) assert.ok(!site.reports.some((r) => r.loaded === row.refused), `${row.label}: not shown`);
      }
      await sleep(300);
      assert.deepEqual(handedOff(), expected, `${row.label}: handed off once, or not at all`);
      assert.equal(await here(), 'Home', `${row.label}: the window is on the site page`);
      assert.equal(app.windows().length, 1, `${row.label}: one window, never a second`);
    }

    // A foreign click while a slow fetch, an image and a WebSocket are in
    // flight: handed off once, nothing reaches the foreign host, and the
    // page lives on.
    await script(`
      window.inflight = { ticks: 0 };
      fetch('/slow').then((r) => r.text()).then(() => { inflight.fetch = 'done'; }, () => { inflight.fetch = 'failed'; });
      const image = new Image();
      image.onload = () => { inflight.image = 'loaded'; };
      image.onerror = () => { inflight.image = 'failed'; };
      image.src = '/slow-image';
      document.body.appendChild(image);
      window.socket = new WebSocket('ws://127.0.0.1:${SOCKET_PORT}/');
      socket.onopen = () => { inflight.socket = 'open'; };
      socket.onclose = () => { inflight.socket = 'closed'; };
      setInterval(() => { inflight.ticks++; }, 100);`);
    await until(() => socket.opened === 1 && site.requests.some((r) => r.path === '/slow-image'), 10000, 'loads in flight');
    await click('#foreign');
    expected = [...expected, `${FOREIGN}/clicked`];
    await until(() => handedOff().length >= expected.length, 10000, 'the foreign click handed off');
    await sleep(3500);
    mark = site.reports.length;
    await script(`socket.send('still open'); fetch('/report', { method: 'POST', keepalive: true,
      body: JSON.stringify({ inflight: { ...inflight, socketState: socket.readyState } }) });`);
    const { inflight } = await site.waitForReport((r) => r.inflight && site.reports.indexOf(r) >= mark, 10000, 'the page state');
    await until(() => socket.bytesAfterOpen > 0, 5000, 'a message over the WebSocket');
    console.log(`after the refusal: fetch ${inflight.fetch}, image ${inflight.image}, WebSocket ${inflight.socket}`);
    assert.equal(inflight.socket, 'open', 'the WebSocket stays open');
    assert.equal(inflight.socketState, 1);
    assert.ok(inflight.ticks > 30, 'the timers run on');
    assert.deepEqual(handedOff(), expected);
    assert.deepEqual(foreign.requests.map((r) => r.path).filter((p) => p !== '/nest'), [],
      'nothing refused reached the foreign host, only its frame');

    // The site's own blob: page, opened by the site page: shown. (From the
    // foreign frame the engine itself cannot reach another origin's object.)
    mark = site.reports.length;
    await script(`location.href = siteBlob`);
    const shown = await site.waitForReport((r) => r.loaded === 'site blob', 10000, 'the site blob shown');
    assert.match(shown.page, new RegExp(`^blob:http://127\\.0\\.0\\.1:${SITE_PORT}/`));
    assert.deepEqual(handedOff(), expected, 'nothing more handed off');
    assert.equal(app.windows().length, 1);
    assert.equal((await app.close()).code, 0);
  } catch (e) {
    console.log('handed off:', handedOff(), 'reports:', JSON.stringify(site.reports.slice(-8)));
    throw e;
  } finally {
    await app.kill();
    await site.close();
    await foreign.close();
    await socket.close();
    h.remove();
  }
});

test('a blob: page the launcher made is shown', async () => {
  const { site, foreign } = await startSites();
  const h = makeHome('navigation-rules-blob');
  const app = launch(h, { program: exe('kelbrano-e2e-nav-blob') });
  try {
    await app.window();
    const shown = await site.waitForReport((r) => r.loaded === 'launcher blob', 20000, 'the launcher blob shown');
    assert.match(shown.page, /^blob:kelbrano:\/\/localhost\//);
    await site.waitForReport((r) => r.loaded === 'Home', 15000, 'then the site');
    assert.equal((await app.close()).code, 0);
  } finally {
    await app.kill();
    await site.close();
    await foreign.close();
    h.remove();
  }
});

// The compiled rules live in the cache folder; nothing there may stop or
// hold up start-up.
test('a bad cache folder: the window opens and the site is shown each time', async () => {
  const { site, foreign } = await startSites();
  const rulesDir = (cache) => path.join(cache, IDENTIFIER, 'navigation-rules');
  const ruleFile = (cache) => {
    const dir = rulesDir(cache);
    const name = fs.readdirSync(dir).find((n) => n.startsWith('ContentRuleList-') && !n.endsWith('.sha256'));
    return path.join(dir, name);
  };
  const readOnly = (h) => [rulesDir(h.cache), path.join(h.cache, IDENTIFIER)];
  const startAndShow = async (h, label, env = {}, lingerMs = 0) => {
    const mark = site.reports.length;
    const app = launch(h, { program: exe('kelbrano-e2e-nav'), env });
    try {
      await app.window(20000);
      await site.waitForReport((r) => r.loaded === 'Home' && site.reports.indexOf(r) >= mark, 20000, `${label}: the site`);
      if (lingerMs) await new Promise((resolve) => setTimeout(resolve, lingerMs));
      assert.equal((await app.close()).code, 0, `${label}: a clean exit`);
    } catch (e) {
      console.log(label, 'stderr:', app.stderr, 'site saw:', site.requests.slice(-5).map((r) => r.url));
      throw e;
    } finally {
      await app.kill();
    }
  };
  const cases = [
    ['the cache folder is a file', (h) => {
      const file = path.join(h.dir, 'cache-file');
      fs.writeFileSync(file, 'not a folder');
      return { XDG_CACHE_HOME: file };
    }],
    // A damaged rule file that cannot be replaced: root writes through the
    // permissions, so as root the folders are made immutable too.
    ['the cache folder is read-only, with a damaged rule file in it', async (h) => {
      await startAndShow(h, 'first run');
      const file = ruleFile(h.cache);
      const bytes = fs.readFileSync(file);
      bytes[Math.floor(bytes.length / 3)] ^= 0x20;
      fs.writeFileSync(file, bytes);
      for (const dir of readOnly(h)) {
        fs.chmodSync(dir, 0o500);
        if (process.getuid() === 0) run('chattr', ['+i', dir]);
      }
      return {};
    }],
    ['the compiled rule file has one bit flipped', async (h) => {
      await startAndShow(h, 'first run');
      const file = ruleFile(h.cache);
      const bytes = fs.readFileSync(file);
      bytes[Math.floor(bytes.length / 2)] ^= 0x08;
      fs.writeFileSync(file, bytes);
      return {};
    }],
    ['a FIFO in place of the compiled rule file', async (h) => {
      await startAndShow(h, 'first run');
      const file = ruleFile(h.cache);
      fs.rmSync(file);
      run('mkfifo', [file]);
      return {};
    }],
    // The list of what a start mapped, read ahead at the next start (and
    // written a second after it): it names the engine's library; a list
    // that names what is not a regular file does not hold the start up,
    // and is written anew.
    ['the list of start-up files names a FIFO, a folder and a missing file', async (h) => {
      await startAndShow(h, 'first run', {}, 2500);
      const list = path.join(h.cache, IDENTIFIER, 'startup-files');
      assert.match(fs.readFileSync(list, 'utf8'), /^\d+ \d+ \/.*libwebkit2gtk-4\.1\.so/m, 'the engine listed');
      const fifo = path.join(h.dir, 'fifo');
      run('mkfifo', [fifo]);
      fs.writeFileSync(list, `0 4096 ${fifo}\n0 4096 ${h.dir}\n0 4096 ${path.join(h.dir, 'gone')}\n`);
      h.rewrittenList = list;
      return {};
    }],
  ];
  try {
    for (const [label, prepare] of cases) {
      const h = makeHome('navigation-cache');
      try {
        const env = await prepare(h);
        await startAndShow(h, label, env, h.rewrittenList ? 2500 : 0);
        if (h.rewrittenList)
          assert.doesNotMatch(fs.readFileSync(h.rewrittenList, 'utf8'), /fifo/, `${label}: written anew`);
        if (!env.XDG_CACHE_HOME && !label.includes('read-only'))
          assert.ok(fs.statSync(ruleFile(h.cache)).isFile(), `${label}: compiled again in place`);
      } finally {
        for (const dir of readOnly(h)) {
          if (process.getuid() === 0) tryRun('chattr', ['-i', dir]);
          try { fs.chmodSync(dir, 0o700); } catch {}
        }
        h.remove();
      }
    }
  } finally {
    await site.close();
    await foreign.close();
  }
});
