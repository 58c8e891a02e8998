// Runs the real Linux program under the display and session bus that
// scripts/test started, with temporary XDG folders, and looks at what it
// writes and shows.
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, readFile, writeFile, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { sleep, waitFor } from '../support/wait.mjs';
import { childrenOf, procStat } from '../support/proc.mjs';

export { sleep, waitFor };

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../..');
export const BINARY = process.env.TORVAGLINT_BIN || path.join(ROOT, 'build/linux/torvaglint');
export const ARTIFACTS = path.join(ROOT, 'test-artifacts');
export const IDENT = 'com.torvaglint.glint';

// Folders for one run of the program; reuse them for a second launch.
export async function makeDirs() {
  const home = await mkdtemp(path.join(tmpdir(), 'glint-e2e-'));
  const dirs = {
    home,
    data: path.join(home, 'data'),
    config: path.join(home, 'config'),
    runtime: path.join(home, 'run'),
  };
  await mkdir(dirs.data, { recursive: true });
  await mkdir(dirs.config, { recursive: true });
  await mkdir(dirs.runtime, { recursive: true, mode: 0o700 });
  dirs.appData = path.join(dirs.data, IDENT);
  return dirs;
}

function envFor(dirs, extra = {}) {
  const env = { ...process.env, HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_CONFIG_HOME: dirs.config,
    XDG_RUNTIME_DIR: dirs.runtime, NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11' };
  delete env.TORVAGLINT_NATIVE;
  delete env.TORVAGLINT_CHART_TEST;
  for (const [k, v] of Object.entries(extra)) {
    if (v === undefined || v === null) delete env[k];
    else env[k] = v;
  }
  return env;
}

// Starts the program. files: { 'state.json': text, ... } put into the data folder first;
// wrap: turns the program's command line into another ([command, args]).
// Apps started by the running test file; see stopAll.
const running = new Set();

// Kills every app a test left running, so that a failed test does not leave
// windows and global hotkeys behind for the next one.
export async function stopAll() {
  for (const app of [...running]) await app.cleanup();
}

export async function startApp({ env = {}, files = {}, dirs, wrap } = {}) {
  dirs = dirs || (await makeDirs());
  if (Object.keys(files).length) await mkdir(dirs.appData, { recursive: true });
  for (const [name, text] of Object.entries(files)) await writeFile(path.join(dirs.appData, name), text);
  const [command, args] = wrap ? wrap([BINARY]) : [BINARY, []];
  const proc = spawn(command, args, { env: envFor(dirs, env), stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  proc.stdout.on('data', (d) => { output += d; });
  proc.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const app = {
    proc, dirs, exited,
    output: () => output,
    dataPath: (name) => path.join(dirs.appData, name),
    async readData(name) {
      try { return await readFile(path.join(dirs.appData, name), 'utf8'); } catch { return null; }
    },
    async log() { return (await app.readData('app.log')) || ''; },
    // Messages of app.log without their time stamps.
    async logLines() {
      return (await app.log()).split('\n').filter(Boolean).map((l) => l.replace(/^\[[^\]]*\] /, ''));
    },
    async waitLog(text, timeout = 15000) {
      return waitFor(async () => (await app.logLines()).some((l) => l.includes(text)), { timeout, what: `log line "${text}"` });
    },
    // Windows of this process: [{ id, label, title, mapped }]; label from the window role.
    async windows() { return windowsOf(proc.pid); },
    async window(label) { return (await windowsOf(proc.pid)).find((w) => w.label === label) || null; },
    async waitWindow(label, pred = (w) => w, timeout = 15000) {
      return waitFor(async () => { const w = await app.window(label); return w && pred(w) ? w : null; },
        { timeout, what: `window ${label}` });
    },
    // The popup menus this process shows: [{ id, x, y, width, height }].
    async menus() { return popupMenusOf(proc.pid); },
    // Presses a hotkey until the window shows (a loaded machine can swallow a press).
    async pressUntilShown(keys, label, tries = 3) {
      for (let i = 0; i < tries; i++) {
        await xdotool('key', keys);
        try {
          return await app.waitWindow(label, (w) => w.mapped, 8000);
        } catch (e) {
          if (i === tries - 1) throw e;
        }
      }
      return null;
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGKILL');
        await exited;
      }
    },
    async cleanup() {
      running.delete(app);
      await app.stop();
      // WebKit's helper processes outlive a killed program for a moment and
      // may still write into its folders while they are removed.
      await rm(dirs.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
  running.add(app);
  return app;
}

// A second launch with the same folders: resolves with its exit code and duration.
export async function launchAgain(dirs, env = {}) {
  const t0 = Date.now();
  const p = spawn(BINARY, [], { env: envFor(dirs, env), stdio: 'ignore' });
  const res = await new Promise((resolve) => {
    const timer = setTimeout(() => { p.kill('SIGKILL'); resolve({ code: null, timedOut: true }); }, 10000);
    p.on('exit', (code) => { clearTimeout(timer); resolve({ code }); });
  });
  return { ...res, ms: Date.now() - t0 };
}

async function x(cmd, args) {
  try {
    const { stdout } = await run(cmd, args, { env: process.env });
    return stdout;
  } catch (e) {
    return e.stdout || '';
  }
}

export async function windowsOf(pid) {
  const ids = (await x('xdotool', ['search', '--all', '--pid', String(pid)])).split('\n').filter(Boolean);
  const out = [];
  for (const id of ids) {
    const props = await x('xprop', ['-id', id, 'WM_WINDOW_ROLE', '_NET_WM_NAME', '_NET_WM_STATE']);
    const role = /WM_WINDOW_ROLE\(STRING\) = "([^"]*)"/.exec(props);
    if (!role) continue;
    const title = /_NET_WM_NAME\(UTF8_STRING\) = "([^"]*)"/.exec(props);
    const { mapped, ...geo } = await geometry(id);
    out.push({ id, label: role[1], title: title ? title[1] : '', mapped,
      above: /_NET_WM_STATE_ABOVE/.test(props), ...geo });
  }
  return out;
}

async function geometry(id) {
  const info = await x('xwininfo', ['-id', id]);
  return {
    x: Number((/Absolute upper-left X:\s+(-?\d+)/.exec(info) || [])[1]),
    y: Number((/Absolute upper-left Y:\s+(-?\d+)/.exec(info) || [])[1]),
    width: Number((/Width:\s+(\d+)/.exec(info) || [])[1]),
    height: Number((/Height:\s+(\d+)/.exec(info) || [])[1]),
    depth: Number((/Depth:\s+(\d+)/.exec(info) || [])[1]),
    mapped: /Map State: IsViewable/.test(info),
  };
}

export async function popupMenusOf(pid) {
  const ids = (await x('xdotool', ['search', '--all', '--pid', String(pid)])).split('\n').filter(Boolean);
  const out = [];
  for (const id of ids) {
    const type = await x('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']);
    if (!/_NET_WM_WINDOW_TYPE_POPUP_MENU/.test(type)) continue;
    const { mapped, ...geo } = await geometry(id);
    if (mapped) out.push({ id, ...geo });
  }
  return out;
}

// The WebKit web processes that the program started.
export function webProcessesOf(pid) {
  return childrenOf(pid).filter((c) => {
    try { return procStat(c).comm.startsWith('WebKitWebProces'); } catch { return false; }
  });
}

export async function xdotool(...args) { return x('xdotool', args.map(String)); }

export async function screenshot(name) {
  await mkdir(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  await x('import', ['-window', 'root', file]);
  return existsSync(file) ? file : null;
}

// The screen that scripts/test starts Xvfb with.
const SCREEN = { width: 1920, height: 1080 };

// A point well inside the part of the window that is on the screen.
export function inside(win) {
  const right = Math.min(win.x + win.width, SCREEN.width);
  const bottom = Math.min(win.y + win.height, SCREEN.height);
  return { x: Math.round((win.x + right) / 2), y: Math.round((win.y + bottom) / 2) };
}

export async function waitMenu(app, what) {
  const [menu] = await waitFor(async () => {
    const menus = await app.menus();
    return menus.length ? menus : null;
  }, { what });
  return menu;
}

// Right-clicks at the point and waits for the menu; a screenshot keeps it.
export async function openMenu(app, at, shot) {
  await xdotool('mousemove', at.x, at.y);
  await sleep(200);
  await xdotool('click', '3');
  const menu = await waitMenu(app, `menu after a right click at ${at.x},${at.y}`);
  await sleep(300);  // the menu takes the keyboard once it is up
  assert.ok(await screenshot(shot), 'screenshot taken');
  return menu;
}

// Chooses the menu's n-th item (from 1) with the keyboard; none: Escape.
export async function choose(app, n) {
  if (n) {
    for (let i = 0; i < n; i++) await xdotool('key', 'Down');
    await xdotool('key', 'Return');
  } else {
    await xdotool('key', 'Escape');
  }
  await waitFor(async () => (await app.menus()).length === 0, { what: 'menu closed' });
}
