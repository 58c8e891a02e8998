// What the windows show after their figures change, in the real program under
// Xvfb with prices that move at every refresh: after several updates, a window
// must look as it does right after a full repaint (a resize by one pixel and
// back), with and without a compositing manager, and when one starts or stops
// while the program runs. And a web process that ends is replaced: the pages
// run again.
//
// The quote and backend hosts are answered on a loopback address (root: the
// program runs in a mount namespace whose hosts file and CA bundle point it
// there).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { ROOT, startApp, screenshot, sleep, waitFor, xdotool, webProcessesOf, stopAll, ARTIFACTS } from './harness.mjs';
import { startTestServices, tradingClockEnv } from '../support/quote_services.mjs';

const run = promisify(execFile);
// Built with the program (tests/e2e/tools/x11_tool.c).
const TOOL = path.join(ROOT, 'build/linux/test-tools/glint-x11-tool');
const ADDRESS = '127.77.0.1';
// Pixels that may differ between two pictures of the same window (fuzz 10%):
// antialiasing. A figure drawn over the old one differs by thousands.
const NOISE = 150;
const DEVICE = JSON.stringify({ device_id: '0123456789abcdef0123456789abcdef', user_token: 'e2e-token' });

let services;
before(async () => {
  await mkdir(ARTIFACTS, { recursive: true });
  services = await startTestServices({ address: ADDRESS, moveEvery: 1 });
});
after(async () => {
  await services?.close();
});
afterEach(async () => {
  await stopAll();
  await stopCompositor();
});

function startMoving(files = {}) {
  return startApp({
    env: tradingClockEnv(),
    files: { 'device.json': DEVICE, ...files },
    wrap: services.wrap,
  });
}

let compositor = null;
async function startCompositor() {
  compositor = spawn('xcompmgr', [], { stdio: 'ignore' });
  await sleep(700);
  assert.equal(compositor.exitCode, null, 'xcompmgr runs');
}
async function stopCompositor() {
  if (!compositor) return;
  const c = compositor;
  compositor = null;
  if (c.exitCode === null) {
    c.kill('SIGTERM');
    await new Promise((r) => c.once('exit', r));
  }
  await sleep(500);
}

// The window's area of the screen as the user sees it (through the
// compositor, if any), as a PPM image.
async function shot(win, name) {
  const file = path.join(ARTIFACTS, name.replace(/\.png$/, '.ppm'));
  await run(TOOL, ['shot', win.x, win.y, win.width, win.height, file].map(String));
  return file;
}

async function differingPixels(a, b) {
  try {
    await run('compare', ['-metric', 'AE', '-fuzz', '10%', a, b, 'null:']);
    return 0;
  } catch (e) {
    const n = Number(String(e.stderr).trim().split(/\s/)[0]);
    if (!Number.isFinite(n)) throw e;
    return n;
  }
}

// Resizing by one pixel and back makes the window paint everything anew.
async function fullRepaint(app, win) {
  await xdotool('windowsize', win.id, win.width + 1, win.height);
  await waitFor(async () => (await app.window(win.label)).width !== win.width, { interval: 30, what: 'resized' });
  await xdotool('windowsize', win.id, win.width, win.height);
  await waitFor(async () => (await app.window(win.label)).width === win.width, { interval: 30, what: 'resized back' });
  await sleep(250);
}

async function nextRefresh() {
  const n = services.quoteRequests();
  await waitFor(() => services.quoteRequests() > n, { timeout: 15000, interval: 20, what: 'a quote request' });
}

// A picture of the window once it stands still: two in a row alike.
async function stillShot(win, name) {
  const names = [name, name.replace(/\.png$/, '-next.png')];
  let last = await shot(win, names[0]);
  for (let i = 1; i <= 6; i++) {
    await sleep(250);
    const next = await shot(win, names[i % 2]);
    if ((await differingPixels(last, next)) <= NOISE) return next;
    last = next;
  }
  throw new Error(`${name}: the window never stood still`);
}

// After three refreshes, several times: the table as the refresh left it,
// then after a full repaint, both before the next refresh (5 s later).
// Answers what differed.
async function checkMainTable(app, tag) {
  const problems = [];
  for (let i = 0; i < 3; i++) await nextRefresh();
  let checked = 0;
  for (let round = 0; checked < 4 && round < 8; round++) {
    let win = await app.window('main');
    const before = await shot(win, `paint-${tag}-main-before.png`);
    await nextRefresh();
    const n = services.quoteRequests();
    // The refresh has drawn its figures: the table changed, then stands still.
    await waitFor(async () => (await differingPixels(before, await shot(win, `paint-${tag}-main-poll.png`))) > NOISE,
      { timeout: 4000, interval: 50, what: `${tag}: the table changed by a refresh` });
    win = await app.window('main');
    const a = await stillShot(win, `paint-${tag}-main-${checked}-updated.png`);
    await fullRepaint(app, win);
    const b = await shot(win, `paint-${tag}-main-${checked}-repainted.png`);
    if (services.quoteRequests() !== n) continue;  // a slow machine: the next refresh came between them
    const d = await differingPixels(a, b);
    if (d > NOISE) problems.push(`${tag}: main table after refresh ${round + 4} differs from a full repaint in ${d} pixels (${a})`);
    checked += 1;
  }
  assert.equal(checked, 4, `${tag}: the table was compared between its refreshes`);
  return problems;
}

// The ticker steps every 3 s with a slide of 0.3 s: both pictures are taken
// while an item stands still between two steps. Answers what differed.
async function checkTicker(app, tag) {
  const problems = [];
  let win = await app.waitWindow('news', (w) => w.mapped);
  let checked = 0;
  for (let tries = 0; checked < 3 && tries < 10; tries++) {
    // A step shows as a change between two quick pictures of the window.
    let before = await shot(win, `paint-${tag}-news-poll-0.png`);
    let stepAfter = 0;
    for (let i = 1, end = Date.now() + 5000; Date.now() < end && !stepAfter; i++) {
      const t = Date.now();
      const now = await shot(win, `paint-${tag}-news-poll-${i % 2}.png`);
      if ((await differingPixels(before, now)) > NOISE) stepAfter = t;
      before = now;
    }
    if (!stepAfter) continue;
    win = await app.window('news');
    const a = await stillShot(win, `paint-${tag}-news-${checked}-updated.png`);
    await fullRepaint(app, win);
    const b = await shot(win, `paint-${tag}-news-${checked}-repainted.png`);
    if (Date.now() - stepAfter > 2800) continue;  // the next step may have come between them
    const d = await differingPixels(a, b);
    if (d > NOISE) problems.push(`${tag}: ticker differs from a full repaint in ${d} pixels (${a})`);
    checked += 1;
  }
  assert.equal(checked, 3, `${tag}: the ticker was compared between its steps`);
  return problems;
}

// The whole screen once the program has refreshed ten times.
async function screenshotAfterTenRefreshes(firstRequest, name) {
  while (services.quoteRequests() - firstRequest < 10) await nextRefresh();
  await sleep(1500);
  await screenshot(name);
}


test('the main table and the ticker show what a full repaint shows, with no compositing manager', { timeout: 150000 }, async () => {
  const first = services.quoteRequests();
  const app = await startMoving({ 'winvis.json': '{"rank":false,"news":true}' });
  await app.waitWindow('main', (w) => w.mapped);
  const problems = [...await checkMainTable(app, 'plain'), ...await checkTicker(app, 'plain')];
  assert.deepEqual(problems, []);
  await screenshotAfterTenRefreshes(first, 'paint-plain.png');
  await app.cleanup();
});

test('the main table and the ticker show what a full repaint shows, over a compositing manager', { timeout: 150000 }, async () => {
  await startCompositor();
  const first = services.quoteRequests();
  const app = await startMoving({ 'winvis.json': '{"rank":false,"news":true}' });
  const main = await app.waitWindow('main', (w) => w.mapped);
  assert.equal(main.depth, 32, 'the main window is see-through');
  const problems = [...await checkMainTable(app, 'composited'), ...await checkTicker(app, 'composited')];
  assert.deepEqual(problems, []);
  await screenshotAfterTenRefreshes(first, 'paint-composited.png');
  await app.cleanup();
});

test('a compositing manager that starts or stops while the program runs leaves the table painting right', { timeout: 150000 }, async () => {
  const app = await startMoving();
  let main = await app.waitWindow('main', (w) => w.mapped);
  assert.equal(main.depth, 24);
  await startCompositor();
  main = await waitFor(async () => {
    const w = await app.window('main');
    return w && w.mapped && w.depth === 32 ? w : null;
  }, { what: 'the main window see-through once a compositor runs' });
  assert.equal(main.x, 60);
  assert.equal(main.y, 80);
  assert.deepEqual(await checkMainTable(app, 'compositor-started'), []);
  await stopCompositor();
  assert.deepEqual(await checkMainTable(app, 'compositor-stopped'), []);
  await app.cleanup();
});

test('after its web process is killed the pages run again: quotes, the menu and the settings window', { timeout: 120000 }, async () => {
  const app = await startMoving();
  const main = await app.waitWindow('main', (w) => w.mapped);
  await app.waitLog('主窗启动');
  // The settings window's tabs as they look before the crash.
  let settings = await app.pressUntilShown('ctrl+shift+alt+s', 'settings');
  await sleep(1500);
  const tabsBefore = await shot({ ...settings, height: 40 }, 'crash-settings-before.png');
  await xdotool('key', 'ctrl+shift+alt+s');
  await app.waitWindow('settings', (w) => !w.mapped);

  const [web] = webProcessesOf(app.proc.pid);
  assert.ok(web, 'a web process runs');
  process.kill(web, 'SIGKILL');
  const killedAt = Date.now();
  await app.waitLog('网页进程已结束');

  // Quotes are asked for again, and the page says it started once more.
  await nextRefresh();
  await waitFor(async () => (await app.logLines()).filter((l) => l === '主窗启动').length === 2,
    { what: 'the main page started again' });
  assert.ok(Date.now() - killedAt < 10000, `quotes asked for ${Date.now() - killedAt} ms after the kill`);
  const after = await app.waitWindow('main', (w) => w.mapped);
  assert.deepEqual([after.x, after.y], [main.x, main.y]);
  assert.equal(webProcessesOf(app.proc.pid).length, 1, 'the pages share one web process again');

  // A right click on the table opens the menu.
  await xdotool('mousemove', main.x + 100, main.y + 40);
  await sleep(200);
  await xdotool('click', '3');
  await waitFor(async () => (await app.menus()).length > 0, { what: 'the menu after a right click' });
  await xdotool('key', 'Escape');
  await waitFor(async () => (await app.menus()).length === 0, { what: 'menu closed' });

  // The settings window shows its tabs as before.
  settings = await app.pressUntilShown('ctrl+shift+alt+s', 'settings');
  await sleep(1500);
  const tabsAfter = await shot({ ...settings, height: 40 }, 'crash-settings-after.png');
  const d = await differingPixels(tabsBefore, tabsAfter);
  assert.ok(d <= NOISE, `the settings tabs differ in ${d} pixels after the crash`);
  assert.equal((await app.logLines()).filter((l) => l.startsWith('网页进程已结束')).length, 1);
  await app.cleanup();
});
