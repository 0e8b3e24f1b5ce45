// The launcher in the real program: the hand-over to the site, and the
// offline card that turns into the site by itself once the site is up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { drivenPage, launch, makeHome, screenshotWhenPainted, sleep, startSite, stepQueue } from './harness.mjs';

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
