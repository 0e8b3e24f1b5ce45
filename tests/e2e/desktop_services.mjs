// What the downloads, permissions and notifications tests need of the
// desktop: a private session bus with a recording notification service on
// it, and a private download folder.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, makeHome, run, until, startSite } from './harness.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

// A session bus of the test's own, so that no other suite's service or
// program meets this one. Resolves with { address, stop() }.
export async function startBus() {
  // Services the bus starts (the accessibility bus among them) keep their
  // sockets in a runtime folder of its own.
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'kelbrano-e2e-bus-'));
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, XDG_RUNTIME_DIR: runtime },
  });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  const address = await until(() => out.includes('\n') && out.split('\n')[0], 10000, 'the session bus');
  return {
    address,
    stop() {
      try { proc.kill('SIGTERM'); } catch {}
      fs.rmSync(runtime, { recursive: true, force: true });
    },
  };
}

// The recording notification service on that bus; its log in dir.
export async function startNotificationServer(bus, dir) {
  const log = path.join(dir, 'notifications.jsonl');
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const proc = spawn('/usr/bin/python3', [path.join(HERE, 'notification_server.py'), log], {
    env, stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  await until(() => out.includes('ready'), 15000, 'the notification service');
  const entries = () => (fs.existsSync(log)
    ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
    : []);
  return {
    entries,
    notices: () => entries().filter((e) => e.event === 'notify'),
    waitFor: (pred, ms = 20000, label = 'a notification') =>
      until(() => entries().filter((e) => e.event === 'notify').find(pred), ms, label),
    invoke(id, action, token = '') {
      run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.Notifications',
        '--object-path', '/org/freedesktop/Notifications',
        '--method', 'org.kelbrano.TestNotifications.Invoke', String(id), action, token], { env });
    },
    stop() {
      try { proc.kill('SIGTERM'); } catch {}
    },
  };
}

// Points the private home's XDG download folder at <home>/<name> through
// its user-dirs.dirs, as xdg-user-dirs does; creates the folder.
export function setDownloadFolder(home, name = 'Downloads') {
  fs.writeFileSync(path.join(home.config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="$HOME/${name}"\n`);
  const dir = path.join(home.dir, name);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// Makes a recorder the private home's default handler for folders; returns
// the file where it writes each address it is given.
export function recordFolderOpener(home) {
  const log = path.join(home.data, 'opened-folders.log');
  const script = path.join(home.data, 'record-folder.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = path.join(home.data, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'kelbrano-test-folders.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Folders', `Exec=${script} %u`, 'NoDisplay=true',
    'MimeType=inode/directory;', '',
  ].join('\n'));
  fs.writeFileSync(path.join(home.config, 'mimeapps.list'),
    '[Default Applications]\ninode/directory=kelbrano-test-folders.desktop\n');
  return log;
}

// A site page that polls for the next step (a script to run) and reports
// each step it runs; every poll is answered at once.
export const pollingPage = (title, body = '') => `<!doctype html>
<html><head><meta charset="utf-8"><title>${title}</title></head><body>${body}<script>
  const send = (r) => fetch('/report', { method: 'POST', body: JSON.stringify(r) });
  send({ loaded: document.title });
  let next = 1, busy = false;
  setInterval(async () => {
    if (busy) return;
    busy = true;
    try {
      // A poll in flight when a navigation turns into a download may never
      // settle: each gives up after a while.
      const step = await (await fetch('/step?n=' + next + '&page=' + encodeURIComponent(document.title),
        { cache: 'no-store', signal: AbortSignal.timeout(2000) })).json();
      if (step && step.id === next) {
        // The report is in before the step runs: a navigation the step
        // starts (a download among them) cancels the page's loads in
        // flight. A report that fails is sent again with the next poll.
        await send({ id: step.id, page: document.title, href: location.href });
        next++;
        (0, eval)(step.code);
      }
    } catch (e) {}
    busy = false;
  }, 100);
</script></body></html>`;

// The test's side of pollingPage: the steps of each page, by its title, so
// that a page that loads after a step that navigates does not run the
// steps meant for the page before it.
export function stepList(site, page) {
  const steps = new Map();
  return {
    page,
    // A new run of the program: its pages count their steps from one again.
    restart(first = page) {
      steps.clear();
      this.page = first;
    },
    route(req, res) {
      const q = new URL(req.url, 'http://x').searchParams;
      const list = steps.get(q.get('page')) ?? [];
      res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
      res.end(JSON.stringify(list[+q.get('n') - 1] ?? null));
    },
    // Runs code in the page now shown (this.page); resolves with the
    // page's report of the step.
    ask(code = '') {
      const target = this.page;
      if (!steps.has(target)) steps.set(target, []);
      const list = steps.get(target);
      const id = list.length + 1;
      list.push({ id, code });
      return site.waitForReport((r) => r.id === id && r.page === target, 15000, `step ${id} on ${target}`);
    },
  };
}

// A loopback site whose launch page is a pollingPage titled `title`, and
// the test's side of its steps. `routes` may name more pages; the returned
// routes can take more once the site runs.
export async function startPollingSite(title, body = '', routes = {}) {
  const site = await startSite({ routes });
  const steps = stepList(site, title);
  routes['/step'] = (req, res) => steps.route(req, res);
  routes['/desktop/launch'] = pollingPage(title, body);
  return { site, steps, routes };
}

// The environment of a program that uses the session bus `bus`, its
// accessibility bus among it.
export const desktopEnv = (bus) => ({ DBUS_SESSION_BUS_ADDRESS: bus.address, AT_SPI_BUS_ADDRESS: a11yBus(bus) });

// The accessibility bus of a session bus (started on first use). Clients
// otherwise take the address from the X display, which every session on
// it shares: the program and the reader are both given this one.
export function a11yBus(bus) {
  if (!bus.a11y) {
    const out = run('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus',
      '--method', 'org.a11y.Bus.GetAddress'], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
    bus.a11y = out.match(/'([^']+)'/)[1];
  }
  return bus.a11y;
}

// The accessibility tree of a running program: [{ role, name, text, box }].
// wait: how long, in milliseconds, a part of the program that does not
// answer (a page held by its alert) is waited for before it is left out.
export function a11yTree(app, bus, { wait } = {}) {
  const out = run('/usr/bin/python3', [path.join(HERE, 'a11y_tree.py'), String(app.pid), ...(wait ? [String(wait)] : [])], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address, AT_SPI_BUS_ADDRESS: a11yBus(bus) },
  });
  return JSON.parse(out);
}

// Clicks the middle of a node's box for real.
export function clickNode(node) {
  const x = Math.round(node.box.x + node.box.width / 2);
  const y = Math.round(node.box.y + node.box.height / 2);
  run('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1']);
}

// The program on a session bus of its own against `site`, in a private
// home, with the accessibility tree's reader: { home, bus, app, win, tree,
// node }. before(home, bus) readies the desktop before the program starts.
// Everything is stopped after the test.
export async function launchOnOwnBus(t, name, site, { env = {}, before } = {}) {
  const home = makeHome(name);
  const bus = await startBus();
  const stops = [];
  let app = null;
  t.after(async () => {
    await app?.kill();
    for (const stop of stops.reverse()) await stop();
    await site.close();
    bus.stop();
    home.remove();
  });
  if (before) stops.push(...[await before(home, bus)].flat().filter(Boolean));
  app = launch(home, { env: { ...desktopEnv(bus), ...env } });
  const win = await app.window();
  const tree = () => a11yTree(app, bus);
  // A node of the tree on the screen, once there.
  const node = (pred, label, ms = 15000) => until(() => tree().find((n) => pred(n) && n.box?.width > 0), ms, label);
  return { home, bus, app, win, tree, node };
}
