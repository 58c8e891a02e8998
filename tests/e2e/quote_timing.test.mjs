// When the main page asks for quotes, in the real program under Xvfb with a
// faked clock: while every watched market is closed it waits 300 s, but not
// past the opening of one of them; and a sync that brings a secid not asked
// for yet in this run asks for it at once.
//
// The quote hosts are answered on a loopback address that logs each request
// (root: the program runs in a mount namespace whose hosts file and CA
// bundle point it there).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, screenshot, sleep, waitFor, stopAll } from './harness.mjs';
import { DEFAULT_WATCH, startTestServices, tradingClockEnv } from '../support/quote_services.mjs';

const ADDRESS = '127.77.0.5';

let services;
before(async () => {
  services = await startTestServices({ address: ADDRESS });
});
after(async () => {
  await services?.close();
});
afterEach(stopAll);

const DEFAULT_SECIDS = DEFAULT_WATCH.map((it) => it.secid);

// Starts the program with its clock at clock (Shanghai time), on a machine set
// to zone, and state.json holding watch. requests(): the quote requests so far
// as { s: seconds after the start, secids }.
async function launch(clock, watch, zone) {
  services.reset();
  services.restartClock(clock);
  const state = JSON.stringify({ watch, cfg: { interval: 3, font: 13, opacity: 90, showHeader: true } });
  await startApp({ env: tradingClockEnv(clock, zone), files: { 'state.json': state }, wrap: services.wrap });
  const started = Date.now();
  const requests = () => services.quoteLog().map(({ at, secids }) => ({ s: (at - started) / 1000, secids }));
  return {
    requests,
    // The requests once there are n, or those there are after timeout ms,
    // for the assertions that follow to tell what came when.
    async atLeast(n, timeout) {
      try {
        await waitFor(() => requests().length >= n, { timeout, what: `${n} quote requests` });
      } catch { /* told by the caller's assertion */ }
      return requests();
    },
  };
}

const show = (list) => list.map((r) => `${r.s.toFixed(1)} s: ${r.secids.join(',')}`).join('; ') || 'none';

// The market hours are Beijing's whatever the machine's zone: in New York the
// opening falls on a Sunday evening.
for (const { zone, shot } of [
  { zone: 'Asia/Shanghai', shot: 'quote-opening.png' },
  { zone: 'America/New_York', shot: 'quote-opening-new-york.png' },
]) {
  test(`while the markets are closed the next request comes at the opening, then one per interval, in ${zone}`,
    { timeout: 90000 }, async () => {
    // 20 s before the morning opening of the A-share and Hong Kong markets.
    const run = await launch('2026-12-14 09:29:40', DEFAULT_WATCH, zone);
    const [first] = await run.atLeast(1, 15000);
    assert.deepEqual(first?.secids, DEFAULT_SECIDS, 'the first cycle asks for the watch list at the start');

    let asked = await run.atLeast(2, 45000);
    const opening = asked[1];
    assert.ok(opening && opening.s >= 18 && opening.s <= 30, `one request at the opening, 20 s in; requests: ${show(asked)}`);

    asked = await run.atLeast(4, 15000);
    const gaps = asked.length >= 4 ? [2, 3].map((i) => asked[i].s - asked[i - 1].s) : [];
    assert.ok(gaps.length && gaps.every((g) => g >= 2 && g <= 6), `open: one request every 3 s; requests: ${show(asked)}`);
    assert.deepEqual(asked.map((r) => r.secids), Array(asked.length).fill(DEFAULT_SECIDS));
    await sleep(1000);
    assert.ok(await screenshot(shot), 'screenshot taken');
  });
}

test('a stored list that brings new secids is asked for at once on a fresh profile, and no more while closed', { timeout: 90000 }, async () => {
  // A Monday evening: every market closed, the next opening (New York) 2.5 h away.
  const run = await launch('2026-12-14 20:00:00', [
    { secid: 'sh600519', market: 'sh', code: '600519', name: '贵州茅台' },
    { secid: 'usAAPL', market: 'us', code: 'AAPL', name: '苹果' },
  ]);
  let asked = await run.atLeast(1, 15000);
  assert.deepEqual(asked[0]?.secids, DEFAULT_SECIDS, 'with nothing cached the first cycle asks for the built-in list');

  asked = await run.atLeast(2, 20000);
  assert.ok(asked.length === 2 && asked[1].s - asked[0].s <= 5, `the stored list asked for within 5 s; requests: ${show(asked)}`);
  assert.deepEqual(asked[1].secids, ['sh600519', 'usAAPL']);

  await sleep(15000);
  assert.equal(show(run.requests()), show(asked), 'closed: nothing more asked for');
});
