// The desktop's dark or light preference reaches the pages'
// prefers-color-scheme: from a settings portal (a recording one on the
// test's own session bus), which wins over GNOME's setting, and, without a
// portal, from GNOME's setting (GSettings, in a private keyfile); both
// before the program starts and while it runs.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSite, until, run } from './harness.mjs';
import { launchOnOwnBus } from './desktop_services.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

// Reports the scheme at load and at every change.
const schemePage = `<!doctype html><html><head><meta charset="utf-8"><title>Scheme</title></head><body><script>
  const dark = matchMedia('(prefers-color-scheme: dark)');
  const send = (why) => fetch('/report', { method: 'POST', body: JSON.stringify({ why, dark: dark.matches }) });
  send('load');
  dark.addEventListener('change', () => send('change'));
</script></body></html>`;

async function startPortal(bus, dir, scheme, version) {
  const log = path.join(dir, 'portal.jsonl');
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const proc = spawn('/usr/bin/python3', [path.join(HERE, 'settings_portal.py'), log, String(scheme), String(version)], {
    env, stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  await until(() => out.includes('ready'), 15000, 'the settings portal');
  return {
    calls: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
    set(value) {
      run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.portal.Desktop', '--object-path',
        '/org/freedesktop/portal/desktop', '--method', 'org.kelbrano.TestPortal.SetColorScheme', String(value)], { env });
    },
    stop() {
      try { proc.kill('SIGTERM'); } catch {}
    },
  };
}

// GNOME's setting in the private home's keyfile, as gsettings writes it.
const gnomeEnv = { GSETTINGS_BACKEND: 'keyfile' };
function setGnomeScheme(home, value) {
  run('gsettings', ['set', 'org.gnome.desktop.interface', 'color-scheme', value],
    { env: { ...process.env, ...gnomeEnv, XDG_CONFIG_HOME: home.config, HOME: home.dir } });
}

// The page's scheme when it first loads: the preference is in place before
// the first page, which never changes scheme as it starts.
async function schemeAtLoad(site) {
  const first = await site.waitForReport(() => true, 15000, 'the page\'s scheme');
  assert.equal(first.why, 'load');
  return first.dark;
}

// The program on its own bus, against a site of the scheme page; a portal
// there that prefers dark from the start (of portalVersion, none without),
// and GNOME's setting `gnome`, both before the program starts.
async function start(t, name, { portalVersion, gnome }) {
  const site = await startSite({ routes: { '/desktop/launch': schemePage } });
  let portal = null;
  const program = await launchOnOwnBus(t, name, site, {
    env: gnomeEnv,
    async before(home, bus) {
      setGnomeScheme(home, gnome);
      if (!portalVersion) return null;
      portal = await startPortal(bus, home.dir, 1, portalVersion);
      return () => portal.stop();
    },
  });
  return { ...program, site, portal };
}

// The portal's versions: 2 answers ReadOne; 1, older, Read only.
for (const version of [2, 1]) {
  test(`the settings portal's color scheme (version ${version}), before start and as it changes, over GNOME's setting`, async (t) => {
    const s = await start(t, `scheme-portal-${version}`, { portalVersion: version, gnome: 'prefer-light' });
    assert.equal(await schemeAtLoad(s.site), true);
    const read = version >= 2 ? 'ReadOne' : 'Read';
    assert.ok(s.portal.calls().some((c) => c.call === read && c.namespace === 'org.freedesktop.appearance'
      && c.key === 'color-scheme'), JSON.stringify(s.portal.calls()));

    // Changes while the program runs: light, dark, no preference (light).
    for (const [value, dark] of [[2, false], [1, true], [0, false]]) {
      const mark = s.site.reports.length;
      s.portal.set(value);
      await until(() => s.site.reports.slice(mark).find((r) => r.why === 'change' && r.dark === dark), 15000,
        `the page's change for ${value}`);
    }
    assert.equal((await s.app.close()).code, 0);
  });
}

test('GNOME\'s color scheme without a portal, before start and as it changes', async (t) => {
  const s = await start(t, 'scheme-gnome', { gnome: 'prefer-dark' });
  assert.equal(await schemeAtLoad(s.site), true);
  for (const [value, dark] of [['default', false], ['prefer-dark', true], ['prefer-light', false]]) {
    const mark = s.site.reports.length;
    setGnomeScheme(s.home, value);
    await until(() => s.site.reports.slice(mark).find((r) => r.why === 'change' && r.dark === dark), 15000,
      `the page's change for ${value}`);
  }
  assert.equal((await s.app.close()).code, 0);
});
