// Downloads: each lands complete in the XDG download folder under a safe
// name that replaces nothing; the user's own files keep their bytes and
// times; a cut-off download and a foreign frame's leave nothing; the window
// stays on its page; the desktop is told of each.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  makeHome, launch, startSite, until, FOREIGN_PORT,
} from './harness.mjs';
import {
  startBus, startNotificationServer, setDownloadFolder, recordFolderOpener, startPollingSite, pollingPage,
} from './desktop_services.mjs';

const FOREIGN = `http://127.0.0.1:${FOREIGN_PORT}`;
const LONG = 'x'.repeat(300) + '.csv';
const content = (name, size = 4096) => Buffer.alloc(size, `${name};`);

// A file served as an attachment under the given name; cut: the connection
// is dropped after half of the announced length.
function attachment(req, res) {
  const q = new URL(req.url, 'http://x').searchParams;
  const name = q.get('name');
  const body = content(name, +(q.get('size') ?? 4096));
  res.writeHead(200, {
    'Content-Type': 'text/csv',
    'Content-Length': body.length,
    'Content-Disposition': `attachment; filename="${name}"`,
    'Cache-Control': 'no-store',
  });
  if (q.get('cut')) {
    res.write(body.subarray(0, body.length / 2));
    setTimeout(() => res.socket.destroy(), 200);
    return;
  }
  res.end(body);
}

const viaLocation = (name, extra = '') =>
  `location.href = '/file?name=${encodeURIComponent(name)}${extra}'`;
const viaLink = (name) => `(() => { const a = document.createElement('a');
  a.href = '/file?name=${encodeURIComponent(name)}'; a.download = ''; document.body.append(a); a.click(); })()`;
const viaBlob = (name) => `(() => { const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([${JSON.stringify(content(name, 3000).toString())}], { type: 'text/csv' }));
  a.download = ${JSON.stringify(name)}; document.body.append(a); a.click(); })()`;

// What the user has in the download folder before the test: these keep
// their bytes and times whatever the site downloads.
const USER_FILES = {
  'export.csv': 'the user\'s own export\n',
  'report.txt': 'the user\'s report\n',
  'report (1).txt': 'the user\'s other report\n',
};

// Each case: how the page starts the download, the name the site suggests,
// and the file expected in the download folder (null: nothing is saved).
const CASES = [
  { label: 'a name that exists', code: viaLocation('export.csv'), suggested: 'export.csv', expect: 'export (1).csv' },
  { label: 'a name that exists twice over', code: viaLink('report.txt'), suggested: 'report.txt', expect: 'report (2).txt' },
  { label: 'a name with ../', code: viaLocation('../../escape.txt'), suggested: '../../escape.txt', expect: 'escape.txt' },
  { label: 'a name with a slash', code: viaLocation('sub/dir.txt'), suggested: 'sub/dir.txt', expect: 'dir.txt' },
  { label: 'a very long name', code: viaLocation(LONG), suggested: LONG, expect: 'x'.repeat(196) + '.csv' },
  { label: 'a blob the page made', code: viaBlob('blob-export.csv'), suggested: 'blob-export.csv', expect: 'blob-export.csv', size: 3000 },
  { label: 'a download cut off by the server', code: viaLocation('cut.csv', '&size=200000&cut=1'), suggested: 'cut.csv', expect: null },
];

test('downloads are saved complete under safe names that replace nothing; failures leave nothing', async (t) => {
  const home = makeHome('downloads');
  const folder = setDownloadFolder(home);
  const old = new Date('2001-02-03T04:05:06Z');
  for (const [name, text] of Object.entries(USER_FILES)) {
    fs.writeFileSync(path.join(folder, name), text);
    fs.utimesSync(path.join(folder, name), old, old);
  }
  const opened = recordFolderOpener(home);
  const bus = await startBus();
  const notifications = await startNotificationServer(bus, home.dir);
  const { site, steps, routes } = await startPollingSite('Downloads', '', { '/file': attachment });
  routes['/with-foreign-frame'] = pollingPage('Framed', `<iframe src="${FOREIGN}/frame"></iframe>`);
  const foreign = await startSite({
    port: FOREIGN_PORT,
    routes: {
      '/file': attachment,
      // A foreign frame tries a link download, a blob download and a
      // navigation of itself to an attachment, then says it is done.
      '/frame': `<!doctype html><body><script>
        const a = document.createElement('a'); a.href = '/file?name=foreign-link.csv'; a.download = '';
        document.body.append(a); a.click();
        const b = document.createElement('a'); b.href = URL.createObjectURL(new Blob(['foreign'])); b.download = 'foreign-blob.csv';
        document.body.append(b); b.click();
        setTimeout(() => { location.href = '/file?name=foreign-nav.csv'; }, 300);
      </script></body>`,
    },
  });
  const app = launch(home, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  t.after(async () => {
    await app.kill();
    await site.close();
    await foreign.close();
    notifications.stop();
    bus.stop();
    home.remove();
  });

  await site.waitForReport((r) => r.loaded === 'Downloads', 30000, 'the driven page');
  const loads = () => site.reports.filter((r) => r.loaded === 'Downloads').length;

  // One test: the harness ends the program after each test, subtests too.
  for (const c of CASES) {
    {
      const seen = notifications.notices().length;
      await steps.ask(c.code);
      const notice = await notifications.waitFor((n, i) => i >= seen, 30000, `the notification for ${c.label}`);
      if (c.expect === null) {
        assert.equal(notice.summary, 'Download failed', c.label);
      } else {
        assert.equal(notice.summary, 'Download complete', c.label);
        assert.equal(notice.body, c.expect, c.label);
        assert.deepEqual(fs.readFileSync(path.join(folder, c.expect)), content(c.suggested, c.size ?? 4096), c.label);
      }
      // The window is still on its page, which did not load again.
      const ping = await steps.ask();
      assert.equal(ping.page, 'Downloads', c.label);
      assert.equal(loads(), 1, c.label);
    }
  }

  // A download from a foreign frame saves nothing.
  {
    await steps.ask("location.href = '/with-foreign-frame'");
    await site.waitForReport((r) => r.loaded === 'Framed', 15000, 'the framed page');
    steps.page = 'Framed';
    await foreign.waitForRequest((r) => r.url.includes('foreign-nav.csv'), 15000, 'the frame\'s navigation');
    // A download of the site's own after the frame's: once it is in, the
    // frame's would have been too.
    const seen = notifications.notices().length;
    await steps.ask(viaLocation('after-frame.csv'));
    const notice = await notifications.waitFor((n, i) => i >= seen, 30000, 'the site\'s download');
    assert.equal(notice.body, 'after-frame.csv');
    assert.equal(notifications.notices().filter((n) => /foreign/.test(n.body)).length, 0);
  }

  // The user's files are untouched and nothing partial remains.
  {
    for (const [name, text] of Object.entries(USER_FILES)) {
      const file = path.join(folder, name);
      assert.equal(fs.readFileSync(file, 'utf8'), text, name);
      assert.equal(fs.statSync(file).mtimeMs, old.getTime(), name);
    }
    const expected = [...Object.keys(USER_FILES), ...CASES.filter((c) => c.expect).map((c) => c.expect),
      'after-frame.csv'].sort();
    assert.deepEqual(fs.readdirSync(folder).sort(), expected);
    // Nothing went anywhere else in the home either.
    assert.deepEqual(fs.readdirSync(home.dir).filter((n) => !['config', 'data', 'cache', 'run', 'Downloads',
      'notifications.jsonl'].includes(n)), []);
  }

  // The notification's action opens the folder through the default handler.
  {
    const notice = notifications.notices().find((n) => n.summary === 'Download complete');
    assert.equal(notice.app_name, 'Kelbrano');
    assert.equal(notice.app_icon, 'com.kelbrano.desktop.e2e');
    assert.ok(notice.actions.includes('open-folder'));
    // The default handler for folders is a recorder in the private home.
    notifications.invoke(notice.id, 'open-folder');
    await until(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').trim(), 15000, 'the folder opened');
    // GIO hands a local folder to a %u handler as its path.
    assert.equal(fs.readFileSync(opened, 'utf8').trim().replace(/^file:\/\//, ''), folder);
  }
});
