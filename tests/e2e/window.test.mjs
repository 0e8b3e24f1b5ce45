// The program's window on Linux: start page, marker, size limits, exit
// statuses and the web view's profile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  SITE, VERSION, exe, geometry, launch, makeHome, reportingPage, run, screenshotWhenPainted, sleep, startSite, tryRun, until,
} from './harness.mjs';

test('the window opens on the launcher, hands over to the site, and every site page has the frozen marker', async () => {
  const site = await startSite();
  const home = makeHome('window');
  try {
    const app = launch(home);
    const win = await app.window();
    const probe = await site.waitForRequest('/icon.svg', 15000, 'the launcher probe');
    assert.match(probe.url, /^\/icon\.svg\?launch=\d{13}$/);
    const report = await site.waitForReport((r) => r.title === 'Desktop launch');
    assert.deepEqual(
      { present: report.present, writable: report.writable, enumerable: report.enumerable,
        configurable: report.configurable, frozen: report.frozen, inKeys: report.inKeys },
      { present: true, writable: false, enumerable: false, configurable: false, frozen: true, inKeys: false });
    assert.equal(report.json, `{"siteUrl":"${SITE}","version":"${VERSION}"}`);
    assert.equal(report.after, report.json, 'a page cannot overwrite, delete or redefine the marker');
    assert.equal(report.redefineThrew, true);

    assert.equal(run('xprop', ['-id', win, 'WM_NAME']).trim(), 'WM_NAME(STRING) = "Kelbrano"');
    assert.match(run('xprop', ['-id', win, 'WM_CLASS']), /"com\.kelbrano\.desktop\.e2e"/);
    // The application icon, set once the window is up.
    await until(() => (tryRun('xprop', ['-id', win, '_NET_WM_ICON']) ?? '').includes('Icon ('), 15000, 'the window icon');
    const g = geometry(win);
    assert.deepEqual([g.width, g.height], [1280, 800]);
    await sleep(2000);
    await screenshotWhenPainted('window-site', win);

    // No smaller than the minimum size.
    run('xdotool', ['windowsize', win, '400', '300']);
    await until(() => { const s = geometry(win); return s.width !== 1280 || s.height !== 800 ? s : null; }, 3000, 'a resize').catch(() => {});
    const small = geometry(win);
    assert.ok(small.width >= 1024 && small.height >= 600, `shrunk to ${small.width}x${small.height}`);

    const { code, signal } = await app.close();
    assert.equal(signal, null);
    assert.equal(code, 0);
    assert.equal(site.requests.filter((r) => r.path === '/desktop/launch').length, 1);
  } finally {
    await site.close();
    home.remove();
  }
});

test('with the site down the launcher shows the offline card', async () => {
  const home = makeHome('offline');
  try {
    const app = launch(home);
    const win = await app.window();
    await sleep(2500);
    await screenshotWhenPainted('window-offline', win);
    assert.equal((await app.close()).code, 0);
  } finally {
    home.remove();
  }
});

test('a build whose site address does not parse stops with the message and no window', async () => {
  const home = makeHome('badurl');
  try {
    const app = launch(home, { program: exe('kelbrano-e2e-badurl') });
    const { code } = await app.exited;
    assert.notEqual(code, 0);
    assert.match(app.stderr, /^KELBRANO_URL is not a valid URL: \S.*\n$/);
    assert.deepEqual(app.windows(), []);
  } finally {
    home.remove();
  }
});

test('a program without its window-system module says so, ends with 1 and leaves the next launch free', async () => {
  const home = makeHome('nomodule');
  const lone = path.join(home.dir, 'kelbrano-e2e');
  fs.copyFileSync(exe(), lone);
  fs.chmodSync(lone, 0o755);
  try {
    const app = launch(home, { program: lone });
    const { code } = await app.exited;
    assert.equal(code, 1);
    assert.match(app.stderr, /^error while running Kelbrano: cannot load the window system module kelbrano-shell-gtk\.so: not found \(looked for .+\)\n$/);
    assert.deepEqual(app.windows(), []);
    // The single-instance lock went with it: the real program starts as the first instance.
    const next = launch(home);
    await next.window();
    assert.equal((await next.close()).code, 0);
  } finally {
    home.remove();
  }
});

test('cookies and local storage set by the site are there after a restart', async () => {
  const page = reportingPage('Storage', `<script>
    const r = { title: 'Storage', cookie: document.cookie, stored: localStorage.getItem('kept') };
    if (!r.stored) { localStorage.setItem('kept', 'yes'); document.cookie = 'kept=yes; Max-Age=86400; Path=/'; }
    navigator.sendBeacon('/report', JSON.stringify(r));
  </script>`);
  const site = await startSite({ routes: { '/desktop/launch': page } });
  const home = makeHome('storage');
  try {
    let app = launch(home);
    await app.window();
    const first = await site.waitForReport((r) => r.title === 'Storage' && 'stored' in r);
    assert.equal(first.stored, null);
    await sleep(1500);
    assert.equal((await app.close()).code, 0);

    site.reports.length = 0;
    app = launch(home);
    await app.window();
    const second = await site.waitForReport((r) => r.title === 'Storage' && 'stored' in r);
    assert.equal(second.stored, 'yes');
    assert.match(second.cookie, /kept=yes/);
    assert.equal((await app.close()).code, 0);
  } finally {
    await site.close();
    home.remove();
  }
});
