// The launcher without a site: the offline card, the time limit, the retries.
// Time is Playwright's fake clock, paused at T0 while the page loads, so every
// timer fires only when a test moves the clock.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  launcherSuite, waitFor, DEFAULT_SITE, T0,
} from './harness.mjs';

const OFFLINE_STATUS = "No internet connection. Kelbrano will open when you're back online.";

// The checks the page started, as the browser saw them: one per fetch. The
// site server's own log can hold more, as the browser may retry a request
// whose connection was closed without an answer.
let checks = [];

const suite = launcherSuite([DEFAULT_SITE]);

async function launch(probe) {
  suite.site.reset(probe);
  const opened = await suite.open();
  checks = opened.pageRequests;
  return opened.page;
}

function view(page) {
  return page.evaluate(() => ({
    state: document.body.getAttribute('data-state'),
    status: document.getElementById('status').textContent,
    button: document.getElementById('retry').textContent,
    disabled: document.getElementById('retry').disabled,
    card: getComputedStyle(document.querySelector('.offline')).display,
    bar: getComputedStyle(document.querySelector('.bar')).display,
  }));
}

const CHECKING_CONNECTING = { state: 'connecting', status: 'Opening your bench…', button: 'Checking…', disabled: true, card: 'none', bar: 'block' };
const OFFLINE_IDLE = { state: 'offline', status: OFFLINE_STATUS, button: 'Try again', disabled: false, card: 'block', bar: 'none' };
const OFFLINE_CHECKING = { ...OFFLINE_IDLE, button: 'Checking…', disabled: true };

// Lets a probe that the page may have started reach the site server.
const settle = () => new Promise((r) => setTimeout(r, 300));

const probes = () => checks.filter((u) => u.startsWith(DEFAULT_SITE + '/icon.svg')).map((u) => new URL(u).search);

async function probesAt(n) {
  await waitFor(() => probes().length >= n, `probe ${n}`);
  await settle();
  return probes();
}

async function untilState(page, state) {
  await page.waitForSelector(`body[data-state="${state}"]`);
}

test('a failing probe shows the offline card; the button reads "Try again" again', async () => {
  const page = await launch('fail');
  await untilState(page, 'offline');
  assert.deepEqual(await view(page), OFFLINE_IDLE);
  assert.deepEqual(await probesAt(1), [`?launch=${T0}`]);
  assert.equal(page.url(), suite.app.url);
});

test('a hanging probe is aborted after 10 s and counts as offline', async () => {
  const page = await launch('hang');
  await probesAt(1);
  assert.deepEqual(await view(page), CHECKING_CONNECTING);
  await page.clock.runFor(9999);
  await settle();
  assert.deepEqual(await view(page), CHECKING_CONNECTING);
  assert.equal(suite.site.probes()[0].aborted, false);
  await page.clock.runFor(1);
  await untilState(page, 'offline');
  assert.deepEqual(await view(page), OFFLINE_IDLE);
  await waitFor(() => suite.site.probes()[0].aborted, 'the probe to be aborted');
});

test('after a failure the next check starts by itself 15 s later, and hands over once the site answers', async () => {
  const page = await launch('fail');
  await untilState(page, 'offline');
  await probesAt(1);
  await page.clock.runFor(14999);
  assert.deepEqual(await probesAt(1), [`?launch=${T0}`]);
  await page.clock.runFor(1);
  assert.deepEqual(await probesAt(2), [`?launch=${T0}`, `?launch=${T0 + 15000}`]);

  // Still failing: the next wait starts when this check ends.
  await page.clock.runFor(15000);
  assert.deepEqual((await probesAt(3)).at(-1), `?launch=${T0 + 30000}`);

  suite.site.state.probe = 'ok';
  await page.clock.runFor(15000);
  await page.waitForURL(DEFAULT_SITE + '/desktop/launch');
  assert.equal(probes().length, 4);
});

test('"Try again" checks at once and cancels the pending retry', async () => {
  const page = await launch('fail');
  await untilState(page, 'offline');
  await page.clock.runFor(5000);
  await page.click('#retry');
  assert.deepEqual(await probesAt(2), [`?launch=${T0}`, `?launch=${T0 + 5000}`]);
  await untilState(page, 'offline');
  await waitFor(async () => !(await view(page)).disabled, 'the check to end');

  // The retry scheduled by the first failure (due at T0 + 15 s) is gone; the
  // one from the second failure is due at T0 + 20 s.
  await page.clock.runFor(10000);
  assert.equal((await probesAt(2)).length, 2);
  await page.clock.runFor(4999);
  assert.equal((await probesAt(2)).length, 2);
  await page.clock.runFor(1);
  assert.deepEqual((await probesAt(3)).at(-1), `?launch=${T0 + 20000}`);
});

test('during a check the card stays, the button is disabled, and clicks and "online" start nothing', async () => {
  const page = await launch('fail');
  await untilState(page, 'offline');
  suite.site.state.probe = 'hang';
  await page.click('#retry');
  await probesAt(2);
  assert.deepEqual(await view(page), OFFLINE_CHECKING);

  await page.click('#retry', { force: true });
  await page.evaluate(() => {
    document.getElementById('retry').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    window.dispatchEvent(new Event('online'));
  });
  assert.equal((await probesAt(2)).length, 2);
  assert.deepEqual(await view(page), OFFLINE_CHECKING);

  await page.clock.runFor(10000);
  await waitFor(async () => !(await view(page)).disabled, 'the check to end');
  assert.deepEqual(await view(page), OFFLINE_IDLE);
  assert.equal(probes().length, 2);
});

test('without a network the check fails in the browser; going online again starts one at once', async () => {
  const page = await launch('fail');
  await untilState(page, 'offline');
  await probesAt(1);
  const context = page.context();
  await context.setOffline(true);
  suite.site.reset('ok');
  await page.click('#retry');
  await waitFor(async () => !(await view(page)).disabled, 'the check to end');
  assert.deepEqual(await view(page), OFFLINE_IDLE);
  assert.equal(probes().length, 2);
  assert.equal(suite.site.probes().length, 0, 'no network: the probe never left the browser');

  await context.setOffline(false);
  await page.waitForURL(DEFAULT_SITE + '/desktop/launch');
  // The clock never moved: the "online" event, not the retry timer, did it.
  assert.equal(probes().length, 3);
  assert.deepEqual(suite.site.probes().map((p) => p.query), [`?launch=${T0}`]);
});
