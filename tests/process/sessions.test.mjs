// Sessions as a visitor's page and a flood of made-up visitors see them: the page confirms its
// session at once, and a flood of GET / churns only unconfirmed sessions, in bounded memory.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';

import { request, startServer, workDir } from '../support/webapp.mjs';

async function start(t, settings) {
  const { dir } = await workDir(t);
  await writeFile(path.join(dir, 'wt_config.xml'), `<server>
  <application-settings location="*">
    <session-management>${settings}</session-management>
    <log-config>* -debug</log-config>
  </application-settings>
</server>
`);
  return startServer(t, {
    cwd: dir,
    args: (port) => ['--docroot', 'docroot', '--http-address', '127.0.0.1', '--http-port', String(port),
                     '--config', 'wt_config.xml', '--accesslog', '-', '--threads', '4'],
  });
}

const sessionOf = (page) => /"session":"([A-Za-z0-9]+)"/.exec(page)?.[1];

const ping = (server, id) => request(`${server.url}/?request=ping`, {
  method: 'POST',
  headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
  body: `wtd=${id}`,
});

function residentKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]);
}

test('the page pings its session as soon as its script runs, before any timer', async (t) => {
  // A confirmed session would live 600 s and the page pings every 200 s: only the ping at
  // load keeps it past the unconfirmed timeout.
  const server = await start(t, '<timeout>600</timeout><unconfirmed-timeout>1</unconfirmed-timeout>');
  const page = await request(`${server.url}/`);
  const id = sessionOf(page.body);
  assert.ok(id, page.body);
  const script = /<script>([\s\S]*?)<\/script>/.exec(page.body)[1];

  // The page's script with a browser's objects reduced to what it touches.
  const posts = [];
  const timers = [];
  class XMLHttpRequest {
    open(method, url) { Object.assign(this, { method, url }); }
    setRequestHeader() {}
    send(body) { posts.push({ method: this.method, url: this.url, body, xhr: this }); }
  }
  const element = () => ({});
  const context = {
    XMLHttpRequest,
    setInterval: (fn, ms) => timers.push({ fn, ms }),
    clearInterval: () => {},
    console: { error: () => {} },
    document: { createElement: element, head: { appendChild: () => {} } },
  };
  context.window = context;
  vm.runInNewContext(script, context, { timeout: 5000 });

  assert.equal(timers.length, 1, 'one periodic ping');
  assert.ok(timers[0].ms >= 100000, `pings every ${timers[0].ms} ms`);
  assert.equal(posts.length, 1, 'one request sent at once');
  const [first] = posts;
  assert.equal(first.method, 'POST');
  assert.equal(first.url, '/?request=ping');
  assert.equal(first.body, `wtd=${encodeURIComponent(id)}`);

  // Sent for real, that ping keeps the session past the unconfirmed timeout.
  assert.equal((await ping(server, id)).status, 200);
  const other = sessionOf((await request(`${server.url}/`)).body);
  await new Promise((resolve) => setTimeout(resolve, 4000));
  assert.equal((await ping(server, id)).status, 200, 'the confirmed session lives on');
  assert.equal((await ping(server, other)).status, 404, 'the unconfirmed one has ended');
});

test('a flood of new visitors never takes an open page its session, in bounded memory', async (t) => {
  const server = await start(t, '<timeout>600</timeout><max-sessions>200</max-sessions>');
  const pid = server.child.pid;

  const live = sessionOf((await request(`${server.url}/`)).body);
  assert.equal((await ping(server, live)).status, 200);

  // Each visitor sends 7 kB of headers, as a hostile one may.
  const filler = {};
  for (let i = 0; i < 10; ++i) filler[`X-Filler-${i}`] = 'f'.repeat(700);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });
  t.after(() => agent.destroy());
  const visit = () => new Promise((resolve, reject) => {
    const req = http.get(`${server.url}/`, { agent, headers: filler, timeout: 10000 }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error('no answer in 10 s')));
    req.on('error', reject);
  });
  const flood = async (count) => {
    const statuses = new Map();
    let next = 0;
    const deadline = Date.now() + 120000;
    await Promise.all(Array.from({ length: 16 }, async () => {
      while (next < count && Date.now() < deadline) {
        ++next;
        const status = await visit();
        statuses.set(status, (statuses.get(status) ?? 0) + 1);
      }
    }));
    return { sent: next, statuses };
  };

  // The limit is reached first, so the figure before the flood already holds 200 sessions.
  await flood(1000);
  const before = residentKiB(pid);

  const pings = [];
  let flooding = true;
  const pinger = (async () => {
    while (flooding) {
      pings.push((await ping(server, live)).status);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  })();
  const { sent, statuses } = await flood(20000);
  flooding = false;
  await pinger;
  const after = residentKiB(pid);

  assert.equal(sent, 20000, 'the flood ran to its end within its time');
  assert.deepEqual([...statuses], [[200, 20000]], 'each visitor got a page: an unconfirmed one made room');
  assert.ok(pings.length >= 5, `${pings.length} pings during the flood`);
  assert.deepEqual([...new Set(pings)], [200], 'every ping of the open page reached its session');
  // 20,000 sessions of 7 kB each would be well over 100 MB.
  const grownMiB = (after - before) / 1024;
  assert.ok(grownMiB < 32, `resident memory grew by ${grownMiB.toFixed(1)} MiB during the flood`);

  assert.equal((await ping(server, live)).status, 200);
  assert.equal(server.exited, undefined, 'still running');
});
