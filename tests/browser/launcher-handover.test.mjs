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

// The window brings the launcher back in place of a page with that page's
// address in the fragment; the launcher goes there once the site answers,
// but only to one of the site's pages: anything else gets the usual start.
describe('the address to return to', () => {
  const launch = DEFAULT_SITE + '/desktop/launch';
  const site = new URL(DEFAULT_SITE);
  const cases = [
    { name: 'a page of the site, its query and fragment kept',
      to: `${DEFAULT_SITE}/app/bench?tab=2&x=a+b#notes`, expect: `${DEFAULT_SITE}/app/bench?tab=2&x=a+b#notes` },
    { name: 'the site\'s host over https on another port',
      to: `https://${site.hostname}:9/app`, expect: `https://${site.hostname}:9/app` },
    { name: 'another origin', to: `http://localhost:${site.port}/app`, expect: launch },
    { name: 'the site\'s host over http on another port', to: `${MARKER_SITE}/app`, expect: launch },
    { name: 'a script address', to: 'javascript:document.title="x"', expect: launch },
    { name: 'a data address', to: 'data:text/html,<p>x</p>', expect: launch },
    { name: 'an app page', to: 'kelbrano://localhost/index.html', expect: launch },
    { name: 'no address at all', to: 'not an address', expect: launch },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      suite.sites[DEFAULT_SITE].reset('ok');
      const { page, pageRequests } = await suite.open({ fragment: 'return=' + encodeURIComponent(c.to) });
      // The navigation request (without the fragment) shows where the page
      // went, whether or not that address then loads.
      await waitFor(() => pageRequests.length >= 3, 'the hand-over');
      assert.deepEqual(pageRequests.slice(1), [`${DEFAULT_SITE}/icon.svg?launch=${T0}`, c.expect.split('#')[0]]);
      if (c.expect.includes('#')) await page.waitForURL(c.expect);
    });
  }

  test('held: the message waits for the user, then the page returns', async () => {
    suite.sites[DEFAULT_SITE].reset('ok');
    const to = `${DEFAULT_SITE}/app/bench`;
    const { page, pageRequests } = await suite.open({ fragment: `return=${encodeURIComponent(to)}&held` });
    await page.waitForSelector('body[data-state="offline"]');
    assert.equal(await page.textContent('#status'),
      "No internet connection. Kelbrano will open when you're back online.");
    assert.equal(await page.textContent('#retry'), 'Try again');
    assert.equal(await page.isEnabled('#retry'), true);
    // Neither at once nor after the retry delay does it probe by itself.
    await page.clock.runFor(60000);
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(suite.sites[DEFAULT_SITE].probes(), []);
    await page.click('#retry');
    await page.waitForURL(to);
    assert.deepEqual(pageRequests.slice(1), [`${DEFAULT_SITE}/icon.svg?launch=${T0 + 60000}`, to]);
  });
});
