// A document root without js/test.js: the page reports the failed load and never runs wg.init.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { startServer, waitUntil, workDir } from '../support/webapp.mjs';
import { kindOf, launchChromium, openPage, pathOf, sessionOf } from './chromium.mjs';

const hooks = { after };
const { dir } = await workDir(hooks, { testJs: false });
// With /js listed as static, the missing file is a 404; without the list the request would
// reach the application and start a session instead.
const server = await startServer(hooks, {
  cwd: dir,
  args: (port) => ['--docroot', 'docroot;/js', '--http-address', '127.0.0.1', '--http-port', String(port)],
});
const browser = await launchChromium();
after(() => browser.close());

// Notes any use of the global wg, so that the statement is seen even though wg is undefined.
function watchWg() {
  window.__wgUsed = 0;
  Object.defineProperty(window, 'wg', {
    configurable: true,
    get() {
      window.__wgUsed += 1;
      return undefined;
    },
  });
}

test('the failed load is reported to the console and the server, and wg.init never runs', async (t) => {
  const { page, requests, consoleErrors } = await openPage(t, browser, `${server.url}/`, { initScript: watchWg });

  const report = await waitUntil(
    () => requests.find((r) => r.method() === 'POST' && kindOf(r) === 'jserror'),
    { timeoutMs: 20000, what: 'the jserror report' });
  const answer = await report.response();
  assert.ok(answer && answer.status() < 400, `the report reached its session: ${answer?.status()}`);
  const body = new URLSearchParams(report.postData());
  assert.match(body.get('msg') ?? '', /\/js\/test\.js/);
  const session = sessionOf(report);
  assert.match(session ?? '', /^[A-Za-z0-9]+$/);

  await waitUntil(() => consoleErrors.some((m) => /failed to load script \/js\/test\.js/.test(m)),
                  { timeoutMs: 20000, what: `the console error, seen: ${JSON.stringify(consoleErrors)}` });
  const logged = await waitUntil(
    () => server.stderr.split('\n').find((l) => /error/i.test(l) && l.includes('js/test.js')),
    { timeoutMs: 20000, what: 'the server log line' });
  // Session ids are secrets: the log names the session some other way.
  assert.ok(!logged.includes(session), `log line shows the session id: ${logged}`);

  await page.waitForLoadState('networkidle');
  const script = requests.filter((r) => pathOf(r) === '/js/test.js');
  assert.equal(script.length, 1);
  assert.equal((await script[0].response())?.status(), 404);

  const state = await page.evaluate(() => ({
    container: document.querySelectorAll('[alt="MainContainer"]').length,
    marked: document.querySelectorAll('[data-wg-init]').length,
    wgUsed: window.__wgUsed,
  }));
  // The application is built all the same; only the statement after the script is held back.
  assert.deepEqual(state, { container: 1, marked: 0, wgUsed: 0 });
  assert.ok(!server.stderr.includes(session) && !server.stdout.includes(session),
            'no log or access-log line shows the session id');
});
