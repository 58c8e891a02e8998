// Where the main window stands once its columns have sized it, in the real
// program at GDK_SCALE=2 with the largest font and every column: inside the
// screen, moved left from its stored place only as far as its width needs,
// with every column shown when the screen has room for them.
//
// Each case runs on an X screen of its own size (Xvfb), and the quote hosts
// are answered on a loopback address (root: see tests/support/quote_services.mjs).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { ROOT, ARTIFACTS, startApp, screenshot, waitFor, stopAll } from './harness.mjs';
import { firstLine } from '../support/proc.mjs';
import { DEFAULT_WATCH, startTestServices, tradingClockEnv } from '../support/quote_services.mjs';

const run = promisify(execFile);
// Built with the program (tests/e2e/tools/x11_tool.c).
const TOOL = path.join(ROOT, 'build/linux/test-tools/glint-x11-tool');
const ADDRESS = '127.77.0.4';
const SCALE = 2;
const ALL_COLS = ['code', 'name', 'price', 'avg', 'pct', 'chg', 'today', 'total', 'yield', 'bid1', 'ask1', 'spark'];
const HEADERS = ['代码', '名称', '最新价', '均价', '涨幅%', '涨跌', '当天收益', '总收益', '收益率%', '买1', '卖1', '分时'];
// Holdings whose gains run into millions: the widest figures.
const COST = { sh600519: { c: 800, q: 10000 }, sz300750: { c: 20, q: 100000 }, hk00700: { c: 1500, q: 3000 } };
const STATE = JSON.stringify({ watch: DEFAULT_WATCH, cfg: { font: 20, cols: ALL_COLS, showHeader: true, cost: COST } });

let services;
before(async () => {
  await mkdir(ARTIFACTS, { recursive: true });
  services = await startTestServices({ address: ADDRESS, moveEvery: 0 });
});
after(async () => {
  await services?.close();
});

// An X screen of the given size for one case; the harness and the tools
// reach it through DISPLAY.
let screen = null;
async function startScreen(width, height) {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  screen = { proc, previous: process.env.DISPLAY };
  const display = await firstLine(proc, proc.stdio[3]);
  assert.ok(display, `Xvfb names its display for a ${width}x${height} screen`);
  process.env.DISPLAY = `:${display}`;
}
afterEach(async () => {
  await stopAll();
  if (!screen) return;
  const { proc, previous } = screen;
  screen = null;
  if (previous === undefined) delete process.env.DISPLAY;
  else process.env.DISPLAY = previous;
  if (proc.exitCode === null) {
    proc.kill('SIGTERM');
    await new Promise((r) => proc.once('exit', r));
  }
});

// The main window once the page has sized it to its quotes (requests past
// `served`) and it stands still.
async function settledMain(app, served) {
  await waitFor(() => services.quoteRequests() > served, { timeout: 30000, what: 'a quote request' });
  let last = '';
  let since = Date.now();
  return waitFor(async () => {
    const w = await app.window('main');
    if (!w || !w.mapped) return null;
    const now = `${w.x},${w.y},${w.width}x${w.height}`;
    if (now !== last) {
      last = now;
      since = Date.now();
      return null;
    }
    return Date.now() - since >= 2000 ? w : null;
  }, { timeout: 30000, interval: 200, what: 'the main window standing still' });
}

// The words of the header row, as [left, right] pixel columns of the screen:
// runs of columns with text in them, split where more than 6 logical px stay
// blank (a cell has 6 px of padding on either side, a word's glyphs less
// between them).
async function headerWords(win) {
  const file = path.join(ARTIFACTS, 'main-place-header.ppm');
  await run(TOOL, ['shot', win.x, win.y, win.width, 22 * SCALE, file].map(String));
  const bytes = await readFile(file);
  const [, w, h] = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.toString('latin1', 0, 32)).map(Number);
  const pixels = bytes.subarray(bytes.length - w * h * 3);
  const inked = [];
  for (let x = 0; x < w; x++) {
    let ink = false;
    for (let y = 0; y < h && !ink; y++) {
      const i = (y * w + x) * 3;
      ink = Math.max(pixels[i], pixels[i + 1], pixels[i + 2]) > 80;
    }
    inked.push(ink);
  }
  const words = [];
  let gap = Infinity;
  inked.forEach((ink, x) => {
    if (!ink) {
      gap += 1;
      return;
    }
    if (gap > 6 * SCALE) words.push([win.x + x, win.x + x]);
    else words.at(-1)[1] = win.x + x;
    gap = 0;
  });
  return words;
}

const cases = [
  {
    what: 'stored at x 120 on a screen 1920 px wide, narrower than the columns: at the left edge, the screen wide',
    screen: [1920, 1080], stored: { x: 120, y: 100 }, want: { x: 0, width: 1920 },
  },
  {
    what: 'stored near the right edge of a screen 2560 px wide: moved left only as far as its width needs',
    screen: [2560, 1440], stored: { x: 1200, y: 100 }, everyColumn: true,
  },
  {
    what: 'stored where it fits on a screen 2560 px wide: the place is kept',
    screen: [2560, 1440], stored: { x: 60, y: 100 }, everyColumn: true,
  },
];

for (const c of cases) {
  test(`the main window at scale 2, font 20 and every column, ${c.what}`, { timeout: 120000 }, async () => {
    const [screenW, screenH] = c.screen;
    await startScreen(screenW, screenH);
    const served = services.quoteRequests();
    const app = await startApp({
      env: { ...tradingClockEnv(), GDK_SCALE: String(SCALE) },
      wrap: services.wrap,
      files: { 'state.json': STATE, 'winpos.json': JSON.stringify(c.stored) },
    });
    const win = await settledMain(app, served);
    await screenshot(`main-place-${c.screen[0]}-${c.stored.x}.png`);
    const at = `${win.width}x${win.height} at (${win.x}, ${win.y})`;
    assert.ok(win.x >= 0 && win.y >= 0 && win.x + win.width <= screenW && win.y + win.height <= screenH,
      `inside the ${screenW}x${screenH} screen: ${at}`);
    // Left of the stored place only by what ran past the edge; down not at all.
    assert.equal(win.x, Math.max(0, Math.min(c.stored.x, screenW - win.width)), at);
    assert.equal(win.y, c.stored.y, at);
    if (c.want) assert.deepEqual({ x: win.x, width: win.width }, c.want, at);
    if (c.everyColumn) {
      const words = await headerWords(win);
      assert.equal(words.length, HEADERS.length, `headers ${JSON.stringify(words)} in ${at}`);
      assert.ok(words.at(-1)[1] < win.x + win.width, `the last header ${words.at(-1)} inside ${at}`);
    }
    await app.cleanup();
  });
}
