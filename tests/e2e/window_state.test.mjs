// Window-state persistence in the real program: the main window comes back
// with the size, place and maximised state it had when it was closed, from
// .window-state.json in the program's private config folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { MONITORS, exe, geometry, launch, makeHome, run, sleep, startSite, tryRun, until, windowState } from './harness.mjs';

const IDENTIFIER = 'com.kelbrano.desktop.e2e';
const FILE_NAME = '.window-state.json';
const SCREEN = { width: 1920, height: 1080 };
const WAIT = 30000; // generous: the machine may be busy with other builds

const MEMBERS = ['width', 'height', 'x', 'y', 'prev_x', 'prev_y', 'maximized', 'visible', 'decorated', 'fullscreen'];
const DEFAULT_RECORD = { width: 0, height: 0, x: 0, y: 0, prev_x: 0, prev_y: 0,
                         maximized: false, visible: true, decorated: true, fullscreen: false };

// A full record in the written member order.
const record = (fields) => ({ ...DEFAULT_RECORD, ...fields });
const pretty = (map) => JSON.stringify(map, null, 2);

// The named members of a record, to compare with what a test expects.
const pick = (r, fields) => Object.fromEntries(Object.keys(fields).map((k) => [k, r?.[k]]));
const assertRecord = (r, fields, label) => assert.deepEqual(pick(r, fields), fields, label);

const stateFolder = (home) => path.join(home.config, IDENTIFIER);
const stateFile = (home) => path.join(stateFolder(home), FILE_NAME);

function writeState(home, text) {
  fs.mkdirSync(stateFolder(home), { recursive: true });
  fs.writeFileSync(stateFile(home), text);
}

// Reads the file and checks its layout: exactly what a two-space
// pretty-printer makes of it (": " after keys, one member a line, no newline
// at the end), every record with the ten members in order.
function readState(home) {
  const text = fs.readFileSync(stateFile(home), 'utf8');
  const map = JSON.parse(text);
  assert.equal(text, pretty(map), 'the file is laid out with two-space indentation and no final newline');
  for (const [label, r] of Object.entries(map)) assert.deepEqual(Object.keys(r), MEMBERS, `members of "${label}"`);
  return map;
}

// What the folder holds of the state file (a temporary file left behind
// would show here).
const stateEntries = (home) =>
  (fs.existsSync(stateFolder(home)) ? fs.readdirSync(stateFolder(home)) : []).filter((n) => n.startsWith(FILE_NAME)).sort();

// The window manager's frame around the client window.
function frameExtents(win) {
  const m = (tryRun('xprop', ['-id', win, '_NET_FRAME_EXTENTS']) ?? '').match(/=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/);
  return m ? { left: +m[1], right: +m[2], top: +m[3], bottom: +m[4] } : null;
}

// The frame's top-left (which the file records), the client-area size, and
// whether the whole window, frame included, spans the screen's width, as a
// maximised one does (window managers differ in whether they keep its
// border, and whether on the screen or past its edges).
function placement(win) {
  const g = geometry(win);
  const e = frameExtents(win);
  if (!e) return null;
  const x = g.x - e.left;
  return { x, y: g.y - e.top, width: g.width, height: g.height,
           spansScreen: x <= 0 && x + e.left + g.width + e.right >= SCREEN.width };
}

// The placement once the window manager is done with the window: the same
// on reads a little apart.
async function steadyPlacement(win) {
  let last = null;
  let since = 0;
  return until(() => {
    const p = placement(win);
    if (!p || JSON.stringify(p) !== JSON.stringify(last)) {
      last = p;
      since = Date.now();
      return null;
    }
    return Date.now() - since >= 300 ? p : null;
  }, WAIT, 'the window to hold still');
}

const isMaximized = (win) => /_NET_WM_STATE_MAXIMIZED_VERT/.test(windowState(win)) &&
                             /_NET_WM_STATE_MAXIMIZED_HORZ/.test(windowState(win));
const isHidden = (win) => /_NET_WM_STATE_HIDDEN/.test(windowState(win));

// Waits until the window shows what is expected (every given member of
// placement(), and maximised or not), then checks it, so that a timeout
// reports what the window showed.
async function settles(win, expected, label) {
  const { maximized, ...box } = expected;
  const matches = () => {
    const p = placement(win);
    if (!p) return false;
    if (maximized !== undefined && isMaximized(win) !== maximized) return false;
    return Object.entries(box).every(([k, v]) => p[k] === v);
  };
  await until(matches, WAIT, label).catch(() => {});
  const p = placement(win);
  const seen = Object.fromEntries(Object.keys(box).map((k) => [k, p?.[k]]));
  if (maximized !== undefined) seen.maximized = isMaximized(win);
  assert.deepEqual(seen, expected, label);
}

// Moves and resizes the window as the user does, and waits until it is there.
async function placeAt(win, { x, y, width, height }) {
  run('xdotool', ['windowmove', win, String(x), String(y)]);
  run('xdotool', ['windowsize', win, String(width), String(height)]);
  await settles(win, { x, y, width, height }, 'the move and resize');
}

const maximize = (win) => run('wmctrl', ['-i', '-r', win, '-b', 'add,maximized_vert,maximized_horz']);
const unmaximize = (win) => run('wmctrl', ['-i', '-r', win, '-b', 'remove,maximized_vert,maximized_horz']);

// Each test gets a private home and tracks the programs it starts, so that
// none outlives a failing test.
async function withHome(name, body) {
  const home = makeHome(name);
  const apps = [];
  const start = (options) => {
    const app = launch(home, options);
    app.done = false;
    app.exited.then(() => (app.done = true));
    apps.push(app);
    return app;
  };
  try {
    await body(home, start);
  } finally {
    for (const app of apps) if (!app.done) await app.kill();
    home.remove();
  }
}

// Closes the window as the user would (through the window manager, which
// also works on a minimised window) and waits for the program to end.
async function closeWindow(app, win) {
  tryRun('wmctrl', ['-i', '-c', win]);
  await until(() => app.done, WAIT, 'the program to end after its window was closed');
  const { code, signal } = await app.exited;
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, `exit status; stderr: ${app.stderr}`);
}

test('first start: built-in size, and closing writes one record "main" of the window as it was', async () => {
  await withHome('ws-first', async (home, start) => {
    const app = start();
    const win = await app.window(WAIT);
    await settles(win, { width: 1280, height: 800, maximized: false }, 'the built-in size');
    const where = await steadyPlacement(win);
    assert.equal(fs.existsSync(stateFile(home)), false, 'nothing is written before the exit');
    await closeWindow(app, win);

    const saved = readState(home);
    assert.deepEqual(Object.keys(saved), ['main']);
    assertRecord(saved.main, { width: 1280, height: 800, x: where.x, y: where.y,
                               maximized: false, visible: true, decorated: true, fullscreen: false });
    assert.deepEqual(stateEntries(home), [FILE_NAME], 'no temporary file is left beside it');
  });
});

test('a window moved and resized comes back at that place and size', async () => {
  await withHome('ws-moved', async (home, start) => {
    let app = start();
    let win = await app.window(WAIT);
    await settles(win, { width: 1280, height: 800 }, 'the built-in size');
    await placeAt(win, { x: 300, y: 200, width: 1150, height: 720 });
    await closeWindow(app, win);
    assertRecord(readState(home).main, { width: 1150, height: 720, x: 300, y: 200, maximized: false });

    app = start();
    win = await app.window(WAIT);
    await settles(win, { x: 300, y: 200, width: 1150, height: 720, maximized: false }, 'the restored window');
    // What the restore itself caused does not change the record.
    await closeWindow(app, win);
    assertRecord(readState(home).main, { width: 1150, height: 720, x: 300, y: 200, maximized: false });
  });
});

test('a window closed maximised reopens maximised and unmaximises to its earlier place and size', async () => {
  await withHome('ws-maximized', async (home, start) => {
    let app = start();
    let win = await app.window(WAIT);
    await settles(win, { width: 1280, height: 800 }, 'the built-in size');
    await placeAt(win, { x: 300, y: 200, width: 1150, height: 720 });
    maximize(win);
    await settles(win, { spansScreen: true, maximized: true }, 'the maximised window');
    await closeWindow(app, win);
    assertRecord(readState(home).main, { width: 1150, height: 720, prev_x: 300, prev_y: 200, maximized: true });

    // Reopened maximised and closed again without a change: the place from
    // before the maximise survives the restore's own moves.
    app = start();
    win = await app.window(WAIT);
    await settles(win, { spansScreen: true, maximized: true }, 'the window reopened maximised');
    await closeWindow(app, win);
    assertRecord(readState(home).main, { width: 1150, height: 720, prev_x: 300, prev_y: 200, maximized: true });

    app = start();
    win = await app.window(WAIT);
    await settles(win, { spansScreen: true, maximized: true }, 'the window reopened maximised');
    unmaximize(win);
    await settles(win, { x: 300, y: 200, width: 1150, height: 720, maximized: false }, 'the unmaximised window');
    await closeWindow(app, win);
    assertRecord(readState(home).main, { width: 1150, height: 720, x: 300, y: 200, maximized: false });
  });
});

test('a window closed minimised reopens, not minimised, with the geometry from before', async () => {
  await withHome('ws-minimized', async (home, start) => {
    let app = start();
    let win = await app.window(WAIT);
    await settles(win, { width: 1280, height: 800 }, 'the built-in size');
    await placeAt(win, { x: 250, y: 120, width: 1100, height: 700 });
    run('xdotool', ['windowminimize', win]);
    await until(() => isHidden(win), WAIT, 'the window to be minimised');
    await closeWindow(app, win);
    assertRecord(readState(home).main, { width: 1100, height: 700, x: 250, y: 120, maximized: false });

    app = start();
    win = await app.window(WAIT);
    await settles(win, { x: 250, y: 120, width: 1100, height: 700, maximized: false }, 'the restored window');
    assert.equal(isHidden(win), false, 'not minimised');
    await closeWindow(app, win);
  });
});

// While the program is held up (here stopped outright), the window manager
// goes on moving, resizing, maximising or minimising its window and asks it
// to close: the program then meets all of it at once, and the place and size
// from before the maximise or minimise are still what it records.
test('a window moved and resized, then maximised or minimised and closed while the program is held up, comes back as it was left', async (t) => {
  const cases = {
    maximised: { leave: maximize, left: (win) => isMaximized(win),
                 saved: { width: 1150, height: 720, prev_x: 300, prev_y: 200, maximized: true } },
    minimised: { leave: (win) => run('xdotool', ['windowminimize', win]), left: (win) => isHidden(win),
                 saved: { width: 1150, height: 720, x: 300, y: 200, maximized: false } },
  };
  for (const [name, { leave, left, saved }] of Object.entries(cases)) {
    await t.test(name, () => withHome('ws-held-up', async (home, start) => {
      let app = start();
      let win = await app.window(WAIT);
      await settles(win, { width: 1280, height: 800, maximized: false }, 'the built-in size');
      await steadyPlacement(win);
      app.kill('SIGSTOP');
      try {
        await placeAt(win, { x: 300, y: 200, width: 1150, height: 720 });
        leave(win);
        await until(() => left(win), WAIT, `the window ${name}`);
        tryRun('wmctrl', ['-i', '-c', win]);
      } finally {
        app.kill('SIGCONT');
      }
      await until(() => app.done, WAIT, 'the program to end after its window was closed');
      assert.deepEqual(await app.exited, { code: 0, signal: null }, `exit status; stderr: ${app.stderr}`);
      assertRecord(readState(home).main, saved);

      app = start();
      win = await app.window(WAIT);
      if (name === 'maximised') {
        await settles(win, { spansScreen: true, maximized: true }, 'the window reopened maximised');
        unmaximize(win);
      }
      await settles(win, { x: 300, y: 200, width: 1150, height: 720, maximized: false }, 'the window as it was left');
      await closeWindow(app, win);
    }));
  }
});

// The site's page: the whole window is one button that a click puts full
// screen or takes out of it, through the page's Fullscreen API; each change
// is reported to the test.
const FULL_SCREEN_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>Full screen</title>
<style>html,body{margin:0;height:100%} button{position:fixed;inset:0;width:100%;height:100%}</style>
</head><body><button id="toggle">Full screen</button>
<script>
const send = (r) => fetch('/report', { method: 'POST', body: JSON.stringify(r), keepalive: true });
document.getElementById('toggle').addEventListener('click', () => {
  if (document.fullscreenElement) document.exitFullscreen();
  else document.documentElement.requestFullscreen().catch((e) => send({ refused: String(e) }));
});
document.addEventListener('fullscreenchange', () => send({ fullscreen: !!document.fullscreenElement }));
send({ loaded: true });
</script></body></html>`;

const isFullScreen = (win) => /_NET_WM_STATE_FULLSCREEN/.test(windowState(win));

// A real click in the middle of the window's client area.
function clickWindow(win) {
  const g = geometry(win);
  run('xdotool', ['mousemove', '--sync', String(g.x + Math.round(g.width / 2)), String(g.y + Math.round(g.height / 2)),
                  'click', '1']);
}

test('full screen: left, the window goes back to its size; closed full screen, it comes back with the size from before', async () => {
  const site = await startSite({ routes: { '/desktop/launch': FULL_SCREEN_PAGE } });
  try {
    await withHome('ws-fullscreen', async (home, start) => {
      const before = { x: 300, y: 200, width: 1150, height: 720 };
      let app = start();
      let win = await app.window(WAIT);
      await settles(win, { width: 1280, height: 800 }, 'the built-in size');
      await placeAt(win, before);
      await site.waitForReport((r) => r.loaded, WAIT, 'the page to load');
      const fullScreen = async (on, label) => {
        const seen = site.reports.filter((r) => r.fullscreen === on).length;
        clickWindow(win);
        await until(() => site.reports.filter((r) => r.fullscreen === on).length > seen && isFullScreen(win) === on,
                    WAIT, label);
      };

      await fullScreen(true, 'the page to go full screen');
      await settles(win, { width: SCREEN.width, height: SCREEN.height }, 'the window over the whole screen');
      await fullScreen(false, 'the page to leave full screen');
      await settles(win, { ...before, maximized: false }, 'the window back at its size and place');

      await fullScreen(true, 'the page to go full screen again');
      await settles(win, { width: SCREEN.width, height: SCREEN.height }, 'the window over the whole screen');
      await closeWindow(app, win);
      assertRecord(readState(home).main, { ...before, maximized: false, fullscreen: false });

      app = start();
      win = await app.window(WAIT);
      await settles(win, { ...before, maximized: false }, 'the window back with its size from before');
      assert.equal(isFullScreen(win), false, 'not full screen');
      await closeWindow(app, win);
      assertRecord(readState(home).main, { ...before, maximized: false, fullscreen: false });
    });
  } finally {
    await site.close();
  }
});

test('a record off every monitor restores size and maximised state, not the position', async (t) => {
  const off = { width: 1100, height: 700, x: 5000, y: 5000, prev_x: 5000, prev_y: 5000 };
  const onScreen = (p) => p.x >= 0 && p.y >= 0 && p.x + p.width <= SCREEN.width && p.y + p.height <= SCREEN.height;
  for (const maximized of [false, true]) {
    await t.test(maximized ? 'maximised' : 'not maximised', () => withHome('ws-off', async (home, start) => {
      writeState(home, pretty({ main: record({ ...off, maximized }) }));
      const app = start();
      const win = await app.window(WAIT);
      if (maximized) {
        await settles(win, { spansScreen: true, maximized: true }, 'the window opened maximised');
        unmaximize(win);
      }
      await settles(win, { width: 1100, height: 700, maximized: false }, 'the restored size');
      // A window asked to go to 5000, 5000 would be pushed by the window
      // manager into the screen's bottom-right corner.
      const p = await steadyPlacement(win);
      const e = frameExtents(win);
      const inCorner = p.x + e.left + p.width + e.right >= SCREEN.width && p.y + e.top + p.height + e.bottom >= SCREEN.height;
      assert.ok(onScreen(p) && !inCorner, `the window stays where it was created: ${JSON.stringify(p)}`);
      await closeWindow(app, win);
      assertRecord(readState(home).main, { width: 1100, height: 700, x: p.x, y: p.y, maximized: false });
    }));
  }
});

test('"visible", "decorated" and "fullscreen" are written back as read; other members are dropped', async () => {
  await withHome('ws-untracked', async (home, start) => {
    const main = { width: 1100, height: 700, x: 200, comment: 'not mine', y: 150, prev_x: 10, prev_y: 20,
                   maximized: false, visible: false, decorated: false, fullscreen: true, extra: { a: [1, 2] } };
    // A record whose window does not exist in this run stays in the file.
    const other = { ...record({ width: 640, height: 480, x: -300, y: 40, prev_x: -1, prev_y: -2 }), zoom: 2 };
    writeState(home, JSON.stringify({ main, other }));
    const app = start();
    const win = await app.window(WAIT);
    await settles(win, { x: 200, y: 150, width: 1100, height: 700 }, 'the restored window');
    assert.doesNotMatch(windowState(win), /FULLSCREEN/, 'full-screen state is not restored');
    await closeWindow(app, win);

    const saved = readState(home);
    assert.deepEqual(Object.keys(saved).sort(), ['main', 'other']);
    assert.deepEqual(saved.other, record({ width: 640, height: 480, x: -300, y: 40, prev_x: -1, prev_y: -2 }));
    assertRecord(saved.main, { width: 1100, height: 700, x: 200, y: 150,
                                   maximized: false, visible: false, decorated: false, fullscreen: true });
  });
});

test('a malformed file is ignored and replaced by a good one at the next exit', async (t) => {
  const good = record({ width: 1100, height: 700, x: 200, y: 150, prev_x: 200, prev_y: 150 });
  const goodText = pretty({ main: good });
  const { prev_x, ...withoutPrevX } = good;
  const cases = {
    'cut short': goodText.slice(0, goodText.indexOf('"maximized"')),
    'a missing member': pretty({ main: withoutPrevX }),
    'a repeated member': goodText.replace('"height": 700,', '"height": 700,\n    "width": 1100,'),
  };
  for (const [name, text] of Object.entries(cases)) {
    await t.test(name, () => withHome('ws-malformed', async (home, start) => {
      writeState(home, text);
      const app = start();
      const win = await app.window(WAIT);
      await settles(win, { width: 1280, height: 800 }, 'the built-in size');
      const where = await steadyPlacement(win);
      assert.equal(fs.readFileSync(stateFile(home), 'utf8'), text, 'the file is left alone until the exit');
      await closeWindow(app, win);
      const saved = readState(home);
      assert.deepEqual(Object.keys(saved), ['main']);
      assertRecord(saved.main, { width: 1280, height: 800, x: where.x, y: where.y, maximized: false });
    }));
  }
});

test("what is not a small regular file at the file's place counts as absent and is replaced at the next exit", async (t) => {
  const cases = {
    'a FIFO': (file) => run('mkfifo', [file]),
    'a symbolic link to /dev/zero': (file) => fs.symlinkSync('/dev/zero', file),
    'a 100 MB file': (file) => { fs.writeFileSync(file, ''); fs.truncateSync(file, 100 * 1000 * 1000); },
    'a folder': (file) => fs.mkdirSync(file),
  };
  for (const [name, plant] of Object.entries(cases)) {
    await t.test(name, () => withHome('ws-planted', async (home, start) => {
      fs.mkdirSync(stateFolder(home), { recursive: true });
      plant(stateFile(home));
      const app = start();
      const win = await app.window(WAIT);
      await settles(win, { width: 1280, height: 800 }, 'the built-in size');
      const where = await steadyPlacement(win);
      await closeWindow(app, win);
      assert.ok(fs.lstatSync(stateFile(home)).isFile(), 'a regular file took its place');
      const saved = readState(home);
      assert.deepEqual(Object.keys(saved), ['main']);
      assertRecord(saved.main, { width: 1280, height: 800, x: where.x, y: where.y, maximized: false });
    }));
  }
});

test('a killed program leaves the previous file byte for byte', async () => {
  await withHome('ws-killed', async (home, start) => {
    const text = pretty({ main: record({ width: 1100, height: 700, x: 200, y: 150, prev_x: 200, prev_y: 150 }) });
    writeState(home, text);
    const past = new Date('2020-01-02T03:04:05Z');
    fs.utimesSync(stateFile(home), past, past);
    const app = start();
    const win = await app.window(WAIT);
    await settles(win, { x: 200, y: 150, width: 1100, height: 700 }, 'the restored window');
    await placeAt(win, { x: 400, y: 300, width: 1200, height: 650 });
    const { signal } = await app.kill('SIGKILL');
    assert.equal(signal, 'SIGKILL');
    assert.equal(fs.readFileSync(stateFile(home), 'utf8'), text);
    assert.equal(fs.statSync(stateFile(home)).mtimeMs, past.getTime());
    assert.deepEqual(stateEntries(home), [FILE_NAME]);
  });
});

test('a second launch neither reads nor writes the file', async () => {
  const strace = tryRun('sh', ['-c', 'command -v strace'])?.trim();
  assert.ok(strace, 'strace is needed to see which files the second launch opens');
  await withHome('ws-second', async (home, start) => {
    const text = pretty({ main: record({ width: 1100, height: 700, x: 200, y: 150, prev_x: 200, prev_y: 150 }) });
    writeState(home, text);
    const past = new Date('2020-01-02T03:04:05Z');
    fs.utimesSync(stateFile(home), past, past);
    const first = start();
    const win = await first.window(WAIT);
    await settles(win, { x: 200, y: 150, width: 1100, height: 700 }, 'the first instance\'s window');

    const trace = path.join(home.dir, 'second.strace');
    const second = start({ program: strace, args: ['-f', '-qq', '-e', 'trace=%file', '-o', trace, exe()] });
    await until(() => second.done, WAIT, 'the second launch to end');
    assert.equal((await second.exited).code, 0, `second launch; stderr: ${second.stderr}`);
    const calls = fs.readFileSync(trace, 'utf8');
    assert.ok(calls.includes(`execve("${exe()}"`), 'the trace covers the program');
    assert.deepEqual(calls.split('\n').filter((l) => l.includes(FILE_NAME)), [], 'file calls naming the state file');
    const kelbranoWindows = (tryRun('xdotool', ['search', '--onlyvisible', '--name', '^Kelbrano$']) ?? '').split('\n').filter(Boolean);
    assert.deepEqual(kelbranoWindows, [win], 'the second launch opened no window');
    assert.equal(fs.readFileSync(stateFile(home), 'utf8'), text);
    assert.equal(fs.statSync(stateFile(home)).mtimeMs, past.getTime());

    // The first instance still owns the file: it writes it when it ends.
    await closeWindow(first, win);
    assert.notEqual(fs.statSync(stateFile(home)).mtimeMs, past.getTime());
  });
});

// Two monitors side by side (a session started with --monitors 2: mutter's
// virtual monitors, the program an X11 client of its Xwayland).
const twoMonitors = { skip: MONITORS !== 2 && 'needs a session of two monitors side by side' };
const SECOND = { x: SCREEN.width, width: SCREEN.width };

// Turns mutter's second monitor off or on again, as unplugging it would.
function useMonitors(count) {
  const dc = ['call', '--session', '--dest', 'org.gnome.Mutter.DisplayConfig',
              '--object-path', '/org/gnome/Mutter/DisplayConfig'];
  const state = run('gdbus', [...dc, '--method', 'org.gnome.Mutter.DisplayConfig.GetCurrentState']);
  const serial = state.match(/^\(uint32 (\d+)/)[1];
  const mode = state.match(/'1920x1080@[\d.]+'/)[0];
  const logical = [...Array(count).keys()].map((i) =>
    `(${i * SCREEN.width}, 0, 1.0, uint32 0, ${i === 0}, [('Meta-${i}', ${mode}, @a{sv} {})])`);
  run('gdbus', [...dc, '--method', 'org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig',
                `uint32 ${serial}`, 'uint32 1', `[${logical.join(', ')}]`, '@a{sv} {}']);
}

// Whether the whole window, frame included, spans the second monitor's width.
function spansSecond(win) {
  const p = placement(win);
  const e = frameExtents(win);
  return p && p.x <= SECOND.x && p.x >= SECOND.x - e.left && p.x + e.left + p.width + e.right >= SECOND.x + SECOND.width;
}

test('on monitor 2: closed there it comes back there; closed maximised there it comes back maximised there', twoMonitors, async () => {
  await withHome('ws-monitor2', async (home, start) => {
    const there = { x: SECOND.x + 300, y: 200, width: 1150, height: 720 };
    let app = start();
    let win = await app.window(WAIT);
    await settles(win, { width: 1280, height: 800 }, 'the built-in size');
    await placeAt(win, there);
    await closeWindow(app, win);
    assertRecord(readState(home).main, { ...there, maximized: false });

    app = start();
    win = await app.window(WAIT);
    await settles(win, { ...there, maximized: false }, 'the window back on monitor 2');
    maximize(win);
    await until(() => isMaximized(win) && spansSecond(win), WAIT, 'the window maximised on monitor 2');
    await closeWindow(app, win);
    assertRecord(readState(home).main, { width: 1150, height: 720, prev_x: there.x, prev_y: there.y, maximized: true });

    app = start();
    win = await app.window(WAIT);
    await until(() => isMaximized(win) && spansSecond(win), WAIT, 'the window reopened maximised on monitor 2');
    unmaximize(win);
    await settles(win, { ...there, maximized: false }, 'unmaximised to its place on monitor 2');
    await closeWindow(app, win);
  });
});

test('a record whose monitor is gone is placed as one off every monitor', twoMonitors, async () => {
  await withHome('ws-monitor-gone', async (home, start) => {
    writeState(home, pretty({ main: record({ x: SECOND.x + 300, y: 200, prev_x: SECOND.x + 300, prev_y: 200,
                                             width: 1150, height: 720 }) }));
    useMonitors(1);
    try {
      const app = start();
      const win = await app.window(WAIT);
      await settles(win, { width: 1150, height: 720, maximized: false }, 'the restored size');
      const p = await steadyPlacement(win);
      assert.ok(p.x >= 0 && p.x + p.width <= SCREEN.width, `the window stays on the monitor left: ${JSON.stringify(p)}`);
      await closeWindow(app, win);
      assertRecord(readState(home).main, { width: 1150, height: 720, x: p.x, y: p.y });
    } finally {
      useMonitors(2);
    }
  });
});
