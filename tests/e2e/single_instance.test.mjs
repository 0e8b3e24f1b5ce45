// One instance per session in the real program: a later launch hands its
// directory and command line to the running instance, which brings its
// window forward, and ends with status 0 without a window of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { activeWindow, exe, launch, makeHome, run, sleep, tryRun, until, windowState, windowsOf } from './harness.mjs';

const IDENTIFIER = 'com.kelbrano.desktop.e2e';
// The machine may be busy with other builds and tests: generous limits.
const START_MS = 90000;
const END_MS = 60000;

// The guard's names carry the display: "x11-<number>" for the local X server.
const displayKey = (display = process.env.DISPLAY) => `x11-${display.replace(/^.*:/, '').split('.')[0]}`;
const lockPath = (home) => path.join(home.runtime, `${IDENTIFIER}-sim-${displayKey()}`);
const socketPath = (home) => path.join(home.runtime, `${IDENTIFIER}-sic-${displayKey()}`);
const stateFile = (home) => path.join(home.config, IDENTIFIER, '.window-state.json');

function within(promise, ms, label) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out waiting for ${label}`)), ms); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Every client window the window manager manages (minimised ones too), with
// the process that owns it.
function clientWindows() {
  return new Promise((resolve) => {
    execFile('wmctrl', ['-lp'], { encoding: 'utf8' }, (err, out) => {
      if (err) return resolve([]);
      resolve(out.split('\n').filter(Boolean).map((line) => {
        const [id, , pid] = line.trim().split(/\s+/);
        return { id: String(parseInt(id, 16)), pid: Number(pid) };
      }));
    });
  });
}

// Records every client window that shows up while it runs, so that a window
// a short-lived launch opens and closes again is caught too.
function watchWindows() {
  const seen = new Map();
  let stopped = false;
  const loop = (async () => {
    while (!stopped) {
      for (const w of await clientWindows()) seen.set(w.id, w.pid);
      await sleep(25);
    }
  })();
  return {
    async stop() {
      stopped = true;
      await loop;
      for (const w of await clientWindows()) seen.set(w.id, w.pid);
      return [...seen].map(([id, pid]) => ({ id, pid }));
    },
  };
}

const isMapped = (win) => /Map State:\s+IsViewable/.test(tryRun('xwininfo', ['-id', win]) ?? '');
const isShown = (win) => isMapped(win) && !windowState(win).includes('_NET_WM_STATE_HIDDEN');

async function startFirst(home) {
  const app = launch(home);
  const win = await app.window(START_MS);
  return { app, win };
}

async function minimise(win) {
  run('xdotool', ['windowminimize', win]);
  await until(() => !isMapped(win) && windowState(win).includes('_NET_WM_STATE_HIDDEN'), 15000, 'the window minimised');
}

// A launch expected to hand over and end: its exit status, its duration.
async function handOver(home, args = []) {
  const started = Date.now();
  const app = launch(home, { args });
  const { code, signal } = await within(app.exited, END_MS, `the end of the launch with ${JSON.stringify(args)}`);
  return { app, code, signal, ms: Date.now() - started, stderr: app.stderr };
}

const stop = async (app) => { if (app && app.proc.exitCode === null && app.proc.signalCode === null) await app.kill(); };

// One first instance for all cases: the harness ends every program a test
// leaves running when the test (a subtest too) ends.
test('a second launch brings the minimised window back to the front and ends with 0, with or without arguments', async () => {
  const home = makeHome('si-restore');
  let first;
  try {
    first = await startFirst(home);
    const { win } = first;
    const cases = [
      { name: 'no arguments', args: [] },
      { name: 'options and a web address', args: ['--foo', 'bar', 'https://www.kelbrano.test/path?q=1&x=%20#top'] },
      { name: 'text with spaces, non-ASCII and a "|"', args: ['Grüße aus Köln', 'a|b', ''] },
    ];
    for (const c of cases) {
      await minimise(win);
      const watch = watchWindows();
      const second = await handOver(home, c.args);
      await until(() => isShown(win), 20000, 'the window shown again').catch(() => {});
      const seen = await watch.stop();
      assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, `${c.name}: ${second.stderr}`);
      assert.deepEqual(seen.filter((w) => w.pid === second.app.pid), [], `${c.name}: the second launch opened no window`);
      assert.ok(isShown(win), `${c.name}: the window is mapped and not hidden: ${windowState(win)}`);
      await until(() => activeWindow() === win, 20000, 'the window active').catch(() => {});
      assert.equal(activeWindow(), win, `${c.name}: the window is the active window`);
      assert.equal(first.app.proc.exitCode, null, `${c.name}: the first instance runs on`);
      assert.deepEqual(windowsOf(first.app.pid), [win], c.name);
    }

    // Not minimised but behind another window that has the focus.
    const cover = spawn('xmessage', ['-title', 'kelbrano-cover', '-geometry', '1900x1000+0+0', 'in front'], { stdio: 'ignore' });
    try {
      const coverWin = await until(() => (tryRun('xdotool', ['search', '--onlyvisible', '--name', '^kelbrano-cover$']) ?? '').split('\n')[0], 20000, 'the covering window');
      run('xdotool', ['windowactivate', coverWin]);
      await until(() => activeWindow() === coverWin, 15000, 'the covering window active');
      const second = await handOver(home, ['--foo']);
      assert.equal(second.code, 0, second.stderr);
      await until(() => activeWindow() === win, 20000, 'the window active').catch(() => {});
      assert.equal(activeWindow(), win, 'the window came in front of the covering one and has the focus');
      const stack = run('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']).match(/0x[0-9a-f]+/g).map((id) => String(parseInt(id, 16)));
      assert.equal(stack.at(-1), win, 'the window is on top');
    } finally {
      cover.kill();
    }

    assert.equal((await within(first.app.close(), END_MS, 'the first instance to close')).code, 0);
  } finally {
    await stop(first?.app);
    home.remove();
  }
});

test('twenty launches at once all end with 0 and the first instance keeps its one window', async (t) => {
  const home = makeHome('si-burst');
  let first;
  try {
    first = await startFirst(home);
    const { win } = first;
    const watch = watchWindows();
    const launches = Array.from({ length: 20 }, (_, i) => handOver(home, i % 2 ? ['--launch', String(i)] : []));
    const results = await Promise.all(launches);
    const seen = await watch.stop();
    t.diagnostic(`twenty launches: the slowest ended after ${Math.max(...results.map((r) => r.ms))} ms`);
    assert.deepEqual(results.map((r) => r.code), Array(20).fill(0), results.map((r) => r.stderr).join(''));
    const pids = new Set(results.map((r) => r.app.pid));
    assert.deepEqual(seen.filter((w) => pids.has(w.pid)), [], 'no later launch opened a window');
    assert.deepEqual(seen.map((w) => w.id), [win], 'one window in all');
    assert.equal(first.app.proc.exitCode, null, 'the first instance runs on');

    // And it still answers.
    await minimise(win);
    assert.equal((await handOver(home)).code, 0);
    await until(() => isShown(win), 20000, 'the window shown again');
    assert.equal((await within(first.app.close(), END_MS, 'the first instance to close')).code, 0);
  } finally {
    await stop(first?.app);
    home.remove();
  }
});

// Peers that speak to the channel by hand: a stalled one and one announcing
// an oversized message must not hold up the first instance, and a message in
// the older "|" format brings the window forward too.
function message(tag, payload) {
  const body = Buffer.from(payload, 'utf8');
  const head = Buffer.alloc(8);
  head.writeUInt32LE(tag, 0);
  head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body]);
}

function peer(home) {
  const sock = net.connect(socketPath(home));
  const p = { sock, answer: Buffer.alloc(0), closed: false };
  sock.on('data', (d) => (p.answer = Buffer.concat([p.answer, d])));
  sock.on('close', () => (p.closed = true));
  sock.on('error', () => {});
  return new Promise((resolve, reject) => { sock.once('connect', () => resolve(p)); sock.once('error', reject); });
}

test('stalled and malformed peers do not hold up the first instance', async () => {
  const home = makeHome('si-peers');
  let first;
  const peers = [];
  try {
    first = await startFirst(home);
    const { win } = first;

    const stalled = await peer(home);
    const stalledAt = Date.now();
    peers.push(stalled);
    stalled.sock.write(Buffer.from([0x07, 0x06, 0x00]));  // part of a header, then nothing

    const oversized = await peer(home);
    peers.push(oversized);
    const head = Buffer.alloc(8);
    head.writeUInt32LE(1543, 0);
    head.writeUInt32LE((1 << 20) + 1, 4);
    oversized.sock.write(head);
    oversized.sock.write(Buffer.alloc(4096, 0x41));
    await until(() => oversized.closed, 20000, 'the oversized message refused');

    await minimise(win);
    const legacy = await peer(home);
    peers.push(legacy);
    legacy.sock.write(message(1542, `${home.dir}|${exe()}|--foo|bar\0ignored`));
    await until(() => legacy.closed, 20000, 'the older-format message answered');
    assert.ok(legacy.answer.length > 0, 'the first instance answered before closing');
    await until(() => isShown(win), 20000, 'the window shown after the older-format message');
    await until(() => activeWindow() === win, 20000, 'the window active');

    await minimise(win);
    const second = await handOver(home, ['--foo']);
    assert.equal(second.code, 0, second.stderr);
    await until(() => isShown(win), 20000, 'the window shown again, whatever the stalled peer does');
    // The stalled peer is let go when its time (5 s) is up, not before.
    await until(() => stalled.closed, 30000, 'the stalled peer let go');
    assert.ok(Date.now() - stalledAt >= 4500, 'the stalled peer kept its connection for its time');
    assert.equal(first.app.proc.exitCode, null);
    assert.equal((await within(first.app.close(), END_MS, 'the first instance to close')).code, 0);
    assert.equal(fs.existsSync(socketPath(home)), false, 'the socket went with the instance');
  } finally {
    for (const p of peers) p.sock.destroy();
    await stop(first?.app);
    home.remove();
  }
});

// Connections the first instance holds open on its socket: accepted
// sockets carry the listener's path in the kernel's table, the listener
// itself not counted.
// The channel's connections that the first instance holds open: its socket
// descriptors bound to the channel's path, less the listener. Connections
// still waiting in the kernel's accept queue carry the path too, but are no
// descriptor of the program's.
const channelConnections = (home, pid) => {
  const inodes = new Set(fs.readFileSync('/proc/net/unix', 'utf8').split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f[7] === socketPath(home)).map((f) => f[6]));
  let held = 0;
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    let target = '';
    try { target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { continue; }
    const inode = /^socket:\[(\d+)\]$/.exec(target)?.[1];
    if (inode && inodes.has(inode)) held++;
  }
  return held - 1;
};

test('300 stalled peers hold no more than the bound, are let go within their time, and a launch still gets through', async () => {
  const home = makeHome('si-flood');
  let first;
  const peers = [];
  try {
    first = await startFirst(home);
    const { app, win } = first;
    const flood = async () => {
      const opened = await Promise.all(Array.from({ length: 300 }, () => peer(home).catch(() => null)));
      const ok = opened.filter(Boolean);
      peers.push(...ok);
      return ok;
    };
    let most = 0;
    const sample = setInterval(() => { try { most = Math.max(most, channelConnections(home, app.pid)); } catch {} }, 20);
    try {
      const wave = await flood();
      assert.equal(wave.length, 300, 'every peer connected');
      // A launch right behind the second wave of stalled peers.
      await minimise(win);
      const next = flood();
      const second = await handOver(home, ['--behind-the-flood']);
      await next;
      assert.equal(second.code, 0, second.stderr);
      assert.ok(second.ms < 5000, `the launch ended in ${second.ms} ms`);
      await until(() => isShown(win), 10000, 'the window shown again');
      await until(() => peers.every((p) => p.closed), 30000, 'every stalled peer let go');
    } finally {
      clearInterval(sample);
    }
    assert.ok(most > 0 && most <= 32, `at most ${most} connections open at once`);
    assert.equal(channelConnections(home, app.pid), 0, 'none left once their time is up');
    assert.equal(app.proc.exitCode, null);
    assert.equal((await within(app.close(), END_MS, 'the first instance to close')).code, 0);
    assert.ok(fs.existsSync(stateFile(home)), 'the window-state file was written at the close');
  } finally {
    for (const p of peers) p.sock.destroy();
    await stop(first?.app);
    home.remove();
  }
});

test('without XDG_RUNTIME_DIR, and a folder planted where the guard once looked, a second launch still finds the first', async () => {
  const home = makeHome('si-no-runtime');
  const planted = path.join(os.tmpdir(), `${IDENTIFIER}-${process.getuid()}`);
  const plantedHere = !fs.existsSync(planted);
  let first;
  try {
    if (plantedHere) {
      fs.mkdirSync(planted, { mode: 0o755 });
      if (process.getuid() === 0) fs.chownSync(planted, 65534, 65534);  // another user's
    }
    const noRuntime = { XDG_RUNTIME_DIR: undefined };
    first = launch(home, { env: noRuntime });
    const win = await first.window(START_MS);
    assert.ok(fs.existsSync(path.join(home.cache, IDENTIFIER, 'single-instance', `${IDENTIFIER}-sim-${displayKey()}`)),
              'the lock is in the user\'s own cache folder');
    await minimise(win);
    const second = launch(home, { env: noRuntime });
    const { code } = await within(second.exited, END_MS, 'the second launch to end');
    assert.equal(code, 0, second.stderr);
    await until(() => isShown(win), 20000, 'the window shown again');
    assert.deepEqual(windowsOf(first.pid), [win]);
    assert.equal((await within(first.close(), END_MS, 'the first instance to close')).code, 0);
  } finally {
    await stop(first);
    if (plantedHere) fs.rmSync(planted, { recursive: true, force: true });
    home.remove();
  }
});

test('a second launch leaves the window-state file alone', async () => {
  const home = makeHome('si-state');
  let first;
  try {
    const file = stateFile(home);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const record = { width: 1100, height: 700, x: 120, y: 90, prev_x: 120, prev_y: 90,
                     maximized: false, visible: true, decorated: true, fullscreen: false };
    fs.writeFileSync(file, JSON.stringify({ main: record }, null, 2));
    // An mtime in the past, so that even a rewrite of the same bytes shows.
    const past = new Date(Date.now() - 3600_000);
    fs.utimesSync(file, past, past);
    const snapshot = () => {
      const s = fs.statSync(file, { bigint: true });
      return { bytes: fs.readFileSync(file, 'utf8'), mtime: s.mtimeNs, ino: s.ino,
               folder: fs.readdirSync(path.dirname(file)).sort() };
    };

    first = await startFirst(home);
    const before = snapshot();
    await minimise(first.win);
    for (const args of [[], ['--foo', 'bar'], ['https://www.kelbrano.test/']]) {
      const second = await handOver(home, args);
      assert.equal(second.code, 0, second.stderr);
    }
    await until(() => isShown(first.win), 20000, 'the window shown again');
    assert.deepEqual(snapshot(), before, 'the file, its time and its folder are as they were');
    assert.equal((await within(first.app.close(), END_MS, 'the first instance to close')).code, 0);
  } finally {
    await stop(first?.app);
    home.remove();
  }
});

test('after the first instance is killed the next launch opens the window and takes over', async () => {
  const home = makeHome('si-killed');
  let first;
  let next;
  try {
    first = await startFirst(home);
    assert.equal((await first.app.kill('SIGKILL')).signal, 'SIGKILL');
    await until(() => windowsOf(first.app.pid).length === 0, 15000, 'the killed window gone');
    assert.ok(fs.existsSync(socketPath(home)), 'the killed instance left its socket behind');

    next = launch(home);
    const win = await next.window(START_MS);
    await sleep(2000);
    assert.equal(next.proc.exitCode, null, 'the new instance keeps running');

    // The new instance serves the channel in place of the stale socket.
    await minimise(win);
    const watch = watchWindows();
    const second = await handOver(home, ['--after-kill']);
    const seen = await watch.stop();
    assert.equal(second.code, 0, second.stderr);
    await until(() => isShown(win), 20000, 'the window shown again');
    assert.deepEqual(seen.filter((w) => w.pid === second.app.pid), []);
    assert.deepEqual(windowsOf(next.pid), [win]);
    assert.equal((await within(next.close(), END_MS, 'the new instance to close')).code, 0);
  } finally {
    await stop(first?.app);
    await stop(next);
    home.remove();
  }
});

test('ten launches at the same moment give one instance with one window; the other nine end with 0', async () => {
  const home = makeHome('si-race');
  let apps = [];
  try {
    const watch = watchWindows();
    apps = Array.from({ length: 10 }, () => launch(home));
    const ends = apps.map((app) => app.exited.then((e) => ({ app, ...e })));
    // Nine end; one stays with its window.
    const ended = [];
    ends.forEach((p) => p.then((e) => ended.push(e)));
    await until(() => ended.length >= 9, END_MS + 15000, 'nine launches to end');
    const windows = await until(async () => {
      const all = (await clientWindows()).filter((w) => apps.some((a) => a.pid === w.pid));
      return all.length ? all : null;
    }, START_MS, 'a window');
    await sleep(2000);
    const seen = await watch.stop();
    assert.equal(ended.length, 9, 'exactly one launch keeps running');
    assert.deepEqual(ended.map((e) => [e.code, e.signal]), Array(9).fill([0, null]), ended.map((e) => e.app.stderr).join(''));
    const survivor = apps.find((a) => !ended.some((e) => e.app === a));
    assert.equal(windows.length, 1);
    assert.equal(windows[0].pid, survivor.pid);
    assert.deepEqual(seen.filter((w) => apps.some((a) => a.pid === w.pid)), windows, 'no other launch ever had a window');
    assert.equal((await within(survivor.close(), END_MS, 'the instance to close')).code, 0);
  } finally {
    for (const app of apps) await stop(app);
    home.remove();
  }
});

// A lock held by a process that has no channel open: the launch looks for the
// channel about a second (or waits out the ten-second answer limit of a
// listener that never answers), then ends with 0 and no window.
test('a launch that finds the lock taken but no instance answering ends with 0 and no window', async (t) => {
  const cases = [
    { name: 'no socket', looks: true },
    { name: 'a socket file nobody listens on', stale: true, looks: true },
    { name: 'a listener that reads the message and never answers', silent: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const home = makeHome('si-lock');
      // The holder lives until its input closes, even if this process dies.
      const holder = spawn('flock', [lockPath(home), 'cat'], { stdio: ['pipe', 'ignore', 'ignore'] });
      const holderGone = new Promise((r) => holder.once('exit', r));
      let server;
      const received = [];
      try {
        await until(() => tryRun('flock', ['-n', lockPath(home), 'true']) === null, 15000, 'the lock held');
        if (c.stale) {
          const owner = spawn(process.execPath, ['-e', `require('net').createServer().listen(${JSON.stringify(socketPath(home))})`]);
          await until(() => fs.existsSync(socketPath(home)), 15000, 'the socket file');
          owner.kill('SIGKILL');
          await new Promise((r) => owner.once('exit', r));
          assert.ok(fs.existsSync(socketPath(home)));
        }
        if (c.silent) {
          server = net.createServer((sock) => {
            const chunks = [];
            sock.on('data', (d) => chunks.push(d));
            sock.on('close', () => received.push(Buffer.concat(chunks)));
          });
          await new Promise((r) => server.listen(socketPath(home), r));
        }
        const watch = watchWindows();
        const args = ['--foo', 'bar', 'Grüße'];
        const second = await handOver(home, args);
        const seen = await watch.stop();
        t.diagnostic(`${c.name}: ended after ${second.ms} ms`);
        assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.stderr);
        assert.deepEqual(seen.filter((w) => w.pid === second.app.pid), [], 'no window');
        if (c.looks) {
          assert.ok(second.ms >= 900, `it looked for the channel for about a second (${second.ms} ms)`);
          assert.ok(second.ms < 9000, `it did not wait for an answer (${second.ms} ms)`);
        }
        if (c.silent) {
          assert.ok(second.ms >= 9500, `it waited for the answer up to its limit (${second.ms} ms)`);
          await until(() => received.length, 5000, 'the connection closed');
          // tag 1543 and the length, little-endian, then the directory and
          // the command line, each argument after a NUL.
          const got = received[0];
          assert.equal(got.readUInt32LE(0), 1543);
          assert.equal(got.readUInt32LE(4), got.length - 8);
          assert.equal(got.subarray(8).toString('utf8'), [process.cwd(), exe(), ...args].join('\0'));
        }
      } finally {
        server?.close();
        holder.stdin.end();
        await holderGone;
        home.remove();
      }
    });
  }
});
