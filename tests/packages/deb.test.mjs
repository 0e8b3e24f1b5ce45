// The Debian package, installed for real with apt as root (inside
// private-root.sh, so that no other program on the machine sees it): the
// installed program reaches the test site's launch page, the desktop entry
// points at what the package installed, and removing the package takes every
// file it installed and nothing of the user's.
//
// KELBRANO_PACKAGE_DEB: the package, built for the loopback test site
// (KELBRANO_PACKAGE_SITE_PORT) with the identifier KELBRANO_PACKAGE_IDENTIFIER;
// KELBRANO_VERSION: the version of its build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { VERSION, launch, makeHome, startSite } from '../e2e/harness.mjs';

const deb = process.env.KELBRANO_PACKAGE_DEB;
const identifier = process.env.KELBRANO_PACKAGE_IDENTIFIER;
const port = Number(process.env.KELBRANO_PACKAGE_SITE_PORT);
const multiarch = execFileSync('dpkg-architecture', ['-qDEB_HOST_MULTIARCH'], { encoding: 'utf8' }).trim();
if (!deb || !identifier || !port) throw new Error('KELBRANO_PACKAGE_DEB, _IDENTIFIER and _SITE_PORT must be set');
if (process.env.KELBRANO_PRIVATE_ROOT_READY !== '1') throw new Error('run inside tests/packages/private-root.sh');

const sh = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const apt = (...args) =>
  sh('apt-get', ['-y', '-q', '--no-install-recommends', '-o', 'DPkg::Lock::Timeout=300', ...args]);
const installedFiles = () =>
  sh('dpkg', ['-L', 'kelbrano']).split('\n').filter((f) => f && fs.lstatSync(f, { throwIfNoEntry: false })?.isFile());
const packageStatus = () => {
  try {
    return sh('dpkg-query', ['-W', '-f=${db:Status-Abbrev}', 'kelbrano']).trim();
  } catch {
    return 'absent';
  }
};

// Every file below dir. (The engine's helper processes may still add to
// its cache after the program has ended.)
function filesBelow(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out.push(p);
    }
  };
  walk(dir);
  return out;
}

function desktopEntry(file) {
  const entry = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const m = line.match(/^([A-Za-z]+)=(.*)$/);
    if (m) entry[m[1]] = m[2];
  }
  return entry;
}

test('install, start, the desktop entry, remove', async () => {
  // A kelbrano of the machine's own goes, in this private root only.
  if (packageStatus() !== 'absent') apt('purge', 'kelbrano');
  apt('install', path.resolve(deb));
  const home = makeHome('deb');
  const site = await startSite({ port });
  try {
    assert.equal(packageStatus(), 'ii');
    const files = installedFiles();
    for (const f of ['/usr/bin/kelbrano', `/usr/lib/${multiarch}/kelbrano/kelbrano-shell-gtk.so`,
      `/usr/share/applications/${identifier}.desktop`, `/usr/share/metainfo/${identifier}.metainfo.xml`,
      `/usr/share/icons/hicolor/256x256/apps/${identifier}.png`,
      `/usr/share/icons/hicolor/scalable/apps/${identifier}.svg`]) {
      assert.ok(files.includes(f), `the package installs ${f}`);
    }

    // The desktop entry names the installed program and an icon of the
    // hicolor theme that the package installed.
    const entry = desktopEntry(`/usr/share/applications/${identifier}.desktop`);
    const program = entry.Exec.split(' ')[0];
    assert.equal(program, '/usr/bin/kelbrano');
    fs.accessSync(program, fs.constants.X_OK);
    assert.equal(entry.Icon, identifier);
    const icons = files.filter((f) => f.startsWith('/usr/share/icons/hicolor/') &&
      path.basename(f, path.extname(f)) === entry.Icon);
    assert.equal(icons.length, 8, `the icon in every size: ${icons}`);

    // The installed program, as the desktop entry starts it.
    const app = launch(home, { program });
    await app.window(30000);
    const report = await site.waitForReport((r) => r.page === `${site.origin}/desktop/launch`, 60000,
      'the launch page');
    assert.deepEqual(JSON.parse(report.json), { siteUrl: site.origin, version: VERSION });
    assert.equal((await app.close()).code, 0, app.stderr);
    const stateFile = path.join(home.config, identifier, '.window-state.json');
    const state = fs.readFileSync(stateFile, 'utf8');
    assert.ok(fs.statSync(path.join(home.data, identifier)).isDirectory(), 'the web view profile');

    const before = filesBelow(home.dir);
    apt('remove', 'kelbrano');
    assert.equal(packageStatus(), 'absent', 'nothing of the package is left registered');
    assert.deepEqual(files.filter((f) => fs.existsSync(f)), [], 'every installed file is gone');
    for (const d of [`/usr/lib/${multiarch}/kelbrano`, '/usr/share/doc/kelbrano']) assert.ok(!fs.existsSync(d), d);
    assert.deepEqual(before.filter((f) => !fs.existsSync(f)), [], 'no file of the user\'s is gone');
    assert.equal(fs.readFileSync(stateFile, 'utf8'), state);
  } finally {
    if (packageStatus() !== 'absent') apt('purge', 'kelbrano');
    await site.close();
    home.remove();
  }
});
