// Price alerts in the real program under Xvfb, with prices that stay where
// they are unless the test moves one: alerts that fired before the web
// process ended do not fire again when the pages come back, and a price that
// crosses a bound afterwards fires once.
//
// The quote and backend hosts are answered on a loopback address (root: the
// program runs in a mount namespace whose hosts file and CA bundle point it
// there).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { BINARY, startApp, waitFor, webProcessesOf, stopAll } from './harness.mjs';
import { startTestServices, tradingClockEnv } from '../support/quote_services.mjs';

const ADDRESS = '127.77.0.2';
// Built with the program (tests/e2e/tools/notify_daemon.c).
const NOTIFY_DAEMON = path.join(path.dirname(BINARY), 'test-tools', 'glint-notify-daemon');

let services;
before(async () => {
  services = await startTestServices({ address: ADDRESS, moveEvery: 0 });
});
after(async () => {
  await services?.close();
});
afterEach(stopAll);

// The default watch list with an upper bound just above 贵州茅台's price (1523.50).
const WATCH = [
  { secid: 'sh000001', market: 'idx', code: '000001', name: '上证指数' },
  { secid: 'sz399001', market: 'idx', code: '399001', name: '深证成指' },
  { secid: 'sh600519', market: 'sh', code: '600519', name: '贵州茅台', al: true, apHi: 1525 },
  { secid: 'sz300750', market: 'sz', code: '300750', name: '宁德时代' },
  { secid: 'sh601318', market: 'sh', code: '601318', name: '中国平安' },
  { secid: 'hk00700', market: 'hk', code: '00700', name: '腾讯控股' },
];
// With a threshold of 0.45 %, 上证指数 (+0.55), 深证成指 (-0.50) and 宁德时代 (-1.77)
// lie beyond it from the start.
const STATE = JSON.stringify({ watch: WATCH, cfg: { interval: 3, font: 13, opacity: 90, alert: 0.45, alertOn: true,
  alertTray: true, showHeader: true } });

// The notifications shown, as [title, body], by a notification service of
// the test's own on the session bus.
async function notificationService() {
  const proc = spawn(NOTIFY_DAEMON, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  await waitFor(() => /^(ready|taken)$/m.test(out), { what: 'the notification service' });
  assert.match(out, /^ready$/m, 'no other notification service runs');
  return {
    shown: () => out.split('\n').filter((l) => l.startsWith('{')).map((l) => {
      const n = JSON.parse(l);
      return [n.title, n.body];
    }),
    async stop() {
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      proc.kill();
      await once(proc, 'exit');
    },
  };
}

async function hist(app) {
  const doc = JSON.parse(await app.readData('state.json'));
  return (doc.hist || []).map((e) => e.msg);
}

async function refreshes(n) {
  const end = services.quoteRequests() + n;
  await waitFor(() => services.quoteRequests() >= end, { timeout: 30000, what: `${n} quote requests` });
}

test('alerts that fired before the web process ended do not fire again; a later crossing fires once', { timeout: 120000 }, async () => {
  const notes = await notificationService();
  try {
    const app = await startApp({
      env: tradingClockEnv(),
      files: { 'state.json': STATE },
      wrap: services.wrap,
    });
    const fired = [['上证指数', '上证指数 涨 0.55%'], ['深证成指', '深证成指 跌 0.50%'], ['宁德时代', '宁德时代 跌 1.77%']];
    const entries = fired.map(([title, body]) => `${title}：${body}`);
    await app.waitLog('主窗启动');
    await waitFor(async () => (await hist(app)).length >= fired.length, { timeout: 30000, what: 'the first alerts' });
    await waitFor(() => notes.shown().length >= fired.length, { what: 'the first notifications' });
    await refreshes(3);
    assert.deepEqual(await hist(app), entries);
    assert.deepEqual(notes.shown(), fired);

    const [web] = webProcessesOf(app.proc.pid);
    assert.ok(web, 'a web process runs');
    process.kill(web, 'SIGKILL');
    await app.waitLog('网页进程已结束');
    await waitFor(async () => (await app.logLines()).filter((l) => l === '主窗启动').length === 2,
      { timeout: 30000, what: 'the main page started again' });
    await app.waitWindow('main', (w) => w.mapped);
    await refreshes(3);
    assert.deepEqual({ hist: await hist(app), notified: notes.shown() }, { hist: entries, notified: fired },
      'no alert fires again after the reload');

    services.setPrice('sh600519', 1526);
    const crossed = ['贵州茅台', '贵州茅台 上穿 1525.00'];
    await waitFor(async () => (await hist(app)).length > fired.length, { timeout: 30000, what: 'the crossing' });
    await refreshes(3);
    assert.deepEqual(await hist(app), [...entries, crossed.join('：')]);
    await waitFor(() => notes.shown().length >= fired.length + 1, { what: 'the notifications' });
    assert.deepEqual(notes.shown(), [...fired, crossed]);
    await app.cleanup();
  } finally {
    await notes.stop();
  }
});
