// What the view shows of the page beyond the page itself: the misspelt
// word's suggestions in a field's context menu, with the Undo and Redo
// items that walk the engine's editing history; and the hovered link's
// address at the bottom of the view, read from the accessibility tree.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, run, geometry, screenshot, SITE } from './harness.mjs';
import { launchOnOwnBus, startPollingSite, clickNode } from './desktop_services.mjs';

async function start(t, name, title, body) {
  const { site, steps } = await startPollingSite(title, body);
  const program = await launchOnOwnBus(t, name, site);
  await site.waitForReport((r) => r.loaded === title, 30000, 'the page');
  run('xdotool', ['windowactivate', '--sync', program.win]);
  return { ...program, site, steps };
}

test('a misspelt word gets suggestions in the context menu, and its Undo and Redo walk the field\'s history', async (t) => {
  const s = await start(t, 'spelling', 'Spelling', `<div id="notes" contenteditable="true" role="textbox" aria-label="Notes"
      spellcheck="true" style="width:400px;min-height:60px;border:1px solid"></div>
    <script>
      const notes = document.getElementById('notes');
      notes.addEventListener('input', (e) => fetch('/report', { method: 'POST', body: JSON.stringify({ input: e.inputType, value: notes.textContent }) }));
    </script>`);
  clickNode(await s.node((n) => n.name === 'Notes' && n.role !== 'label', 'the field'));
  run('xdotool', ['type', '--delay', '30', 'The quick brwn fox ']);
  // The field's text, its spaces as typed (the engine keeps a trailing
  // one as a no-break space).
  const text = (r) => r.value?.replace(/\s/g, ' ');
  await s.site.waitForReport((r) => text(r) === 'The quick brwn fox ', 15000, 'the typed text');

  const menuAt = await wordMenu(s, 'brwn');
  menuAt();
  const item = menuItem(s);
  const brown = await item('brown');
  const undo = await item('Undo');
  assert.ok(undo.states.includes('enabled'), 'Undo is there to use');
  assert.ok(!(await item('Redo')).states.includes('enabled'), 'Redo has nothing to redo');

  // The suggestion replaces the word.
  let mark = s.site.reports.length;
  clickNode(brown);
  await until(() => s.site.reports.slice(mark).find((r) => text(r) === 'The quick brown fox '), 15000, 'the suggestion taken');

  // Undo in the menu brings the misspelling back; Redo the suggestion.
  for (const [name, input, value] of [['Undo', 'historyUndo', 'The quick brwn fox '], ['Redo', 'historyRedo', 'The quick brown fox ']]) {
    menuAt();
    mark = s.site.reports.length;
    clickNode(await item(name));
    const got = await until(() => s.site.reports.slice(mark).find((r) => r.input === input), 15000, `the menu's ${name}`);
    assert.equal(text(got), value);
  }
  assert.equal((await s.app.close()).code, 0);
});

test('a misspelt word already in a field gets suggestions in the first context menu', async (t) => {
  const s = await start(t, 'spelling-menu', 'Spelling', `<div id="notes" contenteditable="true" aria-label="Notes"
    spellcheck="true" style="width:400px;min-height:60px;border:1px solid">A speling mistake</div>
    <script>const notes = document.getElementById('notes');</script>`);
  (await wordMenu(s, 'speling'))();
  await menuItem(s)('spelling');
  // The menu holds the pointer and keyboard until it is dismissed.
  run('xdotool', ['key', 'Escape']);
  await until(() => !s.tree().some((n) => n.role === 'menu item' && n.states.includes('showing')), 15000, 'the menu gone');
  assert.equal((await s.app.close()).code, 0);
});

// Right-clicks (the returned function) in the middle of the word of the
// page's #notes, at its place on the screen.
async function wordMenu(s, word) {
  const mark = s.site.reports.length;
  await s.steps.ask(`{ const text = notes.firstChild; const i = text.data.indexOf(${JSON.stringify(word)});
    const r = document.createRange(); r.setStart(text, i); r.setEnd(text, i + ${word.length});
    send({ word: r.getBoundingClientRect().toJSON() }); }`);
  const box = (await until(() => s.site.reports.slice(mark).find((r) => r.word), 15000, 'the word\'s box')).word;
  const g = geometry(s.win);
  return () => run('xdotool', ['mousemove', '--sync', String(Math.round(g.x + box.x + box.width / 2)),
    String(Math.round(g.y + box.y + box.height / 2)), 'click', '3']);
}

// The shown context menu's item of this name.
const menuItem = (s) => (name) =>
  s.node((n) => n.role === 'menu item' && n.name === name && n.states.includes('showing'), `the menu's "${name}"`);

test('the hovered link\'s address shows at the bottom of the view while the pointer is on the link', async (t) => {
  const s = await start(t, 'link-overlay', 'Links', `<p><a href="/orders/42?tab=items">Order 42</a></p>
    <p><a href="https://www.kelbrano.test/help">Help</a></p><p style="height:300px">Nothing here</p>
    <a href="/footer" style="position:fixed;left:0;bottom:0;padding:4px">Footer</a>`);
  const status = () => s.tree().find((n) => n.role === 'status bar' && n.states.includes('showing'));
  assert.equal(status(), undefined);
  const hover = (node) => run('xdotool', ['mousemove', '--sync', String(Math.round(node.box.x + node.box.width / 2)),
    String(Math.round(node.box.y + node.box.height / 2))]);
  const g = geometry(s.win);
  // At the bottom left of the view, or at its right when the link is
  // where the address would cover it.
  const links = [
    { name: 'Order 42', address: `${SITE}/orders/42?tab=items`, left: true },
    { name: 'Help', address: 'https://www.kelbrano.test/help', left: true },
    { name: 'Footer', address: `${SITE}/footer`, left: false },
  ];
  for (const l of links) {
    hover(await s.node((n) => n.role === 'link' && n.name === l.name, `the link ${l.name}`));
    const shown = await until(() => { const n = status(); return n?.name === l.address && n; }, 15000, `the address of ${l.name}`);
    screenshot(`link-overlay-${l.name.replace(/ /g, '-').toLowerCase()}`, s.win);
    const where = JSON.stringify([l.name, shown.box, g]);
    assert.ok(g.y + g.height - (shown.box.y + shown.box.height) < 10, where);
    if (l.left) assert.ok(shown.box.x - g.x < 10, where);
    else assert.ok(g.x + g.width - (shown.box.x + shown.box.width) < 10, where);
  }
  hover(await s.node((n) => n.name === 'Nothing here' || n.text === 'Nothing here', 'the text'));
  await until(() => status() === undefined, 15000, 'the address gone');
  assert.equal((await s.app.close()).code, 0);
});
