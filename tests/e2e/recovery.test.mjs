// Never stranded: a page whose process is lost comes back by itself, a page
// that keeps losing it stops at the launcher's message, a hung page is
// named in the window and ends with it, and a click made while the site is
// away reaches its page once the site is back.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  FOREIGN_PORT, drivenPage, geometry, launch, makeHome, reportFigure, run, sleep, startSite, stepQueue, until,
} from './harness.mjs';
import { a11yTree, clickNode, desktopEnv, startBus } from './desktop_services.mjs';

// The processes below pid, by their parent links.
function descendants(pid) {
  const parent = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(+entry, +stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {}
  }
  const found = [];
  const walk = (p) => { for (const [child, up] of parent) if (up === p) { found.push(child); walk(child); } };
  walk(pid);
  return found;
}

const comm = (pid) => { try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } };
// Running: there and not a zombie waiting for its parent.
const alive = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch { return false; }
};
const webProcesses = (app) => descendants(app.pid).filter((p) => comm(p).startsWith('WebKitWebProces') && alive(p));

const pages = {
  '/desktop/launch': drivenPage('Home', '<a id="same" href="/second">second page</a>'),
  '/second': drivenPage('Second', '<p>second</p>'),
};

async function setUp(name) {
  let steps;
  const routes = { ...pages, '/next': (req, res) => steps.route(req, res) };
  const site = await startSite({ routes });
  steps = stepQueue(site);
  const home = makeHome(name);
  const bus = await startBus();
  const app = launch(home, { env: desktopEnv(bus) });
  const win = await app.window();
  await site.waitForReport((r) => r.loaded === 'Home', 30000, 'the site\'s page');
  const env = {
    site, home, bus, app, win, routes,
    get steps() { return steps; },
    loads: (title) => env.site.reports.filter((r) => r.loaded === title).length,
    // The web processes, the page's among them.
    webProcesses: () => until(() => { const p = webProcesses(app); return p.length ? p : null; }, 10000,
                              'the page\'s process'),
    // Ends the page's process as a crash would (every web process of the
    // program: the engine may keep another one ready); resolves once they
    // are gone.
    async crash() {
      const pids = await env.webProcesses();
      for (const pid of pids) process.kill(pid, 'SIGKILL');
      await until(() => !pids.some(alive), 5000, 'the killed processes to end');
      return Date.now();
    },
    node: (pred, ms = 15000, label = 'a node') => until(() => a11yTree(app, bus).find(pred), ms, label),
    // Hangs the page, then tries it as the user does (input it cannot
    // answer) until the window shows the node `pred` finds.
    async hang(pred, label) {
      await env.steps.ask({ op: 'run', code: 'setTimeout(() => { for (;;) {} }, 200)' });
      const g = geometry(win);
      return until(() => {
        run('xdotool', ['mousemove', String(g.x + 200 + (Date.now() % 50)), String(g.y + 300), 'click', '1']);
        run('xdotool', ['key', 'Down']);
        return a11yTree(app, bus, { wait: 500 }).find((n) => pred(n) && placed(n));
      }, 20000, label);
    },
    // A new site on the same port (the site is back).
    async restartSite() {
      env.site = await startSite({ routes });
      steps = stepQueue(env.site);
    },
    async tearDown() {
      await app.kill();
      await env.site.close();
      bus.stop();
      home.remove();
    },
  };
  return env;
}

// A node on the screen (one being laid out has no place yet).
const placed = (n) => n.box?.width > 0 && n.box.x > -10000 && n.box.y > -10000;
const isOfflineCard = (n) => n.role === 'push button' && n.name === 'Try again' && placed(n);

test('the page\'s process killed twice: the page the user was on comes back each time', async () => {
  const t = await setUp('recovery-kill');
  try {
    // The user is on a page of the site other than the first.
    await t.steps.ask({ op: 'run', code: "location.href = '/second'" });
    await t.site.waitForReport((r) => r.loaded === 'Second', 15000, 'the second page');
    const back = [];
    for (let loss = 1; loss <= 2; loss++) {
      const loadsBefore = t.loads('Second');
      const killed = await t.crash();
      await until(() => t.loads('Second') > loadsBefore, 10000, `the page after loss ${loss}`);
      back.push(Date.now() - killed);
      assert.equal((await t.steps.ask({ op: 'ping' })).page, 'Second', `loss ${loss}: the same page`);
      assert.equal(t.app.windows().length, 1);
    }
    reportFigure('recovery', `page back after its process was killed: ${back.map((ms) => `${ms} ms`).join(', ')}`);
    // Not even the launcher's probe came between: the page itself loaded again.
    assert.equal(t.site.requests.filter((r) => r.path === '/icon.svg').length, 1);
    const { code } = await t.app.close();
    assert.equal(code, 0);
  } finally {
    await t.tearDown();
  }
});

test('a crash loop stops at the launcher\'s message, which brings the page back when asked', async () => {
  const t = await setUp('recovery-loop');
  try {
    for (let loss = 1; loss <= 2; loss++) {
      const loadsBefore = t.loads('Home');
      await t.crash();
      await until(() => t.loads('Home') > loadsBefore, 10000, `the page after loss ${loss}`);
    }
    const probes = () => t.site.requests.filter((r) => r.path === '/icon.svg').length;
    const probesBefore = probes(), loadsBefore = t.loads('Home');
    await t.crash();
    const button = await t.node(isOfflineCard, 15000, 'the launcher\'s message');
    assert.ok(a11yTree(t.app, t.bus).some((n) => n.name === 'No internet connection' || n.text === 'No internet connection'));
    // It waits: no probe, no page, for longer than the launcher's own retry.
    await sleep(3000);
    assert.equal(probes(), probesBefore, 'no probe while held');
    assert.equal(t.loads('Home'), loadsBefore, 'the page is not loaded again');
    // "Try again": the probe, then the page the user was on.
    clickNode(button);
    await t.site.waitForReport((r) => r.loaded === 'Home' && t.loads('Home') > loadsBefore, 15000, 'the page again');
    assert.equal(probes(), probesBefore + 1);
  } finally {
    await t.tearDown();
  }
});

test('a hung page is named in the window; closing ends the program and the page at once', async () => {
  const t = await setUp('recovery-hung');
  try {
    const pids = await t.webProcesses();
    const hung = Date.now() + 200;
    await t.hang((n) => n.name === 'The page is not responding' || n.text === 'The page is not responding',
                 'the notice');
    reportFigure('hung_notice', `a hung page named after ${Date.now() - hung} ms`);
    const tree = a11yTree(t.app, t.bus, { wait: 500 });
    for (const name of ['Wait', 'Reload'])
      assert.ok(tree.some((n) => n.role === 'push button' && n.name === name && placed(n)), `a ${name} button`);

    const closing = Date.now();
    const { code } = await t.app.close();
    const closed = Date.now() - closing;
    assert.equal(code, 0);
    await until(() => !pids.some(alive), 1000, 'the hung page\'s process to end with the program');
    reportFigure('hung_close', `closed with a hung page: the program ended after ${closed} ms, its page's process with it`);
  } finally {
    await t.tearDown();
  }
});

test('a hung page\'s Reload loads it again in a new process', async () => {
  const t = await setUp('recovery-reload');
  try {
    const pids = await t.webProcesses();
    const loadsBefore = t.loads('Home');
    clickNode(await t.hang((n) => n.role === 'push button' && n.name === 'Reload', 'the notice'));
    await until(() => t.loads('Home') > loadsBefore, 15000, 'the page again');
    await until(() => !pids.some(alive), 5000, 'the hung process to end');
    assert.ok(!a11yTree(t.app, t.bus).some((n) => n.role === 'push button' && n.name === 'Reload' && placed(n)),
              'the notice has gone');
  } finally {
    await t.tearDown();
  }
});

test('the site away, a click, the site back: the clicked page, without a key', async () => {
  const t = await setUp('recovery-blip');
  try {
    const box = await t.steps.ask({ op: 'box', selector: '#same' });
    await t.site.close();
    const g = geometry(t.win);
    run('xdotool', ['mousemove', String(Math.round(g.x + box.x)), String(Math.round(g.y + box.y)), 'click', '1']);
    // The launcher's card, not the engine's error page.
    await t.node(isOfflineCard, 15000, 'the launcher\'s offline card');
    const down = Date.now();
    await t.restartSite();
    await t.site.waitForReport((r) => r.loaded === 'Second', 30000, 'the clicked page');
    reportFigure('blip', `the clicked page ${Date.now() - down} ms after the site came back`);
    assert.equal((await t.steps.ask({ op: 'ping' })).page, 'Second');
    // The launcher went to that page itself, after its probe.
    assert.deepEqual(t.site.requests.filter((r) => r.path !== '/next' && r.path !== '/report').map((r) => r.path),
                     ['/icon.svg', '/second']);
  } finally {
    await t.tearDown();
  }
});

// The guard of the memory test: the most a page's process may reach before
// the test ends the program itself (the engine's bound is 3 GiB).
const GUARD_KIB = 6 * 1024 * 1024;
const rssKiB = (pid) => {
  try { return +fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/)[1]; } catch { return 0; }
};

test('a frame that allocates without end: the engine ends the page at its bound, and the page comes back', async () => {
  // An ad frame of another origin that fills 32 MiB every 50 ms (at most
  // 640 MiB a second, so that the engine's check, every 2 s, finds it well
  // before the guard), the first time only.
  let hogs = 0;
  const foreign = await startSite({
    port: FOREIGN_PORT,
    routes: {
      '/ad': (req, res) => {
        res.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' });
        res.end(hogs++ > 0 ? '<p>ad</p>' : `<script>
          const kept = [];
          setInterval(() => { const b = new Uint8Array(32 << 20); b.fill(1); kept.push(b); }, 50);
        </script>`);
      },
    },
  });
  pages['/desktop/launch'] = drivenPage('Home', `<iframe src="http://localhost:${FOREIGN_PORT}/ad"></iframe>`);
  const t = await setUp('recovery-memory');
  let peak = 0, guardHit = false;
  const watch = setInterval(() => {
    for (const pid of webProcesses(t.app)) {
      const rss = rssKiB(pid);
      peak = Math.max(peak, rss);
      if (rss > GUARD_KIB) { guardHit = true; t.app.kill(); }
    }
  }, 100);
  try {
    const loadsBefore = t.loads('Home');
    await until(() => guardHit || t.loads('Home') > loadsBefore, 60000, 'the page after the engine ended it');
    assert.ok(!guardHit, `the page's process passed ${GUARD_KIB >> 20} GiB without being ended`);
    assert.equal(hogs, 2, 'the frame loaded again with its page');
    reportFigure('memory_bound', `a frame allocating without end: its page's process ended at ${Math.round(peak / 1024)} MiB resident, and the page loaded again`);
    assert.equal((await t.steps.ask({ op: 'ping' })).page, 'Home');
  } finally {
    clearInterval(watch);
    pages['/desktop/launch'] = drivenPage('Home', '<a id="same" href="/second">second page</a>');
    await t.tearDown();
    await foreign.close();
  }
});
