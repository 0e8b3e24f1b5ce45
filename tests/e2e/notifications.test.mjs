// Site notifications: shown by the desktop's notification service with the
// program's name and icon; activating one brings the window forward and
// gives the page its click event; one the page closes is closed on the
// service.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeHome, launch, until, run, windowState, activeWindow, SITE } from './harness.mjs';
import {
  startBus, startNotificationServer, startPollingSite, desktopEnv, a11yTree, clickNode,
} from './desktop_services.mjs';

test('a site notification reaches the desktop, activating it raises the window, and the page closes it', async (t) => {
  const home = makeHome('notifications');
  const bus = await startBus();
  const notifications = await startNotificationServer(bus, home.dir);
  const { site, steps } = await startPollingSite('Notifications', `<button onclick="Notification.requestPermission()
    .then((r) => send({ permission: r }))">Allow notifications</button>`);
  const app = launch(home, { env: desktopEnv(bus) });
  t.after(async () => {
    await app.kill();
    await site.close();
    notifications.stop();
    bus.stop();
    home.remove();
  });
  const win = await app.window();
  await site.waitForReport((r) => r.loaded === 'Notifications', 30000, 'the page');

  // The user allows notifications, with real clicks.
  const find = (pred, label) => until(() => a11yTree(app, bus).find((n) => pred(n) && n.box?.width > 0), 15000, label);
  clickNode(await find((n) => n.role === 'push button' && n.name === 'Allow notifications', 'the page\'s button'));
  clickNode(await find((n) => n.role === 'push button' && n.name === 'Allow', 'the prompt'));
  assert.equal((await site.waitForReport((r) => r.permission, 15000, 'the permission')).permission, 'granted');

  await steps.ask(`const n = new Notification('Order shipped', { body: 'Your order 42 is on its way' });
    n.onclick = () => send({ clicked: n.title }); n.onshow = () => send({ shown: n.title });`);
  const notice = await notifications.waitFor((n) => n.summary === 'Order shipped', 20000, 'the notification');
  assert.equal(notice.body, 'Your order 42 is on its way');
  assert.equal(notice.app_name, 'Kelbrano');
  assert.equal(notice.app_icon, 'com.kelbrano.desktop.e2e');
  assert.equal(notice.hints['desktop-entry'], 'com.kelbrano.desktop.e2e');
  assert.ok(notice.actions.includes('default'));

  // The window is out of sight; the user clicks the notification.
  run('xdotool', ['windowminimize', '--sync', win]);
  await until(() => windowState(win).includes('_NET_WM_STATE_HIDDEN'), 10000, 'the window minimised');
  notifications.invoke(notice.id, 'default');
  await site.waitForReport((r) => r.clicked === 'Order shipped', 15000, 'the page\'s click event');
  await until(() => !windowState(win).includes('_NET_WM_STATE_HIDDEN') && activeWindow() === win, 10000,
    'the window brought forward');

  // The page closes a notification of its own: the service is told to.
  await steps.ask(`const m = new Notification('Sale ends'); m.onshow = () => { m.close(); send({ closing: m.title }); };`);
  const sale = await notifications.waitFor((n) => n.summary === 'Sale ends', 20000, 'the second notification');
  await site.waitForReport((r) => r.closing === 'Sale ends', 15000, 'the page\'s close()');
  await until(() => notifications.entries().some((e) => e.event === 'close' && e.id === sale.id), 15000,
    'the service told to close it');
  assert.equal(notifications.entries().some((e) => e.event === 'close' && e.id === notice.id), false);
});
