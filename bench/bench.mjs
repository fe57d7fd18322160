// The server side by side with nginx serving the same bytes, on 127.0.0.1 only. Started by
// bench/run.sh, which installs and builds what this needs first.
//
//   node bench/bench.mjs [--quick] [--json FILE] [--build DIR]
//
// Every load is bounded in time; every process started here is ended here.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, createWriteStream, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function parseArgs(argv) {
  const args = { quick: false, json: path.join(repoRoot, 'bench', 'results', 'last.json'), build: 'build-release' };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--quick') args.quick = true;
    else if (argv[i] === '--json') args.json = path.resolve(argv[++i]);
    else if (argv[i] === '--build') args.build = argv[++i];
    else throw new Error(`unknown argument ${argv[i]} (use --quick, --json FILE, --build DIR)`);
  }
  return args;
}

const args = parseArgs(process.argv.slice(2));
const build = path.resolve(repoRoot, args.build);
const webappBin = path.join(build, 'webapp');
const clientBin = path.join(build, 'bench', 'bench_client');

// Full: three rounds of 8 s per case and server; quick: one round of 3 s. The sessions of the
// memory figure must all be started within the session timeout less 10 s.
const plan = args.quick
  ? { rounds: 1, seconds: 3, warmup: 1, sessions: 20000, timeout: 30, startups: 10 }
  : { rounds: 3, seconds: 8, warmup: 1, sessions: 100000, timeout: 90, startups: 20 };

const log = (line) => console.log(`[bench ${new Date().toISOString().slice(11, 19)}] ${line}`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- cores: the servers on the first half of the allowed ones, the load on the other half

function allowedCpus() {
  const status = readFileSync('/proc/self/status', 'utf8');
  const list = /Cpus_allowed_list:\s*(\S+)/.exec(status)[1];
  const cpus = [];
  for (const part of list.split(',')) {
    const [from, to = from] = part.split('-').map(Number);
    for (let c = from; c <= to; ++c) cpus.push(c);
  }
  return cpus;
}

const cpus = allowedCpus();
const half = Math.max(1, Math.floor(cpus.length / 2));
const serverCpus = cpus.slice(0, half).join(',');
const clientCpuList = cpus.length > 1 ? cpus.slice(half) : cpus;
const clientCpus = clientCpuList.join(',');
const serverThreads = half;
const wrkThreads = clientCpuList.length;
const cpuModel = (/model name\s*:\s*(.*)/.exec(readFileSync('/proc/cpuinfo', 'utf8')) ?? [, 'unknown'])[1];

// ---- processes

// Ended with SIGTERM first: nginx's master ends its workers then, a SIGKILL would orphan them.
const children = new Set();
process.on('exit', () => {
  for (const c of children) c.kill('SIGTERM');
});
const stopAll = () => Promise.all([...children].map((c) => stop(c)));
for (const sig of ['SIGINT', 'SIGTERM'])
  process.on(sig, () => stopAll().then(() => process.exit(130)));

// Starts a program pinned to the servers' cores, its output in a file of the temp dir.
function startPinned(name, bin, argv, cwd) {
  const out = createWriteStream(path.join(cwd, `${name}.log`), { flags: 'a' });
  const child = spawn('taskset', ['-c', serverCpus, bin, ...argv], { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.pipe(out);
  child.stderr.pipe(out);
  child.tail = '';
  const keep = (d) => (child.tail = (child.tail + d).slice(-2000));
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  children.add(child);
  child.done = new Promise((resolve) => child.on('close', (code, signal) => {
    children.delete(child);
    resolve({ code, signal });
  }));
  child.name = name;
  return child;
}

async function stop(child, signal = 'SIGTERM') {
  if (!children.has(child)) return child.done;
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  const result = await child.done;
  clearTimeout(timer);
  return result;
}

function accepts(port) {
  return new Promise((resolve) => {
    const s = net.connect({ port, host: '127.0.0.1' });
    s.on('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.on('error', () => resolve(false));
  });
}

async function waitListening(child, port, what) {
  const deadline = Date.now() + 10000;
  while (!(await accepts(port))) {
    if (!children.has(child)) throw new Error(`${what} exited before it listened on ${port}:\n${child.tail}`);
    if (Date.now() > deadline) throw new Error(`${what} did not listen on ${port} within 10 s`);
    await sleep(20);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function get(port, urlPath, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: urlPath, headers, agent: false, timeout: 10000 }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error(`no answer on ${port}${urlPath}`)));
    req.on('error', reject);
    req.end();
  });
}

// Runs a program to its end, killed after limitMs; resolves with its output.
function runBounded(bin, argv, limitMs, { cpus: onCpus = clientCpus } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn('taskset', ['-c', onCpus, bin, ...argv], { stdio: ['ignore', 'pipe', 'pipe'] });
    children.add(child);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), limitMs);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      children.delete(child);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

function rssKb(pid) {
  return Number(/VmRSS:\s*(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

// ---- the document root, configurations and servers

const tmp = mkdtempSync(path.join(os.tmpdir(), 'webapp-bench-'));
chmodSync(tmp, 0o755);  // nginx's workers may run as another user
process.on('exit', () => rmSync(tmp, { recursive: true, force: true }));
const docroot = path.join(tmp, 'docroot');
mkdirSync(path.join(docroot, 'js'), { recursive: true });
writeFileSync(path.join(docroot, 'js', 'test.js'), readFileSync(path.join(repoRoot, 'docroot', 'js', 'test.js')));

// A 27 kB script that compresses like real code: many small functions, each a little different.
function bigScript(size) {
  let s = '// A larger client script for the benchmark.\n';
  for (let i = 0; s.length < size; ++i)
    s += `function widget${i}(element, options) {\n  var width = options.width || ${(i * 37) % 500};\n` +
         `  if (element && element.style) element.style.width = width + 'px';\n` +
         `  return { id: 'w${i}', width: width, visible: ${i % 3 !== 0} };\n}\n`;
  return s.slice(0, size - 1) + '\n';
}
writeFileSync(path.join(docroot, 'js', 'big.js'), bigScript(27 * 1024));

function wtConfig(timeoutSeconds) {
  // max-sessions is high enough that no case is limited by it.
  return `<server>
  <application-settings location="*">
    <log-config>* -debug</log-config>
    <session-management>
      ${timeoutSeconds ? `<timeout>${timeoutSeconds}</timeout>` : ''}
      <max-sessions>4000000</max-sessions>
    </session-management>
  </application-settings>
</server>
`;
}
writeFileSync(path.join(tmp, 'wt_config.xml'), wtConfig(0));
writeFileSync(path.join(tmp, 'wt_config_memory.xml'), wtConfig(plan.timeout));

async function startServer({ port, threads = serverThreads, config = 'wt_config.xml', name = 'webapp' } = {}) {
  port ??= await freePort();
  const child = startPinned(name, webappBin, ['--docroot', 'docroot;/js', '--http-address', '127.0.0.1',
    '--http-port', String(port), '--threads', String(threads), '--accesslog', '-', '--config', config], tmp);
  await waitListening(child, port, 'the server');
  return { child, port, pid: child.pid };
}

async function startNginx(port) {
  const conf = path.join(tmp, 'nginx.conf');
  writeFileSync(conf, `worker_processes ${serverThreads};
daemon off;
pid ${tmp}/nginx.pid;
error_log ${tmp}/nginx-error.log;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  gzip on;
  gzip_types text/html text/javascript application/javascript;
  gzip_vary on;
  client_body_temp_path ${tmp}/nginx-body;
  proxy_temp_path ${tmp}/nginx-proxy;
  fastcgi_temp_path ${tmp}/nginx-fastcgi;
  uwsgi_temp_path ${tmp}/nginx-uwsgi;
  scgi_temp_path ${tmp}/nginx-scgi;
  server {
    listen 127.0.0.1:${port};
    root ${docroot};
    index index.html;
  }
}
`);
  const child = startPinned('nginx', '/usr/sbin/nginx', ['-e', `${tmp}/nginx-error.log`, '-c', conf], tmp);
  await waitListening(child, port, 'nginx');
  return { child, port };
}

async function startHaproxy(frontend, backends) {
  let cfg = readFileSync(path.join(repoRoot, 'deploy', 'haproxy.cfg'), 'utf8');
  cfg = cfg.replace('127.0.0.1:8080', `127.0.0.1:${frontend}`)
    .replace('127.0.0.1:8081', `127.0.0.1:${backends[0]}`)
    .replace('127.0.0.1:8082', `127.0.0.1:${backends[1]}`);
  const file = path.join(tmp, 'haproxy.cfg');
  writeFileSync(file, cfg);
  const child = startPinned('haproxy', '/usr/sbin/haproxy', ['-f', file, '-db'], tmp);
  await waitListening(child, frontend, 'haproxy');
  return { child, port: frontend };
}

// ---- wrk

function duration(text) {
  const m = /^([\d.]+)(us|ms|s|m)$/.exec(text);
  if (!m) return NaN;
  return Number(m[1]) * { us: 0.001, ms: 1, s: 1000, m: 60000 }[m[2]];
}

function parseWrk(out) {
  const rps = Number((/Requests\/sec:\s*([\d.]+)/.exec(out) ?? [])[1]);
  const p99 = duration((/^\s*99%\s+(\S+)/m.exec(out) ?? [])[1] ?? '');
  const non2xx = Number((/Non-2xx or 3xx responses:\s*(\d+)/.exec(out) ?? [, 0])[1]);
  const se = /Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/.exec(out);
  const socketErrors = se ? se.slice(1).map(Number).reduce((a, b) => a + b, 0) : 0;
  const requests = Number((/(\d+) requests in/.exec(out) ?? [])[1]);
  return { rps, p99, non2xx, socketErrors, requests };
}

async function wrk(port, urlPath, headers, seconds) {
  const argv = ['-t', String(wrkThreads), '-c', '64', '-d', `${seconds}s`, '--latency', '--timeout', '5s'];
  for (const h of headers) argv.push('-H', h);
  argv.push(`http://127.0.0.1:${port}${urlPath}`);
  const r = await runBounded('wrk', argv, (seconds + 20) * 1000);
  const parsed = parseWrk(r.stdout);
  if (!(parsed.rps >= 0) || Number.isNaN(parsed.p99))
    throw new Error(`wrk gave no figures (exit ${r.code}): ${r.stdout}${r.stderr}`);
  return parsed;
}

// ---- the cases

const gzip = 'Accept-Encoding: gzip';
const cases = [
  { key: 'page', name: "a new session's page, GET /", path: '/', headers: [] },
  { key: 'js', name: '/js/test.js', path: '/js/test.js', headers: [] },
  { key: 'bigjs', name: 'the 27 kB script', path: '/js/big.js', headers: [] },
  { key: 'page_gzip', name: 'the page, gzip accepted', path: '/', headers: [gzip] },
  { key: 'bigjs_gzip', name: 'the 27 kB script, gzip accepted', path: '/js/big.js', headers: [gzip] },
  { key: 'page_close', name: 'the page, a new connection per request', path: '/', headers: ['Connection: close'] },
];

const decoded = (r) => (r.headers['content-encoding'] === 'gzip' ? zlib.gunzipSync(r.body) : r.body);

// Every page has its own session id, and element ids count up from one page to the next.
const normalPage = (b) => b.toString().replace(/"session":"[^"]*"/g, '"session":""').replace(/\bw\d+\b/g, 'w');
const samePage = (a, b) => normalPage(a) === normalPage(b);

// Both answer each case with 200, the same encoding and the same bytes (the page differs only
// in its session id): otherwise the comparison would not be of like with like.
async function checkSameBytes(serverPort, nginxPort) {
  const sizes = {};
  for (const c of cases) {
    const headers = Object.fromEntries(c.headers.map((h) => h.split(': ')));
    const [a, b] = await Promise.all([get(serverPort, c.path, headers), get(nginxPort, c.path, headers)]);
    const problems = [];
    if (a.status !== 200 || b.status !== 200) problems.push(`status ${a.status} vs ${b.status}`);
    if ((a.headers['content-encoding'] ?? '') !== (b.headers['content-encoding'] ?? ''))
      problems.push(`encoding ${a.headers['content-encoding']} vs ${b.headers['content-encoding']}`);
    const [da, db] = [decoded(a), decoded(b)];
    const same = c.key.startsWith('page') ? samePage(da, db) : da.equals(db);
    if (!same) problems.push(`different bodies (${da.length} vs ${db.length} bytes)`);
    if (problems.length) throw new Error(`${c.name}: the server and nginx differ: ${problems.join(', ')}`);
    sizes[c.key] = { body: da.length, sent: a.body.length, nginxSent: b.body.length };
  }
  return sizes;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};

function summarise(runs) {
  return {
    rps: median(runs.map((r) => r.rps)),
    p99Ms: median(runs.map((r) => r.p99)),
    errors: runs.reduce((a, r) => a + r.non2xx + r.socketErrors, 0),
    runs,
  };
}

// The ratio is the median of each round's own ratio: the two runs of a round are seconds apart,
// so a load on the machine that changes from round to round weighs on both alike.
function ratios(a, b) {
  return {
    ratio: median(a.runs.map((r, i) => r.rps / b.runs[i].rps)),
    ratioOfMedians: a.rps / b.rps,
  };
}

async function measure(label, port, c) {
  await wrk(port, c.path, c.headers, plan.warmup);
  const r = await wrk(port, c.path, c.headers, plan.seconds);
  const errors = r.non2xx + r.socketErrors;
  log(`  ${label}: ${r.rps.toFixed(0)} requests/s, p99 ${r.p99.toFixed(2)} ms` +
      (errors ? `  (${r.non2xx} non-2xx, ${r.socketErrors} socket errors)` : ''));
  return r;
}

// ---- memory and start-up

async function memory() {
  const s = await startServer({ config: 'wt_config_memory.xml', name: 'webapp-memory' });
  await sleep(1000);
  const idleKb = rssKb(s.pid);
  log(`memory: idle ${idleKb} kB; starting ${plan.sessions} sessions, each confirmed by its ping`);
  const ids = path.join(tmp, 'ids.txt');
  const started = await runBounded(clientBin, ['sessions', '--port', String(s.port), '--count', String(plan.sessions),
    '--connections', '32', '--time-limit', String(plan.timeout - 10), '--ids-out', ids, '--sample', '200'],
  plan.timeout * 1000);
  const load = JSON.parse(started.stdout.trim().split('\n').pop() || '{}');
  const liveKb = rssKb(s.pid);
  // The oldest and the newest sessions must still be there when the figure is taken.
  const live = JSON.parse((await runBounded(clientBin, ['ping', '--port', String(s.port), '--ids', ids], 40000)).stdout);
  log(`memory: ${load.confirmed} sessions confirmed in ${Number(load.seconds).toFixed(1)} s` +
      ` (${load.failed} failed${load.firstError ? `: ${load.firstError}` : ''}); RSS ${liveKb} kB;` +
      ` sample of ${live.pinged} still live: ${live.statuses?.['200'] ?? 0}`);
  const sampledAt = Date.now();
  // Every session was last touched before the sample's pings; wait out the timeout after them.
  const waitMs = plan.timeout * 1000 + Math.min(5000, plan.timeout * 100) + 2000;
  log(`memory: waiting ${(waitMs / 1000).toFixed(0)} s for the sessions to expire`);
  await sleep(waitMs - (Date.now() - sampledAt));
  const ended = JSON.parse((await runBounded(clientBin, ['ping', '--port', String(s.port), '--ids', ids], 40000)).stdout);
  await sleep(1000);
  const endedKb = rssKb(s.pid);
  log(`memory: after expiry RSS ${endedKb} kB; sample answered 404: ${ended.statuses?.['404'] ?? 0} of ${ended.pinged}`);
  await stop(s.child);
  const confirmed = load.confirmed ?? 0;
  return {
    sessions: confirmed,
    requested: plan.sessions,
    failed: load.failed,
    loadSeconds: load.seconds,
    pageRequestBytes: load.pageRequestBytes,
    idleKb,
    liveKb,
    endedKb,
    bytesPerSession: confirmed ? Math.round(((liveKb - idleKb) * 1024) / confirmed) : null,
    endedAboveIdleKb: endedKb - idleKb,
    sampleLive: live.statuses?.['200'] ?? 0,
    sampleEnded: ended.statuses?.['404'] ?? 0,
    sample: live.pinged,
    sessionTimeoutSeconds: plan.timeout,
  };
}

async function startup() {
  const port = await freePort();
  const r = await runBounded(clientBin, ['startup', '--port', String(port), '--runs', String(plan.startups),
    '--cpus', serverCpus, '--', webappBin, '--docroot', `${docroot};/js`, '--http-address', '127.0.0.1',
    '--http-port', String(port), '--threads', String(serverThreads), '--accesslog', '-',
    '--config', path.join(tmp, 'wt_config.xml')], 120000);
  const out = JSON.parse(r.stdout.trim() || '{}');
  if (out.error) throw new Error(`start-up: ${out.error}`);
  return out;
}

// ---- output

const fmt = (n, digits = 0) => (n === null || n === undefined || Number.isNaN(n) ? '-' : n.toFixed(digits));

function table(results) {
  const rows = [['case', 'server rps', 'nginx rps', 'ratio', 'server p99', 'nginx p99']];
  for (const c of cases) {
    const r = results.cases[c.key];
    const mark = r.server.errors || r.nginx.errors ? ' (!)' : '';
    rows.push([c.name + mark, fmt(r.server.rps), fmt(r.nginx.rps), fmt(r.ratio, 2),
      `${fmt(r.server.p99Ms, 2)} ms`, `${fmt(r.nginx.p99Ms, 2)} ms`]);
  }
  const h = results.haproxy;
  const lines = [];
  const md = (cells) => `| ${cells.join(' | ')} |`;
  lines.push(md(rows[0]), md(rows[0].map(() => '---')), ...rows.slice(1).map(md));
  lines.push('');
  lines.push(md(['case', 'HAProxy + 2 servers rps', 'one server rps', 'ratio', 'HAProxy p99', 'one server p99']));
  lines.push(md(Array(6).fill('---')));
  lines.push(md([`the page through HAProxy${h.proxied.errors || h.single.errors ? ' (!)' : ''}`, fmt(h.proxied.rps),
    fmt(h.single.rps), fmt(h.ratio, 2), `${fmt(h.proxied.p99Ms, 2)} ms`, `${fmt(h.single.p99Ms, 2)} ms`]));
  const m = results.memory;
  lines.push('');
  lines.push(`- resident memory idle: ${(m.idleKb / 1024).toFixed(1)} MiB`);
  lines.push(`- per live session: ${m.bytesPerSession} bytes (${m.sessions} sessions confirmed of ${m.requested}, ` +
             `${m.pageRequestBytes}-byte browser request; RSS ${(m.liveKb / 1024).toFixed(1)} MiB; ` +
             `${m.sampleLive} of ${m.sample} sampled sessions live when measured)`);
  lines.push(`- after they ended: ${(m.endedKb / 1024).toFixed(1)} MiB, ${((m.endedKb - m.idleKb) / 1024).toFixed(1)} MiB ` +
             `above idle (${m.sampleEnded} of ${m.sample} sampled sessions gone)`);
  lines.push(`- exec to listening: median ${fmt(results.startup.medianMs, 1)} ms of ${results.startup.runs} runs ` +
             `(${fmt(results.startup.minMs, 1)} to ${fmt(results.startup.maxMs, 1)} ms)`);
  return lines.join('\n');
}

// ---- main

async function main() {
  for (const bin of [webappBin, clientBin])
    if (spawnSync('test', ['-x', bin]).status !== 0) throw new Error(`${bin} is missing: run bench/run.sh`);
  const started = Date.now();
  const loadBefore = os.loadavg()[0];
  if (loadBefore > cpus.length / 4)
    log(`warning: the machine is busy (load average ${loadBefore.toFixed(1)}): the figures are indicative only`);
  log(`${cpus.length} cores (${cpuModel}); servers on cores ${serverCpus} with ${serverThreads} ` +
      `threads/workers, wrk -t${wrkThreads} -c64 on cores ${clientCpus}; ${plan.rounds} round(s) of ${plan.seconds} s`);
  if (cpus.length < 2) log('warning: one core only, the servers and the load share it');

  // nginx serves a copy of a page that the server rendered.
  {
    const s = await startServer();
    const page = await get(s.port, '/');
    await stop(s.child);
    if (page.status !== 200) throw new Error(`GET / answered ${page.status}`);
    writeFileSync(path.join(docroot, 'index.html'), page.body);
  }
  const nginx = await startNginx(await freePort());
  let sizes;
  {
    const s = await startServer();
    sizes = await checkSameBytes(s.port, nginx.port);
    await stop(s.child);
  }
  log(`same bytes from both: ${cases.map((c) => `${c.key} ${sizes[c.key].sent} B`).join(', ')}`);

  const runs = Object.fromEntries(cases.map((c) => [c.key, { server: [], nginx: [] }]));
  const haproxyRuns = { proxied: [], single: [] };
  for (let round = 1; round <= plan.rounds; ++round) {
    for (const c of cases) {
      log(`round ${round}/${plan.rounds}: ${c.name}`);
      // A fresh server for every run, so that sessions of earlier runs do not pile up.
      const s = await startServer();
      runs[c.key].server.push(await measure('server', s.port, c));
      await stop(s.child);
      runs[c.key].nginx.push(await measure('nginx ', nginx.port, c));
    }
    log(`round ${round}/${plan.rounds}: the page through HAProxy to two servers, against one server`);
    {
      const threads = Math.max(1, Math.floor(serverThreads / 2));
      const a = await startServer({ threads, name: 'webapp-s1' });
      const b = await startServer({ threads, name: 'webapp-s2' });
      const proxy = await startHaproxy(await freePort(), [a.port, b.port]);
      haproxyRuns.proxied.push(await measure('HAProxy + 2 servers', proxy.port, cases[0]));
      await stop(proxy.child);
      await Promise.all([stop(a.child), stop(b.child)]);
      const s = await startServer();
      haproxyRuns.single.push(await measure('one server         ', s.port, cases[0]));
      await stop(s.child);
    }
  }
  await stop(nginx.child, 'SIGQUIT');

  const results = {
    date: new Date().toISOString(),
    machine: { nproc: cpus.length, cpu: cpuModel, serverCpus, clientCpus, serverThreads, wrkThreads,
      loadAverageBefore: loadBefore, loadAverageAfterThroughput: os.loadavg()[0] },
    plan: { ...plan, quick: args.quick, connections: 64 },
    commit: spawnSync('git', ['rev-parse', '--short', 'HEAD'], { cwd: repoRoot, encoding: 'utf8' }).stdout.trim(),
    sizes,
    cases: {},
  };
  for (const c of cases) {
    const server = summarise(runs[c.key].server);
    const ref = summarise(runs[c.key].nginx);
    results.cases[c.key] = { name: c.name, server, nginx: ref, ...ratios(server, ref) };
  }
  {
    const proxied = summarise(haproxyRuns.proxied);
    const single = summarise(haproxyRuns.single);
    results.haproxy = { proxied, single, ...ratios(proxied, single), threadsPerServer: Math.max(1, Math.floor(serverThreads / 2)) };
  }

  log('memory');
  results.memory = await memory();
  log(`start-up: ${plan.startups} runs`);
  results.startup = await startup();
  results.seconds = Math.round((Date.now() - started) / 1000);

  const text = table(results);
  results.heading = `${results.machine.nproc} cores, ${cpuModel}; ` +
    `${args.quick ? 'quick run' : `median of ${plan.rounds} rounds`} of ${plan.seconds} s; commit ${results.commit}; ` +
    `load average ${loadBefore.toFixed(1)} at the start`;
  console.log(`\n${results.heading}\n`);
  console.log(text);
  if (Object.values(results.cases).some((r) => r.server.errors || r.nginx.errors) ||
      results.haproxy.proxied.errors || results.haproxy.single.errors)
    console.log('\n(!) some requests of this case failed or were answered with an error: see the JSON');
  mkdirSync(path.dirname(args.json), { recursive: true });
  writeFileSync(args.json, `${JSON.stringify({ ...results, table: text }, null, 2)}\n`);
  log(`done in ${results.seconds} s; results in ${path.relative(process.cwd(), args.json)}`);
}

main().catch(async (e) => {
  console.error(`bench: ${e.message}`);
  await stopAll();
  process.exit(1);
});
