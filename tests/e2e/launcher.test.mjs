// The launcher in the real program: the hand-over to the site, and the
// offline card that turns into the site by itself once the site is up.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BUILD_DIR, WAYLAND, drivenPage, launch, makeHome, screenshotWhenPainted, sleep, startSite, stepQueue,
         until } from './harness.mjs';

test('the launcher hands over to /desktop/launch and "back" does not return to it', async () => {
  let steps;
  const site = await startSite({
    routes: {
      '/desktop/launch': drivenPage('Launch', '<p>launched</p>'),
      '/next': (req, res) => steps.route(req, res),
    },
  });
  steps = stepQueue(site);
  const home = makeHome('launcher');
  try {
    const app = launch(home);
    await app.window();
    const loaded = await site.waitForReport((r) => r.loaded === 'Launch');
    assert.equal(loaded.historyLength, 1, 'the launcher left no history entry');
    const probes = site.requests.filter((r) => r.path === '/icon.svg');
    assert.equal(probes.length, 1);
    assert.ok(probes[0].time <= site.requests.find((r) => r.path === '/desktop/launch').time);

    await steps.ask({ op: 'run', code: 'history.back()' });
    await sleep(1000);
    const where = await steps.ask({ op: 'ping' });
    assert.equal(where.href, `${site.origin}/desktop/launch`);
    assert.equal((await app.close()).code, 0);
  } finally {
    await site.close();
    home.remove();
  }
});

test('with the site down the offline card shows, and the window gets to the site by itself once it is up', async () => {
  const home = makeHome('launcher-offline');
  let site;
  try {
    const app = launch(home);
    const win = await app.window();
    await sleep(3000);
    await screenshotWhenPainted('launcher-offline-in-app', win);

    site = await startSite();
    const up = Date.now();
    const probe = await site.waitForRequest('/icon.svg', 30000, 'the next retry');
    // The next check starts at most one retry period (15 s) after the last
    // one ended; allow for a loaded machine.
    assert.ok(probe.time - up <= 17000, `the retry came ${probe.time - up} ms after the site was up`);
    const report = await site.waitForReport((r) => r.title === 'Desktop launch', 30000, 'the hand-over');
    assert.equal(report.historyLength, 1);
    assert.equal((await app.close()).code, 0);
  } finally {
    await site?.close();
    home.remove();
  }
});

test('the launcher while it checks, at the window\'s default size', async () => {
  // A site that never answers the probe keeps the launcher in its connecting state.
  const site = await startSite({ routes: { '/icon.svg': () => {} } });
  const home = makeHome('launcher-connecting');
  try {
    const app = launch(home);
    const win = await app.window();
    await site.waitForRequest('/icon.svg');
    await sleep(1500);
    await screenshotWhenPainted('launcher-connecting-in-app', win);
    assert.equal((await app.close()).code, 0);
  } finally {
    await site.close();
    home.remove();
  }
});

// The launcher's background, and how far a pixel may be from it (the
// launcher's faint grid lines stay inside).
const INK = [0x14, 0x1b, 0x33];
const nearInk = (rgb) => [16, 8, 0].every((shift, i) => Math.abs(((parseInt(rgb, 16) >> shift) & 0xff) - INK[i]) <= 14);

test('the window\'s first frames are the launcher\'s colour, with no black, grey or white before it', { skip: WAYLAND && 'no root window to read under Wayland' }, async () => {
  // A probe that never answers keeps the launcher on the screen.
  const site = await startSite({ routes: { '/icon.svg': () => {} } });
  const home = makeHome('launcher-first-frames');
  // kelbrano-e2e-frame follows the next new window: every change of colour
  // at a point of its background, and the moment the launcher's content is
  // on the screen over the launcher's background ("seen 0").
  const watcher = spawn(path.join(BUILD_DIR, 'kelbrano-e2e-frame'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let buffer = '';
  watcher.stdout.on('data', (d) => {
    buffer += d;
    const parts = buffer.split('\n');
    buffer = parts.pop();
    lines.push(...parts);
  });
  try {
    await until(() => lines.includes('ready'), 10000, 'the frame watcher');
    watcher.stdin.write('watch 141b33+\n');
    await sleep(100);
    const app = launch(home);
    await until(() => lines.some((l) => l.startsWith('seen 0')), 20000, 'the launcher on the screen');
    const upTo = lines.findIndex((l) => l.startsWith('seen 0'));
    const colours = lines.slice(0, upTo).filter((l) => l.startsWith('colour ')).map((l) => l.split(' ')[1]);
    assert.ok(colours.length > 0);
    assert.deepEqual(colours.filter((c) => !nearInk(c)), [],
                     `the window showed ${colours.map((c) => `#${c}`).join(' -> ')} up to the launcher`);
    assert.equal((await app.close()).code, 0);
  } finally {
    watcher.stdin.end();
    await site.close();
    home.remove();
  }
});
