// Permission requests: the site's get a prompt naming origin and
// permission (read from the accessibility tree), Allow and Block reach the
// page, the answers hold after a restart, a foreign frame's request is
// refused with no prompt, and a prompt never keeps the window from closing.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeHome, launch, startSite, until, run, SITE, FOREIGN_PORT } from './harness.mjs';
import { startBus, startPollingSite, pollingPage, desktopEnv, a11yTree, clickNode } from './desktop_services.mjs';

const FOREIGN = `http://127.0.0.1:${FOREIGN_PORT}`;

const ask = {
  notifications: `Notification.requestPermission().then((r) => send({ asked: 'notifications', result: r }))`,
  geolocation: `navigator.geolocation.getCurrentPosition(
    () => send({ asked: 'geolocation', result: 'granted' }),
    (e) => send({ asked: 'geolocation', result: e.code === 1 ? 'denied' : 'granted' }))`,
};

// The prompt's text and its two buttons, once they are on the screen.
async function prompt(app, bus, what) {
  return until(() => {
    const tree = a11yTree(app, bus);
    const text = tree.find((n) => (n.name + ' ' + n.text).includes(what));
    const allow = tree.find((n) => n.role === 'push button' && n.name === 'Allow');
    const block = tree.find((n) => n.role === 'push button' && n.name === 'Block');
    return text && allow?.box?.width && block?.box?.width ? { text, allow, block } : null;
  }, 20000, `the prompt "${what}"`);
}

// Clicks one of the page's buttons for real, found in the accessibility tree.
async function press(app, bus, label) {
  const button = await until(() => a11yTree(app, bus).find((n) => n.role === 'push button' && n.name === label
    && n.box?.width > 0), 15000, `the button ${label}`);
  clickNode(button);
}

const hasPrompt = (app, bus) => a11yTree(app, bus).some((n) => / wants to /.test(n.name + ' ' + n.text));

test('permission prompts: Allow and Block reach the page and hold after a restart; foreign frames get none', async (t) => {
  const home = makeHome('permissions');
  const bus = await startBus();
  // The engine takes a notification request only from a user's click.
  const buttons = Object.entries(ask).map(([name, code]) =>
    `<button onclick="${code.replace(/"/g, '&quot;')}">Ask ${name}</button>`).join('');
  const { site, steps, routes } = await startPollingSite('Permissions', buttons);
  routes['/framed'] = pollingPage('Framed', `<iframe src="${FOREIGN}/frame" allow="geolocation; camera"></iframe>`);
  const foreign = await startSite({
    port: FOREIGN_PORT,
    routes: {
      '/frame': `<!doctype html><body><script>
        const send = (r) => fetch('/report', { method: 'POST', body: JSON.stringify(r) });
        ${ask.notifications};
        ${ask.geolocation};
      </script></body>`,
    },
  });
  const env = desktopEnv(bus);
  let app = launch(home, { env });
  t.after(async () => {
    await app.kill();
    await site.close();
    await foreign.close();
    bus.stop();
    home.remove();
  });
  const answer = (asked, after) => site.waitForReport((r) => r.asked === asked && site.reports.indexOf(r) >= after,
    20000, `the page's answer for ${asked}`);

  await site.waitForReport((r) => r.loaded === 'Permissions', 30000, 'the page');
  // Allow: the page is granted.
  let mark = site.reports.length;
  await press(app, bus, 'Ask notifications');
  let p = await prompt(app, bus, `${SITE} wants to show notifications`);
  clickNode(p.allow);
  assert.equal((await answer('notifications', mark)).result, 'granted');

  // Block: the page is refused.
  mark = site.reports.length;
  await press(app, bus, 'Ask geolocation');
  p = await prompt(app, bus, `${SITE} wants to know your location`);
  clickNode(p.block);
  assert.equal((await answer('geolocation', mark)).result, 'denied');
  await until(() => !hasPrompt(app, bus), 10000, 'the prompt to go');

  // A foreign frame's requests: refused, and no prompt.
  await steps.ask("location.href = '/framed'");
  await site.waitForReport((r) => r.loaded === 'Framed', 15000, 'the framed page');
  const frameNotifications = await foreign.waitForReport((r) => r.asked === 'notifications', 20000, 'the frame\'s notifications answer');
  const frameGeolocation = await foreign.waitForReport((r) => r.asked === 'geolocation', 20000, 'the frame\'s geolocation answer');
  assert.notEqual(frameNotifications.result, 'granted');
  assert.equal(frameGeolocation.result, 'denied');
  assert.equal(hasPrompt(app, bus), false);

  // The next run: both answers hold without a prompt.
  await app.close();
  site.reports.length = 0;
  steps.restart();
  app = launch(home, { env });
  await site.waitForReport((r) => r.loaded === 'Permissions', 30000, 'the page after the restart');
  await press(app, bus, 'Ask notifications');
  assert.equal((await answer('notifications', 0)).result, 'granted');
  await press(app, bus, 'Ask geolocation');
  assert.equal((await answer('geolocation', 0)).result, 'denied');
  assert.equal(hasPrompt(app, bus), false);

  await app.close();

  // An open prompt does not keep the window from closing, and nothing is
  // granted unanswered: a new user, asked, closes the window.
  const other = makeHome('permissions-unanswered');
  t.after(() => other.remove());
  site.reports.length = 0;
  steps.restart();
  app = launch(other, { env });
  await site.waitForReport((r) => r.loaded === 'Permissions', 30000, 'the page for the new user');
  await press(app, bus, 'Ask notifications');
  await prompt(app, bus, `${SITE} wants to show notifications`);
  const ended = await app.close();
  assert.equal(ended.code, 0);
  assert.equal(site.reports.some((r) => r.asked === 'notifications' && r.result === 'granted'), false);
});
