// Native mode against the Linux webview build: peak memory and CPU time over
// 60 s of quote polling.
//  - Windows native program under wine: the test-hook build (the shipped
//    program plus the loopback redirect) polls a loopback quote server every
//    2 s, its clock set inside trading hours.
//  - Linux webview build under Xvfb: the main page refreshes every 3 s (its
//    lower bound) at a faked trading-hours clock; the quote service is not
//    reachable here, so each refresh fails at name resolution.
// Figures are read from /proc just before each program is stopped: VmHWM
// (peak resident set) and utime + stime of every process of the program
// (WebKit's web and network processes included; pages shared between
// processes count once per process).
// Run: bench/native   (builds what is missing; takes about two and a half minutes)
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { mkdtemp, mkdir, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  PREFIX, ROOT, TEST_EXE, GBK, TRADING_CLOCK_MS, ensurePrefix, freshDataDir, record, startExe, startQuoteServer,
  stopExe, sleep,
} from '../tests/win/wine.mjs';
import { procStat, processTree } from '../tests/support/proc.mjs';

const SECONDS = Number(process.env.BENCH_SECONDS || 60);
const TICK = 100; // USER_HZ of Linux on x86-64
const LINUX_BIN = path.join(ROOT, 'build/linux/torvaglint');
const FAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1';
const WATCH = [
  { secid: 'sh600519', market: 'sh', code: '600519', name: '贵州茅台' },
  { secid: 'hk00700', market: 'hk', code: '00700', name: '腾讯控股' },
];
const STATE = JSON.stringify({ watch: WATCH, cfg: { interval: 2, alert: 0.5 } });

// Peak resident set (sum over the processes) and CPU seconds of a process tree.
function figures(root) {
  let hwmKb = 0, ticks = 0;
  const names = [];
  for (const pid of processTree(root)) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const f = procStat(pid).fields;
      ticks += Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]); // utime stime cutime cstime
      const hwm = /VmHWM:\s+(\d+)/.exec(status);
      if (hwm) hwmKb += Number(hwm[1]);
      names.push(/Name:\s+(\S+)/.exec(status)[1]);
    } catch {}
  }
  return { peakMiB: hwmKb / 1024, cpuSeconds: ticks / TICK, processes: names };
}

// The wine server of the prefix: it carries the program's system calls, so its
// CPU time during the run is reported beside the program's own.
function wineserverTicks() {
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (!readFileSync(`/proc/${d}/comm`, 'utf8').startsWith('wineserver')) continue;
      if (!readFileSync(`/proc/${d}/environ`, 'utf8').split('\0').includes(`WINEPREFIX=${PREFIX}`)) continue;
      const f = procStat(d).fields;
      return Number(f[11]) + Number(f[12]);
    } catch {}
  }
  return null;
}

async function benchWindows() {
  await ensurePrefix();
  const server = await startQuoteServer(() =>
    Buffer.concat([
      record('sh600519', { name: GBK['贵州茅台'], code: '600519', price: '1710.50', pct: '0.62', open: '1700.00' }),
      record('hk00700', { name: GBK['腾讯控股'], code: '00700', price: '380.20', pct: '-1.50', open: '386.00' }),
    ]),
  );
  const dir = await freshDataDir();
  await writeFile(path.join(dir, 'state.json'), STATE);
  const app = startExe(TEST_EXE, {
    TORVAGLINT_TEST_CLOCK_MS: String(TRADING_CLOCK_MS),
    TORVAGLINT_TEST_QUOTE_SERVER: server.address,
  });
  await sleep(2000);
  const serverStart = wineserverTicks();
  await sleep(SECONDS * 1000 - 2000);
  const f = figures(app.proc.pid);
  const serverEnd = wineserverTicks();
  const polls = server.requests.length;
  await stopExe(app);
  await server.close();
  await rm(dir, { recursive: true, force: true });
  const wineserverSeconds = serverStart !== null && serverEnd !== null ? (serverEnd - serverStart) / TICK : null;
  return { ...f, polls, wineserverSeconds };
}

async function benchLinux() {
  if (!existsSync(LINUX_BIN)) return null;
  const home = await mkdtemp(path.join(tmpdir(), 'glint-bench-'));
  const data = path.join(home, 'data'), app = path.join(data, 'com.torvaglint.glint');
  await mkdir(app, { recursive: true });
  await mkdir(path.join(home, 'run'), { recursive: true, mode: 0o700 });
  await writeFile(path.join(app, 'state.json'), STATE);
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_RUNTIME_DIR: path.join(home, 'run'), NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11', TZ: 'Asia/Shanghai',
    LD_PRELOAD: FAKETIME, FAKETIME: '@2026-12-15 10:00:00', FAKETIME_DONT_FAKE_MONOTONIC: '1',
    FAKETIME_DONT_RESET: '1',
  };
  delete env.TORVAGLINT_NATIVE;
  const proc = spawn('dbus-run-session', ['--', LINUX_BIN], { env, stdio: 'ignore' });
  await sleep(SECONDS * 1000);
  const f = figures(proc.pid);
  for (const pid of processTree(proc.pid).reverse()) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  await rm(home, { recursive: true, force: true });
  return f;
}

const row = (name, f, note) =>
  console.log(`${name.padEnd(44)} ${f.peakMiB.toFixed(1).padStart(9)} MiB ${f.cpuSeconds.toFixed(2).padStart(8)} s   ${note}`);

console.log(`Peak memory and CPU time over ${SECONDS} s of quote polling`);
console.log(`${'program'.padEnd(44)} ${'peak RSS'.padStart(13)} ${'CPU'.padStart(10)}`);
const win = await benchWindows();
const ws = win.wineserverSeconds === null ? '' : `; wineserver ${win.wineserverSeconds.toFixed(2)} s CPU in the last ${SECONDS - 2} s`;
row('Windows native mode (wine, test-hook build)', win, `${win.polls} polls; ${win.processes.join(', ')}${ws}`);
const linux = await benchLinux();
if (linux) row('Linux webview build (Xvfb)', linux, `${linux.processes.join(', ')}`);
else console.log('Linux webview build: build/linux/torvaglint is missing (cmake --build --preset linux)');
