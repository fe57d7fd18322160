// Debian's Chromium driven by playwright-core; nothing is downloaded.
import { chromium } from 'playwright-core';

export const chromiumPath = process.env.CHROMIUM_BIN || '/usr/bin/chromium';

// Only the local test server is reachable; the resolver rule keeps Chromium from looking
// up outside hosts at start.
export function launchChromium() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic',
           '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1 , EXCLUDE localhost'],
  });
}

// A fresh context and page that record requests and console errors; closed when t ends.
export async function openPage(t, browser, url, { initScript } = {}) {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  const requests = [];
  const consoleErrors = [];
  page.on('request', (r) => requests.push(r));
  page.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
  if (initScript) await page.addInitScript(initScript);
  const response = await page.goto(url, { waitUntil: 'load' });
  return { context, page, requests, consoleErrors, response };
}

export const pathOf = (request) => new URL(request.url()).pathname;
export const kindOf = (request) => new URL(request.url()).searchParams.get('request');
// The session id that a follow-up request carries in its form body.
export const sessionOf = (request) => new URLSearchParams(request.postData() ?? '').get('wtd');

// An open page whose follow-up pings are recorded: when each was sent, the session it carried,
// its answer. Resolves once the page's script has run.
export async function openRecording(t, browser, url) {
  const opened = await openPage(t, browser, url);
  const pings = [];
  opened.page.on('request', (r) => {
    if (r.method() !== 'POST' || kindOf(r) !== 'ping') return;
    const ping = { sentAt: Date.now(), session: sessionOf(r) };
    pings.push(ping);
    r.response().then((response) => (ping.status = response?.status() ?? 'failed'), () => (ping.status = 'failed'));
  });
  await opened.page.waitForSelector('[data-wg-init="1"]', { state: 'attached', timeout: 20000 });
  return { ...opened, pings, loadedAt: Date.now() };
}
