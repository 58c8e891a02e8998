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
// ticker windows, in the program and the floor alike; BENCH_COMPOSITOR=1 runs
// a compositing manager (xcompmgr) on both displays; BENCH_ONLY=program or
// floor runs just that one; BENCH_PROGRAM measures another build of the
// program; BENCH_VERBOSE=1 prints the pids and folders; BENCH_THREADS=1 shows
// each process's threads, summed by name.
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { mkdtemp, mkdir, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { procStat, processTree } from '../tests/support/proc.mjs';
import { CLOCK, FAKETIME, startServices } from '../tests/support/quote_services.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const PROGRAM = process.env.BENCH_PROGRAM || path.join(ROOT, 'build/linux/torvaglint');
const FLOOR = path.join(ROOT, 'build/linux/bench/bench_floor');
const SECONDS = Number(process.env.BENCH_SECONDS || 60);
const SETTLE = Number(process.env.BENCH_SETTLE || 60);
const SHOW = (process.env.BENCH_SHOW || '').split(',').filter((s) => s === 'rank' || s === 'news');
const ONLY = process.env.BENCH_ONLY || ''; // 'program' or 'floor': measure just that one
const COMPOSITOR = process.env.BENCH_COMPOSITOR === '1';
// How long the server keeps an idle connection open (nginx's default).
const KEEP_ALIVE_S = Number(process.env.BENCH_KEEPALIVE || 75);
const TICK = 100; // USER_HZ
const [certDir] = process.argv.slice(2);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

// A display and a session bus of its own, with a compositing manager when
// BENCH_COMPOSITOR=1.
async function startSession() {
  const xvfb = await startXvfb();
  const out = execFileSync('dbus-launch', ['--sh-syntax'], { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8' });
  const compositor = COMPOSITOR
    ? spawn('xcompmgr', [], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: 'ignore' }) : null;
  if (compositor) await sleep(500);
  return {
    display: xvfb.display, xvfbPid: xvfb.proc.pid,
    bus: /DBUS_SESSION_BUS_ADDRESS='([^']*)'/.exec(out)[1],
    stop() {
      try { process.kill(Number(/DBUS_SESSION_BUS_PID=(\d+)/.exec(out)[1]), 'SIGTERM'); } catch { /* gone */ }
      if (compositor) compositor.kill('SIGTERM');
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

const server = await startServices({ certDir, keepAliveS: KEEP_ALIVE_S });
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
    `${COMPOSITOR ? 'with' : 'without'} a compositing manager; ` +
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
