// Main quote page in headless Chromium:
//  1. time to render 26 rows with every column and the mini charts, when every
//     figure changed, when nothing did and when the columns changed, and the
//     layouts that refreshes which change nothing cause;
//  2. the page's CPU time over 60 s of refreshing every 3 s against fixture data
//     (CPU from the DevTools metrics; this part takes a real minute).
// Run: node bench/main_page.mjs
import os from 'node:os';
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
let frozen = null; // while set, every reply is this one
function quoteReply() {
  if (frozen) return frozen;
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
const rCpu = await r.context.newCDPSession(r.page);
await rCpu.send('Performance.enable', { timeDomain: 'threadTicks' });
const rMetric = async (name) => (await rCpu.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;

// Times `runs` renders, each followed by a forced layout. `change`: 'none' renders
// the same figures again; 'figures' moves every price first (the records of the
// state view are the page's own objects); 'cols' swaps two columns, so every
// row is laid out anew.
async function timeRenders(change, runs = 100) {
  const cpu0 = await rMetric('TaskDuration');
  const res = await r.page.evaluate(([mode, n]) => {
    const t = window.__glint_test;
    const times = [];
    const recs = Object.values(t.state().data);
    const cfg = t.state().cfg;
    for (let i = 0; i < n; i++) {
      if (mode === 'figures') {
        const d = i % 2 ? 0.01 : -0.01;
        for (const q of recs) {
          q.price += d; q.change += d; q.pct += d; q.avg += d; q.bid1 += d; q.ask1 += d;
        }
      } else if (mode === 'cols') {
        const c = cfg.cols.slice();
        const [a, b] = [c.indexOf('bid1'), c.indexOf('ask1')];
        [c[a], c[b]] = [c[b], c[a]];
        cfg.cols = c;
      }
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
  }, [change, runs]);
  res.cpu = ((await rMetric('TaskDuration')) - cpu0) * 1000 / runs;
  return res;
}
// Each kind first runs unmeasured, to warm up the script and layout caches as
// a page that has run for a while has them: the first hundred renders or so
// take several times longer.
const renders = {};
for (const k of ['figures', 'none', 'cols']) {
  await timeRenders(k, 300);
  renders[k] = await timeRenders(k);
}
const load = os.loadavg()[0];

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
// Layouts caused by the page's own refreshes (quote cycle, state sync, minute
// requests) once the replies stop changing, left to its frames instead of forced.
const frames = () => h.page.evaluate(() => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res))));
frozen = quoteReply();
// The series fetched at start differ from the cached ones: let them all arrive first.
await until(h, () => h.page.evaluate(() => { const m = window.__glint_test.minStats(); return !m.busy && m.queued === 0; }), { timeout: 20000 });
const c0 = await cycles();
await until(h, async () => (await cycles()) > c0, { timeout: 10000 });
await frames();
const layoutCount = async () => (await read(wallCdp)).LayoutCount;
const layouts0 = await layoutCount();
const IDLE_REFRESHES = 3;
await until(h, async () => (await cycles()) > c0 + IDLE_REFRESHES, { timeout: 20000 });
await new Promise((res) => setTimeout(res, 300)); // its state sync and minute replies
await frames();
const idleLayouts = (await layoutCount()) - layouts0;
frozen = null;
const before = await metrics();
const cyclesBefore = await cycles();
const minBefore = h.callsOf('http_get').filter((c) => c.args.url.startsWith(MIN_BASE)).length;
await new Promise((res) => setTimeout(res, 60000));
const after = await metrics();
const d = (k, dom = 'wall') => (after[dom][k] - before[dom][k]) * 1000;
const minuteRequests = h.callsOf('http_get').filter((c) => c.args.url.startsWith(MIN_BASE)).length - minBefore;
const stats = await h.page.evaluate(() => window.__glint_test.minStats());

const f = renders.figures;
console.log(`main page render: ${f.rows} rows x ${f.cols} columns, ${f.charts} mini charts`
  + ` (load average ${load.toFixed(1)} on ${os.cpus().length} cores: wall times grow with it, thread CPU much less)`);
for (const [k, label] of [['figures', 'every figure changed'], ['none', 'nothing changed'], ['cols', 'columns changed']]) {
  const x = renders[k];
  console.log(`  render + layout, ${label}: median ${x.median.toFixed(2)} ms, p90 ${x.p90.toFixed(2)} ms,`
    + ` best ${x.best.toFixed(2)} ms, thread CPU ${x.cpu.toFixed(2)} ms`);
}
console.log(`  layouts caused by ${IDLE_REFRESHES} refreshes of the page that change nothing: ${idleLayouts}`);
console.log(`main page over 60 s, refresh every 3 s: ${(await cycles()) - cyclesBefore} quote cycles, `
  + `${minuteRequests} minute requests (cache ${stats.cached} series)`);
console.log(`  main thread task time (TaskDuration): ${d('TaskDuration').toFixed(1)} ms`
  + ` (script ${d('ScriptDuration').toFixed(1)} ms, style ${d('RecalcStyleDuration').toFixed(1)} ms, layout ${d('LayoutDuration').toFixed(1)} ms)`);
console.log(`  main thread CPU (threadTicks TaskDuration): ${d('TaskDuration', 'cpu').toFixed(1)} ms`
  + ` = ${(d('TaskDuration', 'cpu') / 60000 * 100).toFixed(2)} % of one core`);
if (h.pageErrors.length) console.log('page errors:', h.pageErrors.map(String));

await h.close();
await closeBrowser();
