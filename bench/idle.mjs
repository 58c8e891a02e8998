// The idle cost of the Linux program beside the floor (bench/floor.cpp):
// CPU time and private memory of every process of each over BENCH_SECONDS
// (60), after BENCH_SETTLE (60) seconds for their start to die down.
//
// Runs inside the network namespace that bench/idle sets up: the quote,
// minute-data and backend hosts resolve to loopback, where an HTTPS server
// with a certificate of the bench's own CA answers them, so the program
// measured is the shipped one. Its clock is a trading-day morning in Shanghai
// (libfaketime, for the floor too), so the main page refreshes every 5 s.
//
// The floor and the program run at the same time, each on a display and a
// session bus of its own: WebKit sizes its caches and gives memory back by
// how much memory the machine has left, so both must see the same machine.
// Per process: CPU = utime + stime (+ cutime + cstime of children that ended)
// from /proc/<pid>/stat; private memory = Private_Clean + Private_Dirty from
// /proc/<pid>/smaps_rollup, the mean of a sample every 2 s (it swings with
// each refresh); its clean part is library code and font pages that no other
// process maps, so another WebKit program running beside (a second bench, for
// one) makes it smaller; wake-ups = context switches of all its threads. Each
// X server's CPU is shown beside, not counted.
//
// Run: bench/idle (as root). BENCH_SHOW=rank,news also shows the list and
// ticker windows, in the program and the floor alike; BENCH_ONLY=program or
// floor runs just that one; BENCH_PROGRAM measures another build of the
// program; BENCH_VERBOSE=1 prints the pids and folders; BENCH_THREADS=1 shows
// each process's threads, summed by name.
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { mkdtemp, mkdir, writeFile, rm } from 'node:fs/promises';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { procStat, processTree } from '../tests/support/proc.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const PROGRAM = process.env.BENCH_PROGRAM || path.join(ROOT, 'build/linux/torvaglint');
const FLOOR = path.join(ROOT, 'build/linux/bench/bench_floor');
const FIXTURES = path.join(ROOT, 'tests/pages/fixtures');
const FAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1';
const CLOCK = '2026-12-14 10:00:00'; // a Monday, Shanghai time
const SECONDS = Number(process.env.BENCH_SECONDS || 60);
const SETTLE = Number(process.env.BENCH_SETTLE || 60);
const SHOW = (process.env.BENCH_SHOW || '').split(',').filter((s) => s === 'rank' || s === 'news');
const ONLY = process.env.BENCH_ONLY || ''; // 'program' or 'floor': measure just that one
// How long the server keeps an idle connection open (nginx's default).
const KEEP_ALIVE_S = Number(process.env.BENCH_KEEPALIVE || 75);
const TICK = 100; // USER_HZ
const [certDir] = process.argv.slice(2);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the services, answered on loopback

// A small deterministic random walk, so that some figures change each refresh.
let seed = 12345;
function rand() {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed / 0x7fffffff;
}

const gbk = (text) => execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GBK'], { input: text });

// The six records of the default watch list: their fields and the name in GBK.
const quotes = new Map();
for (const line of readFileSync(path.join(FIXTURES, 'quote-default.txt'), 'utf8').split('\n')) {
  const m = /^v_(\w+)="(.*)";$/.exec(line.trim());
  if (!m) continue;
  const f = m[2].split('~');
  quotes.set(m[1], { f, name: gbk(f[1]) });
}

function pad2(n) { return String(n).padStart(2, '0'); }
function quoteTime(startMs) {
  const t = new Date(Date.parse(CLOCK.replace(' ', 'T') + '+08:00') + (Date.now() - startMs) + 8 * 3600e3);
  return `${t.getUTCFullYear()}${pad2(t.getUTCMonth() + 1)}${pad2(t.getUTCDate())}` +
    `${pad2(t.getUTCHours())}${pad2(t.getUTCMinutes())}${pad2(t.getUTCSeconds())}`;
}

function record(secid, startMs) {
  const q = quotes.get(secid);
  if (!q) return Buffer.from(`v_pv_none_match="1";\n`);
  const f = q.f;
  const digits = secid.startsWith('hk') ? 3 : 2;
  if (rand() < 0.6) {
    const price = Number(f[3]) * (1 + (rand() - 0.5) * 0.001);
    const prev = Number(f[4]);
    f[3] = price.toFixed(digits);
    f[31] = (price - prev).toFixed(digits);
    f[32] = (((price - prev) / prev) * 100).toFixed(2);
    if (price > Number(f[33])) f[33] = f[3];
    if (price < Number(f[34])) f[34] = f[3];
    f[36] = String(Number(f[36]) + Math.floor(rand() * 500));
  }
  f[30] = quoteTime(startMs);
  return Buffer.concat([
    Buffer.from(`v_${secid}="${f[0]}~`), q.name, Buffer.from('~' + f.slice(2).join('~') + '";\n'),
  ]);
}

const minuteTemplate = readFileSync(path.join(FIXTURES, 'minute-sh600519.txt'), 'utf8');
function minute(code, varName) {
  const body = minuteTemplate.slice(minuteTemplate.indexOf('=') + 1).replaceAll('sh600519', code);
  return `${varName}=${body}`;
}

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

function startServer(backendHost) {
  const stats = { requests: {}, connections: 0, handshakes: 0, resumed: 0 };
  let startMs = Date.now();
  const server = https.createServer({
    key: readFileSync(path.join(certDir, 'server.key')),
    cert: readFileSync(path.join(certDir, 'server.pem')),
    keepAliveTimeout: KEEP_ALIVE_S * 1000,
  }, (req, res) => {
    const host = (req.headers.host || '').replace(/:\d+$/, '');
    const url = new URL(req.url, `https://${host}`);
    const key = `${req.method} ${host}${url.pathname.startsWith('/q=') ? '/q=' : url.pathname}`;
    stats.requests[key] = (stats.requests[key] || 0) + 1;
    req.resume();
    req.on('end', () => {
      if ((host === 'qt.gtimg.cn' || host === 'web.sqt.gtimg.cn') && url.pathname.startsWith('/q=')) {
        const secids = decodeURIComponent(url.pathname.slice(3)).split(',');
        res.writeHead(200, { 'Content-Type': 'text/html; charset=GBK' });
        res.end(Buffer.concat(secids.map((s) => record(s, startMs))));
      } else if (host === 'web.ifzq.gtimg.cn' && url.pathname === '/appstock/app/minute/query') {
        res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
        res.end(minute(url.searchParams.get('code') || '', url.searchParams.get('_var') || 'min_data'));
      } else if (host === backendHost && req.method === 'POST' && url.pathname === '/api/rank') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(rankList()));
      } else if (host === backendHost && req.method === 'POST' && url.pathname === '/api/news') {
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
  return new Promise((resolve) => server.listen(443, '127.0.0.1', () => resolve({
    stats,
    reset() {
      stats.requests = {};
      stats.connections = stats.handshakes = stats.resumed = 0;
    },
    restartClock() { startMs = Date.now(); },
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  })));
}

// ---- processes and their figures

// Context switches, CPU ticks and name per thread: a thread that ends takes
// its figures with it.
function threadFigures(pid) {
  const out = new Map();
  let tasks = [];
  try { tasks = readdirSync(`/proc/${pid}/task`); } catch { return out; }
  for (const t of tasks) {
    try {
      const s = readFileSync(`/proc/${pid}/task/${t}/status`, 'utf8');
      const { comm, fields: f } = procStat(`${pid}/task/${t}`);
      out.set(t, { comm, ticks: Number(f[11]) + Number(f[12]),
        count: Number(/\nvoluntary_ctxt_switches:\s+(\d+)/.exec(s)[1]) +
          Number(/nonvoluntary_ctxt_switches:\s+(\d+)/.exec(s)[1]) });
    } catch { /* thread ended */ }
  }
  return out;
}

function switchesBetween(before, after) {
  let n = 0;
  for (const [tid, a] of after) n += a.count - (before.get(tid)?.count || 0);
  return n;
}

// CPU and wake-ups summed by thread name, busiest first (BENCH_THREADS=1).
function threadsBetween(before, after) {
  const by = new Map();
  for (const [tid, a] of after) {
    const b = before.get(tid) || { ticks: 0, count: 0 };
    const t = by.get(a.comm) || { name: a.comm, threads: 0, cpu: 0, wakeups: 0 };
    t.threads += 1;
    t.cpu += (a.ticks - b.ticks) / TICK;
    t.wakeups += a.count - b.count;
    by.set(a.comm, t);
  }
  return [...by.values()].filter((t) => t.cpu > 0 || t.wakeups > 0)
    .sort((x, y) => y.cpu - x.cpu || y.wakeups - x.wakeups);
}

function sample(root) {
  const out = new Map();
  for (const pid of processTree(root)) {
    try {
      const { comm, fields: f } = procStat(pid);
      out.set(pid, { comm, ticks: Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]),
        threads: threadFigures(pid) });
    } catch { /* gone */ }
  }
  return out;
}

// Private_Clean and Private_Dirty in KiB. Clean private pages are mostly
// library code and font files that no other running process has touched.
function privateKb(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return { clean: Number(/Private_Clean:\s+(\d+)/.exec(s)[1]), dirty: Number(/Private_Dirty:\s+(\d+)/.exec(s)[1]) };
  } catch {
    return { clean: 0, dirty: 0 };
  }
}

function ticksOf(pid) {
  try {
    const { fields: f } = procStat(pid);
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0;
  }
}

// Figures of started process trees over the same SECONDS; each target is
// { proc, labels, xvfbPid } (labels: the windows in the order of their web
// processes, when each has its own).
async function measure(targets) {
  const mem = new Map();
  const at = targets.map((t) => ({ before: sample(t.proc.pid), x0: ticksOf(t.xvfbPid) }));
  const end = Date.now() + SECONDS * 1000;
  while (Date.now() < end) {
    for (const t of targets) {
      for (const pid of processTree(t.proc.pid)) {
        const m = mem.get(pid) || { clean: 0, dirty: 0, n: 0 };
        const kb = privateKb(pid);
        m.clean += kb.clean;
        m.dirty += kb.dirty;
        m.n += 1;
        mem.set(pid, m);
      }
    }
    await sleep(Math.min(2000, Math.max(0, end - Date.now())));
  }
  return targets.map((t, i) => {
    const after = sample(t.proc.pid);
    const rows = [];
    const webCount = [...after.values()].filter((a) => a.comm === 'WebKitWebProces').length;
    let web = 0;
    for (const [pid, a] of after) {
      const b = at[i].before.get(pid) || { ticks: 0, threads: new Map() };
      // comm is cut to 15 characters.
      let name = a.comm.replace(/^WebKitWebProces$/, 'WebKitWebProcess').replace(/^WebKitNetworkPr$/, 'WebKitNetworkProcess');
      if (name === 'WebKitWebProcess') name += webCount === 1 ? ' (all views)' : ` (${t.labels[web++] || '?'})`;
      const m = mem.get(pid) || { clean: 0, dirty: 0, n: 1 };
      rows.push({ pid, name, cpu: (a.ticks - b.ticks) / TICK, memMiB: (m.clean + m.dirty) / m.n / 1024,
        cleanMiB: m.clean / m.n / 1024, wakeups: switchesBetween(b.threads, a.threads),
        threads: threadsBetween(b.threads, a.threads) });
    }
    return { rows, xvfbCpu: (ticksOf(t.xvfbPid) - at[i].x0) / TICK };
  });
}

async function stopTree(proc) {
  for (const pid of processTree(proc.pid).reverse()) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
  await new Promise((r) => (proc.exitCode !== null || proc.signalCode !== null ? r() : proc.on('exit', r)));
}

// ---- the session: display, bus, folders

async function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const display = await new Promise((resolve, reject) => {
    proc.stdout.once('data', (d) => resolve(`:${String(d).trim()}`));
    proc.once('exit', () => reject(new Error('Xvfb did not start')));
  });
  return { proc, display };
}

// A display and a session bus of its own.
async function startSession() {
  const xvfb = await startXvfb();
  const out = execFileSync('dbus-launch', ['--sh-syntax'], { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8' });
  return {
    display: xvfb.display, xvfbPid: xvfb.proc.pid,
    bus: /DBUS_SESSION_BUS_ADDRESS='([^']*)'/.exec(out)[1],
    stop() {
      try { process.kill(Number(/DBUS_SESSION_BUS_PID=(\d+)/.exec(out)[1]), 'SIGTERM'); } catch { /* gone */ }
      xvfb.proc.kill('SIGTERM');
    },
  };
}

async function folders() {
  const home = await mkdtemp(path.join(tmpdir(), 'glint-idle-'));
  const dirs = { home, data: path.join(home, 'data'), config: path.join(home, 'config'), runtime: path.join(home, 'run') };
  await mkdir(dirs.data, { recursive: true });
  await mkdir(dirs.config, { recursive: true });
  await mkdir(dirs.runtime, { recursive: true, mode: 0o700 });
  return dirs;
}

function envFor(dirs, session) {
  const env = { ...process.env, HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_CONFIG_HOME: dirs.config,
    XDG_RUNTIME_DIR: dirs.runtime, DISPLAY: session.display, DBUS_SESSION_BUS_ADDRESS: session.bus,
    NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11', TZ: 'Asia/Shanghai', LD_PRELOAD: FAKETIME, FAKETIME: `@${CLOCK}`,
    FAKETIME_DONT_FAKE_MONOTONIC: '1', FAKETIME_DONT_RESET: '1' };
  delete env.TORVAGLINT_NATIVE;
  delete env.TORVAGLINT_CHART_TEST;
  return env;
}

function backendHost() {
  const cache = readFileSync(path.join(ROOT, 'build/linux/CMakeCache.txt'), 'utf8');
  const m = /^GLINT_BACKEND_BASE_URL:STRING=(.*)$/m.exec(cache);
  return new URL(m ? m[1] : 'https://api.torvaglint.com').hostname;
}

// ---- the run

const W = 44;
function table(title, result) {
  console.log(`\n${title}`);
  console.log(`${'process'.padEnd(W)} ${'pid'.padStart(7)} ${'CPU (s)'.padStart(9)} ${'private (MiB)'.padStart(14)} ${'of it clean'.padStart(12)} ${'wake-ups'.padStart(9)}`);
  let cpu = 0, mem = 0, clean = 0, wake = 0;
  const line = (name, pid, c, m, cl, w) => console.log(`${name.padEnd(W)} ${pid.padStart(7)} ${c.toFixed(2).padStart(9)} ` +
    `${m.toFixed(1).padStart(14)} ${cl.toFixed(1).padStart(12)} ${String(w).padStart(9)}`);
  for (const r of result.rows) {
    line(r.name, String(r.pid), r.cpu, r.memMiB, r.cleanMiB, r.wakeups);
    if (process.env.BENCH_THREADS) {
      for (const t of r.threads) {
        console.log(`${('  ' + t.name + (t.threads > 1 ? ` ×${t.threads}` : '')).padEnd(W)} ${''.padStart(7)} ` +
          `${t.cpu.toFixed(2).padStart(9)} ${''.padStart(14)} ${''.padStart(12)} ${String(t.wakeups).padStart(9)}`);
      }
    }
    cpu += r.cpu; mem += r.memMiB; clean += r.cleanMiB; wake += r.wakeups;
  }
  line('total', '', cpu, mem, clean, wake);
  console.log(`${'(X server, not counted)'.padEnd(W)} ${''.padStart(7)} ${result.xvfbCpu.toFixed(2).padStart(9)}`);
  return { cpu, mem };
}

const runs = [];

async function startFloor(visible) {
  const session = await startSession();
  const dirs = await folders();
  const proc = spawn(FLOOR, visible, { env: envFor(dirs, session), stdio: 'ignore' });
  runs.push({ session, dirs, proc });
  return { proc, labels: [], xvfbPid: session.xvfbPid };
}

// The program with the default document and a device that the backend knows.
async function startProgram() {
  const session = await startSession();
  const dirs = await folders();
  const appData = path.join(dirs.data, 'com.torvaglint.glint');
  await mkdir(appData, { recursive: true });
  await writeFile(path.join(appData, 'device.json'),
    JSON.stringify({ device_id: '0123456789abcdef0123456789abcdef', user_token: 'bench-token' }), { mode: 0o600 });
  await writeFile(path.join(appData, 'winvis.json'),
    JSON.stringify({ rank: SHOW.includes('rank'), news: SHOW.includes('news') }));
  const proc = spawn(PROGRAM, [], { env: envFor(dirs, session), stdio: 'ignore' });
  runs.push({ session, dirs, proc });
  if (process.env.BENCH_VERBOSE) console.log(`program pid ${proc.pid}, folders ${dirs.home}, display ${session.display}`);
  // Web processes in the order the windows are made, when each has its own.
  return { proc, labels: ['main', 'settings', 'rank', 'news'], xvfbPid: session.xvfbPid };
}

async function cleanUp() {
  for (const r of runs) {
    await stopTree(r.proc);
    r.session.stop();
    await rm(r.dirs.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

const server = await startServer(backendHost());
const visible = ['main', ...SHOW];
try {
  const floorRun = ONLY === 'program' ? null : await startFloor(visible);
  server.restartClock();
  const programRun = ONLY === 'floor' ? null : await startProgram();
  await sleep(SETTLE * 1000);
  server.reset();
  const results = await measure([floorRun, programRun].filter(Boolean));
  const floor = floorRun ? results.shift() : null;
  const program = programRun ? results.shift() : null;
  const stats = JSON.parse(JSON.stringify(server.stats));
  const meminfo = readFileSync('/proc/meminfo', 'utf8');
  const mib = (k) => Math.round(Number(new RegExp(`${k}:\\s+(\\d+)`).exec(meminfo)[1]) / 1024);

  console.log(`Idle cost over ${SECONDS} s after ${SETTLE} s to settle; windows shown: ${visible.join(', ')}; ` +
    `machine: ${mib('MemAvailable')} of ${mib('MemTotal')} MiB available`);
  const f = floor && table('Floor (bench_floor: four views, one web process, static 26-row quote tables)', floor);
  const p = program && table(`Program (${path.relative(ROOT, PROGRAM)}, default watch list, 5 s refresh, markets open)`, program);
  if (program) {
    console.log(`\nRequests served while measuring: ${Object.entries(stats.requests).map(([k, v]) => `${k} ${v}`).join(', ') || 'none'}`);
    console.log(`New connections ${stats.connections}, TLS handshakes ${stats.handshakes} (${stats.resumed} resumed)`);
  }
  if (f && p) {
    // The goal is floor + 0.5 s a minute.
    const allowance = (0.5 * SECONDS) / 60;
    console.log(`\n${'program / floor'.padEnd(20)} CPU ${(p.cpu / f.cpu).toFixed(2)}: ${p.cpu.toFixed(2)} s against ${f.cpu.toFixed(2)} s (goal: at most floor + ${allowance.toFixed(2)} s: ${p.cpu <= f.cpu + allowance ? 'met' : 'missed'})`);
    console.log(`${''.padEnd(20)} memory ${(p.mem / f.mem).toFixed(2)}: ${p.mem.toFixed(1)} MiB against ${f.mem.toFixed(1)} MiB (goal: at most 1.15: ${p.mem <= 1.15 * f.mem ? 'met' : 'missed'})`);
  }
} finally {
  await cleanUp();
  await server.close();
}
