// What the launcher looks like and what assistive technology gets from it,
// in both states, as the engine renders it.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  launcherSuite, waitFor, saveScreenshot,
  servedAsset, decodePng, hex, colourDistance, DEFAULT_SITE, TOKEN,
} from './harness.mjs';

const suite = launcherSuite([DEFAULT_SITE]);

// "connecting" is held by a probe that never answers, "offline" by one that fails.
async function launchIn(state, options = {}) {
  suite.site.reset(state === 'connecting' ? 'hang' : 'fail');
  const { page } = await suite.open(options);
  if (state === 'offline') await page.waitForSelector('body[data-state="offline"]');
  else await waitFor(() => suite.site.probes().length === 1, 'the probe');
  return page;
}

const rgb = (h) => `rgb(${hex(h).join(', ')})`;

function computed(page, selector, pseudo, props) {
  return page.evaluate(([selector, pseudo, props]) => {
    const cs = getComputedStyle(document.querySelector(selector), pseudo);
    return Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p)]));
  }, [selector, pseudo, props]);
}

async function assertStyles(page, table) {
  for (const [selector, pseudo, expected] of table) {
    const actual = await computed(page, selector, pseudo, Object.keys(expected));
    assert.deepEqual(actual, expected, `${selector}${pseudo || ''}`);
  }
}

test('the served document: type, built-in site address, no leftover token', () => {
  const served = servedAsset('/index.html');
  assert.equal(served.status, 200);
  assert.equal(served.headers['Content-Type'], 'text/html');
  const html = served.body.toString('utf8');
  assert.equal(html.includes(TOKEN), false);
  assert.equal(html.split(JSON.stringify(DEFAULT_SITE)).length - 1, 1, 'the default site appears once');
  assert.equal(html.includes('...'), false, 'the ellipses are U+2026');
});

test('the document: head, elements, attributes and texts', async () => {
  const page = await launchIn('connecting');
  const doc = await page.evaluate(() => {
    const attrs = (el) => Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));
    const main = document.querySelector('main');
    return {
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]').content,
      title: document.title,
      bodyState: document.body.getAttribute('data-state'),
      bodyChildren: [...document.body.children].map((e) => e.localName),
      main: [...main.children].map((e) => [e.localName, attrs(e), e.localName === 'svg' || e.localName === 'section' ? null : e.textContent]),
      card: [...document.querySelector('section').children].map((e) => [e.localName, attrs(e), e.textContent]),
    };
  });
  assert.deepEqual(doc, {
    lang: 'en',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1',
    title: 'Kelbrano',
    bodyState: 'connecting',
    bodyChildren: ['main', 'script'],
    main: [
      ['svg', { class: 'mark', viewBox: '0 0 40 40', 'aria-hidden': 'true' }, null],
      ['h1', {}, 'Kelbrano'],
      ['p', { class: 'status', id: 'status', role: 'status', 'aria-live': 'polite' }, 'Opening your bench\u2026'],
      ['div', { class: 'bar', 'aria-hidden': 'true' }, ''],
      ['section', { class: 'offline', 'aria-labelledby': 'offline-title' }, null],
    ],
    card: [
      ['h2', { id: 'offline-title' }, 'No internet connection'],
      ['p', {}, 'Kelbrano needs to be online for now. It will open by itself as soon as the connection is back.'],
      // The first check is running: the button is disabled and says so.
      ['button', { type: 'button', id: 'retry', disabled: '' }, 'Checking\u2026'],
    ],
  });
});

test('the seven design tokens on the root element', async () => {
  const page = await launchIn('connecting');
  const tokens = await page.evaluate(() => {
    const cs = getComputedStyle(document.documentElement);
    return Object.fromEntries(['--ink', '--ink-raised', '--text', '--text-soft', '--chem', '--chem-hover', '--grid']
      .map((n) => [n, cs.getPropertyValue(n).trim()]));
  });
  assert.deepEqual(tokens, {
    '--ink': '#141b33',
    '--ink-raised': '#1d2645',
    '--text': '#ffffff',
    '--text-soft': '#b9bfd6',
    '--chem': '#e8336d',
    '--chem-hover': '#d42a60',
    '--grid': 'rgba(255, 255, 255, 0.045)',
  });
});

describe('computed styles', () => {
  test('connecting: page, mark, title, status line, progress bar', async () => {
    const page = await launchIn('connecting');
    // The engine keeps colours in 8 bits a channel: 0.045 alpha reads back as 0.043.
    const grid = await page.evaluate(() => getComputedStyle(document.body).backgroundImage.match(/rgba\([^)]*\)/)[0]);
    assert.match(grid, /^rgba\(255, 255, 255, 0\.04\d?\)$/);
    await assertStyles(page, [
      ['html', null, { height: '800px', margin: '0px', 'box-sizing': 'border-box' }],
      ['body', null, {
        height: '800px', margin: '0px', display: 'grid', 'place-items': 'center', padding: '24px',
        'background-color': rgb('#141b33'),
        'background-image': `linear-gradient(${grid} 1px, rgba(0, 0, 0, 0) 1px), linear-gradient(90deg, ${grid} 1px, rgba(0, 0, 0, 0) 1px)`,
        'background-size': '28px 28px, 28px 28px',
        color: rgb('#ffffff'),
        'font-family': 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif',
        '-webkit-font-smoothing': 'antialiased', 'user-select': 'none', cursor: 'default',
      }],
      ['main', null, { display: 'flex', 'flex-direction': 'column', 'align-items': 'center', 'text-align': 'center', 'max-width': '420px' }],
      ['.mark', null, { width: '76px', height: '76px' }],
      ['h1', null, { margin: '20px 0px 0px', 'font-size': '30px', 'font-weight': '800', 'letter-spacing': '-0.6px' }],
      ['#status', null, {
        margin: '10px 0px 0px', 'min-height': '22.5px', 'font-size': '15px', 'line-height': '22.5px',
        color: rgb('#b9bfd6'), position: 'static',
      }],
      ['.bar', null, {
        display: 'block', position: 'relative', width: '160px', height: '3px', margin: '22px 0px 0px',
        overflow: 'hidden', 'border-radius': '3px', 'background-color': 'rgba(255, 255, 255, 0.12)',
      }],
      ['.bar', '::after', {
        content: '""', position: 'absolute', top: '0px', bottom: '0px', left: '0px', width: '64px', height: '3px',
        'border-radius': '3px', 'background-color': rgb('#e8336d'), 'box-sizing': 'border-box',
        'animation-name': 'slide', 'animation-duration': '1.2s', 'animation-timing-function': 'ease-in-out',
        'animation-iteration-count': 'infinite', opacity: '1',
      }],
      ['.offline', null, { display: 'none' }],
    ]);
  });

  test('offline: the card, its text and button; the status line visually hidden', async () => {
    const page = await launchIn('offline');
    await assertStyles(page, [
      ['.bar', null, { display: 'none' }],
      ['.offline', null, {
        display: 'block', margin: '26px 0px 0px', padding: '22px 24px', border: '1px solid rgba(255, 255, 255, 0.1)',
        'border-radius': '16px', 'background-color': rgb('#1d2645'),
      }],
      ['.offline h2', null, { margin: '0px', 'font-size': '17px', 'font-weight': '700' }],
      ['.offline p', null, { margin: '8px 0px 0px', 'font-size': '14px', 'line-height': '21.7px', color: rgb('#b9bfd6') }],
      ['#retry', null, {
        margin: '18px 0px 0px', padding: '11px 22px', 'border-style': 'none', 'border-radius': '999px',
        'background-color': rgb('#e8336d'), color: rgb('#ffffff'),
        'font-family': 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif',
        'font-size': '14px', 'font-weight': '600', cursor: 'pointer', opacity: '1',
      }],
      ['#status', null, {
        position: 'absolute', width: '1px', height: '1px', 'clip-path': 'inset(50%)',
        'white-space': 'nowrap', overflow: 'hidden',
      }],
    ]);
  });

  test('the retry button hovered, focused by keyboard, and disabled', async () => {
    const page = await launchIn('offline');
    await page.hover('#retry');
    await assertStyles(page, [['#retry', null, { 'background-color': rgb('#d42a60') }]]);
    await page.mouse.move(0, 0);

    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'retry');
    await assertStyles(page, [['#retry', null, {
      'outline-style': 'solid', 'outline-width': '2px', 'outline-color': rgb('#ffffff'), 'outline-offset': '3px',
    }]]);

    suite.site.state.probe = 'hang';
    await page.keyboard.press('Enter');
    await page.waitForSelector('#retry:disabled');
    await assertStyles(page, [['#retry', null, { opacity: '0.6', cursor: 'progress' }]]);
  });
});

test('layout: the content is centred in the window in both states', async () => {
  for (const state of ['connecting', 'offline']) {
    const page = await launchIn(state);
    const box = await page.locator('main').boundingBox();
    assert.ok(Math.abs(box.x + box.width / 2 - 640) <= 0.5, `${state}: centred across`);
    assert.ok(Math.abs(box.y + box.height / 2 - 400) <= 0.5, `${state}: centred down`);
    assert.ok(box.width <= 420, `${state}: at most 420px wide`);
  }
});

test('the progress segment slides from one segment width left of the track to past its right edge', async () => {
  const page = await launchIn('connecting');
  const anim = await page.evaluate(() => {
    const [a] = document.getAnimations();
    const timing = a.effect.getTiming();
    const keyframes = a.effect.getKeyframes().map((k) => [k.offset, k.transform, k.easing]);
    a.pause();
    const at = (ms) => {
      a.currentTime = ms;
      return getComputedStyle(document.querySelector('.bar'), '::after').transform;
    };
    return {
      count: document.getAnimations().length, name: a.animationName, target: a.effect.pseudoElement,
      duration: timing.duration, iterations: timing.iterations, keyframes,
      start: at(0), middle: at(600),
    };
  });
  assert.deepEqual(anim, {
    count: 1, name: 'slide', target: '::after',
    duration: 1200, iterations: Infinity,
    // A CSS animation carries its timing function on the key frames.
    keyframes: [[0, 'translateX(-100%)', 'ease-in-out'], [1, 'translateX(250%)', 'ease-in-out']],
    // 40% of 160px is 64px: from -64px to +160px, the middle (ease-in-out is symmetric) at +48px.
    start: 'matrix(1, 0, 0, 1, -64, 0)',
    middle: 'matrix(1, 0, 0, 1, 48, 0)',
  });
});

test('reduced motion: a still bar across the whole track at 0.6 opacity', async () => {
  const page = await launchIn('connecting', { reducedMotion: 'reduce' });
  assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
  await assertStyles(page, [['.bar', '::after', {
    'animation-name': 'none', width: '160px', height: '3px', opacity: '0.6', transform: 'none', left: '0px',
  }]]);
});

// The engine's own accessibility tree, through the DevTools protocol.
async function accessibility(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('Accessibility.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const backendIds = async (selector) => {
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
    const ids = [];
    for (const nodeId of nodeIds) ids.push((await cdp.send('DOM.describeNode', { nodeId })).node.backendNodeId);
    return ids;
  };
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const exposed = nodes.filter((n) => !n.ignored);
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const text = (n) => (n.role?.value === 'StaticText' ? n.name?.value || '' : '') +
    (n.childIds || []).map((c) => (byId.has(c) ? text(byId.get(c)) : '')).join('');
  return {
    exposedIds: new Set(exposed.map((n) => n.backendDOMNodeId)),
    roles: exposed.map((n) => [n.role?.value, n.name?.value || '']),
    status: exposed.filter((n) => n.role?.value === 'status').map(text),
    hidden: await backendIds('.mark, .mark *, .bar'),
  };
}

describe('accessibility tree', () => {
  test('connecting: the status line is announced; the mark and the bar are not', async () => {
    const page = await launchIn('connecting');
    const ax = await accessibility(page);
    assert.deepEqual(ax.status, ['Opening your bench\u2026']);
    assert.ok(ax.hidden.length >= 2);
    assert.deepEqual(ax.hidden.filter((id) => ax.exposedIds.has(id)), []);
  });

  test('offline: the status line stays in the tree beside the card; the mark and the bar never show', async () => {
    const page = await launchIn('offline');
    const ax = await accessibility(page);
    assert.deepEqual(ax.status, ["No internet connection. Kelbrano will open when you're back online."]);
    assert.deepEqual(ax.hidden.filter((id) => ax.exposedIds.has(id)), []);
    const roles = ax.roles.filter(([role]) => ['heading', 'region', 'button'].includes(role));
    assert.deepEqual(roles, [
      ['heading', 'Kelbrano'],
      ['region', 'No internet connection'],
      ['heading', 'No internet connection'],
      ['button', 'Try again'],
    ]);
  });
});

test('the mark: rounded square, open tube, pink contents and level mark', async () => {
  const scale = 4;
  const page = await launchIn('connecting', { deviceScaleFactor: scale });
  // Take the page's background away so that only the mark paints.
  await page.addStyleTag({ content: 'html, body { background: none !important; }' });
  const box = await page.locator('.mark').boundingBox();
  const shot = decodePng(await page.screenshot({ omitBackground: true }));
  const unit = box.width / 40;
  const at = (x, y) => shot.pixel((box.x + x * unit) * scale, (box.y + y * unit) * scale);

  const square = hex('#0d1226'), white = [255, 255, 255], pink = hex('#e8336d');
  // Points in the 40 x 40 box; the tube's own coordinates are shifted by (4, 4).
  const points = [
    ['top-left corner', 0.6, 0.6, null],
    ['top-right corner', 39.4, 0.6, null],
    ['bottom-left corner', 0.6, 39.4, null],
    ['bottom-right corner', 39.4, 39.4, null],
    ['square, lower left', 5, 35, square],
    ['square, above the tube', 20, 2, square],
    ['open top between the walls', 20, 5.5, square],
    ['left wall', 15, 12, white],
    ['right wall', 25, 12, white],
    ['left wall, low', 15, 29, white],
    ['floor', 20, 34.5, white],
    ['below the floor', 20, 36.6, square],
    ['inside, above the surface dip', 20, 20.4, square],
    ['contents, middle', 20, 24, pink],
    ['contents, bottom left', 17, 32.5, pink],
    ['contents, bottom right', 23, 32.5, pink],
    ['level mark', 12, 21.5, pink],
    ['below the level mark', 12, 23.5, square],
    ['left of the tube', 10, 28, square],
  ];
  for (const [name, x, y, colour] of points) {
    const p = at(x, y);
    if (colour === null) assert.equal(p[3], 0, `${name}: transparent, got ${p}`);
    else assert.ok(p[3] === 255 && colourDistance(p, colour) <= 8, `${name}: expected ${colour}, got ${p}`);
  }
});

describe('screenshots at 1280 x 800', () => {
  test('connecting', async () => {
    const page = await launchIn('connecting');
    // Hold the segment in the middle of its run.
    await page.evaluate(() => { const [a] = document.getAnimations(); a.pause(); a.currentTime = 600; });
    const shot = decodePng(await page.screenshot());
    assert.deepEqual([shot.width, shot.height], [1280, 800]);
    await saveScreenshot(page, 'launcher-connecting.png');
  });

  test('offline', async () => {
    const page = await launchIn('offline');
    await saveScreenshot(page, 'launcher-offline.png');
  });
});
