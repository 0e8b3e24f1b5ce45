// One instance per graphical session, and the second launch's activation,
// in the real program on X displays of the test's own: launches on two
// displays give two windows, two on one display give one; under a window
// manager that prevents focus stealing (metacity), a second launch that
// carries a startup id with a fresh time brings the window in front with
// the focus, one with a time before the user's last action does not; both
// launches' startup notifications are completed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { exe, launch, makeHome, sleep, tryRun, until } from './harness.mjs';

// The machine may be busy with other builds and tests: generous limits.
const START_MS = 90000;
const END_MS = 60000;

// A private X server (and window manager), stopped by stop().
async function startDisplay({ wm = null } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'],
                     { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let number = '';
  xvfb.stdio[3].on('data', (d) => (number += d));
  await until(() => number.includes('\n'), 15000, 'the X server');
  const display = `:${number.trim()}`;
  const env = { ...process.env, DISPLAY: display };
  const x = { display, env, procs: [xvfb] };
  x.run = (cmd, args) => tryRun(cmd, args, { env });
  if (wm) {
    x.procs.unshift(spawn(wm[0], wm.slice(1), { env, stdio: 'ignore' }));
    await until(() => /window id/.test(x.run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']) ?? ''), 20000, `${wm[0]} to manage the display`);
  }
  x.windowsOf = (pid) => (x.run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]) ?? '')
    .split('\n').filter(Boolean)
    .filter((w) => (x.run('xprop', ['-id', w, 'WM_NAME']) ?? '').includes('"Kelbrano"'));
  x.active = () => (x.run('xdotool', ['getactivewindow']) ?? '').trim();
  x.stop = async () => {
    for (const p of x.procs) {
      p.kill();
      if (p.exitCode === null && p.signalCode === null) await new Promise((r) => p.once('exit', r));
    }
  };
  return x;
}

// The X server's clock: Xvfb counts milliseconds of the monotonic clock.
const serverTime = () => Number((process.hrtime.bigint() / 1000000n) % 4294967296n);

// The startup-notification messages broadcast on a display.
async function listenForStartupMessages(x) {
  const proc = spawn(exe('kelbrano-startup-listener'), [], { env: x.env, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  await until(() => out.startsWith('ready\n'), 15000, 'the startup listener');
  x.procs.unshift(proc);
  const lines = () => out.split('\n').slice(1).filter(Boolean);
  // "remove: ID=<id>", the value quoted or not.
  const removed = (id) => lines().some((l) => l === `remove: ID=${id}` || l === `remove: ID="${id}"`);
  return { lines, removed };
}

async function ended(app, label) {
  const { code, signal } = await Promise.race([
    app.exited, sleep(END_MS).then(() => { throw new Error(`timed out waiting for ${label}`); })]);
  return { code, signal };
}

test('launches on two displays give two windows; two launches on one display give one', async () => {
  const home = makeHome('si-displays');
  const other = await startDisplay();
  try {
    const here = launch(home);
    const [hereWin] = await here.window(START_MS).then((w) => [w]);
    const there = launch(home, { env: { DISPLAY: other.display } });
    const thereWin = await until(() => other.windowsOf(there.pid)[0], START_MS, 'the window on the other display');
    assert.equal(here.proc.exitCode, null, 'the first instance runs on');
    assert.equal(there.proc.exitCode, null, 'the instance on the other display runs on');

    for (const [name, env, first, win, windows] of [
      ['this display', {}, here, hereWin, () => here.windows()],
      ['the other display', { DISPLAY: other.display }, there, thereWin, () => other.windowsOf(there.pid)],
    ]) {
      const again = launch(home, { env });
      assert.deepEqual(await ended(again, `the second launch on ${name}`), { code: 0, signal: null }, again.stderr);
      assert.deepEqual(windows(), [win], `${name}: still the one window`);
      assert.equal(first.proc.exitCode, null, `${name}: the instance runs on`);
    }
    assert.equal((await here.close()).code, 0);
    await there.kill();
  } finally {
    await other.stop();
    home.remove();
  }
});

test('under focus-stealing prevention the startup id decides whether a second launch comes in front', async () => {
  const home = makeHome('si-activation');
  const x = await startDisplay({ wm: ['metacity', '--replace'] });
  let cover;
  try {
    const messages = await listenForStartupMessages(x);
    const firstId = `e2e-first-launch_TIME${serverTime()}`;
    const app = launch(home, { env: { DISPLAY: x.display, DESKTOP_STARTUP_ID: firstId } });
    const win = await until(() => x.windowsOf(app.pid)[0], START_MS, 'the window');
    await until(() => messages.removed(firstId), 20000, 'the first launch\'s startup notification completed')
      .catch(() => assert.fail(`no "remove" for the first launch; messages: ${JSON.stringify(messages.lines())}`));

    // Another program's window, which the user then works in.
    cover = spawn('zenity', ['--info', '--title', 'kelbrano-cover', '--text', 'in front', '--width', '500', '--height', '600'],
                  { env: x.env, stdio: 'ignore' });
    const coverWin = await until(() => (x.run('xdotool', ['search', '--onlyvisible', '--name', '^kelbrano-cover$']) ?? '').split('\n')[0], 20000, 'the covering window');
    x.run('xdotool', ['windowmove', win, '0', '0']);
    x.run('xdotool', ['windowmove', coverWin, '1350', '0']);
    const userActsInTheCover = async () => {
      x.run('xdotool', ['mousemove', '300', '400', 'click', '1']);
      await until(() => x.active() === win, 15000, 'the window active after a click');
      x.run('xdotool', ['mousemove', '1550', '200', 'click', '1']);
      await until(() => x.active() === coverWin, 15000, 'the covering window active after a click');
      const time = serverTime();
      await sleep(300);
      return time;
    };

    // A startup id from before the user's last action: the window manager
    // keeps the focus where the user is.
    const clicked = await userActsInTheCover();
    const staleId = `e2e-stale_TIME${clicked - 10000}`;
    const stale = launch(home, { env: { DISPLAY: x.display, DESKTOP_STARTUP_ID: staleId } });
    assert.deepEqual(await ended(stale, 'the stale launch'), { code: 0, signal: null }, stale.stderr);
    await until(() => messages.removed(staleId), 20000, 'the stale launch\'s notification completed');
    await sleep(1500);
    assert.equal(x.active(), coverWin, 'a launch older than the user\'s last action does not take the focus');

    // A startup id of a launch after it: in front, with the focus.
    await userActsInTheCover();
    const freshId = `e2e-fresh_TIME${serverTime()}`;
    const fresh = launch(home, { env: { DISPLAY: x.display, DESKTOP_STARTUP_ID: freshId } });
    assert.deepEqual(await ended(fresh, 'the fresh launch'), { code: 0, signal: null }, fresh.stderr);
    await until(() => x.active() === win, 20000, 'the window active').catch(() => {});
    assert.equal(x.active(), win, 'the window came in front and has the focus');
    const stack = (x.run('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']) ?? '').match(/0x[0-9a-f]+/g).map((id) => String(parseInt(id, 16)));
    assert.equal(stack.at(-1), win, 'the window is on top');
    // The window manager may raise the window before the monitor has read the
    // "remove" message that came with it.
    await until(() => messages.removed(freshId), 20000, 'the fresh launch\'s notification completed');
    assert.deepEqual(x.windowsOf(app.pid), [win]);

    // A malformed id is ignored: the launch hands over as one without.
    const malformed = launch(home, { env: { DISPLAY: x.display, DESKTOP_STARTUP_ID: 'bad id\twith spaces' } });
    assert.deepEqual(await ended(malformed, 'the launch with a malformed id'), { code: 0, signal: null }, malformed.stderr);
    assert.ok(!messages.lines().some((l) => l.includes('bad id')), 'nothing was done with the malformed id');
    assert.deepEqual(x.windowsOf(app.pid), [win]);
    await app.kill();
  } finally {
    cover?.kill();
    await x.stop();
    home.remove();
  }
});
