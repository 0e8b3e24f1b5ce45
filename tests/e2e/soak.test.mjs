// A long-running site: 2,000 page loads and redirects in one window, with
// foreign links refused and handed off along the way. Prints the UI
// process's memory growth; every hand-off arrives exactly once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { FOREIGN_PORT, installRecordingHandler, launch, makeHome, reportFigure, setSoakPage, startSite, until } from './harness.mjs';

const PAGES = 2000;
const FOREIGN_EVERY = 10;
// Growth of the UI process's resident memory from page 200 to the end.
// Measured on WebKitGTK 2.50 under Xvfb: 0.1 MiB over 1,800 pages (166.6 to
// 166.7 MiB). The bound leaves room for the engine's caches while catching a
// leak of 16 KiB a page.
const GROWTH_BOUND_MIB = 28;

const rssMiB = (pid) => {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
  return m ? +m[1] / 1024 : NaN;
};

const soakPage = (n) => `<!doctype html><html><head><meta charset="utf-8"><title>Soak ${n}</title></head>
<body><p>page ${n}</p><script>
(function () {
  const n = ${n};
  const next = () => { location.href = (n % 7 === 0 ? '/hop/' : '/soak/') + (n + 1); };
  // keepalive: leaving the page must not stop the report in flight.
  if (n % 100 === 0 || n === ${PAGES}) fetch('/report', { method: 'POST', body: JSON.stringify({ n }), keepalive: true });
  if (n >= ${PAGES}) return;
  if (n % ${FOREIGN_EVERY} === 5) {
    location.href = 'http://localhost:${FOREIGN_PORT}/foreign/' + n;
    setTimeout(next, 300);
  } else {
    setTimeout(next, 0);
  }
})();
</script></body></html>`;

test(`${PAGES} page loads and redirects, foreign links handed off once each`, { timeout: 15 * 60 * 1000 }, async () => {
  const site = await startSite({
    routes: {
      '/desktop/launch': (req, res) => { res.writeHead(302, { Location: '/soak/1' }); res.end(); },
    },
  });
  setSoakPage(soakPage);
  const home = makeHome('soak');
  const handler = installRecordingHandler(home);
  const samples = [];
  try {
    const app = launch(home);
    await app.window();
    const start = Date.now();
    await until(() => site.reports.find((r) => r.n === 200), 300000, 'page 200');
    samples.push({ n: 200, rss: rssMiB(app.pid) });
    await until(() => site.reports.find((r) => r.n === PAGES), 12 * 60 * 1000, `page ${PAGES}`);
    samples.push({ n: PAGES, rss: rssMiB(app.pid) });
    const seconds = (Date.now() - start) / 1000;

    const expected = [];
    for (let n = 1; n < PAGES; n++)
      if (n % FOREIGN_EVERY === 5) expected.push(`http://localhost:${FOREIGN_PORT}/foreign/${n}`);
    const got = await until(() => { const a = handler.addresses(); return a.length >= expected.length ? a : null; },
      20000, 'every hand-off').catch(() => handler.addresses());
    assert.deepEqual([...got].sort(), [...expected].sort(), 'each foreign address handed off exactly once');
    assert.equal(app.windows().length, 1);

    const growth = samples[1].rss - samples[0].rss;
    reportFigure('soak', `soak: ${PAGES} pages in ${seconds.toFixed(1)} s; UI process RSS ${samples[0].rss.toFixed(1)} MiB ` +
      `at page 200, ${samples[1].rss.toFixed(1)} MiB at page ${PAGES}: growth ${growth.toFixed(1)} MiB ` +
      `(bound ${GROWTH_BOUND_MIB} MiB)`);
    assert.ok(growth < GROWTH_BOUND_MIB, `memory grew by ${growth.toFixed(1)} MiB`);
    assert.equal((await app.close()).code, 0);
  } finally {
    await site.close();
    home.remove();
  }
});
