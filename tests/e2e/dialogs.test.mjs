// Dialogs: the file chooser and the print dialog open over the window for
// the site's own page, a foreign frame's print() opens nothing; alert,
// confirm and prompt show (read from the accessibility tree) and hand the
// page the user's answer; no open dialog keeps the window from closing.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, launch, startSite, until, run, tryRun, sleep, SITE, FOREIGN_PORT } from './harness.mjs';
import { startBus, startPollingSite, desktopEnv, a11yTree, clickNode } from './desktop_services.mjs';

const FOREIGN = `http://127.0.0.1:${FOREIGN_PORT}`;

// The program's mapped windows with this title.
const titled = (app, title) => (tryRun('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '--name', `^${title}$`]) ?? '')
  .split('\n').filter(Boolean);

test('file chooser and print open for the site, not for a foreign frame, and never stop the window closing', async (t) => {
  const home = makeHome('dialogs');
  const bus = await startBus();
  const { site, steps } = await startPollingSite('Dialogs', `<input type="file" id="f" multiple>
    <button onclick="document.getElementById('f').click()">Pick files</button>
    <iframe src="${FOREIGN}/frame"></iframe>`);
  const foreign = await startSite({
    port: FOREIGN_PORT,
    routes: {
      '/frame': `<!doctype html><body><script>
        print();
        fetch('/report', { method: 'POST', body: JSON.stringify({ printed: true }) });
      </script></body>`,
    },
  });
  const app = launch(home, { env: desktopEnv(bus) });
  t.after(async () => {
    await app.kill();
    await site.close();
    await foreign.close();
    bus.stop();
    home.remove();
  });
  await app.window();
  await site.waitForReport((r) => r.loaded === 'Dialogs', 30000, 'the page');

  // The foreign frame called print(): nothing opened.
  await foreign.waitForReport((r) => r.printed, 15000, 'the frame\'s print()');
  await steps.ask();
  assert.deepEqual(titled(app, 'Print'), []);

  // A click on the page's file input opens the file chooser.
  const button = await until(() => a11yTree(app, bus).find((n) => n.role === 'push button' && n.name === 'Pick files'
    && n.box?.width > 0), 15000, 'the page\'s button');
  clickNode(button);
  await until(() => titled(app, 'Choose files').length, 15000, 'the file chooser');

  // The site's page prints: the print dialog opens.
  await steps.ask('print()');
  await until(() => titled(app, 'Print').length, 15000, 'the print dialog');

  // Both open: the window still closes, and the program ends normally.
  const ended = await app.close();
  assert.equal(ended.code, 0);
});

// What the page calls, how the user answers (a click on a button, keys,
// text typed), and what the page gets back.
const scriptDialogs = [
  { call: `alert('Stock is low')`, message: 'Stock is low', answer: { click: 'OK' }, result: undefined },
  { call: `alert('Order saved')`, message: 'Order saved', answer: { key: 'Return' }, result: undefined },
  { call: `confirm('Delete order 42?')`, message: 'Delete order 42?', answer: { click: 'OK' }, result: true },
  { call: `confirm('Delete order 43?')`, message: 'Delete order 43?', answer: { click: 'Cancel' }, result: false },
  { call: `confirm('Delete order 44?')`, message: 'Delete order 44?', answer: { key: 'Escape' }, result: false },
  { call: `prompt('Name the order', 'Order 45')`, message: 'Name the order', answer: { type: 'Spring sale', click: 'OK' },
    result: 'Spring sale' },
  { call: `prompt('Name the list', 'List 46')`, message: 'Name the list', answer: { type: 'Gifts', key: 'Return' },
    result: 'Gifts' },
  { call: `prompt('Name the box', 'Box 47')`, message: 'Name the box', answer: { click: 'Cancel' }, result: null },
];

test('alert, confirm and prompt show the page\'s message and hand it the answer; one open does not stop the window closing', async (t) => {
  const home = makeHome('script-dialogs');
  const bus = await startBus();
  const { site, steps } = await startPollingSite('Script dialogs');
  const app = launch(home, { env: desktopEnv(bus) });
  t.after(async () => {
    await app.kill();
    await site.close();
    bus.stop();
    home.remove();
  });
  await app.window();
  await site.waitForReport((r) => r.loaded === 'Script dialogs', 30000, 'the page');
  const says = `${new URL(SITE).host} says`;

  // While a dialog is open the page does not answer the tree's reader.
  const readTree = () => a11yTree(app, bus, { wait: 2000 });
  // The dialog with the message, its heading and buttons, once on the screen.
  const shown = (message, buttons) => until(() => {
    const tree = readTree();
    const button = (name) => tree.find((n) => n.role === 'push button' && n.name === name && n.box?.width > 0);
    const text = tree.find((n) => n.name === message || n.text === message);
    const entry = tree.find((n) => n.role === 'text' && n.box?.width > 0);
    return text && tree.some((n) => n.name === says) && buttons.every(button)
      ? { text, entry, button } : null;
  }, 20000, `the dialog "${message}"`);

  for (const [i, c] of scriptDialogs.entries()) {
    const mark = site.reports.length;
    await steps.ask(`setTimeout(() => { const r = ${c.call}; send({ answered: ${i}, result: r }); })`);
    const dialog = await shown(c.message, c.call.startsWith('alert') ? ['OK'] : ['OK', 'Cancel']);
    if (c.answer.type) {
      clickNode(dialog.entry);
      run('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
      run('xdotool', ['type', '--delay', '20', c.answer.type]);
    }
    if (c.answer.key) {
      if (!c.answer.type) clickNode(dialog.text);  // the dialog takes the keys
      run('xdotool', ['key', c.answer.key]);
    }
    if (c.answer.click) clickNode(dialog.button(c.answer.click));
    const report = await site.waitForReport((r) => r.answered === i && site.reports.indexOf(r) >= mark, 15000,
      `the page's answer to ${c.call}`);
    assert.equal(report.result, c.result, c.call);
    await until(() => !readTree().some((n) => n.name === c.message), 10000, `the dialog "${c.message}" gone`);
  }

  // A prompt open: the window still closes, the program ends normally and
  // keeps the window's state.
  await steps.ask(`setTimeout(() => prompt('Name the sale', 'Sale'))`);
  await shown('Name the sale', ['OK', 'Cancel']);
  const ended = await app.close();
  assert.equal(ended.code, 0);
  const stateFile = path.join(home.config, 'com.kelbrano.desktop.e2e', '.window-state.json');
  assert.equal(fs.existsSync(stateFile), true, 'the window-state file');
});

// Dialogs a page opens without end: an embedded page of another origin
// speaks as itself, never as the site; the third dialog in quick succession
// offers to stop the page's dialogs, and once stopped they answer at once
// (confirm false) until the next page load, and the site's script runs
// again. print() from a timer opens one print dialog in a page load. The
// leave-page dialog has the program's own words.
test('dialog and print storms end with the user; an embedded page never speaks as the site', async (t) => {
  const home = makeHome('dialog-storms');
  const bus = await startBus();
  const { site, steps, routes } = await startPollingSite('Storms', '<button>Somewhere to click</button>');
  routes['/other'] = '<!doctype html><title>Other</title><p>other</p>';
  const foreign = await startSite({
    port: FOREIGN_PORT,
    routes: {
      '/storm': `<!doctype html><body><script>
        let answered = 0;
        for (let i = 0; i < 30; i++) { alert('Ad ' + i); answered++; }
        fetch('/report', { method: 'POST', body: JSON.stringify({ storm: 'done', answered }) });
      </script></body>`,
    },
  });
  const app = launch(home, { env: desktopEnv(bus) });
  t.after(async () => {
    await app.kill();
    await site.close();
    await foreign.close();
    bus.stop();
    home.remove();
  });
  await app.window();
  await site.waitForReport((r) => r.loaded === 'Storms', 30000, 'the page');
  const siteSays = `${new URL(SITE).host} says`;
  const readTree = () => a11yTree(app, bus, { wait: 2000 });
  const stopOffer = "Don't let this page show more dialogs";
  // The dialog whose message matches, once on the screen.
  const dialog = (matches, label) => until(() => {
    const tree = readTree();
    const text = tree.find((n) => matches(n.name) || matches(n.text));
    const named = (role, name) => tree.find((n) => n.role === role && n.name === name && n.box?.width > 0);
    return text ? { tree, text, button: (name) => named('push button', name), stop: named('check box', stopOffer) } : null;
  }, 20000, label);
  const reload = async (title = 'Storms') => {
    const loads = site.reports.filter((r) => r.loaded === title).length;
    await steps.ask('location.reload()');
    await until(() => site.reports.filter((r) => r.loaded === title).length > loads, 15000, 'the page again');
    steps.restart();
  };

  // Each storm: who starts it, how the dialogs read, and what the page gets.
  const storms = [
    { label: 'the ad frame\'s alert x30', heading: `An embedded page at ${FOREIGN} says`, message: /^Ad \d+$/,
      start: () => steps.ask(`{ const f = document.createElement('iframe'); f.src = '${FOREIGN}/storm'; document.body.append(f); }`),
      ended: () => foreign.waitForReport((r) => r.storm === 'done', 15000, 'the ad frame\'s loop') },
    { label: 'the site\'s confirm x10', heading: siteSays, message: /^Sure \d+\?$/,
      start: () => steps.ask(`setTimeout(() => { const r = []; for (let i = 0; i < 10; i++) r.push(confirm('Sure ' + i + '?'));
        send({ confirms: r }); })`),
      ended: async () => assert.deepEqual((await site.waitForReport((r) => r.confirms, 15000, 'the answers')).confirms,
        [true, true, true, false, false, false, false, false, false, false]) },
  ];
  for (const storm of storms) {
    await reload();
    await storm.start();
    for (let shown = 1; ; shown++) {
      const d = await dialog((s) => storm.message.test(s ?? ''), `${storm.label}: dialog ${shown}`);
      assert.ok(d.tree.some((n) => n.name === storm.heading), `${storm.label}: headed "${storm.heading}"`);
      if (storm.heading !== siteSays) assert.ok(!d.tree.some((n) => n.name === siteSays), `${storm.label}: not as the site`);
      assert.equal(Boolean(d.stop), shown >= 3, `${storm.label}: the offer to stop at dialog ${shown}`);
      if (d.stop) {
        clickNode(d.stop);
        clickNode(d.button('OK'));
        break;
      }
      clickNode(d.text);
      run('xdotool', ['key', 'Return']);
      await until(() => !readTree().some((n) => n.name === d.text.name && n.text === d.text.text), 10000, 'the next dialog');
    }
    await storm.ended();
    // Stopped: no dialog shows, and the site's script answers again.
    await sleep(1000);
    assert.ok(!readTree().some((n) => storm.message.test(n.name) || storm.message.test(n.text)), `${storm.label}: over`);
    await steps.ask();
  }
  // Stopped until the next page load only: a dialog shows again after it.
  await reload();
  await steps.ask(`setTimeout(() => send({ answered: confirm('Again?') }))`);
  const again = await dialog((s) => s === 'Again?', 'a dialog after the next page load');
  clickNode(again.button('OK'));
  assert.equal((await site.waitForReport((r) => 'answered' in r, 15000, 'the answer')).answered, true);

  // print() from a timer, ten times: one print dialog; closed, the page's
  // next print() without the user opens none.
  await steps.ask(`for (let i = 0; i < 10; i++) setTimeout(() => print(), i * 100)`);
  await until(() => titled(app, 'Print').length, 15000, 'the print dialog');
  await sleep(1500);
  assert.equal(titled(app, 'Print').length, 1, 'one print dialog');
  tryRun('wmctrl', ['-i', '-c', titled(app, 'Print')[0]]);
  await until(() => titled(app, 'Print').length === 0, 15000, 'the print dialog closed');
  await steps.ask(`setTimeout(() => print(), 0)`);
  await sleep(2000);
  assert.equal(titled(app, 'Print').length, 0, 'no second print dialog without the user');

  // The leave-page dialog: the program's words, not the page's.
  await steps.ask(`addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = 'Stay for a prize'; })`);
  const button = await until(() => readTree().find((n) => n.role === 'push button' && n.name === 'Somewhere to click'
    && n.box?.width > 0), 15000, 'the page\'s button');
  clickNode(button);  // a page the user has touched may ask
  await steps.ask(`setTimeout(() => { location.href = '/other'; }, 100)`);
  const leave = await dialog((s) => s === 'Leave this page?', 'the leave-page dialog');
  assert.ok(leave.tree.some((n) => n.name === 'Changes you made may not be saved.' || n.text === 'Changes you made may not be saved.'));
  assert.ok(!leave.tree.some((n) => /prize/.test(n.name) || /prize/.test(n.text)), 'the page\'s text is not shown');
  clickNode(leave.button('Stay'));
  await sleep(1000);
  assert.equal((await steps.ask()).page, 'Storms', 'stayed');
});
