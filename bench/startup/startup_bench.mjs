// The start-up benchmark's driver: runs the program, the reference (the
// bare engine doing the same work) and Chromium's app window on the same
// site (what a user would run instead) alternately against a loopback site,
// under the X display and D-Bus session that tools/with-display.sh gives,
// and prints one table of medians and ranges with the program's ratios to
// the other two. Prints figures only; it asserts no timing.
//
//   node startup_bench.mjs --build <build dir> [--runs N] [--warmup N] [--settle MS]
//                          [--cold] [--fresh] [--nice N] [--profile] [--no-micro]
//                          [--chromium-user NAME | --no-chromium]
//
// --runs N     measured runs of each program (10)
// --warmup N   runs of each before the measured ones, not counted (1)
// --settle MS  wait after the launch page has loaded, before the memory reading (1000)
// --cold       the page cache dropped before every launch (as root), as at the day's
//              first start: libraries, profiles and caches are read from the disk
// --fresh      every run in a fresh home: first starts, with profiles and caches made anew
// --nice N     run the driver and so both programs at this nice value (as root: below 0),
//              to keep a busy machine's other work out of the figures
// --profile    in place of the table: median start-up timelines of both programs,
//              from a preloaded tracer (kelbrano-bench-trace)
// --no-micro   leave out the micro-figures
// --chromium-user NAME  run Chromium as this user (needed as root: Chromium's
//              sandbox does not run as root); otherwise it runs as the caller
// --no-chromium         leave Chromium out
// --baseline DIR        in the reference's place, the program of another benchmark build
//              (the same program before a change): the paired ratios are what the change bought
//
// Times are taken on one clock (CLOCK_MONOTONIC, process.hrtime): "exec" is
// the moment just before the process is spawned, "received" the moment the
// site has the request's headers.

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

// ----- options --------------------------------------------------------------

const options = { runs: 10, settle: 1000, profile: false, micro: true, build: null, warmup: 1, cold: false, fresh: false, nice: null,
                  chromium: true, chromiumUser: null };
for (let i = 2; i < process.argv.length; ++i) {
  const a = process.argv[i];
  if (a === '--build') options.build = process.argv[++i];
  else if (a === '--runs') options.runs = Math.max(1, parseInt(process.argv[++i], 10));
  else if (a === '--settle') options.settle = Math.max(0, parseInt(process.argv[++i], 10));
  else if (a === '--warmup') options.warmup = Math.max(0, parseInt(process.argv[++i], 10));
  else if (a === '--profile') options.profile = true;
  else if (a === '--cold') options.cold = true;
  else if (a === '--fresh') options.fresh = true;
  else if (a === '--nice') options.nice = parseInt(process.argv[++i], 10);
  else if (a === '--no-micro') options.micro = false;
  else if (a === '--chromium-user') options.chromiumUser = process.argv[++i];
  else if (a === '--no-chromium') options.chromium = false;
  else if (a === '--baseline') options.baseline = process.argv[++i];
  else {
    console.error(`startup_bench: unknown argument ${a}`);
    process.exit(2);
  }
}
if (!options.build) {
  console.error('usage: startup_bench.mjs --build <build dir> [--runs N] [--warmup N] [--settle MS] [--cold] [--fresh] [--nice N] ' +
                '[--profile] [--no-micro] [--chromium-user NAME | --no-chromium]');
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error('startup_bench: no DISPLAY; run it through tools/with-display.sh');
  process.exit(2);
}
if (options.nice !== null) os.setPriority(0, options.nice); // children inherit it
if (options.cold && process.getuid() !== 0) {
  console.error('startup_bench: --cold drops the page cache, which needs root');
  process.exit(2);
}
const config = JSON.parse(fs.readFileSync(path.join(options.build, 'bench-startup.json'), 'utf8'));
const referenceLabel = options.baseline ? 'baseline' : 'reference';
if (options.baseline)
  config.reference = JSON.parse(fs.readFileSync(path.join(options.baseline, 'bench-startup.json'), 'utf8')).app;

// ----- helpers --------------------------------------------------------------

const now = () => Number(process.hrtime.bigint()) / 1e6; // ms, CLOCK_MONOTONIC
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(fn, ms, label) {
  const end = now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (now() > end) throw new Error(`timed out waiting for ${label}`);
    await sleep(2);
  }
}

// The whole machine's page cache, clean pages and all: the next launch reads
// its libraries, fonts and profile from the disk.
function dropPageCache() {
  execFileSync('sync');
  fs.writeFileSync('/proc/sys/vm/drop_caches', '3');
}

function tryRun(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null;
  }
}

// A private home with its own XDG folders, shared by all runs of both
// programs (each keeps its profile under its own identifier), so that every
// measured run is a warm start, as most starts are.
function makeHome() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelbrano-bench-'));
  const sub = {};
  for (const d of ['config', 'data', 'cache', 'run']) {
    sub[d] = path.join(dir, d);
    fs.mkdirSync(sub[d], { mode: 0o700 });
  }
  return {
    dir,
    ...sub,
    env: (extra = {}) => ({
      ...process.env,
      HOME: dir,
      XDG_CONFIG_HOME: sub.config,
      XDG_DATA_HOME: sub.data,
      XDG_CACHE_HOME: sub.cache,
      XDG_RUNTIME_DIR: sub.run,
      ...extra,
    }),
    remove: () => fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }),
  };
}

// ----- Chromium -------------------------------------------------------------

// Chromium's app window on the same site, run the way a user runs it: as an
// unprivileged user (as root, the one --chromium-user names), with its own
// sandbox, a session bus of that user's own and a private profile, which the
// warm-up run makes warm (--cold: a new one for every run).
const CHROMIUM = '/usr/bin/chromium';
const chromium = { enabled: options.chromium, uid: null, gid: null, bus: null, daemon: null, note: null };
if (chromium.enabled && !fs.existsSync(CHROMIUM)) {
  chromium.enabled = false;
  chromium.note = `no ${CHROMIUM}: Chromium left out`;
}
if (chromium.enabled && process.getuid() === 0) {
  if (!options.chromiumUser) {
    chromium.enabled = false;
    chromium.note = 'running as root without --chromium-user: Chromium left out (its sandbox does not run as root)';
  } else {
    chromium.uid = +execFileSync('id', ['-u', options.chromiumUser], { encoding: 'utf8' }).trim();
    chromium.gid = +execFileSync('id', ['-g', options.chromiumUser], { encoding: 'utf8' }).trim();
  }
}

// The command line that runs a program as Chromium's user.
function asChromiumUser(program, args) {
  if (chromium.uid === null) return [program, args];
  return ['setpriv', [`--reuid=${chromium.uid}`, `--regid=${chromium.gid}`, '--clear-groups', '--', program, ...args]];
}

function makeChromiumHome() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelbrano-bench-chromium-'));
  const sub = {};
  for (const d of ['config', 'data', 'cache', 'run', 'profile']) {
    sub[d] = path.join(dir, d);
    fs.mkdirSync(sub[d], { mode: 0o700 });
  }
  if (chromium.uid !== null)
    for (const d of [dir, ...Object.values(sub)]) fs.chownSync(d, chromium.uid, chromium.gid);
  return {
    dir,
    ...sub,
    env: () => ({
      PATH: '/usr/bin:/bin',
      ...(process.env.LANG ? { LANG: process.env.LANG } : {}),
      DISPLAY: process.env.DISPLAY,
      HOME: dir,
      XDG_CONFIG_HOME: sub.config,
      XDG_DATA_HOME: sub.data,
      XDG_CACHE_HOME: sub.cache,
      XDG_RUNTIME_DIR: sub.run,
      DBUS_SESSION_BUS_ADDRESS: chromium.bus ?? process.env.DBUS_SESSION_BUS_ADDRESS ?? '',
    }),
    remove: () => fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }),
  };
}

// As another user, Chromium cannot use the caller's session bus: it gets one
// of its own for the whole benchmark, as a user's session has.
async function startChromiumBus(home) {
  if (chromium.uid === null) return;
  const [cmd, args] = asChromiumUser('dbus-daemon', ['--session', '--nofork', '--nosyslog', '--print-address=1']);
  chromium.daemon = spawn(cmd, args, { env: home.env(), stdio: ['ignore', 'pipe', 'ignore'] });
  chromium.bus = await new Promise((resolve) => {
    let out = '';
    chromium.daemon.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    chromium.daemon.on('exit', () => resolve(null));
  });
}

// ----- the process tree -----------------------------------------------------

function childrenOf(pid) {
  const out = [];
  let tasks = [];
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const t of tasks) {
    try {
      for (const c of fs.readFileSync(`/proc/${pid}/task/${t}/children`, 'utf8').split(' '))
        if (c.trim()) out.push(+c);
    } catch {}
  }
  return out;
}

// The process and all its descendants: the UI process, the network and web
// processes, and the sandbox's helpers between them.
function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; ++i) all.push(...childrenOf(all[i]));
  return all;
}

function statusField(pid, field) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
    return m ? +m[1] : 0;
  } catch {
    return 0;
  }
}

function pss(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? +m[1] : 0;
  } catch {
    return 0;
  }
}

function commOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

const alive = (pid) => fs.existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(safeRead(`/proc/${pid}/status`));
function safeRead(p) {
  try {
    return fs.readFileSync(p, 'utf8');
  } catch {
    return '';
  }
}

// Top-level windows of the process titled "Kelbrano" (_NET_WM_PID).
function windowOf(pid) {
  const ids = (tryRun('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]) ?? '').split('\n').filter(Boolean);
  return ids.find((w) => (tryRun('xprop', ['-id', w, 'WM_NAME']) ?? '').includes('"Kelbrano"'));
}

// ----- the loopback site ----------------------------------------------------

// The desktop-launch page of the site, reduced to telling the driver that
// it has loaded. Its background is a colour of its own, apart from the
// launcher's (INK), so that the screen tells the launcher painted from the
// site's page painted (Chromium's window opens at this page).
const INK = '141b33';
const SITE_INK = '33141b';
const LAUNCH_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Kelbrano</title></head>
<body style="background:#${SITE_INK};color:#fff"><h1>Dashboard</h1>
<script>addEventListener('load', () => navigator.sendBeacon('/report', JSON.stringify({ loaded: location.pathname })));</script>
</body></html>`;
const ICON = '<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>';

// The frame tool's tolerance: per channel.
const nearColour = (a, b) =>
  [16, 8, 0].every((shift) => Math.abs(((parseInt(a, 16) >> shift) & 0xff) - ((parseInt(b, 16) >> shift) & 0xff)) <= 14);

const site = { run: null };
const server = http.createServer((req, res) => {
  const t = now();
  const pathname = req.url.split('?')[0];
  const run = site.run;
  if (run) {
    if (run.first === undefined) run.first = t;
    if (pathname === '/icon.svg' && run.probe === undefined) run.probe = t;
    if (pathname === '/desktop/launch' && run.launch === undefined) run.launch = t;
    if (pathname === '/report' && run.loaded === undefined) run.loaded = t;
  }
  if (run && (pathname === '/icon.svg' || pathname === '/desktop/launch'))
    res.on('finish', () => {
      const key = pathname === '/icon.svg' ? 'probeAnswered' : 'launchAnswered';
      if (run[key] === undefined) run[key] = now();
    });
  req.resume();
  req.on('end', () => {
    if (pathname === '/icon.svg') {
      res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Cache-Control': 'no-store' });
      return res.end(ICON);
    }
    if (pathname === '/desktop/launch') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      return res.end(LAUNCH_PAGE);
    }
    if (pathname === '/report') {
      res.writeHead(204);
      return res.end();
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  });
});

// ----- closing windows, seeing frames ----------------------------------------

// A helper connected to the display once, that answers each line it is sent
// with one line: ask(line) resolves with the answer.
function lineTool(program) {
  const proc = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  proc.on('error', (error) => {
    console.error(`startup_bench: ${program}: ${error.message}`);
    process.exit(1);
  });
  let buffer = '';
  const waiting = [];
  proc.stdout.on('data', (d) => {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      waiting.shift()?.(line);
    }
  });
  const next = () => new Promise((r) => waiting.push(r));
  return {
    ready: next(),
    ask: (line) => {
      const answer = next();
      proc.stdin.write(`${line}\n`);
      return answer;
    },
    send: (line) => proc.stdin.write(`${line}\n`),
    stop: () => proc.stdin.end(),
  };
}

// kelbrano-bench-close: close(win) resolves with the moment (ms,
// CLOCK_MONOTONIC) the request left for the X server.
function startCloser() {
  const tool = lineTool(config.close);
  return { ready: tool.ready, stop: tool.stop, close: async (win) => Number(BigInt(await tool.ask(win))) / 1e6 };
}
let closer = null;

// kelbrano-bench-frame: watch(colours) follows the first window that did not
// exist when it was called: w.mapped, the moment (ms, CLOCK_MONOTONIC) it was
// first viewable; w.seen[i], the moment it first showed colours[i]; w.colours,
// the colours it showed in turn ([rgb, ms]). w.ended resolves once every colour
// has been seen or cancel() has been called.
function startFrameWatcher() {
  const proc = spawn(config.frame, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  proc.on('error', (error) => {
    console.error(`startup_bench: ${config.frame}: ${error.message}`);
    process.exit(1);
  });
  let ready;
  const readyPromise = new Promise((r) => (ready = r));
  let current = null;
  let buffer = '';
  proc.stdout.on('data', (d) => {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const f = buffer.slice(0, nl).split(' ');
      buffer = buffer.slice(nl + 1);
      const ms = (s) => Number(BigInt(s)) / 1e6;
      if (f[0] === 'ready') ready();
      else if (!current) continue;
      else if (f[0] === 'mapped') current.mapped = ms(f[1]);
      else if (f[0] === 'colour') current.colours.push([f[1], ms(f[2])]);
      else if (f[0] === 'seen') current.seen[+f[1]] = ms(f[2]);
      else if (f[0] === 'end') {
        const w = current;
        current = null;
        w.done = true;
        w.end();
      }
    }
  });
  return {
    ready: readyPromise,
    stop: () => proc.stdin.end(),
    watch: (colours) => {
      const w = { done: false, mapped: undefined, seen: [], colours: [] };
      w.ended = new Promise((r) => (w.end = r));
      current = w;
      proc.stdin.write(`watch ${colours.join(' ')}\n`);
      w.cancel = () => {
        if (!w.done) proc.stdin.write('cancel\n');
        return w.ended;
      };
      return w;
    },
  };
}
let frames = null;

// ----- one run --------------------------------------------------------------

function spawnTimed(program, env, args = []) {
  const t0 = now();
  const proc = spawn(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const p = { proc, t0, stderr: '' };
  proc.stderr.on('data', (d) => (p.stderr += d));
  p.exited = new Promise((resolve) => {
    proc.on('exit', (code, signal) => resolve({ code, signal, t: now() }));
    proc.on('error', (error) => {
      p.stderr += String(error);
      resolve({ code: null, signal: 'spawn failed', t: now() });
    });
  });
  return p;
}

async function runOnce(kind, sharedHome, { trace = null } = {}) {
  const home = options.fresh ? makeHome() : sharedHome;
  try {
    return await runIn(kind, home, trace);
  } finally {
    if (options.fresh) home.remove();
  }
}

async function runOnceChromium(sharedHome) {
  const home = options.fresh ? makeChromiumHome() : sharedHome;
  try {
    return await runIn('chromium', home, null);
  } finally {
    if (options.fresh) home.remove();
  }
}

async function runIn(kind, home, trace) {
  let program = kind === 'app' ? config.app : config.reference;
  let args = [];
  if (kind === 'chromium')
    [program, args] = asChromiumUser(CHROMIUM, [
      `--app=http://127.0.0.1:${config.port}/desktop/launch`, `--user-data-dir=${home.profile}`,
      '--no-first-run', '--no-default-browser-check']);
  const run = {};
  site.run = run;
  if (options.cold) dropPageCache();
  const frame = frames.watch([`${INK}+`, SITE_INK]);
  const extraEnv = {};
  if (trace) {
    fs.rmSync(trace, { force: true });
    extraEnv.LD_PRELOAD = config.trace;
    extraEnv.KELBRANO_BENCH_TRACE = trace;
  }
  // The trace's zero is the spawn below; the gap is a few microseconds.
  extraEnv.KELBRANO_BENCH_T0 = String(process.hrtime.bigint());
  const p = spawnTimed(program, kind === 'chromium' ? home.env() : home.env(extraEnv), args);
  let exitedEarly = null;
  p.exited.then((e) => (exitedEarly = e));

  // Resident memory of the whole tree, sampled until the reading below.
  // The moment each process of the tree is first seen goes to the profile.
  let peakRss = 0;
  const firstSeen = new Map();
  const sampler = setInterval(() => {
    let sum = 0;
    const t = now() - p.t0;
    for (const pid of tree(p.proc.pid)) {
      sum += statusField(pid, 'VmRSS');
      if (!firstSeen.has(pid)) firstSeen.set(pid, [commOf(pid), t]);
    }
    peakRss = Math.max(peakRss, sum);
  }, 20);

  const result = { kind };
  try {
    const failed = () => {
      if (exitedEarly) throw new Error(`${kind} ended early (${exitedEarly.code ?? exitedEarly.signal}): ${p.stderr.trim()}`);
      return false;
    };
    await until(() => failed() || run.first !== undefined, 30000, `${kind}: the first request`);
    if (kind !== 'chromium') {
      await until(() => failed() || run.probe !== undefined, 30000, `${kind}: the probe`);
      await until(() => failed() || run.launch !== undefined, 30000, `${kind}: the hand-over`);
      result.probe = run.probe - p.t0;
      result.probeAnswered = run.probeAnswered - p.t0;
    }
    await until(() => failed() || run.loaded !== undefined, 30000, `${kind}: the launch page loaded`);
    result.first = run.first - p.t0;
    result.loaded = run.loaded - p.t0;
    if (run.launch !== undefined) result.launch = run.launch - p.t0;
    if (run.launchAnswered !== undefined) result.launchAnswered = run.launchAnswered - p.t0;
    // The site's page painted ends the watch; the launcher may never be
    // painted before it (the reference's is not, Chromium has none).
    await until(() => frame.seen[1] !== undefined, 5000, 'the site painted').catch(() => {});
    const since = (t) => (t === undefined ? undefined : t - p.t0);
    result.mapped = since(frame.mapped);
    result.launcherPainted = kind === 'chromium' ? undefined : since(frame.seen[0]);
    result.painted = since(frame.seen[1]);
    const firstFrame = frame.seen.filter((t) => t !== undefined);
    result.frame = firstFrame.length ? Math.min(...firstFrame) - p.t0 : undefined;
    result.colours = frame.colours.map(([rgb, t]) => [rgb, t - p.t0]);

    await sleep(options.settle);
    clearInterval(sampler);
    const pids = tree(p.proc.pid);
    result.processes = pids.map(commOf);
    result.hwm = pids.reduce((s, pid) => s + statusField(pid, 'VmHWM'), 0) / 1024;
    result.rss = Math.max(peakRss, pids.reduce((s, pid) => s + statusField(pid, 'VmRSS'), 0)) / 1024;
    result.pss = pids.reduce((s, pid) => s + pss(pid), 0) / 1024;
    result.uiHwm = statusField(p.proc.pid, 'VmHWM') / 1024;
    result.uiThreads = +(safeRead(`/proc/${p.proc.pid}/status`).match(/^Threads:\s+(\d+)/m)?.[1] ?? 0);

    if (kind === 'app' && trace) {
      // The second launch's own timeline.
      const file = `${trace}.second`;
      fs.rmSync(file, { force: true });
      const env = home.env({ LD_PRELOAD: config.trace, KELBRANO_BENCH_TRACE: file,
                             KELBRANO_BENCH_T0: String(process.hrtime.bigint()) });
      const second = spawnTimed(config.app, env);
      const s = await second.exited;
      result.secondTrace = [...readTrace(file), ['(driver) process exit seen', s.t - second.t0]];
    }
    if (kind === 'app' && !trace && !options.fresh) {
      // A second launch while this one runs, then the yardstick.
      const second = spawnTimed(config.app, home.env());
      const s = await second.exited;
      result.second = s.t - second.t0;
      result.secondStatus = s.code;
      const trivial = spawnTimed(config.trivial, home.env());
      const t = await trivial.exited;
      result.trivial = t.t - trivial.t0;
      if (!options.baseline) {
        const engine = spawnTimed(config.reference, home.env(), ['--exit']);
        result.engineStart = (await engine.exited).t - engine.t0;
      }
    }

    const win = windowOf(p.proc.pid);
    if (!win) throw new Error(`${kind}: no window titled Kelbrano`);
    await sleep(200); // let the second launch's raise settle
    const all = tree(p.proc.pid);
    const stateFile = path.join(home.config, config.appIdentifier, '.window-state.json');
    const stateBefore = fs.existsSync(stateFile) ? fs.statSync(stateFile).mtimeMs : 0;
    const tSent = await closer.close(win);
    const e = await p.exited;
    result.close = e.t - tSent;
    result.driverMarks = [
      ['(site) probe received', result.probe], ['(site) /desktop/launch received', result.launch],
      ['(site) probe answered', result.probeAnswered], ['(site) /desktop/launch answered', result.launchAnswered],
      ['(screen) window mapped', result.mapped], ['(screen) launcher painted', result.launcherPainted],
      ['(screen) site page painted', result.painted],
      ['(site) launch page reported loaded', result.loaded],
      ['(driver) close request sent', tSent - p.t0], ['(driver) process exit seen', e.t - p.t0],
      ...[...firstSeen.values()].filter(([comm]) => /^WebKit/.test(comm))
        .map(([comm, t], i, all) => {
          const n = all.slice(0, i).filter(([c]) => c === comm).length;
          return [`(tree, sampled every 20 ms) ${comm} seen${n ? ` #${n + 1}` : ''}`, t];
        })].filter(([, t]) => typeof t === 'number');
    result.status = e.code;
    if (kind === 'app') result.stateSaved = fs.existsSync(stateFile) && fs.statSync(stateFile).mtimeMs > stateBefore;
    // The engine's processes end after the UI process; the next run starts
    // when they are gone.
    await until(() => all.every((pid) => !alive(pid)), 10000, `${kind}: the engine's processes to end`).catch(() => {});
  } finally {
    clearInterval(sampler);
    await frame.cancel();
    site.run = null;
    if (!exitedEarly && p.proc.exitCode === null) {
      try {
        process.kill(p.proc.pid, 'SIGKILL');
      } catch {}
    }
  }
  return result;
}

// ----- figures --------------------------------------------------------------

function stats(values) {
  const v = values.filter((x) => typeof x === 'number' && Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return null;
  const mid = v.length >> 1;
  return { median: v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2, min: v[0], max: v[v.length - 1], n: v.length };
}

const fmt = (x, digits = 1) => (x == null ? '-' : x.toFixed(digits));
const cell = (s, digits) => (s ? `${fmt(s.median, digits)} (${fmt(s.min, digits)}-${fmt(s.max, digits)})` : '-');

function fileSizes() {
  const stripped = (file) => {
    const out = path.join(os.tmpdir(), `kelbrano-bench-strip-${process.pid}`);
    execFileSync('strip', ['-o', out, file]);
    const size = fs.statSync(out).size;
    fs.rmSync(out);
    return size / 1024;
  };
  const needed = (file) =>
    [...execFileSync('readelf', ['-d', file], { encoding: 'utf8' }).matchAll(/\(NEEDED\)\s+Shared library: \[(.+?)\]/g)].map((m) => m[1]);
  const ldd = (file) =>
    execFileSync('ldd', [file], { encoding: 'utf8' }).split('\n').map((l) => l.trim().split(/\s+/)[0]).filter(Boolean);
  const minus = (a, b) => a.filter((x) => !b.includes(x));
  // The app is its executable and the window system's module, which the
  // executable loads once it knows it is the first instance.
  const appFiles = [config.app, config.appModule].filter(Boolean);
  const union = (f) => [...new Set(appFiles.flatMap(f))].filter((x) => !x.startsWith('kelbrano-shell-gtk'));
  const appNeeded = union(needed);
  const appLdd = union(ldd);
  return {
    app: appFiles.reduce((sum, f) => sum + stripped(f), 0),
    reference: stripped(config.reference),
    neededExtra: minus(appNeeded, needed(config.reference)),
    neededMissing: minus(needed(config.reference), appNeeded),
    lddExtra: minus(appLdd, ldd(config.reference)),
    lddCount: [appLdd.length, ldd(config.reference).length],
  };
}

function micro() {
  if (!options.micro || !config.micro || !fs.existsSync(config.micro)) return null;
  const json = JSON.parse(execFileSync(config.micro, [
    '--benchmark_format=json', '--benchmark_repetitions=5', '--benchmark_min_time=0.3',
    '--benchmark_filter=navigation_decision_mix|asset_request/index_html|bridge_refused_remote',
  ], { encoding: 'utf8', maxBuffer: 1 << 24, stdio: ['ignore', 'pipe', 'ignore'] }));
  const scale = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };
  const by = {};
  for (const b of json.benchmarks) {
    if (b.run_type !== 'iteration') continue;
    (by[b.run_name ?? b.name] ??= []).push(b.real_time * scale[b.time_unit ?? 'ns']);
  }
  return by;
}

function printTable(results, sizes, microFigures, load) {
  const by = {
    app: results.filter((r) => r.kind === 'app'),
    reference: results.filter((r) => r.kind === 'reference'),
    chromium: results.filter((r) => r.kind === 'chromium'),
  };
  const apps = by.app;
  const refs = by.reference;
  const rows = [];
  // Runs pair up in order (each app run with the reference and Chromium
  // runs of its round); "paired" is the median of the pairs' ratios.
  const ratios = (listA, keyA, listB, keyB) => {
    const a = stats(listA.map((r) => r[keyA]));
    const b = stats(listB.map((r) => r[keyB]));
    if (!a || !b) return '-';
    const paired = stats(listA.map((r, i) => (listB[i] ? r[keyA] / listB[i][keyB] : NaN)));
    return `${(a.median / b.median).toFixed(3)} (${paired ? paired.median.toFixed(3) : '-'})`;
  };
  const row = (label, key, target = '', digits = 1) => {
    const c = (kind) => cell(stats(by[kind].map((r) => r[key])), digits);
    rows.push([label, c('app'), c('reference'), c('chromium'), ratios(apps, key, refs, key),
               ratios(apps, key, by.chromium, key), target]);
  };
  // The app's second launch against a yardstick taken in the same round.
  const against = (label, key, yardstick, target = '') =>
    rows.push([label, cell(stats(apps.map((r) => r[key]))), cell(stats(apps.map((r) => r[yardstick]))), '',
               ratios(apps, key, apps, yardstick), '', target]);
  for (const r of results) if (r.painted !== undefined) r.firstToPainted = r.painted - r.first;
  row('exec -> the site\'s page painted (ms)', 'painted', '<= 0.9 x chromium');
  row('exec -> first request to the site (ms)', 'first', '<= 0.9 x chromium, <= 0.9 x ref');
  row('  first request -> the site\'s page painted (ms)', 'firstToPainted');
  row('exec -> first visible frame of a page (ms)', 'frame');
  row('  exec -> window mapped (ms)', 'mapped');
  row('  exec -> launcher painted (ms)', 'launcherPainted');
  row('  exec -> probe received by the site (ms)', 'probe');
  row('  exec -> probe answered by the site (ms)', 'probeAnswered');
  row('  exec -> hand-over request received (ms)', 'launch');
  row('  exec -> the site\'s response sent (ms)', 'launchAnswered');
  row('  exec -> the site\'s page painted (ms)', 'painted');
  row('exec -> launch page loaded (ms)', 'loaded');
  row('peak memory, sum of VmHWM of the tree (MiB)', 'hwm', '< chromium, <= 1.1 x ref');
  row('peak memory, sampled sum of VmRSS (MiB)', 'rss');
  row('memory after hand-over, sum of PSS (MiB)', 'pss', '< chromium, <= 1.1 x ref');
  row('close window -> process exit (ms)', 'close', 'app < 50 ms');
  if (!options.fresh) {
    against('second launch -> exit | trivial C++ (ms)', 'second', 'trivial', '<= 2');
    against('second launch -> exit | engine libraries only (ms)', 'second', 'engineStart');
  }
  rows.push(['stripped executable + module (KiB)', fmt(sizes.app), fmt(sizes.reference), '',
             (sizes.app / sizes.reference).toFixed(3), '', '']);
  if (microFigures) {
    const m = (label, name) => {
      const s = stats(microFigures[name] ?? []);
      rows.push([label, cell(s, 0), '', '', '', '', '']);
    };
    m('navigation decision: parse + policy (ns)', 'navigation_decision_mix');
    m('asset request served, index.html (ns)', 'asset_request/index_html');
    if (microFigures.bridge_refused_remote) m('bridge call refused, remote origin (ns)', 'bridge_refused_remote');
  }

  const head = ['', 'app: median (min-max)', `${referenceLabel}: median (min-max)`, 'chromium --app: median (min-max)',
                `app/${referenceLabel.slice(0, 4)} (paired)`, 'app/chromium (paired)', 'target'];
  const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
  const line = (r) => r.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ');
  const n = apps.length;
  console.log();
  console.log(`Kelbrano start-up: ${n} runs of each, alternately (app, reference${by.chromium.length ? ', chromium --app' : ''}), ` +
              `${options.fresh ? 'each in a fresh home' : 'one home for all'}` +
              `${options.cold ? ', the page cache dropped before each launch (cold)' : options.fresh ? '' : ' (warm)'}; ` +
              (options.nice !== null ? `nice ${options.nice}; ` : '') +
              `settle ${options.settle} ms before the memory reading; ${os.cpus().length} CPUs; ` +
              `load average ${load[0]} before, ${load[1]} after`);
  console.log(line(head));
  console.log(widths.map((w) => '-'.repeat(w)).join('  '));
  for (const r of rows) console.log(line(r));
  console.log();
  console.log(`libraries the app needs beyond the reference: NEEDED +[${sizes.neededExtra.join(', ')}]` +
              (sizes.neededMissing.length ? ` -[${sizes.neededMissing.join(', ')}]` : '') +
              `; loaded (ldd) +[${sizes.lddExtra.join(', ')}] (${sizes.lddCount[0]} vs ${sizes.lddCount[1]} libraries)`);
  const app = results.find((r) => r.kind === 'app');
  const ref = results.find((r) => r.kind === 'reference');
  if (app && ref) {
    const cr = by.chromium[0];
    console.log(`process trees: app [${app.processes.join(', ')}]; reference [${ref.processes.join(', ')}]` +
                (cr ? `; chromium [${cr.processes.join(', ')}]` : ''));
    const m = (list, key) => fmt(stats(list.map((r) => r[key]))?.median);
    console.log(`UI process alone: VmHWM ${m(apps, 'uiHwm')} vs ${m(refs, 'uiHwm')} MiB, ` +
                `threads ${m(apps, 'uiThreads')} vs ${m(refs, 'uiThreads')} (app vs reference, medians)`);
  }
  if (chromium.note) console.log(`note: ${chromium.note}`);
  for (const kind of Object.keys(by)) {
    const missing = by[kind].filter((r) => r.painted === undefined).length;
    if (missing) console.log(`note: the site's page not seen painted in ${missing} ${kind} run(s)`);
  }
  // What the new window showed, in turn, up to the site's page: the most
  // frequent sequence of colours at its first sample point.
  for (const kind of Object.keys(by)) {
    if (!by[kind].length) continue;
    const count = {};
    for (const r of by[kind]) {
      const seq = [];
      for (const [rgb] of r.colours ?? []) {
        seq.push(`#${rgb}`);
        if (nearColour(rgb, SITE_INK)) break;
      }
      const k = seq.join(' -> ') || '(nothing seen)';
      count[k] = (count[k] ?? 0) + 1;
    }
    const list = Object.entries(count).sort((a, b) => b[1] - a[1]).map(([k, n]) => `${k} (${n})`);
    console.log(`${kind}: the window showed ${list.join('; ')}`);
  }
  const bad = results.filter((r) => r.status !== 0 ||
    (r.kind === 'app' && (!r.stateSaved || (!options.fresh && r.secondStatus !== 0))));
  for (const r of bad)
    console.log(`note: a ${r.kind} run ended with status ${r.status}` +
                (r.kind === 'app' ? `, second launch status ${r.secondStatus}, window state saved: ${r.stateSaved}` : ''));
}

// ----- profile ------------------------------------------------------------

// Milestones of one traced run: "name" -> ms since exec; a milestone met
// more than once is numbered ("gtk_init_check #2").
function readTrace(file) {
  const seen = {};
  const out = [];
  const lines = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n') : [];
  for (const l of lines) {
    const space = l.indexOf(' ');
    let name = l.slice(space + 1).replace(/ http:\/\/127\.0\.0\.1:\d+/, ' <site>').replace(/\?launch=\d+/, '?launch=...');
    seen[name] = (seen[name] ?? 0) + 1;
    if (seen[name] > 1) name += ` #${seen[name]}`;
    out.push([name, +l.slice(0, space)]);
  }
  return out;
}

function printProfile(kind, traces, runs) {
  const order = [];
  const times = {};
  for (const trace of traces)
    for (const [name, t] of trace) {
      if (!times[name]) {
        times[name] = [];
        order.push(name);
      }
      times[name].push(t);
    }
  const medians = order.map((name) => [name, stats(times[name])]);
  medians.sort((a, b) => a[1].median - b[1].median);
  const probe = stats(runs.map((r) => r.probe));
  const launch = stats(runs.map((r) => r.launch));
  console.log(`\n${kind}: median of ${traces.length} traced runs, ms since exec (main thread unless marked)` +
              (probe ? `; probe received ${cell(probe)}, hand-over ${cell(launch)}` : ''));
  let last = 0;
  for (const [name, s] of medians) {
    console.log(`  ${fmt(s.median).padStart(8)}  +${fmt(s.median - last).padStart(7)}  ` +
                `(${fmt(s.min)}-${fmt(s.max)})`.padEnd(18) + ` ${name}` + (s.n < traces.length ? ` [${s.n} runs]` : ''));
    last = s.median;
  }
}

// ----- main -----------------------------------------------------------------

const load0 = os.loadavg()[0].toFixed(1);
await new Promise((resolve, reject) => {
  server.once('error', reject);
  server.listen(config.port, '127.0.0.1', resolve);
});
closer = startCloser();
frames = startFrameWatcher();
await Promise.all([closer.ready, frames.ready]);
const home = makeHome();
const chromiumHome = chromium.enabled ? makeChromiumHome() : null;
if (chromiumHome) await startChromiumBus(chromiumHome);
const results = [];
const round = async () => {
  for (const kind of ['app', 'reference']) results.push(await runOnce(kind, home));
  if (chromiumHome) results.push(await runOnceChromium(chromiumHome));
};
try {
  if (options.profile) {
    for (const kind of ['app', 'reference']) await runOnce(kind, home); // warm the profiles
    const traces = { app: [], reference: [] };
    const runs = { app: [], reference: [] };
    for (let i = 0; i < options.runs; ++i) {
      process.stderr.write(`traced run ${i + 1} of ${options.runs}\n`);
      for (const kind of ['app', 'reference']) {
        const file = path.join(home.dir, `${kind}.trace`);
        const r = await runOnce(kind, home, { trace: file });
        runs[kind].push(r);
        traces[kind].push([...readTrace(file), ...r.driverMarks]);
      }
    }
    for (const kind of ['app', 'reference']) printProfile(kind, traces[kind], runs[kind]);
    traces.second = runs.app.map((r) => r.secondTrace);
    printProfile('second launch of the app, the first one running', traces.second, []);
    const dump = path.join(options.build, 'bench-profile.json');
    fs.writeFileSync(dump, JSON.stringify(traces, null, 1));
    console.log(`\nevery traced run's milestones: ${dump}`);
  } else {
    for (let i = 0; i < options.warmup; ++i) {
      process.stderr.write(`warm-up ${i + 1} of ${options.warmup}\n`);
      await round();
    }
    results.length = 0;
    for (let i = 0; i < options.runs; ++i) {
      process.stderr.write(`run ${i + 1} of ${options.runs}\n`);
      await round();
    }
    process.stderr.write('micro-benchmarks\n');
    const microFigures = micro();
    printTable(results, fileSizes(), microFigures, [load0, os.loadavg()[0].toFixed(1)]);
  }
} finally {
  closer.stop();
  frames.stop();
  server.close();
  home.remove();
  // The bus, and what it started for Chromium (the accessibility bus).
  if (chromium.daemon)
    for (const pid of tree(chromium.daemon.pid).reverse()) {
      try {
        process.kill(pid);
      } catch {}
    }
  chromiumHome?.remove();
}
