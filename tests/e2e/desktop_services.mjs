// What the downloads, permissions and notifications tests need of the
// desktop: a private session bus with a recording notification service on
// it, and a private download folder.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { run, until } from './harness.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

// A session bus of the test's own, so that no other suite's service or
// program meets this one. Resolves with { address, stop() }.
export async function startBus() {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  const address = await until(() => out.includes('\n') && out.split('\n')[0], 10000, 'the session bus');
  return {
    address,
    stop() {
      try { proc.kill('SIGTERM'); } catch {}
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
