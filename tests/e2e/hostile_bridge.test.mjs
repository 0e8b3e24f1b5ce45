// A foreign frame inside a site page posts every kind of body to the command
// bridge, with and without CORS. None of them reaches a command, and none
// harms the program: afterwards it runs with its one window and the site page
// still answers a real click.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FOREIGN_PORT, drivenPage, geometry, launch, makeHome, run, startSite, stepQueue,
} from './harness.mjs';

const FOREIGN = `http://localhost:${FOREIGN_PORT}`;
const COMMAND = 'plugin:window|title';

// The hostile frame: one post a row, each awaited, then one report to its own
// origin. Bodies are built in the frame, as an attacker's page would.
const hostileFrame = `<!doctype html><html><head><meta charset="utf-8"><title>Hostile</title>
<script>
(async function () {
  const deep = '{"key":"","args":{"a":' + '['.repeat(100000) + ']'.repeat(100000) + '}}';
  const bodies = {
    blob: () => new Blob(['x']),
    formDataWithBlob: () => { const f = new FormData(); f.append('file', new Blob(['x']), 'x.bin'); return f; },
    arrayBuffer: () => new TextEncoder().encode('{"key":"","args":{}}').buffer,
    deepJson: () => deep,
    overLimit: () => 'x'.repeat(1024 * 1024 + 1),
  };
  const rows = {};
  for (const [kind, body] of Object.entries(bodies)) {
    for (const mode of ['cors', 'no-cors']) {
      try {
        const res = await fetch('kelbrano-ipc://localhost/' + encodeURIComponent(${JSON.stringify(COMMAND)}),
                                { method: 'POST', mode, body: body() });
        rows[kind + ' ' + mode] = { type: res.type, status: res.status, text: await res.text() };
      } catch (e) {
        rows[kind + ' ' + mode] = { threw: String(e) };
      }
    }
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify({ hostile: rows }), keepalive: true });
})().catch((e) => fetch('/report', { method: 'POST', body: JSON.stringify({ hostile: null, failed: String(e) }) }));
</script></head><body>hostile</body></html>`;

const sitePage = drivenPage('Home', `<button id="button" onclick="fetch('/report', { method: 'POST',
  body: JSON.stringify({ clicked: true }), keepalive: true })">click me</button>
<iframe src="${FOREIGN}/hostile" width="300" height="60"></iframe>`);

test('no body a foreign frame posts to the bridge harms the program, with or without CORS', async () => {
  let steps;
  const site = await startSite({
    routes: { '/desktop/launch': sitePage, '/next': (req, res) => steps.route(req, res) },
  });
  steps = stepQueue(site);
  const foreign = await startSite({ port: FOREIGN_PORT, routes: { '/hostile': hostileFrame } });
  const home = makeHome('hostile-bridge');
  try {
    const app = launch(home);
    // A program that ends on the way fails the test at once, saying how.
    const ended = app.exited.then(({ code, signal }) => {
      throw new Error(`the program ended (status ${code}, signal ${signal}): ${app.stderr}`);
    });
    ended.catch(() => {});
    const win = await Promise.race([app.window(), ended]);
    await Promise.race([site.waitForReport((r) => r.loaded === 'Home', 60000, 'the site page'), ended]);
    const report = await Promise.race([
      foreign.waitForReport((r) => 'hostile' in r, 60000, 'the hostile frame\'s report'), ended]);
    assert.equal(report.failed, undefined, report.failed);

    const refused = `Command ${COMMAND} not allowed by ACL`;
    for (const kind of ['blob', 'formDataWithBlob', 'arrayBuffer', 'deepJson', 'overLimit']) {
      // With CORS the engine names the frame's origin, a remote page: refused
      // before its body is read, with the answer readable by the frame.
      assert.deepEqual(report.hostile[`${kind} cors`], { type: 'cors', status: 400, text: refused }, kind);
      // Without, no origin at all: a remote page too; the answer is opaque
      // (or the engine refuses to send the request).
      const opaque = report.hostile[`${kind} no-cors`];
      assert.ok(opaque.threw || (opaque.type === 'opaque' && opaque.status === 0),
                `${kind} no-cors: ${JSON.stringify(opaque)}`);
    }

    // The program is alive, with its one window, and the site page answers a real click.
    assert.equal(app.proc.exitCode, null, 'the program ended');
    assert.equal(app.proc.signalCode, null, 'the program ended by a signal');
    assert.deepEqual(app.windows(), [win]);
    const box = await steps.ask({ op: 'box', selector: '#button' });
    const g = geometry(win);
    run('xdotool', ['mousemove', String(Math.round(g.x + box.x)), String(Math.round(g.y + box.y))]);
    run('xdotool', ['click', '1']);
    await site.waitForReport((r) => r.clicked === true, 10000, 'the click on the site page');
    assert.deepEqual(app.windows(), [win]);

    const { code } = await app.close();
    assert.equal(code, 0);
  } finally {
    await site.close();
    await foreign.close();
    home.remove();
  }
});
