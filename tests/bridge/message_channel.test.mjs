// The page script's message-channel branch (the one WebView2 pages take)
// against the shell's real message handling, with a stand-in for the web
// view's chrome.webview object; the test plays the engine and reports each
// message with the page address it chooses.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import vm from 'node:vm';

const PEER = process.env.BRIDGE_CHANNEL_PEER;
if (!PEER) throw new Error('BRIDGE_CHANNEL_PEER is not set (run through ctest)');
const peers = [];
after(() => peers.forEach((p) => p.kill()));  // also those of a test that timed out

// hold: keep that many answers back and deliver them in reverse order.
// frame: run the script as a child frame's document would.
async function page(address, { hold = 0, frame = false } = {}) {
  const peer = spawn(PEER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  peers.push(peer);
  const lines = readline.createInterface({ input: peer.stdout })[Symbol.asyncIterator]();
  const script = JSON.parse((await lines.next()).value);

  const listeners = [];
  const posted = [];
  const held = [];
  const deliver = (data) => { for (const f of listeners) f({ data }); };
  const context = {
    chrome: {
      webview: {
        postMessage(text) {
          posted.push(text);
          peer.stdin.write(JSON.stringify({ address: page.address, message: String(text) }) + '\n');
          lines.next().then(({ value }) => {
            const data = JSON.parse(value);
            if (data === null) return;
            if (held.length < hold) {
              held.push(data);
              if (held.length === hold) held.reverse().forEach(deliver);
            } else {
              deliver(data);
            }
          });
        },
        addEventListener(type, f) { if (type === 'message') listeners.push(f); },
      },
    },
    fetch() { throw new Error('the message-channel branch must not fetch'); },
  };
  context.window = context;
  context.top = frame ? {} : context;
  vm.createContext(context);
  vm.runInContext(script, context);
  const page = {
    address,
    internals: context.__KELBRANO_INTERNALS__,
    posted,
    deliver,
    // Runs code inside the page, as a page script would.
    eval: (code) => vm.runInContext(code, context),
    close() { peer.stdin.end(); return new Promise((r) => peer.on('exit', r)); },
  };
  return page;
}

const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));

test('a local page gets answers, each call its own even out of order', { timeout: 10000 }, async () => {
  const p = await page('http://kelbrano.localhost/index.html', { hold: 5 });
  try {
    const [title, name, size, refused, missing] = await Promise.all([
      settle(p.internals.invoke('plugin:window|title')),
      settle(p.internals.invoke('plugin:app|name')),
      settle(p.internals.invoke('plugin:window|inner_size', {})),
      settle(p.internals.invoke('plugin:window|set_size', { width: 1 })),
      settle(p.internals.invoke('greet')),
    ]);
    assert.deepEqual(title, { value: 'Kelbrano' });
    assert.deepEqual(name, { value: 'Kelbrano' });
    assert.deepEqual(size, { value: { width: 1280, height: 800 } });
    assert.deepEqual(refused, { error: 'Command plugin:window|set_size not allowed by ACL' });
    assert.deepEqual(missing, { error: 'Command greet not found' });
    assert.equal(p.posted.length, 5);
  } finally {
    await p.close();
  }
});

test('a site page is refused, and the page cannot reach the key or forge answers', { timeout: 10000 }, async () => {
  const p = await page('https://www.kelbrano.com/desktop/launch');
  try {
    assert.deepEqual(await settle(p.internals.invoke('plugin:window|title')),
                     { error: 'Command plugin:window|title not allowed by ACL' });
    assert.deepEqual(await settle(p.internals.invoke('plugin:opener|open_url', { url: 'https://example.com/' })),
                     { error: 'Command plugin:opener|open_url not allowed by ACL' });

    // The page's own message, without the key, is refused by the shell.
    p.eval(`chrome.webview.postMessage(JSON.stringify({ kelbranoBridge: 99, command: 'plugin:window|title', key: '', args: {} }))`);
    // A getter on Object.prototype and a replaced JSON.stringify see no key.
    const seen = p.eval(`
      var seen = [];
      Object.defineProperty(Object.prototype, 'key', { get() { seen.push('getter'); }, configurable: true });
      JSON.stringify = function (v) { seen.push('stringify'); return '{}'; };
      seen`);
    await settle(p.internals.invoke('plugin:app|name', { a: 1 }));
    assert.deepEqual([...seen], []);

    // An answer for no pending call, or no bridge answer at all, is ignored.
    p.deliver({ kelbranoBridge: 12345, ok: true, value: 'forged' });
    p.deliver('hello');
    p.deliver(null);
    const d = Object.getOwnPropertyDescriptor(p.eval('window'), '__KELBRANO_INTERNALS__');
    assert.deepEqual([d.enumerable, d.writable, d.configurable, Object.isFrozen(d.value)], [false, false, false, true]);
  } finally {
    await p.close();
  }
});

test('a child frame gets no bridge object', { timeout: 10000 }, async () => {
  const p = await page('http://kelbrano.localhost/index.html', { frame: true });
  try {
    assert.equal(p.internals, undefined);
    assert.equal(p.eval("Object.getOwnPropertyNames(window).includes('__KELBRANO_INTERNALS__')"), false);
  } finally {
    await p.close();
  }
});
