// Test harness of the launcher page's browser tests.
//
// - appOrigin(): a loopback HTTP server standing for the app asset origin. It
//   serves what the program itself serves: the bytes and headers printed by
//   the kelbrano-asset-dump tool (KELBRANO_ASSET_DUMP). Without the tool it
//   falls back to launcher/index.html with the default-site token replaced.
// - siteServer(port): a loopback stand-in for the Kelbrano site that answers
//   "/icon.svg" as the test case asks and records every request.
// - launchChromium() / openLauncher(): Debian's chromium through playwright-core.

import { after, afterEach, before } from 'node:test';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, mkdirSync } from 'node:fs';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tmpdir } from 'node:os';
import http from 'node:http';
import { inflateSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(here, '..', '..');

const modulesDir = process.env.KELBRANO_NODE_MODULES || join(here, 'node_modules');
if (!existsSync(join(modulesDir, 'playwright-core', 'package.json'))) {
  throw new Error(
    `playwright-core is not installed in ${modulesDir}: ` +
    'run "npm ci --prefix tests/browser" in the repository first');
}
const { chromium } = createRequire(join(modulesDir, 'index.js'))('playwright-core');

// The page's built-in site address: the build's KELBRANO_URL without its
// trailing "/". The marker site is a second port, so a test can tell them apart.
export const DEFAULT_SITE = (process.env.KELBRANO_DEFAULT_SITE || 'http://127.0.0.1:38417').replace(/\/+$/, '');
export const MARKER_SITE = (() => {
  const u = new URL(DEFAULT_SITE);
  u.port = String(Number(u.port) + 1);
  return u.origin;
})();

// The project's version (project(VERSION) in the top CMakeLists.txt), as the
// build passes it; run by hand, read from that line.
export const VERSION = process.env.KELBRANO_VERSION || (() => {
  const found = /project\(\s*kelbrano\s+VERSION\s+([0-9.]+)/.exec(readFileSync(join(repoRoot, 'CMakeLists.txt'), 'utf8'));
  if (!found) throw new Error('no project(kelbrano VERSION ...) in CMakeLists.txt');
  return found[1];
})();
export const TOKEN = '"@KELBRANO_DEFAULT_SITE@"';

// The window's desktop marker script, built exactly as the app builds it.
export function markerScript(siteUrl) {
  return "if (!('__KELBRANO_DESKTOP__' in window)) { Object.defineProperty(window, '__KELBRANO_DESKTOP__', { value: Object.freeze(" +
    JSON.stringify({ siteUrl, version: VERSION }) +
    ') }); }';
}

export const screenshotDir = process.env.KELBRANO_SCREENSHOT_DIR || join(tmpdir(), 'kelbrano-screenshots');

// ---------------------------------------------------------------------------
// The app asset origin.

const dumpTool = process.env.KELBRANO_ASSET_DUMP || '';
export const servedBy = dumpTool ? 'asset-dump' : 'source';
if (!dumpTool) {
  process.emitWarning('KELBRANO_ASSET_DUMP is not set: serving launcher/index.html from the source tree');
}

function parseDump(out) {
  // "HTTP <status>", header lines, an empty line, then the body.
  const split = out.indexOf('\n\n');
  if (split < 0) throw new Error('kelbrano-asset-dump --headers printed no header block');
  const head = out.subarray(0, split).toString('utf8').split('\n');
  const m = /^HTTP (\d{3})$/.exec(head[0]);
  if (!m) throw new Error(`unexpected status line from kelbrano-asset-dump: ${head[0]}`);
  const headers = {};
  for (const line of head.slice(1)) {
    const colon = line.indexOf(':');
    if (colon <= 0) throw new Error(`unexpected header line from kelbrano-asset-dump: ${line}`);
    headers[line.slice(0, colon)] = line.slice(colon + 1).trim();
  }
  return { status: Number(m[1]), headers, body: out.subarray(split + 2) };
}

// What the program answers for a path of the app asset origin.
export function servedAsset(path) {
  if (dumpTool) {
    const out = execFileSync(dumpTool, ['--headers', 'kelbrano://localhost' + path], { maxBuffer: 1 << 24 });
    return parseDump(out);
  }
  const source = readFileSync(join(repoRoot, 'launcher', 'index.html'), 'utf8');
  return {
    status: 200,
    headers: { 'Content-Type': 'text/html' },
    body: Buffer.from(source.replace(TOKEN, JSON.stringify(DEFAULT_SITE)), 'utf8'),
  };
}

export function appOrigin() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    let answer;
    try {
      answer = servedAsset(req.url);
    } catch (e) {
      res.writeHead(502, { 'Content-Type': 'text/plain' });
      res.end(String(e));
      return;
    }
    res.writeHead(answer.status, answer.headers);
    res.end(answer.body);
  });
  return listen(server, 0).then((port) => ({
    url: `http://127.0.0.1:${port}/index.html`,
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => closeServer(server),
  }));
}

// ---------------------------------------------------------------------------
// The site.

const PROBE_SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"/>';
const LAUNCH_HTML = '<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,"><title>Desktop launch</title><p>site</p>';

// probe: "ok" (200), "notfound" (404), "fail" (connection closed without an
// answer) or "hang" (never answers). Each recorded request notes whether the
// client gave up on it (aborted).
export async function siteServer(port) {
  const state = { probe: 'ok', requests: [] };
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, `http://${req.headers.host}`);
    const entry = { method: req.method, path: url.pathname, query: url.search, headers: req.headers, aborted: false };
    state.requests.push(entry);
    res.on('close', () => { if (!res.writableFinished) entry.aborted = true; });
    if (url.pathname === '/icon.svg') {
      switch (state.probe) {
        case 'ok':
          res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Cache-Control': 'no-store' });
          res.end(PROBE_SVG);
          return;
        case 'notfound':
          res.writeHead(404, { 'Content-Type': 'text/plain' });
          res.end('not found');
          return;
        case 'fail':
          req.socket.destroy();
          return;
        case 'hang':
          return;
        default:
          throw new Error(`unknown probe mode ${state.probe}`);
      }
    }
    if (url.pathname === '/desktop/launch') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(LAUNCH_HTML);
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  // The site's ports are fixed; another run of these tests on the same
  // machine may hold them for a while.
  for (const until = Date.now() + 120000; ;) {
    try {
      await listen(server, port);
      break;
    } catch (e) {
      if (e.code !== 'EADDRINUSE' || Date.now() > until) throw e;
      await new Promise((r) => setTimeout(r, 500));
    }
  }
  return {
    origin: `http://127.0.0.1:${port}`,
    state,
    get requests() { return state.requests; },
    probes() { return state.requests.filter((r) => r.path === '/icon.svg'); },
    reset(probe = 'ok') { state.probe = probe; state.requests.length = 0; },
    close() {
      for (const s of sockets) s.destroy();
      return closeServer(server);
    },
  };
}

function listen(server, port) {
  return new Promise((resolvePort, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolvePort(server.address().port));
  });
}

function closeServer(server) {
  return new Promise((done) => server.close(() => done()));
}

// ---------------------------------------------------------------------------
// The browser.

export const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launchChromium() {
  const executablePath = process.env.KELBRANO_CHROMIUM ||
    (process.env.PATH || '').split(delimiter).map((d) => join(d, 'chromium')).find((p) => existsSync(p));
  if (!executablePath || !existsSync(executablePath)) {
    throw new Error(`chromium not found (${executablePath || 'not on PATH'}): install Debian's chromium package`);
  }
  return chromium.launch({ executablePath, args: CHROMIUM_ARGS, timeout: 60000 });
}

// A fixed point of fake time; probes then carry "?launch=<T0>".
export const T0 = Date.UTC(2026, 0, 15, 9, 30, 0);

// Opens the launcher page in a new context. Options:
//   marker: the marker's "siteUrl" to inject with the app's marker script
//   clock: install Playwright's fake clock paused at T0 before the page loads
//   reducedMotion: "reduce" to ask for reduced motion
//   deviceScaleFactor: device pixels per CSS pixel (1 by default)
//   initScript: a further script run before the page's own
//   fragment: a fragment for the page's address ("return=...&held")
// Returns { context, page, pageRequests } where pageRequests lists every
// request the page made, as seen by the browser.
export async function openLauncher(browser, app, options = {}) {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
    deviceScaleFactor: options.deviceScaleFactor || 1,
    reducedMotion: options.reducedMotion || 'no-preference',
  });
  const page = await context.newPage();
  const pageRequests = [];
  page.on('request', (r) => pageRequests.push(r.url()));
  if (options.clock) {
    await page.clock.install({ time: T0 - 1000 });
    await page.clock.pauseAt(T0);
  }
  if (options.marker !== undefined) await page.addInitScript(markerScript(options.marker));
  if (options.initScript) await page.addInitScript(options.initScript);
  await page.goto(options.fragment ? `${app.url}#${options.fragment}` : app.url, { waitUntil: 'domcontentloaded' });
  return { context, page, pageRequests };
}

export async function waitFor(predicate, what, timeoutMs = 10000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export async function saveScreenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, name);
  await page.screenshot({ path });
  return path;
}

// ---------------------------------------------------------------------------
// Pixels: a small decoder for the 8-bit RGB/RGBA, non-interlaced PNGs that
// chromium's screenshots are.


export function decodePng(buf) {
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let pos = 8;
  let width = 0, height = 0, channels = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      const depth = data[8], colour = data[9], interlace = data[12];
      if (depth !== 8 || interlace !== 0 || (colour !== 2 && colour !== 6)) {
        throw new Error(`unsupported PNG: depth ${depth}, colour type ${colour}, interlace ${interlace}`);
      }
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + add) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      out[(y * width + x) * 4] = line[x * channels];
      out[(y * width + x) * 4 + 1] = line[x * channels + 1];
      out[(y * width + x) * 4 + 2] = line[x * channels + 2];
      out[(y * width + x) * 4 + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    prev = line;
  }
  return {
    width,
    height,
    pixel(x, y) {
      const i = (Math.floor(y) * width + Math.floor(x)) * 4;
      return [out[i], out[i + 1], out[i + 2], out[i + 3]];
    },
  };
}

export function hex(colour) {
  const n = parseInt(colour.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function colourDistance(a, b) {
  return Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]), Math.abs(a[2] - b[2]));
}

// The fixture of a test file: the app origin, a loopback site for each of
// the given addresses and one browser, for the whole file; open() opens the
// launcher in a context of its own, closed after the test that opened it.
export function launcherSuite(siteAddresses) {
  const suite = { app: null, browser: null, sites: {}, site: null };
  const contexts = [];
  before(async () => {
    suite.app = await appOrigin();
    for (const address of siteAddresses)
      suite.sites[address] = await siteServer(Number(new URL(address).port));
    suite.site = suite.sites[siteAddresses[0]];
    suite.browser = await launchChromium();
  });
  after(async () => {
    await suite.browser?.close();
    await Promise.all([suite.app?.close(), ...Object.values(suite.sites).map((s) => s.close())]);
  });
  afterEach(async () => {
    for (const c of contexts.splice(0)) await c.close();
  });
  suite.open = async (options = {}) => {
    const opened = await openLauncher(suite.browser, suite.app, { clock: true, ...options });
    contexts.push(opened.context);
    return opened;
  };
  return suite;
}
