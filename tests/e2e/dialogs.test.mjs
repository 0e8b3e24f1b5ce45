// Dialogs: the file chooser and the print dialog open over the window for
// the site's own page, a foreign frame's print() opens nothing; alert,
// confirm and prompt show (read from the accessibility tree) and hand the
// page the user's answer; no open dialog keeps the window from closing.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, launch, startSite, until, run, tryRun, SITE, FOREIGN_PORT } from './harness.mjs';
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
