// The page as a browser shows it: the main container, its script and its initialisation.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { startServer, workDir } from '../support/webapp.mjs';
import { launchChromium, openPage, pathOf } from './chromium.mjs';

const hooks = { after };
const { dir } = await workDir(hooks);
const server = await startServer(hooks, {
  cwd: dir,
  args: (port) => ['--docroot', 'docroot', '--http-address', '127.0.0.1', '--http-port', String(port)],
});
const browser = await launchChromium();
after(() => browser.close());

const open = (t) => openPage(t, browser, `${server.url}/`);
const initialised = (page) => page.waitForSelector('[data-wg-init]', { state: 'attached', timeout: 20000 });

test('the main container is a focusable, unselectable 100x100 black div', async (t) => {
  const { page, response } = await open(t);
  assert.equal(response.status(), 200);
  const found = await page.evaluate(() =>
    [...document.querySelectorAll('[alt]')].map((el) => {
      const cs = getComputedStyle(el);
      const rect = el.getBoundingClientRect();
      const selectstart = new Event('selectstart', { bubbles: true, cancelable: true });
      el.dispatchEvent(selectstart);
      return {
        tag: el.tagName,
        id: el.id,
        parentTag: el.parentElement.tagName,
        alt: el.getAttribute('alt'),
        tabindex: el.getAttribute('tabindex'),
        unselectable: el.getAttribute('unselectable'),
        onselectstart: el.getAttribute('onselectstart'),
        classes: [...el.classList],
        style: (el.getAttribute('style') ?? '').replace(/\s/g, ''),
        width: cs.width,
        height: cs.height,
        box: [rect.width, rect.height],
        background: cs.backgroundColor,
        userSelect: cs.userSelect || cs.webkitUserSelect,
        selectionCancelled: selectstart.defaultPrevented,
        content: el.childNodes.length,
      };
    }));
  assert.equal(found.length, 1, 'exactly one element with an alt attribute');
  const { id, classes, style, ...el } = found[0];
  assert.match(id, /^[A-Za-z][\w-]*$/);
  assert.deepEqual(
    el,
    {
      tag: 'DIV',
      parentTag: 'DIV',  // inside the root container's element
      alt: 'MainContainer',
      tabindex: '0',
      unselectable: 'on',
      onselectstart: 'return false;',
      width: '100px',
      height: '100px',
      box: [100, 100],
      background: 'rgb(0, 0, 0)',
      userSelect: 'none',
      selectionCancelled: true,
      content: 0,
    });
  assert.ok(classes.includes('unselectable'), `classes ${classes}`);
  // The style attribute is appended to the size, not put in its place.
  for (const part of ['width:100px', 'height:100px', 'background-color:black'])
    assert.ok(style.includes(part), `inline style ${style} holds ${part}`);
});

test('js/test.js is fetched once from /js/test.js, then wg.init runs once with the id', async (t) => {
  const { page, requests } = await open(t);
  await initialised(page);
  await page.waitForLoadState('networkidle');

  const scripts = requests.filter((r) => r.resourceType() === 'script' || pathOf(r).endsWith('.js'));
  assert.deepEqual(scripts.map(pathOf), ['/js/test.js']);
  assert.equal((await scripts[0].response()).status(), 200);

  const marked = await page.evaluate(() =>
    [...document.querySelectorAll('[data-wg-init]')].map((el) => ({
      alt: el.getAttribute('alt'),
      calls: el.getAttribute('data-wg-init'),
    })));
  // test.js marks the element whose id it was given, counting the calls.
  assert.deepEqual(marked, [{ alt: 'MainContainer', calls: '1' }]);
});

test('Tab gives the main container keyboard focus', async (t) => {
  const { page } = await open(t);
  await initialised(page);
  const before = await page.evaluate(() => document.activeElement === document.querySelector('[alt="MainContainer"]'));
  assert.equal(before, false);
  await page.keyboard.press('Tab');
  const focused = await page.evaluate(() => {
    const el = document.querySelector('[alt="MainContainer"]');
    return document.activeElement === el && el.matches(':focus');
  });
  assert.equal(focused, true);
});
