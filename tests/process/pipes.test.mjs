// Output to a pipe whose reader has gone, as in `webapp | head -c1`: the lines are lost, but
// the server must go on serving rather than die of SIGPIPE.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, openSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { request, sleep, startServer, workDir } from '../support/webapp.mjs';

// stdout carries the access log, stderr the log lines ("session N: created" for each page).
for (const stream of ['stdout', 'stderr']) {
  test(`keeps serving once the reader of its ${stream} pipe has exited`, async (t) => {
    const { dir } = await workDir(t);
    // A named pipe is a pipe like the shell's, which Node's own stdio pipes are not.
    const fifo = path.join(dir, `${stream}.fifo`);
    execFileSync('mkfifo', [fifo]);
    const reader = openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK);
    const writer = openSync(fifo, constants.O_WRONLY);
    let readerOpen = true;
    t.after(() => {
      closeSync(writer);
      if (readerOpen) closeSync(reader);
    });
    const stdio = stream === 'stdout' ? ['ignore', writer, 'pipe'] : ['ignore', 'pipe', writer];
    // Serving while the reader is there: a few lines go into the pipe, unread.
    const server = await startServer(t, {
      cwd: dir,
      stdio,
      args: (port) => ['--docroot', 'docroot', '--http-address', '127.0.0.1', '--http-port', String(port)],
    });

    closeSync(reader);
    readerOpen = false;
    // Each page writes to both streams; the first write after the reader left raises SIGPIPE.
    for (let i = 0; i < 5; ++i) {
      const r = await request(`${server.url}/`).catch((e) => ({ error: e.message }));
      await sleep(100);
      assert.equal(server.exited, undefined, `the server ended after request ${i}: ${JSON.stringify(server.exited)}`);
      assert.equal(r.status, 200, `request ${i}: ${JSON.stringify(r.error ?? r.status)}`);
    }
    const js = await request(`${server.url}/js/test.js`);
    assert.equal(js.status, 200);
  });
}
