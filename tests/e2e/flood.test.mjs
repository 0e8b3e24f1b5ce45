// A hostile site page: 100,000 bridge calls as fast as it can, then 200
// foreign addresses in a row without a click. Every call is refused, only
// the first address is handed off (a page hands off one address of its own
// per load), no second window opens, and the window still answers.
// A handed-off foreign address stops the page's requests in flight, as a
// navigation away would, so the reports are sent with keepalive.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FOREIGN_PORT, drivenPage, geometry, installRecordingHandler, launch, makeHome, reportFigure, run, sleep, startSite, stepQueue, until,
} from './harness.mjs';

const CALLS = 100000;
const ADDRESSES = 200;

const floodScript = `
(async function () {
  const bridge = window.__KELBRANO_INTERNALS__;
  const counts = {};
  const started = performance.now();
  const batch = 500;
  for (let done = 0; done < ${CALLS}; done += batch) {
    const calls = [];
    for (let i = 0; i < batch; i++) calls.push(bridge.invoke('plugin:window|title', {}).then(
      () => 'resolved', (e) => String(e && e.message !== undefined ? e.message : e)));
    for (const outcome of await Promise.all(calls)) counts[outcome] = (counts[outcome] || 0) + 1;
  }
  fetch('/report', { method: 'POST', body: JSON.stringify({ flood: counts, ms: performance.now() - started }), keepalive: true });
  for (let i = 0; i < ${ADDRESSES}; i++) {
    location.href = 'http://localhost:${FOREIGN_PORT}/flood/' + i;
    await new Promise((r) => setTimeout(r, 150));
  }
  fetch('/report', { method: 'POST', body: JSON.stringify({ sent: ${ADDRESSES} }), keepalive: true });
})();`;

test('a flood of bridge calls and foreign navigations', { timeout: 15 * 60 * 1000 }, async () => {
  let steps;
  const site = await startSite({
    routes: {
      '/desktop/launch': drivenPage('Flood', `<a id="after" href="/after">after</a><script>${floodScript}</script>`),
      '/after': drivenPage('After', '<p>after</p>'),
      '/next': (req, res) => steps.route(req, res),
    },
  });
  steps = stepQueue(site);
  const home = makeHome('flood');
  const handler = installRecordingHandler(home);
  try {
    const app = launch(home);
    const win = await app.window();
    const flood = await site.waitForReport((r) => r.flood, 10 * 60 * 1000, 'the bridge flood');
    assert.deepEqual(flood.flood, { 'Command plugin:window|title not allowed by ACL': CALLS });
    reportFigure('flood', `flood: ${CALLS} refused bridge calls in ${(flood.ms / 1000).toFixed(1)} s`);

    await site.waitForReport((r) => r.sent, 120000, 'the foreign navigations');
    await until(() => handler.addresses().length >= 1, 30000, 'the first hand-off');
    await sleep(2000);
    assert.deepEqual(handler.addresses(), [`http://localhost:${FOREIGN_PORT}/flood/0`], 'the first address, once');
    assert.equal(app.windows().length, 1, 'no second window');

    // The window still answers input: a real click navigates.
    const box = await steps.ask({ op: 'box', selector: '#after' });
    const g = geometry(win);
    run('xdotool', ['mousemove', String(Math.round(g.x + box.x)), String(Math.round(g.y + box.y)), 'click', '1']);
    await site.waitForReport((r) => r.loaded === 'After', 30000, 'the click to navigate');
    assert.equal((await app.close()).code, 0);
  } finally {
    await site.close();
    home.remove();
  }
});
