// End-to-end harness: the real program in a real window under the desktop
// session that tools/with-session.sh starts for each suite (CTest runs every
// suite through it), with private XDG folders, a loopback test site and
// xdotool/wmctrl for the window manager's side.

import { spawn, execFileSync } from 'node:child_process';
import { afterEach } from 'node:test';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

export const BUILD_DIR = process.env.KELBRANO_E2E_BUILD_DIR;
export const SITE_PORT = 38417;
export const FOREIGN_PORT = 38419;
export const SITE = `http://127.0.0.1:${SITE_PORT}`;
export const SCREENSHOT_DIR = path.join(BUILD_DIR ?? os.tmpdir(), 'screenshots');

if (!BUILD_DIR) throw new Error('KELBRANO_E2E_BUILD_DIR is not set (run through ctest)');
// The program's version (project(VERSION) of the top CMakeLists.txt), as the
// build that made the program passes it.
export const VERSION = process.env.KELBRANO_VERSION;
if (!VERSION) throw new Error('KELBRANO_VERSION is not set (run through ctest)');
// The session tools/with-session.sh started: x11:<window manager> or
// wayland:<compositor>. Under Wayland the program runs as a native Wayland
// client of the compositor.
export const SESSION = process.env.KELBRANO_SESSION ?? 'x11';
export const WAYLAND = SESSION.startsWith('wayland:');
// The monitors' scale factors, from the left; the first monitor's is SCALE.
export const SCALES = (process.env.KELBRANO_SESSION_SCALE ?? '1').split(',').map(Number);
export const SCALE = SCALES[0];
export const MONITORS = +(process.env.KELBRANO_SESSION_MONITORS ?? 1);
if (WAYLAND ? !process.env.WAYLAND_DISPLAY : !process.env.DISPLAY)
  throw new Error('no display: run the tests through ctest (tools/with-session.sh)');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it returns a truthy value; fails with label after ms.
export async function until(fn, ms = 10000, label = 'condition') {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${label}`);
    await sleep(50);
  }
}

export function run(cmd, args, opts = {}) {
  return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...opts });
}

export function tryRun(cmd, args, opts = {}) {
  try {
    return run(cmd, args, opts);
  } catch {
    return null;
  }
}

// A private home with its own XDG folders; nothing touches the user's own.
export function makeHome(name = 'home') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `kelbrano-e2e-${name}-`));
  for (const d of ['config', 'data', 'cache', 'run']) fs.mkdirSync(path.join(home, d), { mode: 0o700 });
  // The compositor's socket, linked into the private runtime folder, where
  // the program and the engine's sandbox look for it.
  if (WAYLAND) {
    const socket = path.join(process.env.XDG_RUNTIME_DIR, process.env.WAYLAND_DISPLAY);
    try {
      fs.linkSync(socket, path.join(home, 'run', 'wayland-0'));
    } catch {
      fs.symlinkSync(socket, path.join(home, 'run', 'wayland-0'));
    }
  }
  return {
    dir: home,
    config: path.join(home, 'config'),
    data: path.join(home, 'data'),
    cache: path.join(home, 'cache'),
    runtime: path.join(home, 'run'),
    env(extra = {}) {
      const env = {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: path.join(home, 'config'),
        XDG_DATA_HOME: path.join(home, 'data'),
        XDG_CACHE_HOME: path.join(home, 'cache'),
        XDG_RUNTIME_DIR: path.join(home, 'run'),
        ...(WAYLAND ? { WAYLAND_DISPLAY: 'wayland-0' } : {}),
        ...extra,
      };
      if (WAYLAND) delete env.DISPLAY;
      return env;
    },
    remove() {
      // The engine's helper processes may still be writing as they end.
      try {
        fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch {}
    },
  };
}

export function exe(name = 'kelbrano-e2e') {
  return path.join(BUILD_DIR, name);
}

// Programs a test started and left running (a failed test) are killed after
// it, so that one failure does not hold up the rest.
const running = new Set();
afterEach(async () => {
  for (const app of running) await app.kill();
  running.clear();
});

// Under Wayland the program's windows are read from its own account of the
// protocol (WAYLAND_DEBUG=client on its error output): a toplevel counts as
// shown once the program has acknowledged the compositor's first configure
// of it. take() keeps the program's other output.
function waylandWindows() {
  const shown = new Set();
  const fresh = new Set();
  let partial = '';
  return {
    take(data) {
      const lines = (partial + data).split('\n');
      partial = lines.pop();
      const kept = [];
      for (const line of lines) {
        if (!/^\[\s*\d+\.\d+\]/.test(line)) { kept.push(line + '\n'); continue; }
        const created = line.match(/-> xdg_surface@\d+\.get_toplevel\(new id xdg_toplevel@(\d+)\)/);
        if (created) fresh.add(created[1]);
        if (/-> xdg_surface@\d+\.ack_configure\(/.test(line)) for (const t of fresh) { shown.add(t); fresh.delete(t); }
        const gone = line.match(/-> xdg_toplevel@(\d+)\.destroy\(\)/);
        if (gone) { shown.delete(gone[1]); fresh.delete(gone[1]); }
      }
      return kept.join('');
    },
    list: () => [...shown].map((t) => `wayland:xdg_toplevel@${t}`),
  };
}

// The user's keyboard of the Wayland session, started when first needed
// and ended with the suite.
let sessionKeys;
export function sessionKeyboard() {
  sessionKeys ??= compositorKeyboard().then((k) => { k.unref(); return k; });
  return sessionKeys;
}

// Starts the program; resolves at once with a handle.
export function launch(home, { program = exe(), args = [], env = {} } = {}) {
  const wayland = WAYLAND ? waylandWindows() : null;
  const proc = spawn(program, args, { env: home.env(wayland ? { WAYLAND_DEBUG: 'client', ...env } : env),
                                      stdio: ['ignore', 'pipe', 'pipe'] });
  const app = {
    proc,
    pid: proc.pid,
    stdout: '',
    stderr: '',
    exited: new Promise((resolve) => proc.on('exit', (code, signal) => { running.delete(app); resolve({ code, signal }); })),
  };
  running.add(app);
  proc.stdout.on('data', (d) => (app.stdout += d));
  proc.stderr.on('data', (d) => (app.stderr += wayland ? wayland.take(d) : d));
  app.windows = () => (wayland ? wayland.list() : windowsOf(proc.pid));
  app.window = (ms = 15000) => until(() => app.windows()[0], ms, 'the program\'s window');
  // Closes the window as the user does, through the window manager (under
  // Wayland with Alt+F4, to the window with the focus); asks again while the
  // program runs (a busy window manager may miss one).
  app.close = async () => {
    let ended = false;
    app.exited.then(() => { ended = true; });
    while (!ended) {
      const w = app.windows()[0];
      if (w && wayland) await (await sessionKeyboard()).press(KEY.alt, KEY.f4);
      else if (w) tryRun('wmctrl', ['-i', '-c', w]);
      await Promise.race([app.exited, sleep(3000)]);
    }
    return app.exited;
  };
  app.kill = (signal = 'SIGKILL') => {
    try {
      process.kill(proc.pid, signal);
    } catch {}
    return app.exited;
  };
  return app;
}

// Top-level, mapped windows of a process, found through _NET_WM_PID.
export function windowsOf(pid) {
  const out = tryRun('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]) ?? '';
  return out
    .split('\n')
    .filter(Boolean)
    .filter((w) => (tryRun('xprop', ['-id', w, 'WM_NAME']) ?? '').includes('"Kelbrano"'));
}

// The client area on the screen, as the X server has it.
export function geometry(win) {
  const out = run('xwininfo', ['-id', win]);
  const field = (name) => +out.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1];
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'),
           width: field('Width'), height: field('Height') };
}

export function windowState(win) {
  return tryRun('xprop', ['-id', win, '_NET_WM_STATE']) ?? '';
}

export function activeWindow() {
  return (tryRun('xdotool', ['getactivewindow']) ?? '').trim();
}

// Saves what the screen shows of the window (or the whole screen): taken
// from the root window, since the web view draws through the compositor.
// Under Wayland there is no root window to read: no screenshot (null).
export function screenshot(name, win = null) {
  if (WAYLAND) return null;
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = path.join(SCREENSHOT_DIR, `${name}.png`);
  const args = ['-window', 'root'];
  if (win) {
    const g = geometry(win);
    args.push('-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage');
  }
  run('import', [...args, file]);
  return file;
}

// Waits until the web view has painted (the window no longer shows only
// GTK's background), then saves the screenshot.
export async function screenshotWhenPainted(name, win, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const file = screenshot(name, win);
    if (!file) return null;
    const mean = run('convert', [file, '-crop', '200x200+0+0', '-resize', '1x1', '-format', '%[pixel:p{0,0}]', 'info:']);
    if (!mean.includes('246,245,244') || Date.now() > end) return file;
    await sleep(250);
  }
}

// The loopback test site. routes maps a path (without query) to a handler
// (req, res, body) or to an HTML string; every request is recorded, and
// pages report to POST /report (JSON), collected in site.reports.
export async function startSite({ port = SITE_PORT, routes = {} } = {}) {
  const site = { requests: [], reports: [], port, origin: `http://127.0.0.1:${port}` };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const pathname = req.url.split('?')[0];
      site.requests.push({ method: req.method, url: req.url, path: pathname, headers: req.headers, time: Date.now() });
      if (pathname === '/report' && req.method === 'POST') {
        try {
          site.reports.push(JSON.parse(body));
        } catch {
          site.reports.push({ unparsed: body });
        }
        res.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
        return res.end();
      }
      const route = routes[pathname] ?? defaultRoutes[pathname] ?? prefixRoute(pathname);
      if (typeof route === 'function') return route(req, res, body);
      if (typeof route === 'string') {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
        return res.end(route);
      }
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
    });
  });
  // The port may still be held by a run that is ending: wait for it a while.
  for (let tries = 0; ; tries++) {
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => { server.off('error', reject); resolve(); });
      });
      break;
    } catch (e) {
      if (e.code !== 'EADDRINUSE' || tries >= 240) throw e;
      await sleep(500);
    }
  }
  site.close = () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); });
  site.waitForRequest = (pred, ms = 15000, label = 'a request') =>
    until(() => site.requests.find(typeof pred === 'string' ? (r) => r.path === pred : pred), ms, label);
  site.waitForReport = (pred = () => true, ms = 15000, label = 'a report') =>
    until(() => site.reports.find(pred), ms, label);
  return site;
}

const ICON = '<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>';

// A page that tells the test what it sees of the desktop marker before any
// other script of its own runs.
export const reportingPage = (title = 'Site', extra = '') => `<!doctype html>
<html><head><meta charset="utf-8"><title>${title}</title>
<script>
(function () {
  const d = Object.getOwnPropertyDescriptor(window, '__KELBRANO_DESKTOP__');
  const m = window.__KELBRANO_DESKTOP__;
  const r = { page: location.href, title: document.title, present: d !== undefined };
  if (d) {
    r.writable = d.writable; r.enumerable = d.enumerable; r.configurable = d.configurable;
    r.frozen = Object.isFrozen(m); r.json = JSON.stringify(m);
    r.inKeys = Object.keys(window).includes('__KELBRANO_DESKTOP__');
    try { window.__KELBRANO_DESKTOP__ = 1; } catch (e) {}
    try { m.siteUrl = 'x'; } catch (e) {}
    try { delete window.__KELBRANO_DESKTOP__; } catch (e) {}
    try { Object.defineProperty(window, '__KELBRANO_DESKTOP__', { value: 2 }); } catch (e) { r.redefineThrew = true; }
    r.after = JSON.stringify(window.__KELBRANO_DESKTOP__);
  }
  r.historyLength = history.length;
  navigator.sendBeacon('/report', JSON.stringify(r));
})();
</script>${extra}</head><body><h1>${title}</h1></body></html>`;

// /soak/<n> and /hop/<n> (a redirect to /soak/<n>): pages for long runs.
function prefixRoute(pathname) {
  const m = pathname.match(/^\/(soak|hop)\/(\d+)$/);
  if (!m) return undefined;
  if (m[1] === 'hop') {
    return (req, res) => { res.writeHead(302, { Location: `/soak/${m[2]}` }); res.end(); };
  }
  return (req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(soakPageFor(+m[2]));
  };
}
let soakPageFor = () => '';
export function setSoakPage(fn) { soakPageFor = fn; }

const defaultRoutes = {
  '/icon.svg': (req, res) => {
    res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Cache-Control': 'no-store' });
    res.end(ICON);
  },
  '/desktop/launch': reportingPage('Desktop launch'),
};

// Replaces the default handlers for web, mail and telephone addresses in a
// private home by a script that records each address it is given.
export function installRecordingHandler(home) {
  const log = path.join(home.dir, 'handed-off.log');
  const script = path.join(home.dir, 'record-handler.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = path.join(home.data, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'];
  fs.writeFileSync(path.join(apps, 'kelbrano-test-recorder.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Recorder', `Exec=${script} %u`, 'NoDisplay=true',
    `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}`, '',
  ].join('\n'));
  fs.writeFileSync(path.join(home.config, 'mimeapps.list'), [
    '[Default Applications]', ...schemes.map((s) => `x-scheme-handler/${s}=kelbrano-test-recorder.desktop`), '',
  ].join('\n'));
  return {
    log,
    addresses: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}

// A site page driven step by step by the test: the page polls GET /next and
// does what it is told: report an element's box (so the test can click it
// for real), or run a navigation from script. Every load reports itself.
export const drivenPage = (title, body) => `<!doctype html>
<html><head><meta charset="utf-8"><title>${title}</title>
<style>body{margin:0;font:16px sans-serif} a,button{display:block;margin:6px;padding:6px}</style>
</head><body>${body}
<script>
(function () {
  const send = (r) => fetch('/report', { method: 'POST', body: JSON.stringify(r), keepalive: true });
  send({ loaded: document.title, page: location.href, historyLength: history.length });
  const done = new Set();
  async function loop() {
    for (;;) {
      let step;
      try { step = await (await fetch('/next?page=' + encodeURIComponent(document.title), { cache: 'no-store' })).json(); }
      catch (e) { await new Promise((r) => setTimeout(r, 100)); continue; }
      if (done.has(step.id)) continue;
      done.add(step.id);
      if (step.op === 'box') {
        const b = document.querySelector(step.selector).getBoundingClientRect();
        send({ id: step.id, x: b.x + b.width / 2, y: b.y + b.height / 2, page: document.title });
      } else if (step.op === 'run') {
        send({ id: step.id, page: document.title });
        try { (0, eval)(step.code); } catch (e) { send({ error: String(e), page: document.title }); }
      } else if (step.op === 'ping') {
        send({ id: step.id, page: document.title, href: location.href });
      }
    }
  }
  loop();
})();
</script></body></html>`;

// The test's side of drivenPage: a queue of steps served on GET /next. A
// step can be lost with a request the engine cancels (a refused navigation
// stops the page's loads), so ask() sends it again until the page answers;
// the page runs each step id once.
export function stepQueue(site) {
  const pending = [];
  const waiters = [];
  let ids = 0;
  return {
    async ask(step, ms = 10000) {
      const id = ++ids;
      const end = Date.now() + ms;
      while (Date.now() < end) {
        this.push({ ...step, id });
        const answer = await until(() => site.reports.find((r) => r.id === id), 1500, 'x').catch(() => null);
        if (answer) return answer;
      }
      throw new Error(`the page did not answer ${JSON.stringify(step)}`);
    },
    route(req, res) {
      const reply = (step) => {
        res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
        res.end(JSON.stringify(step));
      };
      if (pending.length) return reply(pending.shift());
      waiters.push(reply);
      res.on('close', () => { reply.gone = !res.writableEnded; const i = waiters.indexOf(reply); if (i >= 0) waiters.splice(i, 1); });
    },
    push(step) {
      let w = waiters.shift();
      while (w && w.gone) w = waiters.shift();
      if (w) w(step); else pending.push(step);
    },
  };
}

// A measured figure: printed, and kept in <build>/figures/<name>.txt, which
// the test command prints at its end.
export function reportFigure(name, line) {
  console.log(line);
  const dir = path.join(BUILD_DIR, 'figures');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${name}.txt`), line + '\n');
}

// The user's keyboard and mouse in a mutter session (Wayland), through
// mutter's remote-desktop interface: press(...keysyms) presses a chord on
// whatever window has the keyboard focus; click(x, y) clicks there.
// X keysyms of the keys the tests use:
export const KEY = { alt: 0xffe9, ctrl: 0xffe3, super: 0xffeb, shift: 0xffe1, f4: 0xffc1, up: 0xff52, down: 0xff54, right: 0xff53, h: 0x68 };
export async function compositorKeyboard() {
  const helper = spawn(path.join(path.dirname(new URL(import.meta.url).pathname), 'compositor_keys.py'), [],
                       { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let buffer = '';
  helper.stdout.on('data', (d) => {
    buffer += d;
    for (let i; (i = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(i + 1)) lines.push(buffer.slice(0, i));
  });
  const answer = async (label) => {
    await until(() => lines.length > 0, 10000, label);
    const line = lines.shift();
    if (line.startsWith('error')) throw new Error(`compositor keyboard: ${line}`);
    return line;
  };
  await answer('the remote-desktop session');
  const ask = async (request, label) => {
    helper.stdin.write(request + '\n');
    await answer(label);
  };
  return {
    press: (...keys) => ask(keys.map((k) => k.toString(16)).join(' '), 'the key press'),
    // Moves the pointer to a point of the monitors' layout, in logical
    // pixels.
    move: (x, y) => ask(`pointer ${x} ${y}`, 'the pointer motion'),
    // Clicks a button (1 left, 2 middle) there, holding the keys meanwhile.
    async click(x, y, button = 1, held = []) {
      await this.move(x, y);
      await ask(['click', button, ...held.map((k) => k.toString(16))].join(' '), 'the click');
    },
    close() {
      helper.stdin.end();
      helper.kill();
    },
    // Lets the suite end while the keyboard is still there.
    unref() {
      helper.unref();
      helper.stdin.unref?.();
      helper.stdout.unref?.();
    },
  };
}
