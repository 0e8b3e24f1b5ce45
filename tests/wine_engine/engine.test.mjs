// The Windows program under Wine with a real web engine behind its WebView2
// interfaces (tools/wine/run.sh --engine): the launcher, the marker, the
// navigation table, the bridge, a second launch and the window-state file,
// against the loopback test site. One Wine prefix for the suite; hand-offs
// go through Wine's winebrowser to a recorder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  SITE, FOREIGN_PORT, VERSION, drivenPage, reportingPage, run, screenshot, sleep, startSite, stepQueue, tryRun, until,
} from '../e2e/harness.mjs';

const RUN = process.env.KELBRANO_WINE_RUN;
const PREFIX = process.env.KELBRANO_ENGINE_PREFIX;
const PROGRAM = process.env.KELBRANO_ENGINE_PROGRAM;
const BRIDGE_PROGRAM = process.env.KELBRANO_ENGINE_BRIDGE_PROGRAM;
const PROBE = process.env.KELBRANO_ENGINE_PROBE;
const IDENTIFIER = process.env.KELBRANO_ENGINE_IDENTIFIER;
const HANDLER = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'windows', 'fake_handler.sh');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kelbrano-engine-'));
const handoffLog = path.join(work, 'handoff.log');
const wineEnv = { ...process.env, KELBRANO_WINE_X11: '1', KELBRANO_HANDOFF_LOG: handoffLog };
const wine = (...args) => run(RUN, ['--prefix', PREFIX, ...args], { env: wineEnv }).replace(/\r/g, '').trim();
let stateFile;

before(() => {
  // Web and mail addresses go to winebrowser's browser and mailer, tel to
  // the handler registered for it: the recorder, all three.
  for (const kind of ['Browsers', 'Mailers'])
    wine('reg', 'add', 'HKCU\\Software\\Wine\\WineBrowser', '/v', kind, '/d', HANDLER, '/f');
  wine('reg', 'add', 'HKCR\\tel', '/ve', '/d', 'URL:tel', '/f');
  wine('reg', 'add', 'HKCR\\tel', '/v', 'URL Protocol', '/d', '', '/f');
  wine('reg', 'add', 'HKCR\\tel\\shell\\open\\command', '/ve', '/d',
       '"C:\\windows\\system32\\winebrowser.exe" "%1"', '/f');
  const appdata = wine('cmd', '/c', 'echo', '%APPDATA%');
  stateFile = wine('winepath', '-u', `${appdata}\\${IDENTIFIER}\\.window-state.json`);
});

after(() => {
  fs.rmSync(work, { recursive: true, force: true });
  // The suite's Wine server, which would outlive the suite's display.
  tryRun('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: `${PREFIX}-x11` } });
});

// The child processes of a process, with their command names.
const children = (pid) => (tryRun('ps', ['-o', 'pid=,comm=', '--ppid', String(pid)]) ?? '')
  .split('\n').map((l) => l.trim().split(/\s+/)).filter((f) => f.length === 2).map(([p, c]) => ({ pid: +p, comm: c }));

const handedOff = () => (fs.existsSync(handoffLog) ? fs.readFileSync(handoffLog, 'utf8').split('\n').filter(Boolean) : []);

// Starts the program with the engine; app.exited resolves to its status.
function launch(program = PROGRAM, args = []) {
  const app = { stderr: '', stdout: '' };
  app.proc = spawn(RUN, ['--engine', '--prefix', PREFIX, program, ...args], {
    env: { ...wineEnv, KELBRANO_ENGINE_LOG: path.join(work, 'engine.log') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  app.proc.stdout.on('data', (d) => (app.stdout += d));
  app.proc.stderr.on('data', (d) => (app.stderr += d));
  app.lines = () => app.stdout.replace(/\r/g, '').split('\n').filter(Boolean);
  app.exited = new Promise((resolve) => app.proc.on('exit', (code, signal) => resolve(code ?? signal)));
  return app;
}

// The program's own window (Wine's) and the engine's window.
const windowNamed = (name) =>
  (tryRun('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`]) ?? '').split('\n').filter(Boolean)[0];

// Closes the program's window as the user does and waits for the end.
async function close(app) {
  const win = await until(() => windowNamed('Kelbrano'), 10000, 'the program\'s window');
  run('wmctrl', ['-i', '-c', win]);
  const status = await Promise.race([app.exited, sleep(20000).then(() => 'still running')]);
  if (status === 'still running') app.proc.kill();
  return status;
}

const geometryOf = (win) => {
  const info = run('xwininfo', ['-id', win]);
  return { width: +info.match(/Width: (\d+)/)[1], height: +info.match(/Height: (\d+)/)[1] };
};

// A real click at a point of the page, in the engine's window.
function click(x, y, button = 1) {
  const win = windowNamed('Kelbrano engine');
  // The pointer rests on the point a moment first, as a user's does.
  run('xdotool', ['mousemove', '--window', win, String(Math.round(x)), String(Math.round(y)),
                  'sleep', '0.2', 'click', String(button)]);
}

test('the launcher probes the site and hands the window over; every top-level page has the marker', async () => {
  const site = await startSite({ routes: { '/next-page': reportingPage('Next page') } });
  const app = launch();
  try {
    await site.waitForRequest('/icon.svg', 30000, 'the probe');
    const launched = await site.waitForReport((r) => r.page === `${SITE}/desktop/launch`, 30000, 'the launch page');
    const marker = JSON.stringify({ siteUrl: SITE, version: VERSION });
    assert.equal(launched.present, true);
    assert.equal(launched.json, marker);
    assert.equal(launched.frozen, true);
    assert.equal(launched.after, marker, 'the marker cannot be replaced');
    screenshot('wine-engine-launched');
    assert.equal(await close(app), 0);
    assert.ok(fs.existsSync(stateFile), 'the window-state file is written at close');
  } finally {
    app.proc.kill();
    await site.close();
  }
});

test('without the site the launcher shows its card and hands over once the site answers', async (t) => {
  // Offline: the card, then a retry. The launcher retries every 15 seconds,
  // and at once on "Try again".
  for (const retry of ['by itself', 'on "Try again"']) {
    await t.test(retry, async () => {
      const app = launch();
      let site;
      try {
        const engineWindow = await until(() => windowNamed('Kelbrano engine'), 30000, 'the engine\'s window');
        await sleep(3000);
        screenshot(`wine-engine-offline-${retry === 'by itself' ? 'timer' : 'button'}`);
        site = await startSite();
        if (retry !== 'by itself') {
          // The button, below the middle of the card in the middle of the page.
          const { width, height } = geometryOf(engineWindow);
          const clicked = Date.now();
          click(width / 2, height / 2 + 124);
          const probe = await site.waitForRequest('/icon.svg', 8000, 'the probe after "Try again"');
          assert.ok(probe.time - clicked < 8000);
        }
        await site.waitForReport((r) => r.page === `${SITE}/desktop/launch`, 30000, 'the launch page after the retry');
        assert.equal(await close(app), 0);
      } finally {
        app.proc.kill();
        await site?.close();
      }
    });
  }
});

test('the navigation table: the site stays, foreign, mail and telephone addresses and the new windows the user asked for are handed off', async () => {
  const foreign = await startSite({ port: FOREIGN_PORT, routes: { '/page': reportingPage('Foreign') } });
  const steps = { queue: null };
  const page = drivenPage('Driven', [
    `<a id="foreign" href="http://127.0.0.1:${FOREIGN_PORT}/page">foreign</a>`,
    '<a id="mail" href="mailto:someone@example.com">mail</a>',
    '<a id="tel" href="tel:+15550100">tel</a>',
    '<a id="blank" href="/blank-target" target="_blank">blank</a>',
    '<a id="same" href="/desktop/launch?again=1">same site</a>',
    '<a id="middle" href="/desktop/launch?middle=1">middle click</a>',
    '<button id="open" onclick="window.open(\'https://example.com/clicked\')">open</button>',
  ].join(''));
  const site = await startSite({
    routes: {
      '/desktop/launch': page,
      '/next': (req, res) => steps.queue.route(req, res),
      '/hop-away': (req, res) => { res.writeHead(302, { Location: `http://127.0.0.1:${FOREIGN_PORT}/page?hop=1` }); res.end(); },
      '/hop-home': (req, res) => { res.writeHead(302, { Location: '/desktop/launch?hopped=1' }); res.end(); },
    },
  });
  steps.queue = stepQueue(site);
  fs.rmSync(handoffLog, { force: true });
  const app = launch();
  try {
    await site.waitForReport((r) => r.loaded === 'Driven', 30000, 'the driven page');
    const expectHandOff = async (address, label) => {
      await until(() => handedOff().includes(address), 15000, `${label} handed off`)
        .catch((e) => { throw new Error(`${e.message}; handed off: ${JSON.stringify(handedOff())}`); });
    };
    // Real clicks on links.
    for (const [id, address] of [['foreign', `http://127.0.0.1:${FOREIGN_PORT}/page`],
                                 ['mail', 'mailto:someone@example.com'], ['tel', 'tel:+15550100'],
                                 ['blank', `${SITE}/blank-target`]]) {
      const box = await steps.queue.ask({ op: 'box', selector: `#${id}` });
      click(box.x, box.y);
      await expectHandOff(address, id);
    }
    // A middle click on a site link, window.open from a click and without one.
    const middle = await steps.queue.ask({ op: 'box', selector: '#middle' });
    click(middle.x, middle.y, 2);
    await expectHandOff(`${SITE}/desktop/launch?middle=1`, 'a middle click');
    // Without a click a script's window.open hands off nothing: the engine
    // says it was not user-initiated.
    await steps.queue.ask({ op: 'run', code: `window.open('https://example.com/opened')` });
    const open = await steps.queue.ask({ op: 'box', selector: '#open' });
    click(open.x, open.y);
    await expectHandOff('https://example.com/clicked', 'window.open from a click');
    assert.ok(!handedOff().includes('https://example.com/opened'), 'window.open without a click handed off nothing');
    // Redirect hops: to a foreign host (handed off), back to the site (shown).
    await steps.queue.ask({ op: 'run', code: `location.href = '/hop-away'` });
    await expectHandOff(`http://127.0.0.1:${FOREIGN_PORT}/page?hop=1`, 'a redirect to a foreign host');
    await steps.queue.ask({ op: 'run', code: `location.href = '/hop-home'` });
    await site.waitForReport((r) => r.loaded === 'Driven' && r.page.endsWith('?hopped=1'), 15000, 'the redirect home');
    // A link to the site is shown in the window.
    const same = await steps.queue.ask({ op: 'box', selector: '#same' });
    click(same.x, same.y);
    await site.waitForReport((r) => r.loaded === 'Driven' && r.page.endsWith('?again=1'), 15000, 'the site link');

    assert.equal(foreign.reports.length, 0, 'no foreign page loaded in the window');
    assert.equal(foreign.requests.filter((r) => r.path === '/page').length, 0, 'no foreign request left the window');
    assert.equal(await close(app), 0);
  } finally {
    app.proc.kill();
    await site.close();
    await foreign.close();
  }
});

test('a page process that dies is loaded again by itself, twice', async () => {
  const site = await startSite();
  const app = launch();
  try {
    const launched = () => site.reports.filter((r) => r.page === `${SITE}/desktop/launch`).length;
    await until(() => launched() === 1, 30000, 'the launch page');
    const helper = await until(() => children(app.proc.pid).find((c) => c.comm.startsWith('kelbrano-engine')),
                               5000, 'the helper');
    for (const loss of [1, 2]) {
      const page = await until(() => children(helper.pid).find((c) => c.comm.startsWith('WebKitWebProces')),
                               10000, `the page process before loss ${loss}`);
      process.kill(page.pid, 'SIGKILL');
      await until(() => launched() === loss + 1, 15000, `the page again after loss ${loss}`);
    }
    assert.equal(await close(app), 0);
  } finally {
    app.proc.kill();
    await site.close();
  }
});

test('a second launch hands over to the running window and ends with 0; the window state is restored', async () => {
  const site = await startSite();
  const first = launch();
  try {
    await site.waitForReport((r) => r.page === `${SITE}/desktop/launch`, 30000, 'the launch page');
    const win = windowNamed('Kelbrano');
    run('xdotool', ['windowsize', win, '1100', '700']);
    run('xdotool', ['windowmove', win, '60', '50']);
    await sleep(1000);
    run('xdotool', ['windowminimize', win]);
    await until(() => !windowNamed('Kelbrano'), 10000, 'the window minimised');
    const second = launch();
    assert.equal(await second.exited, 0);
    await until(() => windowNamed('Kelbrano'), 10000, 'the window brought back');
    assert.equal(await close(first), 0);
    const state = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
    const saved = state.main ?? Object.values(state)[0];
    assert.equal(saved.width, 1100, JSON.stringify(state));
    assert.equal(saved.height, 700, JSON.stringify(state));

    // The next start opens the window at that size.
    const again = launch();
    const restored = await until(() => windowNamed('Kelbrano'), 30000, 'the window');
    await sleep(2000);
    const info = run('xwininfo', ['-id', restored]);
    assert.match(info, /Width: 1100\b/);
    assert.match(info, /Height: 700\b/);
    assert.equal(await close(again), 0);
  } finally {
    first.proc.kill();
    await site.close();
  }
});

test('the bridge answers the app\'s own page with the granted queries and refuses the rest', { skip: !BRIDGE_PROGRAM }, async () => {
  const site = await startSite();
  const app = launch(BRIDGE_PROGRAM);
  try {
    const local = await site.waitForReport((r) => r.kind === 'local', 30000, 'the local page\'s report');
    assert.equal(local.failed, undefined, local.failed);
    const c = local.calls;
    assert.deepEqual(c['plugin:window|title'], { value: 'Kelbrano' });
    assert.deepEqual(c['plugin:app|name'], { value: 'Kelbrano' });
    assert.deepEqual(c['plugin:app|version'], { value: VERSION });
    assert.deepEqual(c['plugin:window|is_visible'], { value: true });
    for (const name of ['plugin:window|set_size', 'plugin:opener|open_url'])
      assert.deepEqual(c[name], { error: `Command ${name} not allowed by ACL` }, name);
    assert.deepEqual(c.greet, { error: 'Command greet not found' });
    app.proc.kill();
  } finally {
    app.proc.kill();
    await site.close();
  }
});

test('the engine\'s own events: completions, cancels, redirect hops, a failed load, the page process and the engine dying', { skip: !PROBE }, async () => {
  const site = await startSite({
    routes: {
      '/page': reportingPage('Probe'),
      '/hop': (req, res) => { res.writeHead(302, { Location: '/page?hopped=1' }); res.end(); },
    },
  });
  const app = launch(PROBE, [`${SITE}/page`, `${SITE}/hop`, `${SITE}/cancel-me`, 'http://127.0.0.1:38499/']);
  try {
    const seen = (line, label = line) => until(() => app.lines().includes(line), 30000, label)
      .catch((e) => { throw new Error(`${e.message}; got ${JSON.stringify(app.lines())}`); });
    await seen('completed 0 12', 'the failed load');
    assert.deepEqual(app.lines(), [
      'ready',
      `starting 0 0 ${SITE}/page`, 'completed 1 0',
      `starting 0 0 ${SITE}/hop`, `starting 1 0 ${SITE}/page?hopped=1`, 'completed 1 0',
      `starting 0 0 ${SITE}/cancel-me`, 'completed 0 14',
      'starting 0 0 http://127.0.0.1:38499/', 'completed 0 12',
    ]);
    // The page process, then the engine's own process.
    const helper = await until(() => children(app.proc.pid).find((c) => c.comm.startsWith('kelbrano-engine')),
                               5000, 'the helper');
    const page = await until(() => children(helper.pid).find((c) => c.comm.startsWith('WebKitWebProces')),
                             5000, 'the page process');
    process.kill(page.pid, 'SIGKILL');
    await seen('process_failed 1');
    process.kill(helper.pid, 'SIGKILL');
    await seen('browser_exited');
    assert.ok(app.lines().includes('process_failed 0'));
    assert.equal(await app.exited, 0);
  } finally {
    app.proc.kill();
    await site.close();
  }
});
