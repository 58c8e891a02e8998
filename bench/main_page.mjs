// Main quote page in headless Chromium:
//  1. time to render 26 rows with every column and the mini charts;
//  2. the page's CPU time over 60 s of refreshing every 3 s against fixture data
//     (CPU from the DevTools metrics; this part takes a real minute).
// Run: node bench/main_page.mjs
import { openPage, fixture, until, closeBrowser } from '../tests/pages/harness.mjs';

const ROWS = 26;
const MIN_BASE = 'https://web.ifzq.gtimg.cn/appstock/app/minute/query?code=';
const ALL_COLS = ['code', 'name', 'price', 'avg', 'pct', 'chg', 'today', 'total', 'yield', 'bid1', 'ask1', 'spark'];

const quoteText = await fixture('quote-default.txt');
const minuteText = await fixture('minute-sh600519.txt');
const baseRecord = /v_sh600519="([^"]*)";/.exec(quoteText)[1].split('~');
const minuteObj = JSON.parse(minuteText.slice(minuteText.indexOf('=') + 1));

const secids = Array.from({ length: ROWS }, (_, i) => 'sh60' + String(1000 + i * 7).padStart(4, '0'));
const watch = secids.map((s, i) => ({ secid: s, market: 'sh', code: s.slice(2), name: '测试股票' + String.fromCharCode(0x4e00 + i) }));
const cost = Object.fromEntries(secids.map((s, i) => [s, { c: 1400 + i, q: 100 + i }]));
const state = { watch, cfg: { interval: 3, font: 13, opacity: 90, fontColor: 'auto', showHeader: true, cols: ALL_COLS, cost } };

// One reply for all rows; prices move with every call so each render has work to do.
let calls = 0;
function quoteReply() {
  calls += 1;
  return secids.map((s, i) => {
    const f = baseRecord.slice();
    const price = 1500 + i + Math.sin(calls + i) * 10;
    f[2] = s.slice(2);
    f[3] = price.toFixed(2);
    f[31] = (price - 1520).toFixed(2);
    f[32] = ((price - 1520) / 1520 * 100).toFixed(2);
    return `v_${s}="${f.join('~')}";`;
  }).join('\n');
}
function minuteReply(secid) {
  const node = minuteObj.data.sh600519;
  return '__glint_min=' + JSON.stringify({ code: 0, data: { [secid]: { data: node.data, qt: { [secid]: node.qt.sh600519 } } } });
}

const httpGet = (url) => {
  if (url.startsWith(MIN_BASE)) return minuteReply(url.slice(MIN_BASE.length).split('&')[0]);
  return quoteReply();
};

const t0 = '2026-12-14T10:00:00+08:00'; // Monday, market open
const day = '20261214';
const minCache = { day, items: Object.fromEntries(secids.map((s) => [s, (({ date, pc, pts, avg }) => ({ date, pc, pts, avg }))(
  parseSeries(minuteObj.data.sh600519))])) };
function parseSeries(node) {
  const pts = node.data.data.map((e) => { const p = e.split(' '); return [p[0], Number(p[1])]; });
  return { date: node.data.date, pc: Number(node.qt.sh600519[4]), pts, avg: pts.map(([t, v]) => [t, v * 0.999]) };
}

const lsSeed = { glint_watch_v3: JSON.stringify(watch), glint_cfg_v1: JSON.stringify(state.cfg), glint_min_v1: JSON.stringify(minCache) };

// 1. Render time, on a page with the real clock (the fake one stops performance.now).
const r = await openPage('index.html', { state, httpGet, viewport: { width: 900, height: 620 },
  localStorage: { ...lsSeed, glint_min_v1: JSON.stringify({ ...minCache, day: todayText() }) } });
function todayText() {
  const n = new Date(new Date().toLocaleString('en-US', { timeZone: 'Asia/Shanghai' }));
  return String(n.getFullYear()) + String(n.getMonth() + 1).padStart(2, '0') + String(n.getDate()).padStart(2, '0');
}
await until(r, async () => (await r.page.evaluate(() => !!window.__glint_test
  && window.__glint_test.state().cycleCount >= 1 && window.__glint_test.state().lastSync.startsWith('OK'))), { timeout: 10000 });
const render = await r.page.evaluate(() => {
  const t = window.__glint_test;
  const times = [];
  for (let i = 0; i < 100; i++) {
    const a = performance.now();
    t.render();
    document.body.offsetHeight; // include style and layout
    times.push(performance.now() - a);
  }
  times.sort((x, y) => x - y);
  return {
    rows: document.querySelectorAll('#rows tr').length,
    charts: document.querySelectorAll('#rows td.spark svg').length,
    cols: document.querySelectorAll('#rows tr:first-child td').length,
    median: times[times.length >> 1], p90: times[Math.floor(times.length * 0.9)], best: times[0],
  };
});
await r.close();

// 2. CPU over 60 s of refreshing every 3 s. The fake clock starts on a Monday
// morning and then runs in real time, so nothing but the page itself is driving it.
const h = await openPage('index.html', {
  state, httpGet, time: t0,
  viewport: { width: 900, height: 620 },
  localStorage: lsSeed,
});
const cycles = () => h.page.evaluate(() => window.__glint_test.state().cycleCount);
await until(h, async () => (await h.page.evaluate(() => !!window.__glint_test)) && (await cycles()) >= 1, { timeout: 10000 });
// Two sessions: wall time of the main thread's tasks, and the thread's own CPU time.
const wallCdp = await h.context.newCDPSession(h.page);
await wallCdp.send('Performance.enable');
const cpuCdp = await h.context.newCDPSession(h.page);
await cpuCdp.send('Performance.enable', { timeDomain: 'threadTicks' });
const read = async (cdp) => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
const metrics = async () => ({ wall: await read(wallCdp), cpu: await read(cpuCdp) });
const before = await metrics();
const cyclesBefore = await cycles();
const minBefore = h.callsOf('http_get').filter((c) => c.args.url.startsWith(MIN_BASE)).length;
await new Promise((res) => setTimeout(res, 60000));
const after = await metrics();
const d = (k, dom = 'wall') => (after[dom][k] - before[dom][k]) * 1000;
const minuteRequests = h.callsOf('http_get').filter((c) => c.args.url.startsWith(MIN_BASE)).length - minBefore;
const stats = await h.page.evaluate(() => window.__glint_test.minStats());

console.log(`main page render: ${render.rows} rows x ${render.cols} columns, ${render.charts} mini charts`);
console.log(`  render + layout: median ${render.median.toFixed(2)} ms, p90 ${render.p90.toFixed(2)} ms, best ${render.best.toFixed(2)} ms`);
console.log(`main page over 60 s, refresh every 3 s: ${(await cycles()) - cyclesBefore} quote cycles, `
  + `${minuteRequests} minute requests (cache ${stats.cached} series)`);
console.log(`  main thread task time (TaskDuration): ${d('TaskDuration').toFixed(1)} ms`
  + ` (script ${d('ScriptDuration').toFixed(1)} ms, style ${d('RecalcStyleDuration').toFixed(1)} ms, layout ${d('LayoutDuration').toFixed(1)} ms)`);
console.log(`  main thread CPU (threadTicks TaskDuration): ${d('TaskDuration', 'cpu').toFixed(1)} ms`
  + ` = ${(d('TaskDuration', 'cpu') / 60000 * 100).toFixed(2)} % of one core`);
if (h.pageErrors.length) console.log('page errors:', h.pageErrors.map(String));

await h.close();
await closeBrowser();
