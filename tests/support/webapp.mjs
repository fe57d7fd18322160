// Runs the built program as a process: its own working directory, a free port, bounded waits.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { copyFile, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const shippedTestJs = path.join(repoRoot, 'docroot', 'js', 'test.js');

function binary(envName, candidates) {
  // Programs run in other working directories, so a relative path is taken from here.
  if (process.env[envName]) return path.resolve(process.env[envName]);
  const found = candidates.map((c) => path.join(repoRoot, c)).find((c) => existsSync(c));
  return found ?? path.join(repoRoot, candidates[0]);
}

export const webappBin = binary('WEBAPP_BIN', ['build/webapp']);
export const execNoargsBin = binary('EXEC_NOARGS_BIN', ['build/tests/process/exec_noargs']);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The caller's own toolkit configuration must not leak into a test.
export function childEnv(extra = {}) {
  const env = { ...process.env };
  delete env.WT_CONFIG_XML;
  return { ...env, ...extra };
}

// A fresh working directory with docroot/js (and the shipped test.js unless told otherwise),
// and a wt_config.xml when given a session timeout in seconds. Removed when t ends (a test
// context, or anything else with after(fn)).
export async function workDir(t, { testJs = true, startCfg, sessionTimeout } = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'webapp-test-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  const docroot = path.join(dir, 'docroot');
  await mkdir(path.join(docroot, 'js'), { recursive: true });
  if (testJs) await copyFile(shippedTestJs, path.join(docroot, 'js', 'test.js'));
  if (startCfg !== undefined) await writeFile(path.join(dir, 'start.cfg'), startCfg);
  if (sessionTimeout !== undefined)
    await writeFile(path.join(dir, 'wt_config.xml'), `<server>
  <application-settings location="*">
    <session-management><timeout>${sessionTimeout}</timeout></session-management>
  </application-settings>
</server>
`);
  return { dir, docroot };
}

// A port that nothing listens on right now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// What the child writes on the streams that are pipes to this process; '' for the others.
function collect(child) {
  const out = { stdout: '', stderr: '' };
  child.stdout?.setEncoding('utf8').on('data', (d) => (out.stdout += d));
  child.stderr?.setEncoding('utf8').on('data', (d) => (out.stderr += d));
  return out;
}

// Runs a program to its end; a program still running after timeoutMs is killed and fails.
export function run(bin, args, { cwd, env = childEnv(), timeoutMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = collect(child);
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${path.basename(bin)} ${args.join(' ')} still running after ${timeoutMs} ms; ` +
                       `stderr: ${JSON.stringify(out.stderr)}`));
    }, timeoutMs);
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, ...out });
    });
  });
}

// One HTTP request without keep-alive; resolves with status, headers and body.
export function request(url, { method = 'GET', headers = {}, body, timeoutMs = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, agent: false, timeout: timeoutMs }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (data += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error(`no answer from ${url} in ${timeoutMs} ms`)));
    req.on('error', reject);
    req.end(body);
  });
}

// Whether anything accepts a connection on the port.
export function isListening(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const s = net.connect({ port, host });
    s.setTimeout(5000);
    s.on('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.on('error', () => resolve(false));
    s.on('timeout', () => {
      s.destroy();
      resolve(false);
    });
  });
}

// Polls until check() returns a truthy value; fails with what() after timeoutMs.
export async function waitUntil(check, { timeoutMs = 30000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(intervalMs);
  }
}

// CPU time (clock ticks) that one thread of a process has used so far.
export function threadCpuTicks(pid, tid = pid) {
  const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // Counting from the state field: utime and stime are the 12th and 13th.
  return Number(fields[11]) + Number(fields[12]);
}

// Resident memory of a process, in KiB.
export function residentKiB(pid) {
  const m = /^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  if (!m) throw new Error(`no VmRSS for process ${pid}`);
  return Number(m[1]);
}

// The number of descriptors a process has open.
export function openDescriptors(pid) {
  return readdirSync(`/proc/${pid}/fd`).length;
}

// A process's soft and hard limits on open descriptors (Infinity for unlimited).
export function openFilesLimits(pid) {
  const m = /^Max open files\s+(\S+)\s+(\S+)/m.exec(readFileSync(`/proc/${pid}/limits`, 'utf8'));
  if (!m) throw new Error(`no limit on open files for process ${pid}`);
  const value = (v) => (v === 'unlimited' ? Infinity : Number(v));
  return { soft: value(m[1]), hard: value(m[2]) };
}

// A running program. Resolves once it answers HTTP on the port; fails if it exits first.
export class Server {
  constructor(child, port, out) {
    this.child = child;
    this.port = port;
    this.out = out;
    // A test runner that ends early must not leave the program running.
    const killOnExit = () => child.kill('SIGKILL');
    process.on('exit', killOnExit);
    this.exit = new Promise((resolve) => {
      const ended = (result) => {
        process.off('exit', killOnExit);
        this.exited ??= result;
        resolve(this.exited);
      };
      child.on('close', (code, signal) => ended({ code, signal }));
      child.on('error', (error) => ended({ error: error.message }));  // it never started
    });
  }

  get url() {
    return `http://127.0.0.1:${this.port}`;
  }
  get stdout() {
    return this.out.stdout;
  }
  get stderr() {
    return this.out.stderr;
  }

  // Ends the process with the signal; SIGKILL if it is still there after timeoutMs.
  async kill(signal = 'SIGTERM', timeoutMs = 10000) {
    if (this.exited) return this.exited;
    this.child.kill(signal);
    const timer = setTimeout(() => this.child.kill('SIGKILL'), timeoutMs);
    const result = await this.exit;
    clearTimeout(timer);
    return result;
  }
}

// Starts the program in cwd. args(port) builds the command line for a port picked free;
// options.port fixes the port instead (for a port that start.cfg names). t is a test context
// or anything else with after(fn), such as node:test's module-level hooks. stdio replaces the
// child's standard streams, as for spawn (by default stdout and stderr are collected).
export async function startServer(t, {
  cwd, args = () => [], env = childEnv(), port, timeoutMs = 30000, stdio = ['ignore', 'pipe', 'pipe'],
}) {
  const attempts = port === undefined ? 3 : 1;
  let last;
  for (let i = 0; i < attempts; ++i) {
    const p = port ?? (await freePort());
    const child = spawn(webappBin, args(p), { cwd, env, stdio });
    const server = new Server(child, p, collect(child));
    t.after(() => server.kill('SIGKILL'));
    const state = await waitUntil(
      async () => {
        if (server.exited) return 'exited';
        const answered = await request(`${server.url}/`, { timeoutMs: 5000 }).then(() => true, () => false);
        return answered ? 'serving' : server.exited && 'exited';
      },
      { timeoutMs, intervalMs: 100, what: `the server on port ${p}` });
    if (state === 'serving') return server;
    await server.exit;  // all of its output
    last = server;
    // Another process may have taken the free port in between; only then try another.
    if (!server.stderr.includes(String(p))) break;
  }
  throw new Error(`the server did not start: exit ${JSON.stringify(last.exited)}, ` +
                  `stderr ${JSON.stringify(last.stderr)}`);
}
