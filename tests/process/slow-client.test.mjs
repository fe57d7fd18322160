// A client that keeps a connection by dribbling its request is dropped at the read timeout
// (30 s by default), however steadily it sends: the deadline is for the whole request. This
// file waits that long, so it is apart from the others, which run meanwhile.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { RawConnection } from '../support/rawhttp.mjs';
import { request, sleep, startServer, workDir } from '../support/webapp.mjs';

const readTimeoutMs = 30000;
const hooks = { after };
const { dir } = await workDir(hooks);
const server = await startServer(hooks, {
  cwd: dir,
  args: (port) => ['--docroot', 'docroot', '--http-address', '127.0.0.1', '--http-port', String(port)],
});

test('a client dribbling a byte a second, and one sending nothing, are dropped at the read timeout', async () => {
  const dribbler = await RawConnection.open(server.port);
  const silent = await RawConnection.open(server.port);
  const start = Date.now();
  try {
    await dribbler.write(`GET /js/test.js HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: `);
    // At most 45 bytes: the end of the loop bounds the test should the server never drop it.
    for (let i = 0; i < 45 && !dribbler.ended; ++i) {
      await sleep(1000);
      if (!dribbler.ended) await dribbler.write('a').catch(() => {});
    }
    const droppedAfter = Date.now() - start;
    assert.ok(dribbler.ended, `the dribbler still connected after ${droppedAfter} ms`);
    assert.ok(droppedAfter >= readTimeoutMs - 1000, `dropped after ${droppedAfter} ms, before the read timeout`);
    assert.equal(dribbler.received.length, 0, 'no answer to a request that never ended');
    assert.ok(await silent.closedWithin(5000), 'the silent connection is dropped as well');
    const r = await request(`${server.url}/js/test.js`);
    assert.equal(r.status, 200);
  } finally {
    dribbler.destroy();
    silent.destroy();
  }
});
