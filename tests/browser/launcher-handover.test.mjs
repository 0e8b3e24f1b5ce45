// The launcher finds the site, probes it once and hands the window over.

import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  appOrigin, siteServer, launchChromium, openLauncher, waitFor,
  DEFAULT_SITE, MARKER_SITE, T0,
} from './harness.mjs';

let browser, app, defaultSite, markerSite, open = [];

before(async () => {
  app = await appOrigin();
  defaultSite = await siteServer(Number(new URL(DEFAULT_SITE).port));
  markerSite = await siteServer(Number(new URL(MARKER_SITE).port));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await Promise.all([app?.close(), defaultSite?.close(), markerSite?.close()]);
});

afterEach(async () => {
  for (const c of open) await c.close();
  open = [];
});

async function launch(options) {
  const opened = await openLauncher(browser, app, { clock: true, ...options });
  open.push(opened.context);
  return opened;
}

const sites = () => ({ [DEFAULT_SITE]: defaultSite, [MARKER_SITE]: markerSite });

describe('which site the launcher opens', () => {
  const cases = [
    { name: 'no marker: the built-in default site', marker: undefined, expect: DEFAULT_SITE },
    { name: 'the marker\'s siteUrl wins over the default', marker: MARKER_SITE, expect: MARKER_SITE },
    { name: 'a marker with an empty siteUrl: the default site', marker: '', expect: DEFAULT_SITE },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      defaultSite.reset('ok');
      markerSite.reset('ok');
      const { page, pageRequests } = await launch({ marker: c.marker });
      const launchUrl = c.expect + '/desktop/launch';
      await page.waitForURL(launchUrl);

      const chosen = sites()[c.expect];
      const other = sites()[c.expect === DEFAULT_SITE ? MARKER_SITE : DEFAULT_SITE];
      assert.deepEqual(other.requests, [], 'the other site is never asked');
      assert.deepEqual(chosen.requests.map((r) => r.method + ' ' + r.path + r.query), [
        `GET /icon.svg?launch=${T0}`,
        'GET /desktop/launch',
      ]);
      // Everything the page asked for: itself, one probe, the hand-over.
      assert.deepEqual(pageRequests, [app.url, `${c.expect}/icon.svg?launch=${T0}`, launchUrl]);
    });
  }
});

test('the probe is a no-cors, no-store GET with a fresh timestamp', async () => {
  defaultSite.reset('ok');
  const { page } = await launch();
  await page.waitForURL(DEFAULT_SITE + '/desktop/launch');
  const probe = defaultSite.probes()[0];
  assert.equal(probe.method, 'GET');
  assert.equal(probe.query, `?launch=${T0}`);
  assert.equal(probe.headers['sec-fetch-mode'], 'no-cors');
  assert.equal(probe.headers['sec-fetch-dest'], 'empty');
  // The fetch cache mode "no-store" (like "reload") sends these two.
  assert.equal(probe.headers['cache-control'], 'no-cache');
  assert.equal(probe.headers.pragma, 'no-cache');
});

test('a probe answered 404 still hands over', async () => {
  defaultSite.reset('notfound');
  const { page } = await launch();
  await page.waitForURL(DEFAULT_SITE + '/desktop/launch');
  assert.equal(defaultSite.probes().length, 1);
  assert.equal(await page.textContent('p'), 'site');
});

test('the hand-over replaces the launcher: going back never returns to it', async () => {
  defaultSite.reset('ok');
  const { page } = await launch();
  await page.waitForURL(DEFAULT_SITE + '/desktop/launch');
  // The new tab's blank page is the only entry before the site's.
  assert.equal(await page.evaluate(() => history.length), 2);
  await page.goBack();
  assert.equal(page.url(), 'about:blank');
  app.requests.length = 0;
  await page.goForward();
  assert.equal(page.url(), DEFAULT_SITE + '/desktop/launch');
  assert.deepEqual(app.requests, []);
});

test('the script leaves nothing on the global object', async () => {
  defaultSite.reset('fail');
  // Snapshot the global's own property names before the page's script runs.
  const { page } = await openLauncher(browser, app, {
    initScript: 'Object.defineProperty(window, "__before", { value: Object.getOwnPropertyNames(window) });',
  }).then((o) => { open.push(o.context); return o; });
  await page.waitForSelector('body[data-state="offline"]');
  const added = await page.evaluate(() => {
    const before = new Set(window.__before);
    return Object.getOwnPropertyNames(window).filter((n) => !before.has(n) && n !== '__before');
  });
  assert.deepEqual(added, []);
});

test('the page served under the app origin loads nothing else', async () => {
  defaultSite.reset('fail');
  app.requests.length = 0;
  const { page, pageRequests } = await launch();
  await page.waitForSelector('body[data-state="offline"]');
  await waitFor(() => pageRequests.length >= 2, 'the probe');
  assert.deepEqual(pageRequests, [app.url, `${DEFAULT_SITE}/icon.svg?launch=${T0}`]);
  // The browser may ask for a favicon on its own; the app origin serves
  // nothing else.
  assert.deepEqual(app.requests.filter((p) => p !== '/favicon.ico'), ['/index.html']);
});
