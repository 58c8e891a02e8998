// The quote, minute-data and backend services answered on this machine, for
// the benchmarks and the end-to-end tests that need moving prices: one HTTPS
// server with a certificate of a CA made here, whose figures take a small
// deterministic random walk, so that some of them change at each refresh.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const FIXTURES = path.join(ROOT, 'tests/pages/fixtures');
const FAKETIME_LIB = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1';
export const FAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1';
export const CLOCK = '2026-12-14 10:00:00'; // a Monday, Shanghai time
// The built-in watch list, whose six records the quote service answers.
export const DEFAULT_WATCH = [
  { secid: 'sh000001', market: 'idx', code: '000001', name: '上证指数' },
  { secid: 'sz399001', market: 'idx', code: '399001', name: '深证成指' },
  { secid: 'sh600519', market: 'sh', code: '600519', name: '贵州茅台' },
  { secid: 'sz300750', market: 'sz', code: '300750', name: '宁德时代' },
  { secid: 'sh601318', market: 'sh', code: '601318', name: '中国平安' },
  { secid: 'hk00700', market: 'hk', code: '00700', name: '腾讯控股' },
];

// The program's clock (libfaketime), starting at clock, Shanghai time, when
// the program starts, on a machine set to zone; by default a trading-day
// morning, so that the main page refreshes every few seconds. A faked
// monotonic clock would stop WebKit's audio and with it the page.
export function tradingClockEnv(clock = CLOCK, zone = 'Asia/Shanghai') {
  return { TZ: zone, LD_PRELOAD: FAKETIME, FAKETIME: `@${wallClock(clock, zone)}`,
    FAKETIME_DONT_FAKE_MONOTONIC: '1', FAKETIME_DONT_RESET: '1' };
}

// The Shanghai time clock as the wall clock of zone shows it: libfaketime
// reads its start time in the process's own zone.
function wallClock(clock, zone) {
  const parts = new Intl.DateTimeFormat('en-US', { timeZone: zone, hourCycle: 'h23', year: 'numeric',
    month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' })
    .formatToParts(Date.parse(clock.replace(' ', 'T') + '+08:00'));
  const p = Object.fromEntries(parts.map(({ type, value }) => [type, value]));
  return `${p.year}-${p.month}-${p.day} ${p.hour}:${p.minute}:${p.second}`;
}

export function backendHost() {
  try {
    const cache = readFileSync(path.join(ROOT, 'build/linux/CMakeCache.txt'), 'utf8');
    const m = /^GLINT_BACKEND_BASE_URL:STRING=(.*)$/m.exec(cache);
    if (m) return new URL(m[1]).hostname;
  } catch { /* not configured: the default */ }
  return 'api.torvaglint.com';
}

export function serviceHosts() {
  return ['qt.gtimg.cn', 'web.sqt.gtimg.cn', 'web.ifzq.gtimg.cn', backendHost()];
}

// A CA and one certificate for every host in dir (ca.pem, server.key,
// server.pem), valid from long before the faked clock whatever today's date.
export function makeCerts(dir, hosts = serviceHosts()) {
  const env = { ...process.env, LD_PRELOAD: FAKETIME_LIB, FAKETIME: '@2020-01-01 00:00:00' };
  const ssl = (...args) => execFileSync('openssl', args, { env, stdio: ['ignore', 'ignore', 'ignore'] });
  const f = (name) => path.join(dir, name);
  ssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '36500', '-subj', '/CN=Torvaglint test CA',
    '-keyout', f('ca.key'), '-out', f('ca.pem'));
  ssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', `/CN=${hosts[0]}`, '-keyout', f('server.key'), '-out', f('server.csr'));
  writeFileSync(f('ext'), `subjectAltName=${hosts.map((h) => `DNS:${h}`).join(',')}\n` +
    'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  ssl('x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-days', '36500', '-extfile', f('ext'), '-out', f('server.pem'));
}

const gbk = (text) => execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GBK'], { input: text });
// A record as the quote service sends it, the name in GBK.
const encode = (secid, { f, name }) =>
  Buffer.concat([Buffer.from(`v_${secid}="${f[0]}~`), name, Buffer.from('~' + f.slice(2).join('~') + '";\n')]);
const pad2 = (n) => String(n).padStart(2, '0');

function rankList() {
  const names = ['贵州茅台', '宁德时代', '中国平安', '招商银行', '比亚迪', '五粮液', '美的集团', '隆基绿能'];
  const list = [];
  for (let i = 0; i < 26; i++) {
    list.push({ rank: i + 1, name: names[i % names.length], price: 10 + i * 3.7, speed: 2 - i * 0.05,
      pct: 9.9 - i * 0.3 });
  }
  return { code: 0, msg: 'ok', data: { ts: Math.floor(Date.now() / 1000), stale: false, list } };
}

function newsList() {
  const list = [];
  for (let i = 0; i < 10; i++) {
    list.push({ id: 1888000 + i, time: `09:${pad2(50 + i)}`, title: `快讯 ${i + 1}：市场早盘震荡，板块轮动加快`,
      level: i % 4 === 0 ? 'A' : '', url: `https://www.cls.cn/detail/${1888000 + i}` });
  }
  return { code: 0, msg: 'ok', data: { stale: false, list } };
}

// A record's price and the figures that follow from it.
function putPrice(f, price, digits) {
  const prev = Number(f[4]);
  f[3] = price.toFixed(digits);
  f[31] = (price - prev).toFixed(digits);
  f[32] = (((price - prev) / prev) * 100).toFixed(2);
  if (price > Number(f[33])) f[33] = f[3];
  if (price < Number(f[34])) f[34] = f[3];
}

// The records of a fixture file, by secid: their fields and the name in GBK.
function readQuotes(file, into, { only, still = false } = {}) {
  for (const line of readFileSync(path.join(FIXTURES, file), 'utf8').split('\n')) {
    const m = /^v_(\w+)="(.*)";$/.exec(line.trim());
    if (!m || (only && !only.includes(m[1]))) continue;
    const f = m[2].split('~');
    into.set(m[1], { f, name: gbk(f[1]), still });
  }
}

// Starts the server. moveEvery: the share of records whose price moves at
// each request (1: every one; 0: none, prices stay where setPrice puts them).
// Answers { stats, quoteRequests, quoteLog, reset, restartClock, setPrice, close };
// quoteLog(): each quote request as { at: Date.now() on arrival, secids }.
export function startServices({ certDir, address = '127.0.0.1', port = 443, keepAliveS = 75, moveEvery = 0.6 } = {}) {
  let seed = 12345;
  const rand = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff;
  };
  // The six records of the default watch list, and a US share beyond them
  // whose record stays as it is (its market is closed at the tests' clocks).
  const quotes = new Map();
  readQuotes('quote-default.txt', quotes);
  readQuotes('quote-mixed.txt', quotes, { only: ['usAAPL'], still: true });
  const digitsOf = (secid) => (secid.startsWith('hk') ? 3 : 2);
  // The records' time: the program's clock, which starts at clock (Shanghai
  // time) when the program starts, about startMs.
  let clock = CLOCK;
  let startMs = Date.now();
  const quoteTime = () => {
    const t = new Date(Date.parse(clock.replace(' ', 'T') + '+08:00') + (Date.now() - startMs) + 8 * 3600e3);
    return `${t.getUTCFullYear()}${pad2(t.getUTCMonth() + 1)}${pad2(t.getUTCDate())}` +
      `${pad2(t.getUTCHours())}${pad2(t.getUTCMinutes())}${pad2(t.getUTCSeconds())}`;
  };
  const record = (secid) => {
    const q = quotes.get(secid);
    if (!q) return Buffer.from(`v_pv_none_match="1";\n`);
    const f = q.f;
    if (q.still) return encode(secid, q);
    const digits = digitsOf(secid);
    if (moveEvery >= 1 || rand() < moveEvery) {
      let price = Number(f[3]) * (1 + (rand() - 0.5) * 0.001);
      // Every record moving: by at least one step of the last digit.
      if (moveEvery >= 1) price += 10 ** -digits * (1 + Math.floor(rand() * 5)) * (rand() < 0.5 ? -1 : 1);
      putPrice(f, price, digits);
      f[36] = String(Number(f[36]) + Math.floor(rand() * 500));
    }
    f[30] = quoteTime();
    return encode(secid, q);
  };
  const minuteTemplate = readFileSync(path.join(FIXTURES, 'minute-sh600519.txt'), 'utf8');
  const minute = (code, varName) =>
    `${varName}=${minuteTemplate.slice(minuteTemplate.indexOf('=') + 1).replaceAll('sh600519', code)}`;

  const backend = backendHost();
  const stats = { requests: {}, connections: 0, handshakes: 0, resumed: 0 };
  let quoteLog = [];
  const server = https.createServer({
    key: readFileSync(path.join(certDir, 'server.key')),
    cert: readFileSync(path.join(certDir, 'server.pem')),
    keepAliveTimeout: keepAliveS * 1000,
  }, (req, res) => {
    const host = (req.headers.host || '').replace(/:\d+$/, '');
    const url = new URL(req.url, `https://${host}`);
    const key = `${req.method} ${host}${url.pathname.startsWith('/q=') ? '/q=' : url.pathname}`;
    stats.requests[key] = (stats.requests[key] || 0) + 1;
    req.resume();
    req.on('end', () => {
      if ((host === 'qt.gtimg.cn' || host === 'web.sqt.gtimg.cn') && url.pathname.startsWith('/q=')) {
        const secids = decodeURIComponent(url.pathname.slice(3)).split(',');
        quoteLog.push({ at: Date.now(), secids });
        res.writeHead(200, { 'Content-Type': 'text/html; charset=GBK' });
        res.end(Buffer.concat(secids.map(record)));
      } else if (host === 'web.ifzq.gtimg.cn' && url.pathname === '/appstock/app/minute/query') {
        res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
        res.end(minute(url.searchParams.get('code') || '', url.searchParams.get('_var') || 'min_data'));
      } else if (host === backend && req.method === 'POST' && url.pathname === '/api/rank') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(rankList()));
      } else if (host === backend && req.method === 'POST' && url.pathname === '/api/news') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(newsList()));
      } else {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not found');
      }
    });
  });
  server.on('connection', () => { stats.connections += 1; });
  server.on('secureConnection', (s) => {
    stats.handshakes += 1;
    if (s.isSessionReused()) stats.resumed += 1;
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, address, () => resolve({
      stats,
      quoteRequests: () => Object.entries(stats.requests).filter(([k]) => k.endsWith('/q=')).reduce((n, [, v]) => n + v, 0),
      quoteLog: () => quoteLog.slice(),
      reset() {
        stats.requests = {};
        stats.connections = stats.handshakes = stats.resumed = 0;
        quoteLog = [];
      },
      // The program starts now, its clock at start (by default the last one).
      restartClock(start = clock) {
        clock = start;
        startMs = Date.now();
      },
      setPrice(secid, price) { putPrice(quotes.get(secid).f, price, digitsOf(secid)); },
      close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
    }));
  });
}

// The services of a test on an address of their own, with a CA made for them
// in a temporary folder: what startServices answers, plus wrap(argv), which
// runs argv with the service hosts pointing at them (withFakeHosts); close()
// removes the folder too.
export async function startTestServices({ address, moveEvery } = {}) {
  const certDir = await mkdtemp(path.join(tmpdir(), 'glint-services-'));
  const removeDir = () => rm(certDir, { recursive: true, force: true });
  try {
    makeCerts(certDir);
    const services = await startServices({ certDir, address, moveEvery });
    return {
      ...services,
      wrap: (argv) => withFakeHosts({ certDir, address }, argv),
      async close() {
        await services.close();
        await removeDir();
      },
    };
  } catch (e) {
    await removeDir();
    throw e;
  }
}

// The command line that runs argv in a mount namespace of its own where the
// service hosts resolve to address and the CA of makeCerts is trusted (a
// hosts file and a CA bundle bound over the system's). Needs root.
export function withFakeHosts({ certDir, address = '127.0.0.1' }, argv) {
  const hosts = path.join(certDir, 'hosts');
  const bundle = path.join(certDir, 'ca-certificates.crt');
  writeFileSync(hosts, `127.0.0.1 localhost\n${address} ${serviceHosts().join(' ')}\n::1 localhost\n`);
  writeFileSync(bundle, Buffer.concat([readFileSync('/etc/ssl/certs/ca-certificates.crt'),
    readFileSync(path.join(certDir, 'ca.pem'))]));
  const script = 'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/ssl/certs/ca-certificates.crt && shift 2 && exec "$@"';
  return ['unshare', ['--mount', '--propagation', 'private', '--', 'sh', '-c', script, 'sh', hosts, bundle, ...argv]];
}
