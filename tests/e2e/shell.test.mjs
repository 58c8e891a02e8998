// The real program under Xvfb: start-up, single instance, windows and their files.
import { test, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import {
  startApp, launchAgain, makeDirs, screenshot, sleep, waitFor, webProcessesOf, xdotool, ROOT, stopAll,
} from './harness.mjs';

afterEach(stopAll);

const apps = [];
const track = (a) => (apps.push(a), a);
after(async () => { for (const a of apps) await a.cleanup(); });

const DEFAULT_STATE = await (async () => {
  const src = await readFile(path.join(ROOT, 'src/main/state_store.cpp'), 'utf8');
  const parts = [...src.matchAll(/R"\((.*?)\)"/g)].map((m) => m[1]);
  return parts.join('');
})();

test('first start writes the default document, logs its steps and the page lines, and keeps running', async () => {
  const app = track(await startApp());
  await app.waitLog('主窗启动');
  await app.waitLog('rank/news 窗口已创建');
  assert.equal(await app.readData('state.json'), DEFAULT_STATE);
  assert.equal(Buffer.byteLength(DEFAULT_STATE), 896);
  const lines = await app.logLines();
  const order = ['应用启动', 'setup: 主窗创建前 native=false', 'setup: 主窗创建后', 'rank/news 窗口已创建'];
  assert.deepEqual(lines.filter((l) => order.includes(l)), order);
  const main = await app.waitWindow('main', (w) => w.mapped);
  assert.ok(main);
  // No winvis.json: the list and the ticker start hidden; settings is hidden too.
  for (const label of ['rank', 'news', 'settings']) {
    const w = await app.window(label);
    assert.ok(!w || !w.mapped, label);
  }
  await sleep(1500);
  assert.equal(app.proc.exitCode, null, 'still running');
  await screenshot('first-start.png');
  await app.cleanup();
});

test('a second launch exits 0 within 2 s and wakes the first; a killed instance leaves no guard', async () => {
  const dirs = await makeDirs();
  const first = track(await startApp({ dirs }));
  await first.waitLog('主窗启动');
  const main = await first.waitWindow('main', (w) => w.mapped);
  // Double-click hides the main window (dblHide), as a user would; a loaded
  // machine can split a double-click, so it may take another one.
  await waitFor(async () => {
    await xdotool('mousemove', main.x + 40, main.y + 40);
    await xdotool('click', '--repeat', '2', '--delay', '80', '1');
    await sleep(1500);
    const w = await first.window('main');
    return w && !w.mapped;
  }, { timeout: 15000, interval: 0, what: 'the main window hidden by a double-click' });
  const second = await launchAgain(dirs);
  assert.equal(second.code, 0);
  assert.ok(second.ms < 2000, `second launch took ${second.ms} ms`);
  await first.waitWindow('main', (w) => w.mapped, 5000);
  // Two launches in quick succession both exit 0.
  const [a, b] = await Promise.all([launchAgain(dirs), launchAgain(dirs)]);
  assert.deepEqual([a.code, b.code], [0, 0]);

  first.proc.kill('SIGKILL');
  await first.exited;
  const third = track(await startApp({ dirs }));
  await waitFor(async () => (await third.logLines()).filter((l) => l === '应用启动').length === 2,
    { what: 'a fresh start after SIGKILL' });
  assert.equal(third.proc.exitCode, null);
  await third.cleanup();
});

test('remembered visibility, positions and the chart test; all five pages run in one web process', async () => {
  const app = track(await startApp({
    env: { TORVAGLINT_CHART_TEST: '1' },
    files: {
      'winvis.json': '{"rank":true,"news":true}',
      'rankpos.json': '{"x":300,"y":200}',
      // Wholly off every monitor: the ticker opens at its default place instead.
      'newspos.json': '{"x":-5000,"y":-5000}',
    },
  }));
  await app.waitLog('open_chart: 窗口已创建');
  const lines = await app.logLines();
  assert.ok(lines.indexOf('rank/news 窗口已创建') < lines.indexOf('open_chart: 窗口已创建'));
  const rank = await app.waitWindow('rank', (w) => w.mapped);
  assert.deepEqual([rank.x, rank.y], [300, 200]);
  const news = await app.waitWindow('news', (w) => w.mapped);
  assert.deepEqual([news.x, news.y], [40, 1016]);
  const chart = await app.waitWindow('chart', (w) => w.mapped);
  assert.equal(chart.title, '分时 - 贵州茅台');
  // The chart page reads its target with get_chart_info and logs its start.
  await app.waitLog('分时窗口启动');
  assert.equal(webProcessesOf(app.proc.pid).length, 1);

  // Moving the list window saves where it was left, also after a quick drag.
  for (const [x, y] of [[500, 300], [520, 310], [540, 320]]) {
    await xdotool('windowmove', rank.id, x, y);
    await sleep(60);
  }
  await waitFor(async () => (await app.readData('rankpos.json')) === '{"x":540,"y":320}',
    { timeout: 3000, what: 'rankpos.json at the last position' });
  // The settings window from its hotkey, for a look at all five windows.
  await app.pressUntilShown('ctrl+shift+alt+s', 'settings');
  await sleep(1500);
  await screenshot('five-windows.png');
  await app.cleanup();
});

test('dragging the main page moves its window through the bridge and saves where it was left', async () => {
  const app = track(await startApp());
  await app.waitLog('主窗启动');
  const main = await app.waitWindow('main', (w) => w.mapped);
  await sleep(800);
  await xdotool('mousemove', main.x + 40, main.y + 40);
  await xdotool('mousedown', 1);
  for (let i = 1; i <= 10; i++) {
    await xdotool('mousemove', main.x + 40 + i * 20, main.y + 40 + i * 10);
    await sleep(50);
  }
  await xdotool('mouseup', 1);
  const moved = await app.waitWindow('main', (w) => w.x === main.x + 200 && w.y === main.y + 100, 5000);
  await waitFor(async () => (await app.readData('winpos.json')) === `{"x":${moved.x},"y":${moved.y}}`,
    { timeout: 3000, what: 'winpos.json where the drag ended' });
  await app.cleanup();
});

test('a state.json without "secid" that still holds settings is kept', async () => {
  const kept = '{"watch":[],"cfg":{"interval":9}}';
  const app = track(await startApp({ files: { 'state.json': kept } }));
  await app.waitLog('setup: 主窗创建后');
  assert.equal(await app.readData('state.json'), kept);
  const junk = track(await startApp({ files: { 'state.json': '{}' } }));
  await junk.waitLog('setup: 主窗创建后');
  assert.equal(await junk.readData('state.json'), DEFAULT_STATE);
});
