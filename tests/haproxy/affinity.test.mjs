// deploy/haproxy.cfg as shipped, on free ports: each browser stays on the server that holds
// its session, and the browsers are spread over both servers.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, test } from 'node:test';

import { launchChromium, openRecording } from '../browser/chromium.mjs';
import { freePort, repoRoot, request, startServer, waitUntil, workDir } from '../support/webapp.mjs';

const haproxyBin = process.env.HAPROXY_BIN || '/usr/sbin/haproxy';
// Short, so that the pages ping often (every 1.7 s) and a ping sent to the wrong server shows
// soon; long enough that a busy machine does not make a page miss its turn.
const timeoutSeconds = 5;
const pages = 6;

const hooks = { after };
const { dir } = await workDir(hooks, { sessionTimeout: timeoutSeconds });
const serverArgs = (port) => ['--docroot', 'docroot;/js', '--http-address', '127.0.0.1', '--http-port', String(port),
                              '--config', 'wt_config.xml', '--accesslog', '-'];
const servers = { s1: await startServer(hooks, { cwd: dir, args: serverArgs }),
                  s2: await startServer(hooks, { cwd: dir, args: serverArgs }) };

async function startHaproxy() {
  assert.ok(existsSync(haproxyBin), `${haproxyBin} is missing: run scripts/install-deps.sh`);
  const port = await freePort();
  const shipped = readFileSync(path.join(repoRoot, 'deploy', 'haproxy.cfg'), 'utf8');
  // Only the addresses change: the rest is tested as a user would copy it.
  const cfg = shipped.replace('127.0.0.1:8080', `127.0.0.1:${port}`)
    .replace('127.0.0.1:8081', `127.0.0.1:${servers.s1.port}`)
    .replace('127.0.0.1:8082', `127.0.0.1:${servers.s2.port}`);
  assert.notEqual(cfg, shipped);
  assert.ok(readFileSync(path.join(repoRoot, 'README.md'), 'utf8').includes(shipped.trimEnd()),
            'the README shows deploy/haproxy.cfg as it is');
  const file = path.join(dir, 'haproxy.cfg');
  await writeFile(file, cfg);
  const child = spawn(haproxyBin, ['-f', file, '-db'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('close', resolve));
  after(async () => {
    child.kill('SIGTERM');
    await exited;
  });
  const url = `http://127.0.0.1:${port}`;
  await waitUntil(async () => {
    if (child.exitCode !== null) throw new Error(`haproxy exited: ${stderr}`);
    return request(`${url}/js/test.js`).then((r) => r.status === 200, () => false);
  }, { timeoutMs: 15000, what: 'haproxy' });
  return url;
}

const proxyUrl = await startHaproxy();
const browser = await launchChromium();
after(() => browser.close());

const pingDirect = (server, session) =>
  request(`${server.url}/?request=ping`, { method: 'POST', body: `wtd=${encodeURIComponent(session)}`,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' } }).then((r) => r.status);

test('every page keeps to its own server through HAProxy, and the pages use both', async (t) => {
  const opened = await Promise.all(Array.from({ length: pages }, () => openRecording(t, browser, `${proxyUrl}/`)));

  // Pings past the session timeout: a page whose pings went elsewhere would have lost its session.
  await Promise.all(opened.map((p) => waitUntil(() => {
    const missed = p.pings.find((x) => x.status !== undefined && x.status !== 200);
    assert.equal(missed, undefined, `a follow-up missed its session; the page's pings, ms after its load: ${
      JSON.stringify(p.pings.map((x) => [x.sentAt - p.loadedAt, x.status]))}`);
    return p.pings.some((x) => x.sentAt > p.loadedAt + (timeoutSeconds + 1) * 1000 && x.status !== undefined);
  }, { timeoutMs: 30000, what: 'a ping past the session timeout' })));

  const placed = { s1: 0, s2: 0 };
  for (const p of opened) {
    const answered = p.pings.filter((x) => x.status !== undefined);
    assert.ok(answered.length >= 3, `only ${answered.length} pings answered`);
    for (const x of answered) assert.equal(x.status, 200, `a follow-up missed its session: ${JSON.stringify(x)}`);
    const sessions = new Set(answered.map((x) => x.session));
    assert.equal(sessions.size, 1);
    const [session] = sessions;

    const cookie = (await p.context.cookies(proxyUrl)).find((c) => c.name === 'SRV');
    assert.ok(cookie && cookie.value in servers, `HAProxy's cookie: ${JSON.stringify(cookie)}`);
    ++placed[cookie.value];
    // The session lives on the server that the cookie names, and on no other.
    const other = cookie.value === 's1' ? 's2' : 's1';
    assert.equal(await pingDirect(servers[cookie.value], session), 200);
    assert.equal(await pingDirect(servers[other], session), 404);
  }
  assert.ok(placed.s1 > 0 && placed.s2 > 0, `pages by server: ${JSON.stringify(placed)}`);
});
