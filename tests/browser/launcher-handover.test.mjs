// The launcher finds the site, probes it once and hands the window over.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  launcherSuite, waitFor,
  DEFAULT_SITE, MARKER_SITE, T0,
} from './harness.mjs';

const suite = launcherSuite([DEFAULT_SITE, MARKER_SITE]);


const sites = () => suite.sites;

describe('which site the launcher opens', () => {
  const cases = [
    { name: 'no marker: the built-in default site', marker: undefined, expect: DEFAULT_SITE },
    { name: 'the marker\'s siteUrl wins over the default', marker: MARKER_SITE, expect: MARKER_SITE },
    { name: 'a marker with an empty siteUrl: the default site', marker: '', expect: DEFAULT_SITE },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      suite.sites[DEFAULT_SITE].reset('ok');
      suite.sites[MARKER_SITE].reset('ok');
      const { page, pageRequests } = await suite.open({ marker: c.marker });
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
      assert.deepEqual(pageRequests, [suite.app.url, `${c.expect}/icon.svg?launch=${T0}`, launchUrl]);
    });
  }
});

test('the probe is a no-cors, no-store GET with a fresh timestamp', async () => {
  suite.sites[DEFAULT_SITE].reset('ok');
  const { page } = await suite.open();
  await page.waitForURL(DEFAULT_SITE + '/desktop/launch');
  const probe = suite.sites[DEFAULT_SITE].probes()[0];
  assert.equal(probe.method, 'GET');
  assert.equal(probe.query, `?launch=${T0}`);
  assert.equal(probe.headers['sec-fetch-mode'], 'no-cors');
  assert.equal(probe.headers['sec-fetch-dest'], 'empty');
  // The fetch cache mode "no-store" (like "reload") sends these two.
  assert.equal(probe.headers['cache-control'], 'no-cache');
  assert.equal(probe.headers.pragma, 'no-cache');
});

test('a probe answered 404 still hands over', async () => {
  suite.sites[DEFAULT_SITE].reset('notfound');
  const { page } = await suite.open();
  await page.waitForURL(DEFAULT_SITE + '/desktop/launch');
  assert.equal(suite.sites[DEFAULT_SITE].probes().length, 1);
  assert.equal(await page.textContent('p'), 'site');
});

test('the hand-over replaces the launcher: going back never returns to it', async () => {
  suite.sites[DEFAULT_SITE].reset('ok');
  const { page } = await suite.open();
  await page.waitForURL(DEFAULT_SITE + '/desktop/launch');
  // The new tab's blank page is the only entry before the site's.
  assert.equal(await page.evaluate(() => history.length), 2);
  await page.goBack();
  assert.equal(page.url(), 'about:blank');
  suite.app.requests.length = 0;
  await page.goForward();
  assert.equal(page.url(), DEFAULT_SITE + '/desktop/launch');
  assert.deepEqual(suite.app.requests, []);
});

test('the script leaves nothing on the global object', async () => {
  suite.sites[DEFAULT_SITE].reset('fail');
  // Snapshot the global's own property names before the page's script runs.
  const { page } = await suite.open({
    clock: false,
    initScript: 'Object.defineProperty(window, "__before", { value: Object.getOwnPropertyNames(window) });',
  });
  await page.waitForSelector('body[data-state="offline"]');
  const added = await page.evaluate(() => {
    const before = new Set(window.__before);
    return Object.getOwnPropertyNames(window).filter((n) => !before.has(n) && n !== '__before');
  });
  assert.deepEqual(added, []);
});

test('the page served under the app origin loads nothing else', async () => {
  suite.sites[DEFAULT_SITE].reset('fail');
  suite.app.requests.length = 0;
  const { page, pageRequests } = await suite.open();
  await page.waitForSelector('body[data-state="offline"]');
  await waitFor(() => pageRequests.length >= 2, 'the probe');
  assert.deepEqual(pageRequests, [suite.app.url, `${DEFAULT_SITE}/icon.svg?launch=${T0}`]);
  // The browser may ask for a favicon on its own; the app origin serves
  // nothing else.
  assert.deepEqual(suite.app.requests.filter((p) => p !== '/favicon.ico'), ['/index.html']);
});
