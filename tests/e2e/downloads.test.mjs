// Downloads: each lands complete in the XDG download folder under a safe
// name that replaces nothing; the user's own files keep their bytes and
// times; a cut-off download and a foreign frame's leave nothing; the window
// stays on its page; the desktop is told of each.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  makeHome, launch, startSite, until, sleep, run, FOREIGN_PORT, SITE,
} from './harness.mjs';
import {
  startBus, startNotificationServer, setDownloadFolder, recordFolderOpener, startPollingSite, pollingPage,
  desktopEnv, a11yTree, clickNode,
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

// The user's answer to "<origin> wants to download multiple files", as the
// permission prompts keep it.
function rememberDownloads(home, answer) {
  const dir = path.join(home.data, 'com.kelbrano.desktop.e2e');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'permissions.json'), JSON.stringify({ [SITE]: { 'multiple-downloads': answer } }));
}

test('downloads are saved complete under safe names that replace nothing; failures leave nothing', async (t) => {
  const home = makeHome('downloads');
  const folder = setDownloadFolder(home);
  // The page starts each download by script, one after the other: the site
  // was allowed to download multiple files.
  rememberDownloads(home, 'allow');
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
      // Apart, so that each has a notice of its own: completions close
      // together fold into one.
      await sleep(2200);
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

// A page that downloads by script, without a click: the first file is
// saved, the next one asks, and the answer decides the rest; the
// notifications of a burst fold into one.
test('a burst of downloads nobody asked for asks once: dismissed it stops for the page load, allowed it lands, folded, and is remembered', async (t) => {
  const home = makeHome('download-burst');
  const folder = setDownloadFolder(home);
  const bus = await startBus();
  const notifications = await startNotificationServer(bus, home.dir);
  const { site, steps } = await startPollingSite('Burst', '', { '/file': attachment });
  const app = launch(home, { env: desktopEnv(bus) });
  t.after(async () => {
    await app.kill();
    await site.close();
    notifications.stop();
    bus.stop();
    home.remove();
  });
  await site.waitForReport((r) => r.loaded === 'Burst', 30000, 'the page');
  const question = `${SITE} wants to download multiple files`;
  const burst = (prefix, n) => steps.ask(`for (let i = 0; i < ${n}; i++) setTimeout(() => {
    const a = document.createElement('a'); a.href = '/file?name=${prefix}-' + i + '.csv'; a.download = '';
    document.body.append(a); a.click(); }, i * 20)`);
  const asked = () => until(() => {
    const tree = a11yTree(app, bus, { wait: 2000 });
    const button = (name) => tree.find((n) => n.role === 'push button' && n.name === name && n.box?.width > 0);
    const text = tree.find((n) => (n.name === question || n.text === question) && n.box?.width > 0);
    return text && button('Allow') && button('Block') ? { button, text } : null;
  }, 30000, 'the question');
  const saved = (prefix) => fs.readdirSync(folder).filter((n) => n.startsWith(prefix)).sort();
  const asks = () => a11yTree(app, bus, { wait: 2000 }).filter((n) => n.name === question || n.text === question).length;

  // Dismissed: refused for this page load, asked again in the next;
  // allowed: remembered, and the next burst does not ask.
  const rows = [
    { label: 'dismissed', prefix: 'dismissed', n: 10, answer: { key: 'Escape' }, files: 1 },
    { label: 'allowed', prefix: 'allowed', n: 20, answer: { click: 'Allow' }, files: 20 },
    { label: 'remembered', prefix: 'remembered', n: 5, answer: null, files: 5 },
  ];
  for (const [i, row] of rows.entries()) {
    // A page load of its own: its first download goes ahead.
    await steps.ask('location.reload()');
    await until(() => site.reports.filter((r) => r.loaded === 'Burst').length === i + 2, 15000, 'the page again');
    steps.restart();
    const seen = notifications.notices().length;
    await burst(row.prefix, row.n);
    if (row.answer) {
      const prompt = await asked();
      assert.equal(saved(row.prefix).length, 1, `${row.label}: only the first is in while the question is open`);
      if (row.answer.click) clickNode(prompt.button(row.answer.click));
      if (row.answer.key) {
        clickNode(prompt.text);  // the prompt takes the key
        run('xdotool', ['key', row.answer.key]);
      }
    }
    await until(() => saved(row.prefix).length === row.files, 30000, `${row.label}: the files`);
    await sleep(2500);  // nothing more comes; a folded notice comes once the burst has paused
    assert.equal(asks(), 0, `${row.label}: no question left`);
    assert.equal(saved(row.prefix).length, row.files, row.label);
    // The first file's notice at once, then at most one more for the rest of
    // the burst (two when the user answered slowly), which replaces it.
    const notices = notifications.notices().slice(seen).map((n) => n.summary);
    if (row.files === 1) assert.deepEqual(notices, ['Download complete'], row.label);
    else {
      assert.ok(notices.length >= 2 && notices.length <= 3, `${row.label}: ${JSON.stringify(notices)}`);
      assert.match(notices.at(-1), /^\d+ downloads complete$/, row.label);
    }
    assert.equal(fs.readdirSync(folder).filter((n) => n.startsWith('.')).length, 0, 'nothing partial remains');
  }
  // The answer is remembered: the next burst does not ask.
  const permissions = JSON.parse(fs.readFileSync(path.join(home.data, 'com.kelbrano.desktop.e2e', 'permissions.json'), 'utf8'));
  assert.equal(permissions[SITE]['multiple-downloads'], 'allow');
});

// The context menu's "Save Image As…" asks where, in the desktop's file
// chooser, starting in the download folder under the image's name.
test('a save item of the context menu asks where, starting in the download folder', async (t) => {
  const home = makeHome('save-as');
  const folder = setDownloadFolder(home);
  const bus = await startBus();
  const picture = content('picture', 2000);
  const { site } = await startPollingSite('Pictures', '<img src="/picture.png" width="240" height="160" alt="A picture">', {
    '/picture.png': (req, res) => {
      res.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'no-store' });
      res.end(picture);
    },
  });
  const app = launch(home, { env: desktopEnv(bus) });
  t.after(async () => {
    await app.kill();
    await site.close();
    bus.stop();
    home.remove();
  });
  await site.waitForReport((r) => r.loaded === 'Pictures', 30000, 'the page');
  const readTree = () => a11yTree(app, bus, { wait: 2000 });
  const image = await until(() => readTree().find((n) => n.role === 'image' && n.name === 'A picture' && n.box?.width > 0),
    15000, 'the image');
  const item = await until(() => {
    const x = Math.round(image.box.x + image.box.width / 2), y = Math.round(image.box.y + image.box.height / 2);
    const shown = readTree().find((n) => n.role === 'menu item' && n.name === 'Save Image As\u2026' && n.box?.width > 0);
    if (!shown) run('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '3']);
    return shown;
  }, 20000, 'the context menu');
  clickNode(item);
  const chooser = await until(() => {
    const tree = readTree();
    const name = tree.find((n) => n.role === 'text' && n.text === 'picture.png' && n.box?.width > 0);
    return name && tree.some((n) => n.name === 'Save file') ? { tree, name } : null;
  }, 20000, 'the file chooser with the image\'s name');
  // Nothing is saved before the user says where.
  assert.deepEqual(fs.readdirSync(folder).filter((n) => !n.startsWith('.')), []);
  // The chooser starts in the download folder.
  assert.ok(chooser.tree.some((n) => n.name === path.basename(folder) && /toggle button|push button/.test(n.role)),
    'the download folder is the chooser\'s');
  clickNode(chooser.name);
  run('xdotool', ['key', 'Return']);
  await until(() => fs.existsSync(path.join(folder, 'picture.png')), 20000, 'the saved picture');
  assert.deepEqual(fs.readFileSync(path.join(folder, 'picture.png')), picture);
});
