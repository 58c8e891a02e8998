// The main window in the real program: the default rows, and quote fail-over
// with no network (the build and test machines reach no quote service).
import { test, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { startApp, screenshot, waitFor, stopAll } from './harness.mjs';

afterEach(stopAll);

const FAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1';
const apps = [];
after(async () => { for (const a of apps) await a.cleanup(); });

test('the main window shows the default watch list and fails over between quote hosts', { timeout: 120000 }, async () => {
  assert.ok(existsSync(FAKETIME), 'libfaketime is installed by scripts/deps');
  // A Monday morning in Shanghai, so that the page refreshes every few seconds.
  const app = await startApp({
    env: {
      TZ: 'Asia/Shanghai', LD_PRELOAD: FAKETIME, FAKETIME: '@2026-12-14 10:00:00',
      FAKETIME_DONT_FAKE_MONOTONIC: '1', FAKETIME_DONT_RESET: '1',
    },
  });
  apps.push(app);
  await app.waitLog('主窗启动');
  const main = await app.waitWindow('main', (w) => w.mapped);
  // Six rows of 22 px and a header fit the window the page asked for.
  await waitFor(async () => ((await app.window('main')) || {}).height >= 6 * 22, { what: 'the main window sized to its rows' });
  await app.waitLog('行情源连续失败，切换备源 → ', 60000);
  await app.waitLog('行情断线（连续失败 6 次）', 90000);
  const lines = await app.logLines();
  const first = lines.findIndex((l) => l.startsWith('行情源连续失败，切换备源 → '));
  const down = lines.indexOf('行情断线（连续失败 6 次）');
  assert.ok(first >= 0 && first < down);
  await screenshot('main-window.png');
  assert.ok(main);
  await app.cleanup();
});
