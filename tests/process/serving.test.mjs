// A started program: where its options come from, and that it serves until it is killed.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import {
  freePort, isListening, request, sleep, startServer, threadCpuTicks, waitUntil, workDir,
} from '../support/webapp.mjs';

// A document root whose js/test.js says which one it is.
async function markedDocroot(dir, name) {
  await mkdir(path.join(dir, name, 'js'), { recursive: true });
  const script = `var wg = { init: function () {} }; // ${name}\n`;
  await writeFile(path.join(dir, name, 'js', 'test.js'), script);
  return script;
}

async function assertServes(server, script) {
  const page = await request(`${server.url}/`);
  assert.equal(page.status, 200);
  assert.match(page.headers['content-type'] ?? '', /^text\/html/);
  assert.match(page.body, /alt="MainContainer"/);
  const js = await request(`${server.url}/js/test.js`);
  assert.equal(js.status, 200);
  assert.equal(js.body, script);
}

const sources = [
  {
    name: 'the command line alone, without start.cfg',
    startCfg: () => undefined,
    args: (port) => ['--docroot', 'cmd', '--http-address', '127.0.0.1', '--http-port', String(port)],
    serves: 'cmd',
  },
  {
    name: 'start.cfg alone',
    startCfg: (port) => `# comment\ndocroot = cfg\nhttp-address = 127.0.0.1\nhttp-port = ${port}\n`,
    args: () => [],
    serves: 'cfg',
    portFromCfg: true,
  },
  {
    // Port and document root set in both places: the command line's values are taken.
    name: 'start.cfg and the command line: the command line wins',
    startCfg: (port) => `docroot = cfg\nhttp-address = 127.0.0.1\nhttp-port = ${port}\n`,
    args: (port) => ['--docroot', 'cmd', '--http-port', String(port)],
    serves: 'cmd',
    cfgPortUnused: true,
  },
];

for (const c of sources) {
  test(`options from ${c.name}`, async (t) => {
    const cfgPort = await freePort();
    const startCfg = c.startCfg(cfgPort);
    const { dir } = await workDir(t, { startCfg });
    const scripts = { cmd: await markedDocroot(dir, 'cmd'), cfg: await markedDocroot(dir, 'cfg') };

    const server = await startServer(t, {
      cwd: dir,
      args: c.args,
      port: c.portFromCfg ? cfgPort : undefined,
    });
    await assertServes(server, scripts[c.serves]);
    if (c.cfgPortUnused) assert.equal(await isListening(cfgPort), false, `start.cfg's port ${cfgPort} is not bound`);
    if (startCfg === undefined) assert.doesNotMatch(server.stderr, /start\.cfg/, 'a missing start.cfg is not reported');
  });
}

// Output has settled when it stops growing for a moment.
async function settledOutput(server) {
  let last = '';
  let since = Date.now();
  await waitUntil(() => {
    const now = server.stdout + '\0' + server.stderr;
    if (now !== last) [last, since] = [now, Date.now()];
    return Date.now() - since >= 500;
  }, { what: 'the output to settle' });
  return { stdout: server.stdout, stderr: server.stderr };
}

// The main thread only waits after start: no shutdown handling, no busy loop.
for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`keeps serving until ${signal} ends it, with nothing written at the end`, async (t) => {
    const { dir } = await workDir(t);
    const server = await startServer(t, {
      cwd: dir,
      args: (port) => ['--docroot', 'docroot', '--http-address', '127.0.0.1', '--http-port', String(port)],
    });
    const script = (await request(`${server.url}/js/test.js`)).body;
    const pid = server.child.pid;
    const ticksBefore = threadCpuTicks(pid);

    await sleep(3000);
    assert.equal(server.exited, undefined, 'still running');
    await assertServes(server, script);
    const ticks = threadCpuTicks(pid) - ticksBefore;
    // A spinning main thread would use about 300 ticks in that time.
    assert.ok(ticks <= 20, `the main thread used ${ticks} clock ticks while it should only wait`);

    const before = await settledOutput(server);
    assert.deepEqual(await server.kill(signal), { code: null, signal });
    assert.equal(server.stderr, before.stderr, 'nothing on stderr after the signal');
    assert.equal(server.stdout, before.stdout, 'nothing on stdout after the signal');
  });
}
