// Dialogs: the file chooser and the print dialog open over the window for
// the site's own page, a foreign frame's print() opens nothing, and no
// open dialog keeps the window from closing.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeHome, launch, startSite, until, tryRun, FOREIGN_PORT } from './harness.mjs';
import { startBus, pollingPage, stepList, a11yTree, a11yBus, clickNode } from './desktop_services.mjs';

const FOREIGN = `http://127.0.0.1:${FOREIGN_PORT}`;

// The program's mapped windows with this title.
const titled = (app, title) => (tryRun('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '--name', `^${title}$`]) ?? '')
  .split('\n').filter(Boolean);

test('file chooser and print open for the site, not for a foreign frame, and never stop the window closing', async (t) => {
  const home = makeHome('dialogs');
  const bus = await startBus();
  const routes = {};
  const site = await startSite({ routes });
  const steps = stepList(site, 'Dialogs');
  routes['/step'] = (req, res) => steps.route(req, res);
  routes['/desktop/launch'] = pollingPage('Dialogs', `<input type="file" id="f" multiple>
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
  const app = launch(home, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address, AT_SPI_BUS_ADDRESS: a11yBus(bus) } });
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
