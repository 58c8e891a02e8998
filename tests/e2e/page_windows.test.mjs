// The settings, chart and list windows in the real program, driven with the
// mouse and keyboard. Where to click is measured on the same page in
// headless Chromium with the same document.
import { test, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import { openPage, closeBrowser } from '../pages/harness.mjs';
import { startApp, screenshot, sleep, waitFor, xdotool, stopAll } from './harness.mjs';

afterEach(stopAll);

const FAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1';
const MONDAY_MORNING = {
  TZ: 'Asia/Shanghai', LD_PRELOAD: FAKETIME, FAKETIME: '@2026-12-14 10:00:00',
  FAKETIME_DONT_FAKE_MONOTONIC: '1', FAKETIME_DONT_RESET: '1',
};

const apps = [];
after(async () => {
  for (const a of apps) await a.cleanup();
  await closeBrowser();
});

// The centre of each selector's box in the page, in CSS pixels.
async function layout(pageName, { state, viewport, label }, selectors, prepare) {
  const h = await openPage(pageName, { state, viewport, label });
  try {
    if (prepare) await prepare(h.page);
    const out = {};
    for (const [key, sel] of Object.entries(selectors)) {
      await h.page.waitForSelector(sel, { timeout: 5000 });
      const box = await h.page.locator(sel).first().boundingBox();
      out[key] = { x: Math.round(box.x + Math.min(box.width / 2, 20)), y: Math.round(box.y + box.height / 2) };
    }
    return out;
  } finally {
    await h.close();
  }
}

async function clickAt(win, pt) {
  await xdotool('mousemove', win.x + pt.x, win.y + pt.y);
  await sleep(100);
  await xdotool('click', '1');
}

function stateWith(cfg) {
  return JSON.stringify({
    watch: [
      { secid: 'sh600519', market: 'sh', code: '600519', name: '贵州茅台' },
      { secid: 'sz300750', market: 'sz', code: '300750', name: '宁德时代' },
    ],
    cfg: { interval: 30, font: 13, alert: 0, opacity: 50, cost: {}, alertOn: true, dblHide: false,
      fontColor: '#ffffff', topmost: false, stealth: true, showHeader: true, onlyPct: false, showStamp: true,
      ...cfg },
  });
}

test('a refresh interval changed in the settings window is saved and followed by the main page', { timeout: 150000 }, async () => {
  const state = stateWith({});
  const spots = await layout('settings.html', { state, viewport: { width: 780, height: 640 } },
    { interval: '#setInterval', save: '#saveSet' });
  const app = await startApp({ env: MONDAY_MORNING, files: { 'state.json': state } });
  apps.push(app);
  await app.waitLog('主窗启动');
  const t0 = Date.now();
  await sleep(1500);
  const win = await app.pressUntilShown('ctrl+shift+alt+s', 'settings');
  await sleep(1500);  // the page reads the document when it opens
  await clickAt(win, spots.interval);
  await xdotool('key', 'ctrl+a');
  await xdotool('type', '--delay', '50', '3');
  await clickAt(win, spots.save);
  await waitFor(async () => /"interval":3[,}]/.test((await app.readData('state.json')) || ''),
    { timeout: 10000, what: 'state.json with the new interval' });
  await app.waitWindow('settings', (w) => !w.mapped, 10000);
  // At 30 s between refreshes, six failed requests would take minutes; at 3 s they come quickly.
  await app.waitLog('行情断线（连续失败 6 次）', 80000);
  assert.ok(Date.now() - t0 < 100000);
  await app.cleanup();
});

test('a click on a mini chart opens the chart window, a second one retargets it; the list shows the backend error', { timeout: 120000 }, async () => {
  const cols = ['code', 'name', 'price', 'pct', 'spark'];
  const state = stateWith({ cols, interval: 5 });
  const app = await startApp({
    env: MONDAY_MORNING,
    files: { 'state.json': state, 'winvis.json': '{"rank":true,"news":true}', 'rankpos.json': '{"x":900,"y":80}' },
  });
  apps.push(app);
  await app.waitLog('主窗启动');
  await sleep(1500);  // the page sizes its window to the table
  const main = await app.waitWindow('main', (w) => w.mapped);
  const spots = await layout('index.html', { state, viewport: { width: main.width, height: main.height } }, {
    first: 'tr[data-sec="sh600519"] td.spark',
    second: 'tr[data-sec="sz300750"] td.spark',
  });
  await sleep(1000);
  await clickAt(main, spots.first);
  const chart = await app.waitWindow('chart', (w) => w.mapped && w.title === '分时 - 贵州茅台', 15000);
  await app.waitLog('分时窗口启动');
  // Out of the way of the main window for the second click.
  await xdotool('windowmove', chart.id, 900, 420);
  await sleep(500);
  await clickAt(main, spots.second);
  await app.waitWindow('chart', (w) => w.title === '分时 - 宁德时代', 10000);
  await app.waitLog('open_chart: 复用已有窗口');

  // No backend is reachable: the list asked it (minting the device identity) and shows its error.
  await waitFor(async () => existsSync(app.dataPath('device.json')), { timeout: 20000, what: 'device.json' });
  assert.equal(statSync(app.dataPath('device.json')).mode & 0o777, 0o600);
  await app.waitWindow('rank', (w) => w.mapped);
  await sleep(2000);
  await screenshot('chart-and-list.png');
  await app.cleanup();
});
