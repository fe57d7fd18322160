// Every browser gets a session and application of its own, which the open page keeps alive.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { startServer, waitUntil, workDir } from '../support/webapp.mjs';
import { launchChromium, openRecording as openRecordingAt } from './chromium.mjs';

// Short, so that a page that did not ping often enough would lose its session in the test.
const timeoutSeconds = 6;

const hooks = { after };
const { dir } = await workDir(hooks, { sessionTimeout: timeoutSeconds });
const server = await startServer(hooks, {
  cwd: dir,
  args: (port) => ['--docroot', 'docroot', '--http-address', '127.0.0.1', '--http-port', String(port),
                   '--config', 'wt_config.xml'],
});
const browser = await launchChromium();
after(() => browser.close());

const openRecording = (t) => openRecordingAt(t, browser, `${server.url}/`);

// The first answered ping sent after the given time.
const pingAfter = (p, since) =>
  waitUntil(() => p.pings.find((x) => x.sentAt > since && x.status !== undefined),
            { timeoutMs: 60000, what: 'a ping' });

test('two browser contexts get two sessions, each with its own working page', async (t) => {
  const [a, b] = await Promise.all([openRecording(t), openRecording(t)]);
  const [pa, pb] = await Promise.all([pingAfter(a, 0), pingAfter(b, 0)]);
  for (const p of [pa, pb]) {
    assert.match(p.session ?? '', /^[A-Za-z0-9]+$/);
    assert.equal(p.status, 200, 'the ping reached a live session');
  }
  assert.notEqual(pa.session, pb.session);
  for (const { page } of [a, b]) {
    const marked = await page.evaluate(() => [...document.querySelectorAll('[data-wg-init]')].map((e) => e.getAttribute('alt')));
    assert.deepEqual(marked, ['MainContainer']);
  }

  // Past the session timeout, both pages still have their sessions.
  const late = a.loadedAt + (timeoutSeconds + 2) * 1000;
  const [la, lb] = await Promise.all([pingAfter(a, late), pingAfter(b, late)]);
  assert.deepEqual([la.session, la.status], [pa.session, 200]);
  assert.deepEqual([lb.session, lb.status], [pb.session, 200]);
  for (const p of [...a.pings, ...b.pings].filter((x) => x.status !== undefined))
    assert.equal(p.status, 200, JSON.stringify(p));
});

test('reloading the page starts a new session', async (t) => {
  const a = await openRecording(t);
  const first = await pingAfter(a, 0);
  await a.page.reload({ waitUntil: 'load' });
  await a.page.waitForSelector('[data-wg-init="1"]', { state: 'attached', timeout: 20000 });
  const reloadedAt = Date.now();  // pings sent from here on come from the new page
  const second = await pingAfter(a, reloadedAt);
  assert.equal(second.status, 200);
  assert.match(second.session ?? '', /^[A-Za-z0-9]+$/);
  assert.notEqual(second.session, first.session);
});
