// Window management in the real program: the boss key as a global hotkey,
// the fallback when another program holds an accelerator, and the settings
// window's save applying always-on-top and start at login.
import { test, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile, realpath } from 'node:fs/promises';
import path from 'node:path';
import { BINARY, startApp, waitFor, xdotool, sleep, screenshot, stopAll } from './harness.mjs';
import { openPage, closeBrowser } from '../pages/harness.mjs';
import { firstLine } from '../support/proc.mjs';

afterEach(stopAll);

// Built with the program (tests/e2e/tools/x11_tool.c).
const TOOL = path.join(path.dirname(BINARY), 'test-tools', 'glint-x11-tool');

const apps = [];
const helpers = [];
after(async () => {
  for (const h of helpers) h.kill('SIGKILL');
  for (const a of apps) await a.cleanup();
  await closeBrowser();
});

// Starts the X11 helper and waits for its first line ("ready" or "taken").
async function helper(...args) {
  assert.ok(existsSync(TOOL), `${TOOL} is built with the program`);
  const proc = spawn(TOOL, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  helpers.push(proc);
  const status = (await firstLine(proc, proc.stdout)) || 'exited';
  return { proc, status };
}

const ONE_WATCH = [{ secid: 'sh600519', market: 'sh', code: '600519', name: '贵州茅台' }];
const stateWith = (cfg) => JSON.stringify({ watch: ONE_WATCH, cfg });

async function shown(app, label) {
  const w = await app.window(label);
  return Boolean(w && w.mapped);
}

async function visibleSet(app) {
  const out = [];
  for (const label of ['main', 'rank', 'news', 'settings']) if (await shown(app, label)) out.push(label);
  return out.join(',');
}

async function waitVisible(app, expected, what) {
  await waitFor(async () => (await visibleSet(app)) === expected, { what: `${what} (visible: ${expected})` });
}

test('the boss hotkey hides main, list and ticker and the next press brings back exactly those shown', async () => {
  const app = await startApp({ files: { 'winvis.json': '{"rank":true,"news":false}' } });
  apps.push(app);
  await app.waitLog('rank/news 窗口已创建');
  await waitVisible(app, 'main,rank', 'start');

  await xdotool('key', 'ctrl+shift+s');
  await waitVisible(app, '', 'boss hide');
  await xdotool('key', 'ctrl+shift+s');
  await waitVisible(app, 'main,rank', 'boss reveal');
  await sleep(300);
  assert.equal(await visibleSet(app), 'main,rank', 'the ticker stays hidden');

  // A held key is one press, however long the keyboard repeats it.
  await xdotool('keydown', 'ctrl+shift+s');
  await sleep(1500);
  await xdotool('keyup', 'ctrl+shift+s');
  await waitVisible(app, '', 'boss hide by a held key');
  await sleep(300);
  assert.equal(await visibleSet(app), '');
  await xdotool('key', 'ctrl+shift+s');
  await waitVisible(app, 'main,rank', 'boss reveal after the held key');
  await app.cleanup();
});

test('an accelerator that another program holds falls back to the default with one log line', async () => {
  const grabber = await helper('grab', 'ctrl+shift+b');
  assert.equal(grabber.status, 'ready');
  const app = await startApp({ files: { 'state.json': stateWith({ hotkeys: { boss: 'Ctrl+Shift+B' } }) } });
  apps.push(app);
  await app.waitLog('rank/news 窗口已创建');
  const failed = (await app.logLines()).filter((l) => l.startsWith('注册快捷键失败 '));
  assert.deepEqual(failed, ['注册快捷键失败 boss: Ctrl+Shift+B，回退默认值']);
  await waitVisible(app, 'main', 'start');

  // The other program keeps its key; the boss action answers its default.
  await xdotool('key', 'ctrl+shift+b');
  await sleep(500);
  assert.equal(await visibleSet(app), 'main');
  await xdotool('key', 'ctrl+shift+s');
  await waitVisible(app, '', 'boss hide on the default key');
  await app.cleanup();
  grabber.proc.kill('SIGKILL');
});

test('the default held elsewhere leaves the boss action without a key', async () => {
  const grabber = await helper('grab', 'ctrl+shift+s');
  assert.equal(grabber.status, 'ready');
  const app = await startApp();
  apps.push(app);
  await app.waitLog('rank/news 窗口已创建');
  const failed = (await app.logLines()).filter((l) => l.startsWith('注册快捷键失败 '));
  assert.deepEqual(failed, ['注册快捷键失败 boss: Ctrl+Shift+S，回退默认值']);
  // The other hotkeys are there: the settings window comes up.
  await xdotool('key', 'ctrl+shift+alt+s');
  await waitFor(() => shown(app, 'settings'), { what: 'settings window' });
  await app.cleanup();
  grabber.proc.kill('SIGKILL');
});

// Where the settings page puts its controls at the window's size, measured in
// headless Chromium with the same document (same fonts through fontconfig).
async function settingsLayout(stateText) {
  const h = await openPage('settings.html', { viewport: { width: 780, height: 640 }, state: stateText });
  await waitFor(() => h.callsOf('get_autostart').length > 0, { what: 'settings page filled' });
  const box = (sel) =>
    h.page.evaluate((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    }, sel);
  const layout = {
    topmost: await box('#setTopmost'),
    dblHide: await box('#setDblHide'),
    autostart: await box('#setAutoStart'),
    save: await box('#saveSet'),
  };
  await h.close();
  return layout;
}

function run(cmd, args) {
  return new Promise((resolve) => execFile(cmd, args, (e, so) => resolve(so || '')));
}

// The colours of a one-pixel column of the screen, top to bottom.
async function column(x, y, height) {
  const file = await screenshot('window-mgmt-settings.png');
  const out = await run('convert', [file, '-crop', `1x${height}+${x}+${y}`, '+repage', '-depth', '8', 'txt:-']);
  const px = [];
  for (const line of out.split('\n')) {
    const m = /^0,(\d+): \((\d+),(\d+),(\d+)/.exec(line);
    if (m) px[+m[1]] = { r: +m[2], g: +m[3], b: +m[4] };
  }
  return px;
}
const blue = (p) => Boolean(p) && p.b > p.r + 60;  // a ticked box is filled blue, an empty one white

// The first row at or below y, within the height, where a ticked box is drawn; -1 when none.
async function tickedRowNear(x, y, height) {
  const px = await column(x, y, height);
  const i = px.findIndex(blue);
  return i < 0 ? -1 : y + i;
}

// The words of an Exec key: string escapes first, then the quoting.
function execArgv(value) {
  const s = value.replace(/\\(.)/g, (_, c) => ({ n: '\n', t: '\t', r: '\r', s: ' ' })[c] || c);
  const argv = [];
  let cur = null;
  let quoted = false;
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (quoted) {
      if (c === '\\') cur += s[++i];
      else if (c === '"') quoted = false;
      else cur += c;
    } else if (c === '"') {
      quoted = true;
      cur = cur ?? '';
    } else if (c === ' ') {
      if (cur !== null) argv.push(cur);
      cur = null;
    } else {
      cur = (cur ?? '') + c;
    }
  }
  if (cur !== null) argv.push(cur);
  return argv.map((a) => a.replace(/%%/g, '%'));
}

test('saving the settings pins the main window on top and registers start at login for this executable', async () => {
  // Xvfb runs no window manager: this helper records _NET_WM_STATE requests as one would.
  const wm = await helper('netwm');
  assert.equal(wm.status, 'ready');
  const app = await startApp();
  apps.push(app);
  await app.waitLog('rank/news 窗口已创建');
  const main = await app.waitWindow('main', (w) => w.mapped);
  assert.equal(main.above, false);
  const layout = await settingsLayout(await app.readData('state.json'));

  await xdotool('key', 'ctrl+shift+alt+s');
  let settings = await app.waitWindow('settings', (w) => w.mapped);
  await sleep(1500);  // the page fills its form
  // WebKit lays the form out a little lower; the box under start at login in
  // the same left-aligned column, ticked by default, gives the offset.
  const top = await tickedRowNear(settings.x + layout.dblHide.x, settings.y + layout.autostart.y - 10, 100);
  assert.ok(top >= 0, 'the double-click box is ticked by default');
  const dy = top + 6 - (settings.y + layout.dblHide.y);
  const at = (p, shift = dy) => [settings.x + p.x, settings.y + p.y + shift];
  const autostartTicked = async () =>
    (await tickedRowNear(settings.x + layout.autostart.x, at(layout.autostart)[1] - 6, 13)) >= 0;
  assert.equal(await autostartTicked(), false, 'start at login is off');
  for (const [p, shift] of [[layout.topmost, dy], [layout.autostart, dy], [layout.save, 0]]) {
    await xdotool('mousemove', ...at(p, shift));
    await xdotool('click', '1');
    await sleep(300);
  }

  await waitFor(async () => JSON.parse((await app.readData('state.json')) || '{}').cfg?.topmost === true, {
    what: 'topmost saved',
  });
  await app.waitWindow('main', (w) => w.mapped && w.above);
  const entryFile = path.join(app.dirs.config, 'autostart', 'torvaglint.desktop');
  await waitFor(() => existsSync(entryFile), { what: 'autostart entry' });

  // get_autostart: the settings page, shown again, ticks the box.
  await waitFor(async () => !(await shown(app, 'settings')), { what: 'settings hidden after saving' });
  await xdotool('key', 'ctrl+shift+alt+s');
  settings = await app.waitWindow('settings', (w) => w.mapped);
  await sleep(1500);
  assert.ok(await autostartTicked(), 'start at login reads back as on');

  // The entry starts this very program, without arguments.
  const entry = await readFile(entryFile, 'utf8');
  const exec = /^Exec=(.*)$/m.exec(entry);
  assert.ok(exec, entry);
  const argv = execArgv(exec[1]);
  assert.equal(argv.length, 1, exec[1]);
  assert.equal(await realpath(argv[0]), await realpath(BINARY));
  await app.stop();
  const starts = (await app.logLines()).filter((l) => l === '应用启动').length;
  const env = {
    ...process.env, HOME: app.dirs.home, XDG_DATA_HOME: app.dirs.data, XDG_CONFIG_HOME: app.dirs.config,
    XDG_RUNTIME_DIR: app.dirs.runtime, NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11',
  };
  const launched = spawn(argv[0], [], { env, stdio: 'ignore' });
  helpers.push(launched);
  await waitFor(async () => (await app.logLines()).filter((l) => l === '应用启动').length === starts + 1, {
    what: 'start from the autostart entry',
  });
  launched.kill('SIGKILL');
  wm.proc.kill('SIGKILL');
  await app.cleanup();
});
