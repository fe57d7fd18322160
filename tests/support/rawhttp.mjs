// A client on a bare socket: sends exactly the bytes given and reads responses one by one, so
// a test can send what no well-behaved HTTP library would.
import net from 'node:net';

// One connection. Everything the server sends is kept until a response is read from it.
export class RawConnection {
  static open(port, { host = '127.0.0.1', timeoutMs = 10000 } = {}) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ port, host });
      const timer = setTimeout(() => {
        socket.destroy();
        reject(new Error(`no connection to ${host}:${port} in ${timeoutMs} ms`));
      }, timeoutMs);
      socket.once('connect', () => {
        clearTimeout(timer);
        socket.off('error', reject);
        resolve(new RawConnection(socket));
      });
      socket.once('error', (e) => {
        clearTimeout(timer);
        reject(e);
      });
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.received = Buffer.alloc(0);
    this.ended = false;  // the server closed or reset its side
    this.error = null;
    this.waiters = [];
    socket.on('data', (d) => {
      this.received = Buffer.concat([this.received, d]);
      this.wake();
    });
    socket.on('end', () => this.finish());
    socket.on('close', () => this.finish());
    socket.on('error', (e) => {
      this.error = e;
      this.finish();
    });
  }

  finish() {
    this.ended = true;
    this.wake();
  }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  // Resolves once check() holds, with its value; fails after timeoutMs.
  until(check, timeoutMs, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== poll);
        reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}`));
      }, timeoutMs);
      const poll = () => {
        let value;
        try {
          value = check();
        } catch (e) {
          clearTimeout(timer);
          return reject(e);
        }
        if (value !== undefined) {
          clearTimeout(timer);
          return resolve(value);
        }
        this.waiters.push(poll);
      };
      poll();
    });
  }

  write(bytes) {
    return new Promise((resolve, reject) => this.socket.write(bytes, (e) => (e ? reject(e) : resolve())));
  }

  // The next whole response. head: it answers a HEAD request, so it has no body whatever its
  // Content-Length says. A response cut short fails.
  readResponse({ head = false, timeoutMs = 10000 } = {}) {
    return this.until(() => {
      const parsed = parseResponse(this.received, { head, ended: this.ended });
      if (parsed) {
        this.received = this.received.subarray(parsed.length);
        return parsed.response;
      }
      if (this.ended) {
        const got = JSON.stringify(this.received.subarray(0, 200).toString('latin1'));
        throw new Error(`the connection ended before a whole response; got ${got}` +
                        (this.error ? ` (${this.error.code ?? this.error.message})` : ''));
      }
      return undefined;
    }, timeoutMs, 'a response');
  }

  // Whether the server closed the connection within timeoutMs.
  closedWithin(timeoutMs) {
    return this.until(() => (this.ended ? true : undefined), timeoutMs, 'the close').catch(() => false);
  }

  destroy() {
    this.socket.destroy();
  }

  // Ends the connection with a TCP reset rather than a close: a client that vanished.
  reset() {
    this.socket.resetAndDestroy();
  }
}

// One response at the start of bytes, or null while it is incomplete. Bodies are framed by
// Content-Length or, without one, by the end of the connection.
export function parseResponse(bytes, { head = false, ended = false } = {}) {
  const end = bytes.indexOf('\r\n\r\n');
  if (end < 0) return null;
  const lines = bytes.subarray(0, end).toString('latin1').split('\r\n');
  const statusLine = lines.shift();
  const m = /^HTTP\/1\.[01] (\d{3}) /.exec(statusLine + ' ');
  if (!m) throw new Error(`not a status line: ${JSON.stringify(statusLine)}`);
  const status = Number(m[1]);
  const headers = {};
  for (const line of lines) {
    const colon = line.indexOf(':');
    if (colon <= 0) throw new Error(`not a header line: ${JSON.stringify(line)}`);
    const name = line.slice(0, colon).toLowerCase();
    const value = line.slice(colon + 1).trim();
    headers[name] = name in headers ? `${headers[name]}, ${value}` : value;
  }
  if ('transfer-encoding' in headers) throw new Error(`unexpected Transfer-Encoding: ${headers['transfer-encoding']}`);
  const start = end + 4;
  const bodiless = head || status < 200 || status === 204 || status === 304;
  let length;
  if (bodiless) {
    length = 0;
  } else if ('content-length' in headers) {
    if (!/^\d+$/.test(headers['content-length'])) throw new Error(`bad Content-Length: ${headers['content-length']}`);
    length = Number(headers['content-length']);
  } else if (ended) {
    length = bytes.length - start;
  } else {
    return null;
  }
  if (bytes.length < start + length) return null;
  return { response: { status, headers, body: bytes.subarray(start, start + length) }, length: start + length };
}
