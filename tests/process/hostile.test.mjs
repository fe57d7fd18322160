// The program under hostile clients: each test leaves it serving, and at the end it holds no
// more descriptors than when idle and its memory is back near the idle figure.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, test } from 'node:test';

import { RawConnection } from '../support/rawhttp.mjs';
import {
  openDescriptors, openFilesLimits, request, residentKiB, sleep, startServer, waitUntil, workDir,
} from '../support/webapp.mjs';

const hooks = { after };
const { dir, docroot } = await workDir(hooks);
// Small files that tell their answers apart, and one too large to be sent in one piece.
const smallFiles = Array.from({ length: 5 }, (_, i) => ({ path: `/f${i}.txt`, body: `file ${i}\n`.repeat(i + 1) }));
for (const f of smallFiles) await writeFile(path.join(docroot, f.path), f.body);
const bigSize = 8 * 1024 * 1024;
await writeFile(path.join(docroot, 'big.bin'), randomBytes(bigSize));

// One worker thread: a client that could hold it up would hold up every other client too.
const server = await startServer(hooks, {
  cwd: dir,
  args: (port) => ['--docroot', 'docroot', '--http-address', '127.0.0.1', '--http-port', String(port),
                   '--threads', '1'],
});
const pid = server.child.pid;
const host = `Host: 127.0.0.1:${server.port}\r\n`;

const open = (options) => RawConnection.open(server.port, options);
const madeUpId = () => randomBytes(12).toString('base64url').replace(/[-_]/g, 'x');
const pingRequest = (id, kind = 'ping', extra = '') => {
  const body = `wtd=${id}${extra}`;
  return `POST /?request=${kind} HTTP/1.1\r\n${host}Content-Type: application/x-www-form-urlencoded\r\n` +
         `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
};

// The page and a file, each within bound: the read timeout is 30 s, so a server that got to
// these only once it had dropped the hostile clients would miss the bound by far.
const pageIds = [];  // the session ids that pages carried
async function assertServes(timeoutMs = 5000) {
  const page = await request(`${server.url}/`, { timeoutMs });
  assert.equal(page.status, 200);
  assert.match(page.body, /alt="MainContainer"/);
  const id = /"session":"([A-Za-z0-9]+)"/.exec(page.body);
  assert.ok(id, 'the page carries its session id');
  pageIds.push(id[1]);
  const file = await request(`${server.url}${smallFiles[1].path}`, { timeoutMs });
  assert.equal(file.status, 200);
  assert.equal(file.body, smallFiles[1].body);
}

// The server has let go of every connection: back to the descriptors it holds when idle.
function descriptorsSettle(what) {
  return waitUntil(() => openDescriptors(pid) <= idleDescriptors, { timeoutMs: 15000, what });
}

// Opens count connections that send nothing and, once the server holds them all, runs
// meanwhile(); closes them all in the end.
async function whileSilent(count, meanwhile) {
  const limit = openFilesLimits(pid).soft;
  assert.ok(limit >= openDescriptors(pid) + count + 50,
            `the server may open only ${limit} descriptors; raise the soft limit (ulimit -n) for this test`);
  const base = openDescriptors(pid);
  const silent = [];
  try {
    for (let i = 0; i < count; i += 100)
      silent.push(...(await Promise.all(Array.from({ length: Math.min(100, count - i) }, () => open()))));
    // Connected is not yet accepted: the server holds each one once it has a descriptor for it.
    await waitUntil(() => openDescriptors(pid) >= base + count,
                    { timeoutMs: 15000, what: `the server to accept ${count} connections` });
    await meanwhile();
  } finally {
    for (const c of silent) c.destroy();
  }
}

// Every kind of request once before the idle figures, and one round of the silent connections:
// what the server allocates once and keeps (buffers, the allocator's arenas and the memory they
// hold on to, a few sessions) is then part of them, and what grows afterwards is not.
await assertServes();
for (const f of smallFiles) await request(`${server.url}${f.path}`);
await request(`${server.url}/big.bin`);
{
  const c = await open();
  await c.write(pingRequest(madeUpId()) + `GET /nothing HTTP/1.1\r\n${host}X-Big: ${'a'.repeat(9000)}\r\n\r\n`);
  await c.readResponse();
  await c.readResponse();
  c.destroy();
}
await sleep(500);
const idleDescriptors = openDescriptors(pid);
await whileSilent(1000, async () => {});
await descriptorsSettle('the warm-up connections to be closed');
const idleKiB = residentKiB(pid);

test('1,000 connections that send nothing: a normal client still gets its page', async () => {
  await whileSilent(1000, assertServes);
  await descriptorsSettle('the silent connections to be closed');
});

test('clients that dribble their headers a byte a second do not hold up others', async () => {
  const dribblers = await Promise.all(smallFiles.map(() => open()));
  await Promise.all(dribblers.map((c, i) => c.write(`GET ${smallFiles[i].path} HTTP/1.1\r\n${host}X-Slow: `)));
  for (let second = 0; second < 5; ++second) {
    const tick = sleep(1000);
    await Promise.all(dribblers.map((c) => c.write('a')));
    await assertServes(3000);
    await tick;
  }
  // Well within the read timeout each still gets its answer, intact.
  await Promise.all(dribblers.map((c) => c.write('\r\n\r\n')));
  for (const [i, c] of dribblers.entries()) {
    const r = await c.readResponse();
    assert.equal(r.status, 200);
    assert.equal(r.body.toString(), smallFiles[i].body);
    c.destroy();
  }
});

// The default limits: 8 KiB of request line and headers, a 128 KiB body.
const refused = [
  { name: 'one header over 8 KiB', send: `GET / HTTP/1.1\r\n${host}X-Big: ${'a'.repeat(9000)}\r\n\r\n`, status: 431 },
  {
    name: 'many small headers, over 8 KiB together',
    send: `GET / HTTP/1.1\r\n${host}${Array.from({ length: 300 }, (_, i) => `X-H${i}: ${'b'.repeat(30)}\r\n`).join('')}\r\n`,
    status: 431,
  },
  { name: 'a request line over 8 KiB', send: `GET /${'c'.repeat(9000)} HTTP/1.1\r\n${host}\r\n`, status: 431 },
  {
    name: 'a declared body over 128 KiB, not sent',
    send: `POST /?request=ping HTTP/1.1\r\n${host}Content-Length: ${128 * 1024 + 1}\r\n\r\n`,
    status: 413,
  },
  {
    // The answer must still arrive although the client keeps sending what will not be read.
    name: 'a body over 128 KiB, sent at once',
    send: `POST /?request=ping HTTP/1.1\r\n${host}Content-Length: ${200 * 1024}\r\n\r\nwtd=x&p=${'d'.repeat(200 * 1024 - 8)}`,
    status: 413,
  },
  {
    name: 'a chunked body over 128 KiB',
    send: `POST /?request=ping HTTP/1.1\r\n${host}Transfer-Encoding: chunked\r\n\r\n` +
          `10000\r\n${'e'.repeat(0x10000)}\r\n`.repeat(3) + '0\r\n\r\n',
    status: 413,
  },
  { name: 'not HTTP', send: 'HELLO THERE\r\n\r\n', status: 400 },
  { name: 'a TLS hello on the HTTP port', send: Buffer.from('160301010001000100fd0303' + '00'.repeat(64), 'hex'), status: 400 },
  { name: 'a header line without a colon', send: `GET / HTTP/1.1\r\n${host}Broken header\r\n\r\n`, status: 400 },
  { name: 'a Content-Length that is not a number', send: `POST / HTTP/1.1\r\n${host}Content-Length: 12a\r\n\r\n`, status: 400 },
  { name: 'two different Content-Lengths', send: `POST / HTTP/1.1\r\n${host}Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd`, status: 400 },
  { name: 'a NUL in the target', send: `GET /f0.txt%00.html HTTP/1.1\r\n${host}\r\n`, status: 400 },
  { name: 'a target that climbs above the root', send: `GET /../../etc/passwd HTTP/1.1\r\n${host}\r\n`, status: 400 },
];

test('oversized and invalid requests are refused and their connections closed', async (t) => {
  for (const c of refused) {
    await t.test(c.name, async () => {
      const conn = await open();
      try {
        await conn.write(c.send);
        const r = await conn.readResponse();
        assert.equal(r.status, c.status);
        assert.equal(r.headers.connection, 'close');
        assert.ok(await conn.closedWithin(5000), 'the server closes the connection');
      } finally {
        conn.destroy();
      }
    });
  }
  // Just within the limit is read whole: here it names no session the server knows.
  const conn = await open();
  const body = `wtd=${madeUpId()}&p=${'f'.repeat(128 * 1024 - 40)}`;
  assert.ok(Buffer.byteLength(body) <= 128 * 1024);
  await conn.write(`POST /?request=ping HTTP/1.1\r\n${host}Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
  const r = await conn.readResponse();
  assert.equal(r.status, 404);
  assert.notEqual(r.headers.connection, 'close');
  conn.destroy();
  await assertServes();
});

const madeUpIds = [];
test('a flood of follow-ups with made-up session ids: 404 each, and no session made', async () => {
  const created = () => (server.stderr.match(/: created for /g) ?? []).length;
  const before = created();
  const connections = 20;
  const perConnection = 100;
  const deadline = Date.now() + 20000;
  const ids = [];
  await Promise.all(Array.from({ length: connections }, async () => {
    const c = await open();
    try {
      for (let i = 0; i < perConnection && Date.now() < deadline; ++i) {
        const id = madeUpId();
        ids.push(id);
        // Now and then a client error report, which must not be logged for an unknown session.
        await c.write(i % 10 === 9 ? pingRequest(id, 'jserror', `&msg=report-${id}`) : pingRequest(id));
        const r = await c.readResponse();
        assert.equal(r.status, 404, `follow-up ${i} with a made-up id`);
      }
    } finally {
      c.destroy();
    }
  }));
  assert.equal(ids.length, connections * perConnection, 'every follow-up was answered before the deadline');
  assert.equal(created(), before, 'no follow-up starts a session');
  await assertServes();
  madeUpIds.push(...ids);
});

test('pipelined requests are answered in order, each whole', async () => {
  const kinds = [
    ...smallFiles.map((f) => ({ send: `GET ${f.path} HTTP/1.1\r\n${host}\r\n`, status: 200, body: f.body })),
    ...smallFiles.map((f) => ({
      send: `HEAD ${f.path} HTTP/1.1\r\n${host}\r\n`, head: true, status: 200, length: String(Buffer.byteLength(f.body)),
    })),
    { send: pingRequest(madeUpId()), status: 404 },
    { send: `GET /favicon.ico HTTP/1.1\r\n${host}\r\n`, status: 404 },
    { send: `DELETE ${smallFiles[0].path} HTTP/1.1\r\n${host}\r\n`, status: 405 },
    { send: `GET / HTTP/1.1\r\n${host}\r\n`, status: 200, page: true },
  ];
  // Shuffled by a fixed rule, so that neighbours differ and a failure repeats.
  const sequence = Array.from({ length: 60 }, (_, i) => kinds[(i * 7) % kinds.length]);
  sequence.push({ ...kinds[0], send: kinds[0].send.replace('\r\n\r\n', '\r\nConnection: close\r\n\r\n') });
  const c = await open();
  try {
    await c.write(sequence.map((k) => k.send).join(''));
    for (const [i, k] of sequence.entries()) {
      const r = await c.readResponse({ head: k.head });
      assert.equal(r.status, k.status, `answer ${i} to ${JSON.stringify(k.send.slice(0, 40))}`);
      if (k.body !== undefined) assert.equal(r.body.toString(), k.body, `answer ${i}`);
      if (k.length !== undefined) assert.equal(r.headers['content-length'], k.length, `answer ${i}`);
      if (k.page) assert.match(r.body.toString(), /alt="MainContainer"/, `answer ${i}`);
    }
    assert.ok(await c.closedWithin(5000), 'closed after the last, which asked for it');
    assert.equal(c.received.length, 0, 'nothing after the last answer');
  } finally {
    c.destroy();
  }
});

test('clients that vanish mid-response cost nothing afterwards', async () => {
  const vanish = async (how) => {
    const c = await open();
    await c.write(`GET /big.bin HTTP/1.1\r\n${host}\r\n`);
    if (how === 'after a little') await c.until(() => (c.received.length >= 64 * 1024 ? true : undefined), 10000, 'the first bytes');
    if (how === 'mid-request') await c.write(`GET /big.bin HTTP/1.1\r\n${host}X-Cut: `);
    c.reset();
  };
  for (let round = 0; round < 5; ++round)
    await Promise.all(['after a little', 'at once', 'mid-request'].flatMap((how) => Array(10).fill(how)).map(vanish));
  // A file response holds a descriptor of its own: each must be closed with its connection.
  await descriptorsSettle('the vanished connections and their files to be closed');
  const whole = await open();
  await whole.write(`GET /big.bin HTTP/1.1\r\n${host}Connection: close\r\n\r\n`);
  const r = await whole.readResponse({ timeoutMs: 20000 });
  assert.equal(r.status, 200);
  assert.equal(r.body.length, bigSize);
  whole.destroy();
  await assertServes();
});

test('afterwards it still serves, with its idle descriptors and memory', async (t) => {
  await assertServes();
  await descriptorsSettle('the descriptors to settle');
  // The idle figure was taken after a round of 1,000 connections, so the memory the allocator
  // keeps from such a round is in it; what is left is a few sessions and some scatter, about
  // 0.2 MiB here. Since then well over 1,000 connections came and went, each holding about
  // 3 KiB while open: one leaked per connection would be 3 MiB or more.
  const toleranceKiB = 2 * 1024;
  let now = residentKiB(pid);
  await waitUntil(() => (now = residentKiB(pid)) <= idleKiB + toleranceKiB, { timeoutMs: 5000, what: 'memory to settle' })
    .catch(() => {});
  t.diagnostic(`resident: idle ${idleKiB} KiB, now ${now} KiB`);
  assert.ok(now <= idleKiB + toleranceKiB, `resident ${now} KiB, idle ${idleKiB} KiB`);
  assert.equal(server.exited, undefined, 'still running');
});

test('no session id, real or made up, is written to a log', async () => {
  // A real session that is pinged and sent a client report: each logs a line of its own.
  const id = pageIds.at(-1);
  const c = await open();
  await c.write(pingRequest(id) + pingRequest(id, 'jserror', '&msg=boom'));
  assert.equal((await c.readResponse()).status, 200);
  assert.equal((await c.readResponse()).status, 200);
  c.destroy();
  await waitUntil(() => server.stderr.includes('client reported: boom'), { timeoutMs: 5000, what: 'the report in the log' });
  assert.ok(pageIds.length > 10);
  const logs = server.stdout + server.stderr;
  assert.deepEqual([...pageIds, ...madeUpIds].filter((x) => logs.includes(x)), []);
});
