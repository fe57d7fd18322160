// The program takes as many descriptors as the system allows it: each connection needs one,
// and the usual soft limit of 1024 would turn away clients long before memory runs short.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';

import {
  childEnv, freePort, isListening, openFilesLimits, waitUntil, webappBin, workDir,
} from '../support/webapp.mjs';

test('a low soft limit on open files is raised to the hard limit', async (t) => {
  const { dir } = await workDir(t);
  const port = await freePort();
  // The shell lowers the soft limit only, then becomes the program.
  const child = spawn('bash', ['-c', 'ulimit -Sn 256 && exec "$0" "$@"', webappBin, '--docroot', 'docroot',
    '--http-address', '127.0.0.1', '--http-port', String(port), '--accesslog', '-'],
  { cwd: dir, env: childEnv(), stdio: 'ignore' });
  t.after(() => child.kill('SIGKILL'));
  await waitUntil(() => isListening(port), { timeoutMs: 30000, what: 'the server to listen' });
  const { soft, hard } = openFilesLimits(child.pid);
  assert.ok(hard > 256, `hard limit ${hard}`);
  assert.equal(soft, hard);
});
