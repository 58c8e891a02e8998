// Runs the Windows build under wine for the end-to-end checks: the build
// tree's own prefix (tests/win/wine-run.sh makes it on first use), a data
// folder of the test's own, and a loopback quote server.
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, readFile, writeFile, rm, symlink, lstat } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import http from 'node:http';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { firstLine } from '../support/proc.mjs';
import { sleep, waitFor as waitForIn } from '../support/wait.mjs';

export { sleep };
// Wine starts programs slowly: a longer default wait.
export const waitFor = (pred, opts = {}) => waitForIn(pred, { timeout: 20000, ...opts });

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../..');
export const BUILD = path.join(ROOT, 'build/windows');
export const EXE = path.join(BUILD, 'torvaglint.exe');
export const TEST_EXE = path.join(BUILD, 'torvaglint-testhooks.exe');
// Stands in for another program holding a file open (tests/win/hold_file.cpp).
export const HOLD_EXE = path.join(BUILD, 'test-tools/glint-hold-file.exe');
export const PREFIX = process.env.GLINT_WINEPREFIX || path.join(BUILD, 'wineprefix');
const WINE_RUN = path.join(here, 'wine-run.sh');
export const IDENT = 'com.torvaglint.glint';


// A Unix path as the Windows program sees it (wine maps / to Z:).
export const winPath = (p) => 'Z:' + p.replace(/\//g, '\\');

// The 14-digit UTC instant at UTC+8 on a weekday inside A-share and Hong Kong hours.
export const TRADING_CLOCK_MS = Date.parse('2026-12-15T02:00:00Z'); // Tuesday 10:00 at UTC+8

// Wine sets APPDATA from the prefix's profile whatever the environment says,
// so the program's data folder inside the prefix is pointed at a fresh
// temporary folder for each run.
export async function freshDataDir() {
  const dir = await mkdtemp(path.join(tmpdir(), 'glint-win-'));
  const roaming = path.join(PREFIX, 'drive_c/users', userInfo().username, 'AppData/Roaming');
  await mkdir(roaming, { recursive: true });
  const link = path.join(roaming, IDENT);
  try {
    await lstat(link);
    await rm(link, { recursive: true, force: true });
  } catch {}
  await symlink(dir, link);
  return dir;
}

export async function ensurePrefix() {
  await run(WINE_RUN, [PREFIX, 'cmd', '/c', 'exit'], { env: process.env });
}

// Starts a program of the Windows build; resolves to {proc, exited} where
// exited resolves with the exit code.
export function startExe(exe, env = {}) {
  const proc = spawn(WINE_RUN, [PREFIX, exe], {
    env: { ...process.env, WINEDEBUG: '-all', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve(code ?? signal)));
  return { proc, exited, stderr: () => stderr };
}

// Another Windows process opens the file for reading, sharing nothing
// ('none') or only deletion ('delete'), and holds it until release().
export async function holdFile(file, sharing) {
  const proc = spawn(WINE_RUN, [PREFIX, HOLD_EXE, winPath(file), sharing], {
    env: { ...process.env, WINEDEBUG: '-all' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve(code ?? signal)));
  const said = await firstLine(proc, proc.stdout);
  if (said !== 'held') throw new Error(`the holder could not open ${file}: ${said}`);
  return {
    release: async () => {
      proc.stdin.end();
      await exited;
    },
    stop: () => {
      if (proc.exitCode === null) proc.kill('SIGKILL');
    },
  };
}

export async function stopExe(app) {
  if (!app || app.proc.exitCode !== null) return;
  app.proc.kill('SIGKILL');
  await app.exited;
}

export async function readText(file) {
  try {
    return await readFile(file, 'utf8');
  } catch {
    return '';
  }
}

// GBK bytes of the names the server sends.
export const GBK = {
  贵州茅台: Buffer.from('b9f3d6ddc3a9cca8', 'hex'),
  腾讯控股: Buffer.from('ccdad1b6bfd8b9c9', 'hex'),
  华夏上证科创板五十成份交易型开放式指数证券投资基金: Buffer.from(
    'bbaacfc4c9cfd6a4bfc6b4b4b0e5cee5caaeb3c9b7ddbdbbd2d7d0cdbfaab7c5cabdd6b8cafdd6a4c8afcdb6d7cabbf9bdf0',
    'hex',
  ),
};

// One quote record as the service writes it: "~"-separated, name in GBK.
export function record(secid, { name, code, price, pct, change = '1.00', open = '100.00' }) {
  const f = new Array(50).fill(Buffer.alloc(0));
  const t = (s) => Buffer.from(String(s), 'latin1');
  f[0] = t('1');
  f[1] = name;
  f[2] = t(code);
  f[3] = t(price);
  f[4] = t(open);
  f[5] = t(open);
  f[30] = t('20261215100000');
  f[31] = t(change);
  f[32] = t(pct);
  f[33] = t(price);
  f[34] = t(open);
  f[36] = t('200');
  f[37] = t('30');
  const parts = [];
  f.forEach((b, i) => {
    if (i) parts.push(t('~'));
    parts.push(b);
  });
  return Buffer.concat([t(`v_${secid}="`), ...parts, t('";\n')]);
}

// A loopback quote server: every GET is recorded and answered with body().
export async function startQuoteServer(body) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const b = body(req.url);
    res.writeHead(200, { 'Content-Type': 'text/plain; charset=GBK', 'Content-Length': b.length, Connection: 'close' });
    res.end(b);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { requests, address: `127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// A painted frame dumped by the test build: "W H\n" then BGRA rows.
export async function readFrame(file) {
  let data;
  try {
    data = await readFile(file);
  } catch {
    return null;
  }
  const nl = data.indexOf(10);
  const [width, height] = data.subarray(0, nl).toString().split(' ').map(Number);
  const px = data.subarray(nl + 1);
  if (px.length !== width * height * 4) return null;
  const at = (x, y) => {
    const i = (y * width + x) * 4;
    return { b: px[i], g: px[i + 1], r: px[i + 2], a: px[i + 3] };
  };
  // Lit pixels of a band of rows, and how many of them lean red or green.
  const band = (y0, y1) => {
    let lit = 0, red = 0, green = 0, maxAlpha = 0;
    for (let y = y0; y < Math.min(y1, height); y++)
      for (let x = 0; x < width; x++) {
        const p = at(x, y);
        if (!p.a) continue;
        lit++;
        maxAlpha = Math.max(maxAlpha, p.a);
        if (p.r > p.g + 30) red++;
        if (p.g > p.r + 30) green++;
      }
    return { lit, red, green, maxAlpha };
  };
  return { width, height, at, band };
}

export function haveWindowsBuild() {
  return existsSync(EXE) && existsSync(TEST_EXE);
}

export async function objdumpImports(exe) {
  for (const tool of ['x86_64-w64-mingw32-objdump', 'objdump']) {
    try {
      const { stdout } = await run(tool, ['-p', exe], { maxBuffer: 64 << 20 });
      return stdout;
    } catch {}
  }
  throw new Error('no objdump');
}

export { writeFile, readFile, rm };
