// Start-up paths that end the program: each ends with exit status 0 and at most one line.
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { childEnv, execNoargsBin, freePort, run, webappBin, workDir } from '../support/webapp.mjs';

// A working directory whose start.cfg would serve: a program that went on where it should
// have stopped would keep running, and run() fails it after its timeout.
async function servableDir(t) {
  const port = await freePort();
  return workDir(t, { startCfg: `docroot = docroot\nhttp-address = 127.0.0.1\nhttp-port = ${port}\n` });
}

const oneLine = /^[^\n]+\n$/;

test('an argument count of 0 returns 0 and writes nothing', async (t) => {
  const { dir } = await servableDir(t);
  const r = await run(execNoargsBin, [webappBin], { cwd: dir });
  assert.deepEqual(r, { code: 0, signal: null, stdout: '', stderr: '' });
});

for (const flag of ['--help', '-h']) {
  test(`${flag} prints the help on stdout and one empty line on stderr`, async (t) => {
    const { dir } = await servableDir(t);
    const r = await run(webappBin, [flag], { cwd: dir });
    assert.equal(r.code, 0);
    assert.equal(r.signal, null);
    assert.equal(r.stderr, '\n');
    assert.match(r.stdout, /start\.cfg/);
    for (const option of ['docroot', 'http-address', 'http-port', 'threads', 'deploy-path', 'config'])
      assert.match(r.stdout, new RegExp(`--${option}\\b`), `help names --${option}`);
  });
}

// Each reaches the server exception's handler, so the line never has the "exception: " prefix.
const badCommandLines = [
  { name: 'no document root', args: (p) => ['--http-address', '127.0.0.1', '--http-port', p], names: /docroot/ },
  { name: 'no listening address', args: () => ['--docroot', 'docroot'], names: /address/ },
  {
    name: 'an unknown option',
    args: (p) => ['--docroot', 'docroot', '--http-address', '127.0.0.1', '--http-port', p, '--no-such-option'],
    names: /no-such-option/,
  },
  {
    name: 'a port that is not a number',
    args: () => ['--docroot', 'docroot', '--http-address', '127.0.0.1', '--http-port', 'eighty'],
    names: /http-port|eighty/,
  },
];

for (const c of badCommandLines) {
  test(`${c.name}: one line on stderr naming the problem, exit 0`, async (t) => {
    const { dir } = await workDir(t);  // no start.cfg: the command line alone decides
    const r = await run(webappBin, c.args(String(await freePort())), { cwd: dir });
    assert.equal(r.code, 0);
    assert.equal(r.signal, null);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, oneLine);
    assert.doesNotMatch(r.stderr, /^exception: /);
    assert.match(r.stderr, c.names);
  });
}

// The toolkit configuration file is read during configuration, so naming a missing one ends
// start-up even when every server option is fine.
for (const how of ['WT_CONFIG_XML', '--config']) {
  test(`a missing toolkit configuration file named by ${how} is reported`, async (t) => {
    const { dir } = await workDir(t);
    const file = path.join(dir, 'no-such-dir', 'wt_config.xml');
    const args = ['--docroot', 'docroot', '--http-address', '127.0.0.1', '--http-port', String(await freePort())];
    const r = await run(webappBin, how === '--config' ? [...args, '--config', file] : args, {
      cwd: dir,
      env: how === 'WT_CONFIG_XML' ? childEnv({ WT_CONFIG_XML: file }) : childEnv(),
    });
    assert.deepEqual(r, { code: 0, signal: null, stdout: '', stderr: `Error reading '${file}': could not open file.\n` });
  });
}

test('a port in use: the message, then nothing more', async (t) => {
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
  t.after(() => blocker.close());
  const port = String(blocker.address().port);

  const { dir } = await workDir(t);
  const r = await run(webappBin, ['--docroot', 'docroot', '--http-address', '127.0.0.1', '--http-port', port], {
    cwd: dir,
  });
  assert.equal(r.code, 0);
  assert.equal(r.signal, null);
  assert.equal(r.stdout, '');
  assert.match(r.stderr, /\n$/);
  // The failure is the last line: no shutdown lines from the server's destruction follow it.
  const last = r.stderr.slice(0, -1).split('\n').at(-1);
  assert.match(last, new RegExp(`\\b${port}\\b`), 'the message names the port');
  assert.doesNotMatch(last, /^exception: /);
  assert.doesNotMatch(r.stderr, /shutdown/i);
});
