// The command bridge in the real engine: the local test page of the
// kelbrano-e2e-bridge variant calls it, then the site's pages (remote pages)
// try every way in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { VERSION, exe, geometry, launch, makeHome, run, sleep, startSite } from './harness.mjs';

const IDENTIFIER = 'com.kelbrano.desktop.e2e-bridge';
const notAllowed = (name) => `Command ${name} not allowed by ACL`;

// A site page: a remote page with the same bridge object as every page.
const sitePage = `<!doctype html><html><head><meta charset="utf-8"><title>Site bridge</title>
<script>
(async function () {
  const r = { kind: 'remote', origin: location.origin, present: typeof window.__KELBRANO_INTERNALS__ };
  const internals = window.__KELBRANO_INTERNALS__;
  const call = (command, args) =>
    internals.invoke(command, args).then((value) => ({ value }), (error) => ({ error: String(error) }));
  r.calls = {};
  for (const [name, args] of [
    ['plugin:window|title'], ['plugin:app|version'],
    ['plugin:window|set_size', { value: { Physical: { width: 640, height: 480 } } }],
    ['plugin:opener|open_url', { url: location.origin + '/opened-by-site' }],
    ['plugin:window-state|save_window_state', { flags: 63 }],
    ['greet'],
  ]) r.calls[name] = await call(name, args);

  const ipc = (name) => 'kelbrano-ipc://localhost/' + encodeURIComponent(name);
  const post = async (name, init) => {
    try {
      const res = await fetch(ipc(name), { method: 'POST', ...init });
      return { type: res.type, status: res.status, text: await res.text() };
    } catch (e) {
      return { threw: String(e) };
    }
  };
  const forged = JSON.stringify({ key: 'f'.repeat(64), args: { flags: 63 } });
  r.posts = {
    forgedKey: await post('plugin:window-state|save_window_state', { body: forged }),
    noKey: await post('plugin:window-state|save_window_state', { body: JSON.stringify({ args: { flags: 63 } }) }),
    noBody: await post('plugin:window|title', {}),
    noCors: await post('plugin:window-state|save_window_state', { mode: 'no-cors', body: forged }),
    noCorsTitle: await post('plugin:window|title', { mode: 'no-cors', body: forged }),
    // Bodies are read in chunks up to 1 MiB; a larger one is refused unread.
    nearLimit: await post('plugin:window|title',
      { body: JSON.stringify({ key: 'f'.repeat(64), args: { pad: 'x'.repeat(1000000) } }) }),
    overLimit: await post('plugin:window|title', { body: 'x'.repeat(1024 * 1024 + 1) }),
    get: await fetch(ipc('plugin:window|title')).then((res) => ({ status: res.status }), (e) => ({ threw: String(e) })),
  };
  navigator.sendBeacon('/report', JSON.stringify(r));
})().catch((e) => navigator.sendBeacon('/report', JSON.stringify({ kind: 'remote', failed: String(e) })));
</script></head><body><h1>Site bridge</h1></body></html>`;

test('local pages reach the granted queries; site pages and forged posts are refused and run nothing', async () => {
  const site = await startSite({ routes: { '/desktop/launch': sitePage } });
  const home = makeHome('bridge');
  const stateFile = path.join(home.config, IDENTIFIER, '.window-state.json');
  try {
    const app = launch(home, { program: exe('kelbrano-e2e-bridge') });
    const win = await app.window();
    const local = await site.waitForReport((r) => r.kind === 'local', 20000, 'the local page\'s report');
    assert.equal(local.failed, undefined, local.failed);
    const remote = await site.waitForReport((r) => r.kind === 'remote', 20000, 'the site page\'s report');
    assert.equal(remote.failed, undefined, remote.failed);

    // The bridge object: one frozen, non-enumerable member of window.
    assert.deepEqual(local.shape, {
      writable: false, enumerable: false, configurable: false, frozen: true, invokeFrozen: true,
      inKeys: false, members: ['invoke'],
    });
    assert.equal(local.stillThere, true);

    // The local page: the granted queries answer, everything else is refused.
    const c = local.calls;
    assert.deepEqual(c['plugin:window|title'], { value: 'Kelbrano' });
    const g = geometry(win);
    assert.deepEqual(c['plugin:window|inner_size'], { value: { width: 1280, height: 800 } });
    assert.deepEqual(c['plugin:window|inner_position'], { value: { x: g.x, y: g.y } });
    const outer = c['plugin:window|outer_size'].value;
    assert.ok(outer.width >= 1280 && outer.height >= 800, JSON.stringify(outer));
    const pos = c['plugin:window|outer_position'].value;
    assert.ok(pos.x <= g.x && pos.y <= g.y, JSON.stringify(pos));
    assert.deepEqual(c['plugin:window|is_maximized'], { value: false });
    assert.deepEqual(c['plugin:window|is_minimized'], { value: false });
    assert.deepEqual(c['plugin:window|is_visible'], { value: true });
    assert.deepEqual(c['plugin:window|scale_factor'], { value: 1 });
    assert.deepEqual(c['plugin:app|name'], { value: 'Kelbrano' });
    assert.deepEqual(c['plugin:app|version'], { value: VERSION });
    assert.deepEqual(c['plugin:app|identifier'], { value: IDENTIFIER });
    assert.deepEqual(c['plugin:app|shell_version'], { value: VERSION });
    assert.deepEqual(c['plugin:menu|new'], { error: 'Command new not found' });
    for (const name of ['plugin:window|set_size', 'plugin:opener|open_url', 'plugin:window-state|save_window_state'])
      assert.deepEqual(c[name], { error: notAllowed(name) }, name);
    assert.deepEqual(c.greet, { error: 'Command greet not found' });
    assert.deepEqual(local.forged, { status: 400, text: 'invalid bridge key' });
    const textOnly = { status: 415, text: 'the bridge takes text bodies only' };
    assert.deepEqual(local.posts, {
      blob: textOnly, typedBlob: textOnly, formData: textOnly, arrayBuffer: textOnly, none: textOnly,
      deepJson: { status: 400, text: 'invalid bridge request' },
      nearLimit: { status: 400, text: 'invalid bridge key' },
      overLimit: { status: 413, text: 'bridge request too large' },
    });

    // The site page: a remote page, refused with the exact text whatever it calls.
    assert.equal(remote.origin, site.origin);
    assert.equal(remote.present, 'object');
    for (const name of ['plugin:window|title', 'plugin:app|version', 'plugin:window|set_size',
                        'plugin:opener|open_url', 'plugin:window-state|save_window_state'])
      assert.deepEqual(remote.calls[name], { error: notAllowed(name) }, name);
    assert.deepEqual(remote.calls.greet, { error: 'Command greet not found' });

    // A remote page's posts are refused by the command's name before their
    // bodies are read: a key, or a body of any size, changes nothing.
    const p = remote.posts;
    const refused = (name) => ({ type: 'cors', status: 400, text: notAllowed(name) });
    assert.deepEqual(p.forgedKey, refused('plugin:window-state|save_window_state'));
    assert.deepEqual(p.noKey, refused('plugin:window-state|save_window_state'));
    assert.deepEqual(p.noBody, refused('plugin:window|title'));
    assert.deepEqual(p.nearLimit, refused('plugin:window|title'));
    assert.deepEqual(p.overLimit, refused('plugin:window|title'));
    // Without an Origin header the answer is opaque to the page (or the engine
    // refuses to send it); either way nothing ran.
    for (const k of ['noCors', 'noCorsTitle'])
      assert.ok(p[k].threw || (p[k].type === 'opaque' && p[k].status === 0), `${k}: ${JSON.stringify(p[k])}`);
    assert.ok(p.get.threw || p.get.status === 405, JSON.stringify(p.get));

    // Nothing ran on the pages' behalf: no window-state file before the exit,
    // the window kept its size, and no address was opened on the site.
    await sleep(500);
    assert.equal(fs.existsSync(stateFile), false, 'the window state was saved on a page\'s behalf');
    const after = geometry(win);
    assert.deepEqual([after.width, after.height], [1280, 800]);
    assert.equal(run('xprop', ['-id', win, 'WM_NAME']).trim(), 'WM_NAME(STRING) = "Kelbrano"');
    assert.equal(site.requests.filter((r) => r.path.startsWith('/opened-by')).length, 0);

    const { code } = await app.close();
    assert.equal(code, 0);
    // The file the refused calls would have written is the one the exit writes.
    assert.equal(fs.existsSync(stateFile), true, `no window-state file at ${stateFile} after the exit`);
  } finally {
    await site.close();
    home.remove();
  }
});
