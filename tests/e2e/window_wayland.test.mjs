// The program as a native Wayland client of a real compositor (the session
// that tools/with-session.sh starts, at the scale factor it was given): the
// window at its logical size, size and maximised state kept between runs
// while the position, which a Wayland client can neither read nor set, stays
// as the file had it, and a second launch bringing the window back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { KEY, MONITORS, SCALE, SCALES, WAYLAND, compositorKeyboard, drivenPage, launch, makeHome, startSite, stepQueue, until } from './harness.mjs';

const FILE = (home) => path.join(home.config, 'com.kelbrano.desktop.e2e', '.window-state.json');
const WAIT = 30000;
const MONITOR_WIDTH = 1920;
const record = (r) => ({ width: 0, height: 0, x: 0, y: 0, prev_x: 0, prev_y: 0,
                         maximized: false, visible: true, decorated: true, fullscreen: false, ...r });

let site;
let steps;
let keys;
before(async () => {
  assert.ok(WAYLAND, 'this suite runs in a Wayland session');
  site = await startSite({
    routes: {
      '/desktop/launch': drivenPage('Launch', '<p>launched</p>'),
      '/next': (req, res) => steps.route(req, res),
    },
  });
  steps = stepQueue(site);
  keys = await compositorKeyboard();
});
after(async () => {
  keys?.close();
  await site?.close();
});

// What the page sees of its window: the logical client-area size, the
// scale factor and whether it has the focus.
async function view() {
  const mark = `v${Date.now()}${Math.random()}`;
  await steps.ask({ op: 'run', code: `fetch('/report', { method: 'POST', body: JSON.stringify({ mark: '${mark}',
    width: innerWidth, height: innerHeight, scale: devicePixelRatio, focus: document.hasFocus(),
    visible: document.visibilityState }) })` });
  return site.waitForReport((r) => r.mark === mark, WAIT, 'the page\'s view of its window');
}

// Waits until the page sees what is expected, and checks it.
async function sees(expected, label) {
  let seen;
  await until(async () => {
    const v = await view();
    seen = Object.fromEntries(Object.keys(expected).map((k) => [k, v[k]]));
    return JSON.stringify(seen) === JSON.stringify(expected);
  }, WAIT, label).catch(() => {});
  assert.deepEqual(seen, expected, label);
}

async function start(home) {
  const app = launch(home);
  const loaded = site.reports.length;
  await until(() => site.reports.slice(loaded).some((r) => r.loaded === 'Launch'), WAIT, 'the site in the window');
  return app;
}

// Closes the window as the user does (Alt+F4, to the focused window).
async function close(app) {
  const ended = app.exited;
  for (let tries = 0; tries < 5; tries++) {
    await keys.press(KEY.alt, KEY.f4);
    if (await Promise.race([ended.then(() => true), new Promise((r) => setTimeout(() => r(false), 3000))])) break;
  }
  assert.deepEqual(await ended, { code: 0, signal: null }, `exit status; stderr: ${app.stderr}`);
}

const readRecord = (home) => JSON.parse(fs.readFileSync(FILE(home), 'utf8')).main;

test('a native Wayland client at its built-in logical size, in physical pixels in the file', async () => {
  const home = makeHome('wl-first');
  try {
    const app = await start(home);
    await sees({ width: 1280, height: 800, scale: SCALE }, 'the built-in size');
    await close(app);
    assert.deepEqual(readRecord(home), record({ width: 1280 * SCALE, height: 800 * SCALE }));
  } finally {
    home.remove();
  }
});

test('size and maximised state come back; the position stays as the file had it', async () => {
  const home = makeHome('wl-restore');
  try {
    const kept = { x: 300, y: 200, prev_x: 310, prev_y: 210 };
    fs.mkdirSync(path.dirname(FILE(home)), { recursive: true });
    fs.writeFileSync(FILE(home), JSON.stringify({ main: record({ width: 1150 * SCALE, height: 720 * SCALE, ...kept }) }));
    let app = await start(home);
    await sees({ width: 1150, height: 720, scale: SCALE }, 'the restored size');
    await keys.press(KEY.super, KEY.up);
    // Maximised, the window spans the monitor's width (1920 logical pixels
    // in every session of this suite); on the way there it may show for a
    // moment at that size with its shadows around it.
    await until(async () => (await view()).width === MONITOR_WIDTH, WAIT, 'the window to be maximised');
    const maximized = await view();
    await close(app);
    assert.deepEqual(readRecord(home), record({ width: 1150 * SCALE, height: 720 * SCALE, ...kept, maximized: true }),
                     'closed maximised: the unmaximised size, the position as it was');

    app = await start(home);
    await sees({ width: maximized.width, height: maximized.height }, 'reopened maximised');
    await keys.press(KEY.super, KEY.down);
    await sees({ width: 1150, height: 720 }, 'unmaximised to the size from before');
    await close(app);
    assert.deepEqual(readRecord(home), record({ width: 1150 * SCALE, height: 720 * SCALE, ...kept }));
  } finally {
    home.remove();
  }
});

test('moved to a monitor of another scale factor, the window keeps its logical size',
     { skip: (MONITORS !== 2 || SCALES[1] === SCALE) && 'needs two monitors of different scale factors' }, async () => {
  const home = makeHome('wl-monitors');
  try {
    const app = await start(home);
    await sees({ width: 1280, height: 800, scale: SCALES[0] }, 'on the first monitor');
    await keys.press(KEY.super, KEY.shift, KEY.right);
    await sees({ width: 1280, height: 800, scale: SCALES[1] }, 'on the second monitor');
    await close(app);
    assert.deepEqual(readRecord(home), record({ width: 1280 * SCALES[1], height: 800 * SCALES[1] }));
  } finally {
    home.remove();
  }
});

// Another program's window standing in for the desktop's launcher: it
// fills the monitor, reports its focus, and prints an activation token for
// each click on it.
function desktopLauncher(home) {
  const proc = spawn(path.join(path.dirname(new URL(import.meta.url).pathname), 'desktop_launcher.py'), [],
                     { env: home.env(), stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let buffer = '';
  proc.stdout.on('data', (d) => {
    buffer += d;
    for (let i; (i = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(i + 1)) lines.push(buffer.slice(0, i));
  });
  return {
    focused: () => lines.filter((l) => l.startsWith('focus ')).at(-1) === 'focus in',
    // Clicks the launcher at a point of the monitor and returns the token it
    // was given: only a click that reaches the launcher gives one.
    async token(x, y) {
      const tokens = () => lines.filter((l) => l.startsWith('token '));
      const before = tokens().length;
      // A click made while the window is still growing to the monitor's
      // size may land beside it: click again until one reaches it.
      const line = await until(async () => {
        await keys.click(x, y);
        return until(() => tokens()[before], 2000, 'x').catch(() => null);
      }, WAIT, 'the launcher\'s token');
      return line.slice('token '.length);
    },
    close: () => proc.kill(),
  };
}

test('a second launch with a launcher\'s activation token brings the window in front of the launcher and gives it the focus, minimised or covered',
     async () => {
  const home = makeHome('wl-activate');
  let launcher;
  try {
    const app = await start(home);
    await sees({ focus: true }, 'the new window has the focus');
    launcher = desktopLauncher(home);
    await until(() => launcher.focused(), WAIT, 'the launcher to take the focus');
    await sees({ focus: false }, 'the window, covered, has lost the focus');

    for (const covered of ['covered by the launcher', 'minimised']) {
      if (covered === 'minimised') {
        await keys.press(KEY.super, KEY.h);
        await until(() => launcher.focused(), WAIT, 'the focus back on the launcher');
        await sees({ focus: false }, 'minimised, the window has lost the focus');
      }
      // Covered: a click beside the window (near the left edge, below the
      // launcher's title bar). Minimised: in the middle of the monitor,
      // where the window was.
      const token = await (covered === 'minimised' ? launcher.token(960, 540) : launcher.token(100, 540));
      assert.match(token, /\S/, 'the launcher was given a token');
      const second = launch(home, { env: { XDG_ACTIVATION_TOKEN: token } });
      assert.deepEqual(await second.exited, { code: 0, signal: null }, `${covered}: the second launch; ${second.stderr}`);
      assert.deepEqual(second.windows(), [], `${covered}: the second launch opened no window`);
      await sees({ focus: true }, `${covered}: the window has the focus again`);
      await until(() => !launcher.focused(), WAIT, `${covered}: the launcher to lose the focus`);
      // In front: a click in the middle of the monitor, where both windows
      // are, reaches the page.
      const mark = `c${Date.now()}`;
      await steps.ask({ op: 'run', code: `addEventListener('mousedown', () => fetch('/report', { method: 'POST',
        body: JSON.stringify({ mark: '${mark}' }) }), { once: true })` });
      await keys.click(960, 540);
      await site.waitForReport((r) => r.mark === mark, WAIT, `${covered}: a click in the middle to reach the page`);
    }
    launcher.close();
    launcher = null;
    await close(app);
  } finally {
    launcher?.close();
    home.remove();
  }
});
