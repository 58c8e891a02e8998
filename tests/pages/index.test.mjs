// Main quote page: quotes, table and holdings, alerts, stamp and market clock,
// minute data and mini charts.
import { test, describe, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, fixture, until, closeBrowser } from './harness.mjs';
import { DEFAULT_WATCH } from '../support/quote_services.mjs';

after(closeBrowser);

const MON_1030 = '2026-12-14T10:30:20+08:00'; // Monday, A-shares and Hong Kong open
const MON_1215 = '2026-12-14T12:15:00+08:00'; // Monday lunch break
const SAT_1000 = '2026-12-12T10:00:00+08:00';
const PRIMARY = 'https://qt.gtimg.cn/q=';
const BACKUP = 'https://web.sqt.gtimg.cn/q=';
const MIN_BASE = 'https://web.ifzq.gtimg.cn/appstock/app/minute/query?code=';

const ALL_COLS = ['code', 'name', 'price', 'avg', 'pct', 'chg', 'today', 'total', 'yield', 'bid1', 'ask1', 'spark'];
const item = (secid, market, name, extra = {}) => ({ secid, market, code: secid.slice(2), name, ...extra });
const doc = (watch, cfg = {}) => ({ watch, cfg: { interval: 3, fontColor: 'auto', ...cfg } });
// A name of four ideographs at 13 px needs 52 px and the cell's padding: more
// than the 60 px its length gives the name column.
const NAME4 = 52 + 12;
// Every column but spark with such names: the widths of the column table, + 30.
const W11 = 62 + NAME4 + 72 + 66 + 70 + 64 + 84 + 84 + 66 + 52 + 52 + 30;

let QUOTES;
let MIXED;
let MINUTE;
before(async () => {
  QUOTES = await fixture('quote-default.txt');
  MIXED = await fixture('quote-mixed.txt');
  MINUTE = await fixture('minute-sh600519.txt');
});

// Record text of one secid in a reply.
function recordOf(reply, secid) {
  const m = new RegExp(`v_${secid}="([^"]*)";`).exec(reply);
  assert.ok(m, `no record for ${secid}`);
  return m[1];
}

// A quote statement with the fields the page reads.
function quote(secid, name, { price, prev = 100, open = prev, pct = 0, chg = 0, high = '', low = '', time = '20261214103000',
  bid1 = '', ask1 = '', vol = '', amt = '' }) {
  const f = new Array(40).fill('');
  Object.assign(f, { 0: '1', 1: name, 2: secid.slice(2), 3: String(price), 4: String(prev), 5: String(open),
    9: String(bid1), 19: String(ask1), 30: time, 31: String(chg), 32: String(pct), 33: String(high), 34: String(low),
    36: String(vol), 37: String(amt) });
  return `v_${secid}="${f.join('~')}";`;
}

// A minute-data reply for the main page, with the previous close 10.
const minuteFor = (secid, rows) => '__glint_min=' + JSON.stringify({ code: 0, data: { [secid]: { data: { data: rows, date: '20261214' },
  qt: { [secid]: ['1', 'x', 'c', '10', '10.00'] } } } }) + ';';

const T = (h, fn, ...args) => h.page.evaluate(([n, a]) => window.__glint_test[n](...a), [fn, args]);
const pageState = (h) => h.page.evaluate(() => {
  const s = window.__glint_test.state();
  return { ...s, watch: undefined, cfg: undefined };
});
const cycles = async (h) => (await pageState(h)).cycleCount;
const quoteCalls = (h) => h.callsOf('http_get').filter((c) => !c.args.url.startsWith(MIN_BASE));
const minuteCalls = (h) => h.callsOf('http_get').filter((c) => c.args.url.startsWith(MIN_BASE));
const logs = (h) => h.callsOf('log_msg').map((c) => c.args.msg);
const hist = (h) => h.callsOf('append_hist').map((c) => c.args.msg);

// The page starts from its cache, so an object state is also put there: the
// first wait then already follows the test's settings, as after any earlier run.
async function open(opts) {
  const o = { time: MON_1030, paused: true, ...opts };
  if (o.localStorage === undefined && o.seed !== false && o.state && typeof o.state === 'object') {
    o.localStorage = { glint_watch_v3: JSON.stringify(o.state.watch), glint_cfg_v1: JSON.stringify(o.state.cfg) };
  }
  const h = await openPage('index.html', o);
  await until(h, async () => (await h.page.evaluate(() => !!window.__glint_test)));
  return h;
}

// Opens the page and waits for its first quote cycle to end.
async function openCycled(opts) {
  const h = await open(opts);
  await until(h, async () => (await cycles(h)) >= 1);
  await until(h, () => h.callsOf('get_state').length >= 1);
  await settle(h);
  return h;
}

// Lets pending bridge answers arrive and be handled.
async function settle(h) {
  for (let i = 0; i < 3; i++) {
    await new Promise((r) => setTimeout(r, 20));
    // A task round trip that the fake clock does not hold back.
    await h.page.evaluate(() => new Promise((r) => {
      const c = new MessageChannel();
      c.port1.onmessage = () => r();
      c.port2.postMessage(0);
    }));
  }
}

// Advances the fake clock by ms and waits for the quote cycle that starts then.
// Waits until pred holds, moving the page's clock on 50 ms at a time: the
// pause between two minute requests is a timer of the page, and it starts only
// once the first answer has come back, which may be after a tick.
async function tickUntil(h, pred) {
  await until(h, async () => {
    if (await pred()) return true;
    await h.tick(50);
    return false;
  });
}

async function nextCycle(h, ms) {
  const n = await cycles(h);
  await h.tick(ms);
  await until(h, async () => (await cycles(h)) > n);
  await settle(h);
}

const rowTexts = (h) => h.page.$$eval('#rows tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
const rowClasses = (h) => h.page.$$eval('#rows tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.className)));
const cutCells = (h) => h.page.$$eval('#tbl th, #tbl td', (cells) => cells
  .filter((c) => c.scrollWidth > c.clientWidth).map((c) => `${c.textContent}: ${c.scrollWidth} > ${c.clientWidth}`));
// The width the columns take together, as the page set them.
const columnsWidth = (h) => h.page.$$eval('#cg col', (cs) => cs.reduce((a, c) => a + parseFloat(c.style.width), 0));

describe('quote records', () => {
  let h;
  before(async () => { h = await open({ time: SAT_1000 }); });
  after(() => h.close());

  test('real-shaped records of each market parse to the figures shown', async () => {
    const cases = [
      ['sh600519', QUOTES, { secid: 'sh600519', name: '贵州茅台', code: '600519', price: 1523.5, prevClose: 1520, open: 1518,
        avg: 385706 * 100 / 25310, bid1: 1523.49, ask1: 1523.5, time: '20261214103003', change: 3.5, pct: 0.23, high: 1530, low: 1512.1 }],
      ['sh000001', QUOTES, { secid: 'sh000001', name: '上证指数', code: '000001', price: 3391.88, prevClose: 3373.45, open: 3376.11,
        avg: 52345678 * 100 / 412345678, time: '20261214103015', change: 18.43, pct: 0.55, high: 3395.12, low: 3370.05 }],
      ['hk00700', QUOTES, { secid: 'hk00700', name: '腾讯控股', code: '00700', price: 418.2, prevClose: 420, open: 419.6,
        avg: 6372154321 / 15234567, bid1: 418.2, ask1: 418.4, time: '2026/12/14 10:30:11', change: -1.8, pct: -0.43, high: 422, low: 416.8 }],
      ['usAAPL', MIXED, { secid: 'usAAPL', name: '苹果', code: 'AAPL.OQ', price: 248.13, prevClose: 246.49, open: 247.1,
        avg: 11334567890 / 45678901, bid1: 248.12, ask1: 248.14, time: '2026-12-11 16:00:02', change: 1.64, pct: 0.67, high: 249, low: 245.8 }],
      // Price 0: suspended, so no price and none of the figures that need one.
      ['sz300750', MIXED, { secid: 'sz300750', name: '宁德时代', code: '300750', prevClose: 255.6, time: '20261214103009', high: 0, low: 0 }],
      // Short record: no quote time, change and percentage read as 0.
      ['bj830799', MIXED, { secid: 'bj830799', name: '艾融软件', code: '830799', price: 35.12, prevClose: 34.8, open: 34.95,
        bid1: 35.11, change: 0, pct: 0 }],
    ];
    for (const [secid, reply, want] of cases) {
      assert.deepEqual(await T(h, 'parseRaw', secid, recordOf(reply, secid)), want, secid);
    }
  });

  test('empty name and code fall back to the secid; leading numbers are read leniently', async () => {
    const f = new Array(35).fill('');
    Object.assign(f, { 3: ' 12.5x', 4: 'abc', 31: 'n/a', 32: '1e1', 33: '-', 34: '11' });
    assert.deepEqual(await T(h, 'parseRaw', 'sz000002', f.join('~')),
      { secid: 'sz000002', name: 'sz000002', code: 'sz000002', price: 12.5, change: 0, pct: 10, time: '', low: 11 });
  });

  test('quote time reads 14 digits or an embedded clock time', async () => {
    const cases = [['20261214103003', '10:30:03'], ['202612141030031', undefined], ['2026/12/14 16:08:11', '16:08:11'],
      ['1030', undefined], ['', undefined], [undefined, undefined]];
    for (const [text, want] of cases) assert.equal(await T(h, 'fmtQuoteTime', text), want, String(text));
  });
});

describe('quote requests', () => {
  test('one request carries every watched security and the table shows the records', async () => {
    const h = await openCycled({ state: doc(DEFAULT_WATCH, { cost: { sh600519: { c: 1400, q: 200 } } }), httpGet: () => QUOTES });
    const first = quoteCalls(h)[0].args;
    assert.deepEqual(first, { url: PRIMARY + 'sh000001%2Csz399001%2Csh600519%2Csz300750%2Csh601318%2Chk00700', timeoutMs: 8000 });
    const rows = await rowTexts(h);
    assert.deepEqual(rows[2], ['600519', '贵州茅台', '1523.50', '1523.93', '+0.23', '+3.50', '+1100.00', '+24700.00', '+8.82', '1523.49', '1523.50']);
    // A change of 0 has no sign, a percentage of 0 has one.
    assert.deepEqual(rows[4].slice(4, 6), ['+0.00', '0.00']);
    assert.deepEqual(rows[5].slice(2, 6), ['418.20', '418.27', '-0.43', '-1.80']);
    assert.deepEqual((await rowClasses(h))[5].slice(2, 6), ['down', 'flat', 'down', 'down']);
    assert.ok(logs(h).includes('主窗启动'));
    await h.close();
  });

  test('a security missing from a reply keeps its earlier record; a record without price changes nothing', async () => {
    let reply = QUOTES;
    const watch = [item('sh600519', 'sh', '贵州茅台'), item('sz300750', 'sz', '宁德时代')];
    const h = await openCycled({ state: doc(watch), httpGet: () => reply });
    assert.equal((await rowTexts(h))[1][2], '251.08');
    // The next reply lacks sh600519 and has sz300750 suspended (price 0).
    reply = MIXED;
    await nextCycle(h, 3000);
    const rows = await rowTexts(h);
    assert.equal(rows[0][2], '1523.50');
    assert.equal(rows[1][2], '251.08');
    const s = await pageState(h);
    assert.equal(s.failStreak, 0, 'the earlier record counts as a hit');
    await h.close();
  });

  test('a security that never had a price shows "--" in every figure, all flat', async () => {
    const h = await openCycled({ state: doc([item('sz300750', 'sz', '宁德时代')], { cols: ALL_COLS.slice(0, 11) }), httpGet: () => MIXED });
    assert.deepEqual((await rowTexts(h))[0], ['300750', '宁德时代', ...new Array(9).fill('--')]);
    assert.deepEqual((await rowClasses(h))[0].slice(2), new Array(9).fill('flat'));
    await h.close();
  });

  test('failures switch host on the second in a row, log the disconnection at six, and recovery stays on the backup', async () => {
    let fail = true;
    const h = await openCycled({ state: doc(DEFAULT_WATCH), httpGet: () => { if (fail) throw 'error sending request'; return QUOTES; } });
    const hostLines = () => logs(h).filter((m) => m.startsWith('行情'));
    const stamp = () => h.page.textContent('#stamp');
    assert.deepEqual(hostLines(), []);
    await nextCycle(h, 3000);
    assert.deepEqual(hostLines(), ['行情源连续失败，切换备源 → ' + BACKUP]);
    assert.match(await stamp(), /●备源/);
    for (let i = 3; i <= 5; i++) await nextCycle(h, 3000);
    assert.equal(hostLines().length, 1, 'failures three to five log nothing');
    await nextCycle(h, 3000);
    assert.deepEqual(hostLines().slice(1), ['行情断线（连续失败 6 次）']);
    assert.match(await stamp(), /●断线/);
    assert.doesNotMatch(await stamp(), /●备源/);
    fail = false;
    await nextCycle(h, 3000);
    assert.deepEqual(hostLines().slice(2), ['行情源恢复 → ' + BACKUP]);
    assert.doesNotMatch(await stamp(), /●/);
    const urls = quoteCalls(h).map((c) => c.args.url.slice(0, c.args.url.indexOf('=') + 1));
    assert.deepEqual(urls, [PRIMARY, PRIMARY, BACKUP, BACKUP, BACKUP, BACKUP, BACKUP]);
    await nextCycle(h, 3000);
    assert.equal(quoteCalls(h).at(-1).args.url.startsWith(BACKUP), true, 'a success never switches back');
    await h.close();
  });

  test('a reply without any watched record and a reply that never comes both count as failures', async () => {
    let mode = 'nohit';
    const h = await openCycled({
      state: doc(DEFAULT_WATCH, { interval: 10 }),
      httpGet: () => (mode === 'nohit' ? 'v_pv_none_match="1";' : new Promise(() => {})),
    });
    assert.equal((await pageState(h)).failStreak, 1);
    mode = 'hang';
    await h.tick(10000);
    await settle(h);
    await h.tick(7999);
    await settle(h);
    assert.equal((await pageState(h)).failStreak, 1, 'still waiting before 8000 ms');
    await h.tick(1);
    await until(h, async () => (await pageState(h)).failStreak === 2);
    assert.ok(logs(h).includes('行情源连续失败，切换备源 → ' + BACKUP));
    await h.close();
  });
});

describe('columns and window size', () => {
  const names4 = DEFAULT_WATCH;
  const cases = [
    ['built-in items, every column but spark, no header', doc(names4, { showHeader: false }), ALL_COLS.slice(0, 11), [W11, 158]],
    ['header shown', doc(names4, { showHeader: true }), ALL_COLS.slice(0, 11), [W11, 180]],
    ['price only', doc(names4, { cols: ['price'] }), ['code', 'name', 'price'], [62 + NAME4 + 72 + 30, 158]],
    ['duplicates and unknown keys', doc(names4, { cols: ['name', 'pct', 'pct', 'foo'] }), ['code', 'name', 'pct'],
      [62 + NAME4 + 70 + 30, 158]],
    ['empty list', doc(names4, { cols: [] }), ALL_COLS.slice(0, 11), [W11, 158]],
    ['onlyPct wins over cols', doc(names4, { cols: ['price', 'spark'], onlyPct: true }), ['code', 'name', 'pct'],
      [62 + NAME4 + 70 + 30, 158]],
    // Ten ideographs need 130 px; ten narrow letters less than the 109 px their count gives.
    ['alias of 10 characters', doc([item('sh600519', 'sh', '贵州茅台', { nick: '一二三四五六七八九十' })], { cols: ['pct'] }),
      ['code', 'name', 'pct'], [62 + 130 + 12 + 70 + 30, 48]],
    ['alias of 10 narrow characters', doc([item('sh600519', 'sh', '贵州茅台', { nick: 'abcdefghij' })], { cols: ['pct'] }),
      ['code', 'name', 'pct'], [62 + 109 + 70 + 30, 48]],
    ['alias of 25 characters is capped', doc([item('sh600519', 'sh', '贵州茅台', { nick: 'x'.repeat(25) })]),
      ALL_COLS.slice(0, 11), [900, 48]],
    ['more than 26 items count 26 rows', doc(Array.from({ length: 30 }, (_, i) => item(`sh60${String(i).padStart(4, '0')}`, 'sh', '测试')),
      { cols: ['pct'] }), ['code', 'name', 'pct'], [222, 26 * 22 + 26]],
    ['mini charts make room for the preview', doc([item('sh600519', 'sh', '贵州茅台')], { cols: ['pct', 'spark'] }),
      ['code', 'name', 'pct', 'spark'], [62 + NAME4 + 70 + 48 + 30, 154]],
  ];
  for (const [name, state, cols, size] of cases) {
    test(name, async () => {
      const h = await openCycled({ state, time: SAT_1000, httpGet: () => '', seed: false });
      await until(h, async () => (await pageState(h)).lastSync.startsWith('OK'));
      assert.deepEqual(await T(h, 'visibleCols'), cols);
      const { w, h: height } = h.callsOf('resize_main').at(-1).args;
      assert.deepEqual([w, height], size);
      if (state.cfg.showHeader) {
        assert.deepEqual(await h.page.$$eval('#head th', (ths) => ths.map((t) => t.textContent)),
          ['代码', '名称', '最新价', '均价', '涨幅%', '涨跌', '当天收益', '总收益', '收益率%', '买1', '卖1']);
      }
      await h.close();
    });
  }

  // Figures as wide as they come: seven-character prices, bids and asks, limit
  // moves of ten percent, holdings whose gains run into millions.
  const wide = {
    watch: [item('sh600519', 'sh', '贵州茅台'), item('sz300750', 'sz', '宁德时代'), item('hk00700', 'hk', '腾讯控股')],
    reply: [
      quote('sh600519', '贵州茅台', { price: 1301.52, prev: 1446.13, pct: -10, chg: -144.61, bid1: 1301.52, ask1: 1301.6,
        vol: 100000, amt: 1299870 }),
      quote('sz300750', '宁德时代', { price: 288.88, prev: 262.62, pct: 10, chg: 26.26, bid1: 288.88, ask1: 288.89 }),
      quote('hk00700', '腾讯控股', { price: 1388.4, prev: 1402, pct: -0.97, chg: -13.6, bid1: 1388.2, ask1: 1388.4 }),
    ].join('\n'),
    cost: { sh600519: { c: 800, q: 10000 }, sz300750: { c: 20, q: 100000 }, hk00700: { c: 1500, q: 3000 } },
  };
  // The window takes the size the page asks for, as the shell makes it.
  const followSize = { resize_main: async ({ w, h: height }, h) => { await h.page.setViewportSize({ width: w, height }); } };

  const rightEdge = (h) => h.page.$$eval('#tbl th, #tbl td', (cells) => Math.max(...cells.map((c) => c.getBoundingClientRect().right)));

  // At the largest font the columns need more than the 900 px of the column
  // table: the window grows past it, as far as the screen it is on.
  for (const font of [13, 20]) {
    for (const [what, cols] of [['the default columns', undefined], ['every column', ALL_COLS]]) {
      test(`every header and cell shows its whole text inside the window at font ${font}, ${what}`, async () => {
        const h = await openCycled({ state: doc(wide.watch, { font, cols, showHeader: true, cost: wide.cost }),
          httpGet: (url) => (url.startsWith(MIN_BASE) ? '' : wide.reply), handlers: followSize, screenWidth: 1920 });
        assert.deepEqual((await rowTexts(h))[0].slice(2, 11),
          ['1301.52', '1299.87', '-10.00', '-144.61', '-1446100.00', '+5015200.00', '+62.69', '1301.52', '1301.60']);
        assert.deepEqual(await cutCells(h), []);
        const right = await rightEdge(h);
        assert.ok(right <= await h.page.evaluate(() => innerWidth), `table to ${right}`);
        await h.close();
      });
    }
  }

  // A screen narrower than the columns bounds the window; one narrower than
  // the column table's 900 px does not narrow it below that.
  for (const [screenWidth, want] of [[1000, 1000], [800, 900]]) {
    test(`columns wider than a screen ${screenWidth} px wide give a window ${want} px wide`, async () => {
      const h = await openCycled({ state: doc(wide.watch, { font: 20, cols: ALL_COLS, showHeader: true, cost: wide.cost }),
        httpGet: (url) => (url.startsWith(MIN_BASE) ? '' : wide.reply), handlers: followSize, screenWidth });
      assert.ok(await rightEdge(h) > screenWidth);
      assert.equal(h.callsOf('resize_main').at(-1).args.w, want);
      await h.close();
    });
  }

  test('a figure that needs more room widens its column and the window, which stay when it shrinks again', async () => {
    const bid = (bid1) => quote('sh600519', '贵州茅台', { price: 1301.52, bid1 });
    let reply = bid(99.99);
    const h = await openCycled({ state: doc([item('sh600519', 'sh', '贵州茅台')], { cols: ['bid1'] }), httpGet: () => reply,
      handlers: followSize });
    const narrow = 62 + NAME4 + 52 + 30;
    assert.deepEqual(h.callsOf('resize_main').map((c) => c.args.w), [narrow]);
    // 1301.52 needs more than 52 px with the padding: the window grows with its
    // column. The same length again or a shorter figure changes nothing.
    const steps = [[1301.52, 1], [99.98, 0], [1301.53, 0], [1301.53, 0]];
    for (const [b, resizes] of steps) {
      const n = h.callsOf('resize_main').length;
      reply = bid(b);
      await nextCycle(h, 3000);
      assert.equal(h.callsOf('resize_main').length - n, resizes, String(b));
      assert.equal(h.callsOf('resize_main').at(-1).args.w, await columnsWidth(h) + 30, String(b));
      assert.deepEqual(await cutCells(h), []);
    }
    assert.ok(h.callsOf('resize_main').at(-1).args.w > narrow);
    await h.close();
  });

  test('a long stored name shown until the first reply does not keep the name column and the window wide', async () => {
    // The stored name shows until the quote brings the name of four characters.
    const reply = quote('sh600519', '贵州茅台', { price: 1523.5, pct: 0.23, chg: 3.5 });
    const long = '贵州茅台酒股份有限公司'.repeat(3).slice(0, 30);
    const runs = [['stored name of 30 characters', long], ['stored name as the quote gives it', '贵州茅台']];
    const got = [];
    for (const [what, name] of runs) {
      const h = await openCycled({ state: doc([item('sh600519', 'sh', name)], { cols: ['price', 'pct'] }), httpGet: () => reply });
      const widths = await h.page.$$eval('#cg col', (cs) => cs.map((c) => c.style.width));
      const asked = h.callsOf('resize_main').map((c) => c.args.w);
      got.push({ what, shown: (await rowTexts(h))[0][1], widths, window: asked.at(-1), first: asked[0] });
      await h.close();
    }
    assert.ok(got[0].first > got[1].first, 'the long name widened the window before the reply');
    const after = ({ what, shown, widths, window }) => ({ what, shown, widths, window });
    assert.deepEqual(got.map(after), runs.map(([what]) => ({ ...after(got[1]), what })));
  });

  test('blanks in a name need the room the cell shows them in: a run as one, none at the ends', async () => {
    // At font 24 four ideographs and a blank need more than the name's length gives.
    // No quote comes, so the stored name shows as it is.
    const widths = [];
    for (const name of ['  贵州 \t 茅台 ', '贵州 茅台']) {
      const h = await openCycled({ state: doc([item('sh600519', 'sh', name)], { font: 24, cols: ['pct'] }), httpGet: () => '' });
      widths.push([name, await h.page.$eval('#cg col:nth-child(2)', (c) => c.style.width)]);
      await h.close();
    }
    assert.equal(widths[0][1], widths[1][1], JSON.stringify(widths));
  });

  test('the window is resized only when the resize key changes', async () => {
    const h = await openCycled({ state: doc(DEFAULT_WATCH), time: SAT_1000, httpGet: () => '' });
    const n = h.callsOf('resize_main').length;
    await h.emit('state-changed');
    await settle(h);
    assert.equal(h.callsOf('resize_main').length, n);
    h.state = doc(DEFAULT_WATCH.slice(0, 2));
    await h.emit('state-changed');
    await until(h, () => h.callsOf('resize_main').length === n + 1);
    assert.deepEqual(h.callsOf('resize_main').at(-1).args, { w: W11, h: 2 * 22 + 26 });
    await h.close();
  });

  test('a new resize key resizes only when the size changes, and again after a refusal', async () => {
    let refuse = false;
    const h = await openCycled({ state: doc(DEFAULT_WATCH), time: SAT_1000, httpGet: () => '',
      handlers: { resize_main: () => { if (refuse) throw 'no window'; return null; } } });
    // bid1 and ask1 are both 52 px wide: other columns, the same size.
    const swapped = ['code', 'name', 'price', 'avg', 'pct', 'chg', 'today', 'total', 'yield', 'ask1', 'bid1'];
    const steps = [
      [doc(DEFAULT_WATCH, { cols: swapped }), false, null],
      [doc(DEFAULT_WATCH.slice(0, 2)), true, { w: W11, h: 70 }],
      [doc(DEFAULT_WATCH.slice(0, 2), { cols: swapped }), false, { w: W11, h: 70 }],
      [doc(DEFAULT_WATCH.slice(0, 2)), false, null],
    ];
    for (const [state, refused, want] of steps) {
      const n = h.callsOf('resize_main').length;
      const syncs = h.callsOf('get_state').length;
      refuse = refused;
      h.state = state;
      await h.emit('state-changed');
      await until(h, () => h.callsOf('get_state').length > syncs);
      await settle(h);
      assert.deepEqual(h.callsOf('resize_main').slice(n).map((c) => c.args), want ? [want] : [], JSON.stringify(state.cfg));
    }
    await h.close();
  });
});

describe('watch items and holdings', () => {
  let h;
  before(async () => { h = await open({ time: SAT_1000 }); });
  after(() => h.close());

  test('normWatch migrates, cleans, cuts aliases whole and skips what is not an item', async () => {
    const cases = [
      [[{ ap: 12.5 }], [{ apHi: 12.5, al: true }]],
      [[{ ap: 12.5, al: false }], [{ apHi: 12.5, al: false }]],
      [[{ ap: 12.5, apLo: 10 }], [{ apLo: 10 }]],
      [[{ ap: 0, apHi: '101x' }], [{ apHi: '101x' }]],
      [[{ apPct: 0, apHi: -1, apLo: 'abc' }], [{}]],
      [[{ aDayHi: 'true', aDayLo: true }], [{ aDayLo: true }]],
      [[{ nick: ' \u3000\t ' }], [{}]],
      [[{ nick: 42 }], [{}]],
      [[{ nick: '  茅台 ' }], [{ nick: '茅台' }]],
      [[{ nick: 'a'.repeat(40) }], [{ nick: 'a'.repeat(32) }]],
      // 32 UTF-16 units, never half of a character outside the BMP
      [[{ nick: 'a'.repeat(31) + '😀' }], [{ nick: 'a'.repeat(31) }]],
      [[{ nick: 'a'.repeat(30) + '😀b' }], [{ nick: 'a'.repeat(30) + '😀' }]],
      [[{ nick: '😀'.repeat(20) }], [{ nick: '😀'.repeat(16) }]],
      [[null, 7, 'sh600519', [1], { secid: 'sh600519', extra: 1 }], [{ secid: 'sh600519', extra: 1 }]],
    ];
    for (const [input, want] of cases) assert.deepEqual(await T(h, 'normWatch', input), want, JSON.stringify(input));
    assert.equal(await h.page.evaluate(() => { const l = [{}]; return window.__glint_test.normWatch(l) === l; }), true);
    assert.equal(await T(h, 'normWatch', 'x'), 'x');
  });

  test('normCost keeps entries with a cost and fills the quantity', async () => {
    const cases = [
      [{ sh600519: 1500 }, { sh600519: { c: 1500, q: 100 } }],
      [{ a: { c: 10, q: 0 }, b: { c: 10, q: '' }, c: { c: '12', q: '200' } },
        { a: { c: 10, q: 100 }, b: { c: 10, q: 100 }, c: { c: '12', q: '200' } }],
      [{ a: 0, b: null, c: false, d: '', e: { q: 5 }, f: { c: null }, g: 'abc' }, {}],
    ];
    for (const [input, want] of cases) assert.deepEqual(await T(h, 'normCost', input), want, JSON.stringify(input));
  });

  test('a cost that does not read as a number counts as no cost; quantities read as integers', async () => {
    const watch = ['sh600519', 'sh601318', 'sz300750', 'sh000001'].map((s) => item(s, 'sh', 'x'));
    const cost = { sh600519: { c: 'abc', q: 100 }, sh601318: { c: true }, sz300750: { c: '200', q: '150.7' }, sh000001: { c: [3000] } };
    const p = await openCycled({ state: doc(watch, { cols: ['today', 'total', 'yield'], cost }), httpGet: () => QUOTES });
    const rows = await rowTexts(p);
    assert.deepEqual(rows[0].slice(3), ['--', '--']);
    assert.deepEqual(rows[1].slice(3), ['--', '--']);
    // (251.08 - 254.99) * 150 and (251.08 - 200) * 150
    assert.deepEqual(rows[2].slice(2), ['-586.50', '+7662.00', '+25.54']);
    assert.deepEqual(rows[3].slice(3), ['--', '--']);
    assert.deepEqual((await rowClasses(p))[0].slice(3), ['flat', 'flat']);
    await p.close();
  });

  test('a sync with items that are not objects still applies the rest', async () => {
    const state = { watch: [null, item('sh600519', 'sh', '贵州茅台'), 3], cfg: { showHeader: true } };
    const p = await openCycled({ state, time: SAT_1000, httpGet: () => '', seed: false });
    await until(p, async () => (await pageState(p)).lastSync === 'OK 行数=1');
    assert.equal((await rowTexts(p)).length, 1);
    assert.equal(await p.page.locator('#head th').count(), 11);
    await p.close();
  });
});

describe('text from outside', () => {
  test('secids, names and aliases reach the page as text only', async () => {
    const evil = 'sh1"><img src=x onerror="window.__pwned=1">';
    const state = doc([
      { secid: evil, market: 'sh', code: '<i>c</i>', name: '<b>n</b>' },
      item('sh600519', 'sh', '贵州茅台', { nick: '<img src=y onerror=__pwned=2>' }),
      item('sh601318', 'sh', '中国平安'),
    ], { cols: ['price', 'spark'], showHeader: true });
    const reply = QUOTES.replace('中国平安', '<svg onload=window.__pwned=3>');
    const h = await openCycled({ state, httpGet: (url) => (url.startsWith(MIN_BASE) ? '' : reply) });
    assert.equal(await h.page.locator('#rows img, #rows b, #rows i, #rows svg[onload]').count(), 0);
    assert.equal(await h.page.getAttribute('#rows tr:nth-child(1)', 'data-sec'), evil);
    const rows = await rowTexts(h);
    assert.deepEqual(rows.map((r) => r.slice(0, 2)), [['<i>c</i>', '<b>n</b>'],
      ['600519', '<img src=y onerror=__pwned=2>'], ['601318', '<svg onload=window.__pwned=3>']]);
    assert.equal(await h.page.evaluate(() => window.__pwned), undefined);
    await h.close();
  });

  // A hand-edited document can hold an object whose toString is no function.
  const untextable = { toString: 0 };
  const badItems = [
    ['name', { secid: 'sz000002', market: 'sz', code: '000002', name: untextable }, 'sz000002', ['000002', '']],
    ['secid', { secid: untextable, market: 'sh', code: '600000', name: '浦发银行' }, '', ['600000', '浦发银行']],
    ['name in a list', { secid: 'sz000002', market: 'sz', code: '000002', name: [untextable] }, 'sz000002', ['000002', '']],
  ];
  for (const [what, bad, sec, shown] of badItems) {
    test(`an item whose ${what} cannot be made into text leaves the rest of the table right`, async () => {
      let reply = QUOTES;
      const h = await openCycled({ state: doc([item('sh600519', 'sh', '贵州茅台'), item('sz300750', 'sz', '宁德时代'),
        item('hk00700', 'hk', '腾讯控股')]), httpGet: () => reply });
      assert.equal((await rowTexts(h)).length, 3);
      h.state = doc([bad, item('sh600519', 'sh', '贵州茅台')]);
      await h.emit('state-changed');
      await until(h, async () => (await pageState(h)).lastSync === 'OK 行数=2');
      await settle(h);
      const rows = () => h.page.$$eval('#rows tr', (trs) => trs.map((tr) => [tr.dataset.sec, ...[...tr.cells].map((td) => td.textContent)]));
      assert.deepEqual((await rows()).map((r) => r.slice(0, 4)), [[sec, ...shown, '--'], ['sh600519', '600519', '贵州茅台', '1523.50']]);
      // The window follows the two rows and the columns, grown to 贵州茅台's figures.
      assert.deepEqual(h.callsOf('resize_main').at(-1).args, { w: await columnsWidth(h) + 30, h: 2 * 22 + 26 });
      assert.deepEqual(await cutCells(h), []);
      // The next cycle still asks for the other securities and updates their rows.
      reply = quote('sh600519', '贵州茅台', { price: 1600, pct: 5, chg: 76 });
      await nextCycle(h, 3000);
      assert.match(quoteCalls(h).at(-1).args.url, /sh600519$/);
      assert.deepEqual((await rows()).map((r) => r.slice(0, 4)), [[sec, ...shown, '--'], ['sh600519', '600519', '贵州茅台', '1600.00']]);
      assert.deepEqual(h.pageErrors, []);
      await h.close();
    });

    test(`an item whose ${what} cannot be made into text does not stop alerts or minute data for the items after it`, async () => {
      // The bad item has a price too, so its name is read when alerts are checked.
      const reply = [quote('sz000002', '万科A', { price: 10, pct: 1 }), quote('sh600519', '贵州茅台', { price: 1600, pct: 6 })].join('\n');
      const h = await openCycled({ state: doc([bad, item('sh600519', 'sh', '贵州茅台')], { alert: 5, cols: ['pct', 'spark'] }),
        httpGet: (url) => (url.startsWith(MIN_BASE) ? '' : reply) });
      assert.deepEqual(hist(h), ['贵州茅台：贵州茅台 涨 6.00%']);
      // A readable bad item is asked for first; the next request waits 250 ms.
      await h.tick(250);
      await settle(h);
      assert.equal(minuteCalls(h).at(-1)?.args.url, MIN_BASE + 'sh600519&_var=__glint_min');
      assert.deepEqual(h.pageErrors, []);
      await h.close();
    });
  }
});

describe('page behaviour', () => {
  test('state sync: a rejected answer is logged, unparsable text is noted, the cache feeds the next start', async () => {
    let answer = () => { throw 'nope'; };
    const h = await openCycled({ time: SAT_1000, httpGet: () => '', handlers: { get_state: () => answer() } });
    await until(h, () => logs(h).includes('get_state 失败: nope'));
    assert.equal((await pageState(h)).lastSync, 'get_state 失败:nope');
    answer = () => '{not json';
    await h.emit('state-changed');
    await until(h, async () => (await pageState(h)).lastSync === '解析失败');
    assert.equal((await rowTexts(h)).length, 6, 'the built-in list stays');
    answer = () => JSON.stringify(doc([item('sh600519', 'sh', '贵州茅台')], { showHeader: true }));
    await h.emit('state-changed');
    await until(h, async () => (await pageState(h)).lastSync === 'OK 行数=1');
    await h.page.keyboard.press('Control+Shift+D');
    assert.equal(await h.page.textContent('#dbg'), '盯盘 1 行 | OK 行数=1');
    const ls = await h.page.evaluate(() => [localStorage.getItem('glint_watch_v3'), localStorage.getItem('glint_cfg_v1')]);
    await h.close();

    const again = await open({ time: SAT_1000, state: null, localStorage: { glint_watch_v3: ls[0], glint_cfg_v1: ls[1] } });
    assert.equal((await rowTexts(again)).length, 1);
    assert.equal(await again.page.locator('#head th').count(), 11);
    await again.close();
  });

  test('the debug line shows the outcome of the text that comes back after a failed or empty sync', async () => {
    const good = JSON.stringify(doc([item('sh600519', 'sh', '贵州茅台')]));
    let answer = () => good;
    const h = await openCycled({ time: SAT_1000, httpGet: () => '', handlers: { get_state: () => answer() } });
    const sync = async (fn) => {
      const n = h.callsOf('get_state').length;
      answer = fn;
      await h.emit('state-changed');
      await until(h, () => h.callsOf('get_state').length > n);
      await settle(h);
      return h.page.textContent('#dbg');
    };
    const cases = [
      [good, () => { throw 'nope'; }, 'get_state 失败:nope', '盯盘 1 行 | OK 行数=1'],
      [good, () => '', 'get_state 为空', '盯盘 1 行 | OK 行数=1'],
      ['{not json', () => { throw 'nope'; }, 'get_state 失败:nope', '盯盘 1 行 | 解析失败'],
      ['{not json', () => null, 'get_state 为空', '盯盘 1 行 | 解析失败'],
    ];
    for (const [text, interrupt, note, shown] of cases) {
      await sync(() => text);
      assert.equal(await sync(interrupt), '盯盘 1 行 | ' + note);
      assert.equal(await sync(() => text), shown, `${text} after ${note}`);
    }
    await h.close();
  });

  test('a cached watch list with items that are not objects still draws the rest', async () => {
    const cached = [null, 7, item('sh600519', 'sh', '贵州茅台')];
    const h = await open({ time: SAT_1000, state: null, localStorage: { glint_watch_v3: JSON.stringify(cached) } });
    await until(h, async () => (await rowTexts(h)).length === 1);
    assert.ok((await rowTexts(h))[0].includes('贵州茅台'));
    await h.close();
  });

  test('a sync keeps the list when the answer has no usable items, and the settings when it has no cfg', async () => {
    const h = await openCycled({ state: doc(DEFAULT_WATCH.slice(0, 2), { showHeader: true }), time: SAT_1000, httpGet: () => '' });
    const cases = [
      [{ watch: [], cfg: { showHeader: false } }, 2, 0],
      [{ watch: [null, 5] }, 2, 0],
      [{ watch: DEFAULT_WATCH.slice(0, 3) }, 3, 0],
    ];
    for (const [state, rows, headers] of cases) {
      const n = h.callsOf('get_state').length;
      h.state = state;
      await h.emit('state-changed');
      await until(h, () => h.callsOf('get_state').length > n);
      await settle(h);
      assert.equal((await rowTexts(h)).length, rows, JSON.stringify(state));
      assert.equal(await h.page.locator('#head th').count(), headers, JSON.stringify(state));
    }
    await h.close();
  });

  test('pointer and keys: drag after 3 px, double click only with dblHide, right click menu, boss class', async () => {
    const h = await openCycled({ state: doc(DEFAULT_WATCH, { dblHide: true }), time: SAT_1000, httpGet: () => QUOTES });
    const m = h.page.mouse;
    await m.move(100, 10);
    await m.down();
    await m.move(103, 10);
    await settle(h);
    assert.equal(h.callsOf('plugin:window|start_dragging').length, 0);
    await m.move(104, 10);
    await m.move(120, 14);
    await m.up();
    await settle(h);
    assert.equal(h.callsOf('plugin:window|start_dragging').length, 1);
    await m.dblclick(100, 10);
    await m.click(100, 10, { button: 'right' });
    await settle(h);
    assert.equal(h.callsOf('hide_main_cmd').length, 1);
    assert.equal(h.callsOf('main_menu').length, 1);
    await h.page.keyboard.press('Control+Shift+S');
    assert.equal(await h.page.evaluate(() => document.body.classList.contains('boss-hidden')), true);
    await h.page.keyboard.press('Control+Shift+s');
    assert.equal(await h.page.evaluate(() => document.body.classList.contains('boss-hidden')), false);
    await h.close();

    // The page's built-in settings do not hide on a double click.
    const b = await open({ time: SAT_1000, state: null });
    await b.page.mouse.dblclick(100, 10);
    await settle(b);
    assert.equal(b.callsOf('hide_main_cmd').length, 0);
    await b.close();
  });

  test('the colour setting: "auto" colours values, any other colour paints everything', async () => {
    const colours = async (fontColor) => {
      const h = await openCycled({ state: doc(DEFAULT_WATCH, { fontColor, opacity: 80 }), httpGet: () => QUOTES });
      const v = await h.page.evaluate(() => [getComputedStyle(document.querySelector('#rows tr:nth-child(6) td:nth-child(3)')).color,
        getComputedStyle(document.querySelector('#rows tr:nth-child(3) td:nth-child(3)')).color, document.getElementById('tbl').style.opacity]);
      await h.close();
      return v;
    };
    assert.deepEqual(await colours('auto'), ['rgb(70, 210, 122)', 'rgb(255, 90, 90)', '0.8']);
    assert.deepEqual(await colours(''), ['rgb(70, 210, 122)', 'rgb(255, 90, 90)', '0.8']);
    assert.deepEqual(await colours('#ffffff'), ['rgb(255, 255, 255)', 'rgb(255, 255, 255)', '0.8']);
  });
});

describe('refresh interval', () => {
  let h;
  before(async () => { h = await open({ time: SAT_1000 }); });
  after(() => h.close());

  test('the delay follows the market and the interval setting', async () => {
    const cases = [[true, 1, 3], [true, 10, 10], [true, undefined, 3], [true, 'abc', 3], [true, '7s', 7], [false, 10, 300]];
    for (const [openFlag, interval, want] of cases) assert.equal(await T(h, 'clampInterval', openFlag, interval), want);
  });

  test('a huge interval waits instead of firing at once', async () => {
    const p = await openCycled({ state: '{"watch":[{"secid":"sh600519","market":"sh","code":"600519","name":"贵州茅台"}],"cfg":{"interval":1e10}}',
      httpGet: () => QUOTES });
    // The first sync brings the interval; the cycle after it sets the long wait.
    await nextCycle(p, 15000);
    const n = quoteCalls(p).length;
    await p.tick(60000);
    await settle(p);
    assert.equal(quoteCalls(p).length, n);
    await p.close();
  });

  test('cycles run every interval while open and every 300 s while closed', async () => {
    const aShares = DEFAULT_WATCH.filter((it) => it.market !== 'hk');
    const p = await openCycled({ state: doc(aShares, { interval: 5 }), time: '2026-12-14T14:59:50+08:00', httpGet: () => QUOTES });
    const n = quoteCalls(p).length;
    await nextCycle(p, 5000);
    assert.equal(quoteCalls(p).length, n + 1);
    await nextCycle(p, 5000); // 15:00:00 now: everything closed
    await p.tick(299000);
    await settle(p);
    assert.equal(quoteCalls(p).length, n + 2);
    await nextCycle(p, 1000);
    assert.equal(quoteCalls(p).length, n + 3);
    await p.close();
  });
});

describe('when quotes are asked for', () => {
  const MON = (hms) => `2026-12-14T${hms}+08:00`;
  const A_SHARE = [item('sh600519', 'sh', '贵州茅台')];
  const US = [item('usAAPL', 'us', '苹果')];
  let REPLY;
  before(() => { REPLY = QUOTES + `v_usAAPL="${recordOf(MIXED, 'usAAPL')}";\n`; });
  const stamp = (h) => h.page.textContent('#stamp');
  const urls = (h) => quoteCalls(h).map((c) => decodeURIComponent(c.args.url.slice(PRIMARY.length)));

  // Each starts 10 s before the minute it names; a market that opens then is
  // asked for within seconds, any other wait stays 300 s.
  const openings = [
    ['A shares at 09:30 on the Monday after a weekend', MON('09:29:50'), A_SHARE, true],
    ['A shares at 13:00 after the lunch break', MON('12:59:50'), A_SHARE, true],
    ['US at 21:30 in summer', '2026-07-14T21:29:50+08:00', US, true],
    ['US at 22:30 in winter', '2026-12-15T22:29:50+08:00', US, true],
    ['nothing at 21:30 in winter', '2026-12-15T21:29:50+08:00', US, false],
    ['nothing at 09:30 on a Saturday', '2026-12-12T09:29:50+08:00', A_SHARE, false],
  ];
  // Opens the page 10 s before a minute and follows its next cycles.
  async function expectWait({ time, watch, opens, timezoneId }) {
    const h = await openCycled({ state: doc(watch, { interval: 5 }), time, timezoneId, httpGet: () => REPLY });
    const n = quoteCalls(h).length;
    await h.tick(9000);
    await settle(h);
    assert.equal(quoteCalls(h).length, n, 'nothing before the minute');
    if (opens) {
      await h.tick(5000);
      await settle(h);
      assert.equal(quoteCalls(h).length, n + 1, 'a cycle within 5 s of the opening');
      assert.match(await stamp(h), /交易中/);
      // Open now: the interval again.
      await h.tick(5000);
      await settle(h);
      assert.equal(quoteCalls(h).length, n + 2);
    } else {
      await h.tick(290999);
      await settle(h);
      assert.equal(quoteCalls(h).length, n, 'closed: no cycle before 300 s');
      await h.tick(1);
      await settle(h);
      assert.equal(quoteCalls(h).length, n + 1);
    }
    await h.close();
  }
  for (const [what, time, watch, opens] of openings) {
    test(`a closed wait ends at an opening: ${what}`, () => expectWait({ time, watch, opens }));
  }

  // Wherever the machine is, the table follows Beijing's hours: live at the
  // opening there, closed at 09:30 on the machine's own clock, and the
  // status words of Beijing's lunch break and weekend.
  const zones = [['Asia/Shanghai', '+08:00'], ['America/New_York', '-05:00'], ['Europe/Berlin', '+01:00'], ['UTC', 'Z'],
    ['Asia/Tokyo', '+09:00']];
  for (const [timezoneId, offset] of zones) {
    test(`on a machine set to ${timezoneId} the table keeps Beijing hours`, async () => {
      await expectWait({ time: MON('09:29:50'), watch: A_SHARE, opens: true, timezoneId });
      if (offset !== '+08:00') await expectWait({ time: `2026-12-14T09:29:50${offset}`, watch: A_SHARE, opens: false, timezoneId });
      // 06:00 on a Beijing Saturday is still Friday west of it.
      for (const [time, word] of [[MON('12:00:00'), '午间休市'], ['2026-12-12T06:00:00+08:00', '休市(周末)']]) {
        const h = await openCycled({ state: doc(A_SHARE), time, timezoneId, httpGet: () => REPLY });
        assert.ok((await stamp(h)).split(' | ').includes(word), `${timezoneId} ${time}: ${await stamp(h)}`);
        await h.close();
      }
    });
  }

  test('at 20:00 a sync that adds a security asks for it at once; settings alone and an unknown security ask nothing more', async () => {
    const h = await openCycled({ state: doc(A_SHARE), time: MON('20:00:00'), httpGet: () => REPLY });
    const n = quoteCalls(h).length;
    const sync = async (state) => {
      h.state = state;
      await h.emit('state-changed');
      await h.tick(1000);
      await settle(h);
    };
    const withHk = [...A_SHARE, item('hk00700', 'hk', '腾讯控股')];
    await sync(doc(withHk));
    assert.deepEqual(urls(h).slice(n), ['sh600519,hk00700']);
    assert.equal((await rowTexts(h))[1][2], '418.20');

    await sync(doc(withHk, { font: 14 }));
    assert.equal(quoteCalls(h).length, n + 1, 'a change of settings asks for nothing');

    // The service never answers this one: asked for at the sync that brings it, not at the next ones.
    const withUnknown = [...withHk, item('sz399999', 'sz', '无此证券')];
    for (const font of [13, 15, 16]) await sync(doc(withUnknown, { font }));
    assert.deepEqual(urls(h).slice(n), ['sh600519,hk00700', 'sh600519,hk00700,sz399999']);
    await h.close();
  });

  test('a first start asks for the stored list as soon as the sync brings it', async () => {
    const h = await openCycled({ seed: false, state: doc([...A_SHARE, ...US]), time: MON('20:00:00'), httpGet: () => REPLY });
    await h.tick(1000);
    await settle(h);
    assert.deepEqual(urls(h), [DEFAULT_WATCH.map((it) => it.secid).join(','), 'sh600519,usAAPL']);
    assert.deepEqual((await rowTexts(h)).map((r) => r[2]), ['1523.50', '248.13']);
    await h.close();
  });
});

// The markets keep Beijing hours: the same instants give the same answers on
// a machine set to China time and on one set to New York time.
for (const timezoneId of ['Asia/Shanghai', 'America/New_York']) describe(`market clock on a machine set to ${timezoneId}`, () => {
  let h;
  before(async () => { h = await open({ time: SAT_1000, timezoneId }); });
  after(() => h.close());
  const open_ = (market, iso) => h.page.evaluate(([m, t]) => window.__glint_test.mktIsOpen(m, new Date(t)), [market, iso]);

  test('trading hours at their boundaries', async () => {
    const cases = [
      ['sh', '2026-12-14T09:29', false], ['sh', '2026-12-14T09:30', true], ['sh', '2026-12-14T11:29', true],
      ['sh', '2026-12-14T11:30', false], ['sh', '2026-12-14T12:59', false], ['sh', '2026-12-14T13:00', true],
      ['idx', '2026-12-14T14:59', true], ['sh', '2026-12-14T15:00', false], ['bj', '2026-12-12T10:00', false],
      ['hk', '2026-12-14T11:59', true], ['hk', '2026-12-14T12:00', false], ['hk', '2026-12-14T15:59', true],
      ['hk', '2026-12-14T16:00', false], ['hk', '2026-12-13T10:00', false],
      // Daylight-saving time (summer): 21:30 to 04:00 of the next day.
      ['us', '2026-06-16T21:29', false], ['us', '2026-06-16T21:30', true], ['us', '2026-06-20T03:59', true],
      ['us', '2026-06-20T04:00', false], ['us', '2026-06-22T03:00', false], ['us', '2026-06-20T21:30', false],
      // Winter: 22:30 to 05:00.
      ['us', '2026-12-15T21:30', false], ['us', '2026-12-15T22:30', true], ['us', '2026-12-12T04:59', true],
      ['us', '2026-12-12T05:00', false],
      // Around the switches of 2026: 8 March and 1 November.
      ['us', '2026-03-06T21:30', false], ['us', '2026-03-09T21:30', true], ['us', '2026-03-07T04:30', true],
      ['us', '2026-10-31T03:59', true], ['us', '2026-10-31T04:00', false], ['us', '2026-11-03T04:30', true],
      ['us', '2026-11-02T21:30', false],
    ];
    for (const [market, iso, want] of cases) assert.equal(await open_(market, iso + ':00+08:00'), want, `${market} ${iso}`);
  });

  test('daylight-saving time runs from the second Sunday of March to the first Sunday of November', async () => {
    const cases = [['2026-03-07T23:59', false], ['2026-03-08T00:00', true], ['2026-10-31T23:59', true], ['2026-11-01T00:00', false],
      ['2027-03-13T12:00', false], ['2027-03-14T00:00', true], ['2027-11-07T00:00', false]];
    for (const [iso, want] of cases) {
      assert.equal(await h.page.evaluate((t) => window.__glint_test.isEDT(new Date(t)), iso + ':00+08:00'), want, iso);
    }
  });

  test('status words', async () => {
    const A = [{ market: 'sh' }];
    const HK = [{ market: 'hk' }];
    const cases = [[A, '2026-12-12T10:00', '休市(周末)'], [[{ market: 'us' }], '2026-06-20T03:00', '交易中'],
      [HK, '2026-12-14T12:30', '已收盘'], [[...HK, { market: 'idx' }], '2026-12-14T12:30', '午间休市'],
      [A, '2026-12-14T10:00', '交易中'], [A, '2026-12-14T16:00', '已收盘']];
    for (const [list, iso, want] of cases) {
      assert.equal(await h.page.evaluate(([l, t]) => window.__glint_test.marketStatusText(l, new Date(t)), [list, iso + ':00+08:00']), want);
    }
  });
});

describe('status stamp', () => {
  test('update time, host marks, status word and version; stale after 90 s without a good cycle', async () => {
    let fail = false;
    const h = await open({ state: doc(DEFAULT_WATCH, { interval: 30 }), time: MON_1030,
      httpGet: () => { if (fail) throw 'down'; return QUOTES; } });
    await until(h, async () => (await h.page.textContent('#stamp')) === '更新 10:30:11 | 交易中 | v0.2.4');
    fail = true;
    const stamp = async () => [await h.page.textContent('#stamp'), await h.page.getAttribute('#stamp', 'class')];
    await nextCycle(h, 30000);
    await nextCycle(h, 30000);
    assert.deepEqual(await stamp(), ['更新 10:30:11 | ●备源 | 交易中 | v0.2.4', '']);
    await nextCycle(h, 30000); // 90 s after the last success: not yet stale
    assert.equal((await stamp())[1], '');
    await nextCycle(h, 30000);
    assert.equal((await stamp())[1], 'stale');
    fail = false;
    await nextCycle(h, 30000);
    assert.deepEqual(await stamp(), ['更新 10:30:11 | 交易中 | v0.2.4', '']);
    await h.close();
  });

  test('no update part before a priced record, nothing at all while showStamp is false', async () => {
    const h = await openCycled({ state: doc(DEFAULT_WATCH), time: SAT_1000, httpGet: () => MIXED });
    assert.equal(await h.page.textContent('#stamp'), '休市(周末) | v0.2.4');
    h.state = doc(DEFAULT_WATCH, { showStamp: false });
    await h.emit('state-changed');
    await until(h, async () => (await h.page.textContent('#stamp')) === '');
    assert.equal(await h.page.isVisible('#stamp'), false);
    await h.close();
  });
});

describe('alerts', () => {
  const MT = item('sh600519', 'sh', '贵州茅台', { nick: '茅' });
  // Runs one quote cycle per entry of steps, each answering with the given records.
  async function run(watch, cfg, steps, { time = MON_1030, every = 3000, timezoneId } = {}) {
    let i = 0;
    const h = await open({ state: doc(watch, cfg), time, timezoneId, httpGet: () => steps[Math.min(i, steps.length - 1)] });
    await until(h, async () => (await cycles(h)) >= 1);
    await settle(h);
    const after = [hist(h).slice()];
    for (i = 1; i < steps.length; i++) {
      await nextCycle(h, every);
      after.push(hist(h).slice(after.flat().length));
    }
    return { h, fired: after };
  }
  const mt = (o) => quote('sh600519', '贵州茅台', o);

  test('percentage alerts fire once per excursion beyond the threshold', async () => {
    const pcts = [6, 6.5, -6, 4, -5.2, 5];
    const { h, fired } = await run([MT], { alert: 5 }, pcts.map((pct) => mt({ price: 100, pct })));
    assert.deepEqual(fired, [['贵州茅台：贵州茅台 涨 6.00%'], [], [], [], ['贵州茅台：贵州茅台 跌 5.20%'], []]);
    assert.equal(await h.page.textContent('#alertToast'), '贵州茅台 跌 5.20%');
    assert.equal(await h.page.getAttribute('#alertToast', 'class'), 'down');
    await h.close();
  });

  test('an item threshold wins over the global one; no threshold means no alert', async () => {
    const a = await run([{ ...MT, apPct: 2 }], { alert: 5 }, [mt({ price: 100, pct: -3 })]);
    assert.deepEqual(a.fired, [['贵州茅台：贵州茅台 跌 3.00%']]);
    await a.h.close();
    const b = await run([MT], { alert: 0 }, [mt({ price: 100, pct: 9 })]);
    assert.deepEqual(b.fired, [[]]);
    await b.h.close();
  });

  test('price bounds fire on crossing from the previous price', async () => {
    const prices = [100, 99, 100, 101, 99, 100, 91, 90];
    const { h, fired } = await run([{ ...MT, al: true, apHi: 100, apLo: 90 }], {}, prices.map((price) => mt({ price })));
    assert.deepEqual(fired, [[], [], ['贵州茅台：贵州茅台 上穿 100.00'], [], [], ['贵州茅台：贵州茅台 上穿 100.00'], [],
      ['贵州茅台：贵州茅台 跌破 90.00']]);
    await h.close();
  });

  test('a reply that comes back after a later one takes no figure back, and a bound crossed once is told once', async () => {
    const bound = { ...MT, al: true, apHi: 100 };
    let answer = () => mt({ price: 99 });
    const h = await open({ state: doc([bound]), httpGet: () => answer() });
    await until(h, async () => (await cycles(h)) >= 1);
    await settle(h);
    // The next cycle's request stays unanswered while a sync that adds a
    // security asks at once and is answered first.
    let release;
    answer = () => new Promise((r) => { release = () => r(mt({ price: 99 })); });
    await h.tick(3000);
    await until(h, async () => typeof release === 'function');
    const held = release;
    answer = () => [mt({ price: 101, time: '20261214103004' }), quote('hk00700', '腾讯控股', { price: 400, time: '20261214103005' })].join('\n');
    h.state = doc([bound, item('hk00700', 'hk', '腾讯控股')]);
    await h.emit('state-changed');
    await until(h, async () => (await cycles(h)) >= 2);
    assert.deepEqual(hist(h), ['贵州茅台：贵州茅台 上穿 100.00']);
    held();
    await until(h, async () => (await cycles(h)) >= 3);
    await settle(h);
    assert.deepEqual((await rowTexts(h)).map((r) => r[2]), ['101.00', '400.00']);
    assert.match(await h.page.textContent('#stamp'), /^更新 10:30:05 /);
    await nextCycle(h, 3000);
    assert.deepEqual(hist(h), ['贵州茅台：贵州茅台 上穿 100.00']);
    await h.close();
  });

  test('new day highs and lows fire at most once per 300 s', async () => {
    const steps = [[10, 9], [11, 8], [11.5, 7.5], [12, 7]].map(([high, low]) => mt({ price: 10, high, low }));
    const { h, fired } = await run([{ ...MT, aDayHi: true, aDayLo: true }], { interval: 150 }, steps, { every: 150000 });
    assert.deepEqual(fired, [[], ['贵州茅台：贵州茅台 突破日内高点 11.00', '贵州茅台：贵州茅台 跌破日内低点 8.00'], [],
      ['贵州茅台：贵州茅台 突破日内高点 12.00', '贵州茅台：贵州茅台 跌破日内低点 7.00']]);
    await h.close();
  });

  test('quiet mode skips every closed market at lunch', async () => {
    const watch = [MT, item('hk00700', 'hk', '腾讯控股'), item('usAAPL', 'us', '苹果')];
    const reply = [mt({ price: 100, pct: 9 }), quote('hk00700', '腾讯控股', { price: 400, pct: 9 }), quote('usAAPL', '苹果', { price: 200, pct: 9 })].join('\n');
    // Lunch in Beijing is 13:15 in Tokyo, when the markets would be open on its clock.
    for (const timezoneId of ['Asia/Shanghai', 'Asia/Tokyo']) {
      const quiet = await run(watch, { alert: 5, alertQuiet: true }, [reply], { time: MON_1215, timezoneId });
      assert.deepEqual(quiet.fired, [[]], timezoneId);
      await quiet.h.close();
    }
    const loud = await run(watch, { alert: 5 }, [reply], { time: MON_1215 });
    assert.deepEqual(loud.fired, [['贵州茅台：贵州茅台 涨 9.00%', '腾讯控股：腾讯控股 涨 9.00%', '苹果：苹果 涨 9.00%']]);
    await loud.h.close();
  });

  test('two alerts in one check are both notified; the toast shows the second and hides after 3200 ms', async () => {
    const watch = [MT, item('hk00700', 'hk', '腾讯控股')];
    const reply = [mt({ price: 100, pct: 6 }), quote('hk00700', '腾讯控股', { price: 400, pct: -7 })].join('\n');
    const { h } = await run(watch, { alert: 5, alertTray: true, interval: 60 }, [reply]);
    assert.deepEqual(h.callsOf('notify').map((c) => c.args), [{ title: '贵州茅台', body: '贵州茅台 涨 6.00%' },
      { title: '腾讯控股', body: '腾讯控股 跌 7.00%' }]);
    assert.equal(await h.page.textContent('#alertToast'), '腾讯控股 跌 7.00%');
    assert.equal(await h.page.isVisible('#alertToast'), true);
    await h.tick(3200);
    assert.equal(await h.page.isVisible('#alertToast'), false);
    await h.close();
  });

  test('nothing fires while alertOn is false', async () => {
    const { h, fired } = await run([{ ...MT, al: true, apHi: 100 }], { alert: 1, alertOn: false },
      [mt({ price: 99, pct: 3 }), mt({ price: 101, pct: 3 })]);
    assert.deepEqual(fired, [[], []]);
    await h.close();
  });

  describe('memory across reloads of the page', () => {
    const HK = item('hk00700', 'hk', '腾讯控股', { al: true, apHi: 420 });
    const CATL = item('sz300750', 'sz', '宁德时代', { aDayHi: true });
    const reply = (hk, high) => [mt({ price: 100, pct: 6 }), quote('hk00700', '腾讯控股', { price: hk, prev: 415 }),
      quote('sz300750', '宁德时代', { price: 10, high })].join('\n');
    const MEMORY = 'glint_alerts_v1';
    // Reloads the page as the shell does after its web process ended.
    async function reload(h) {
      await h.page.reload();
      await until(h, async () => (await h.page.evaluate(() => !!window.__glint_test)));
      await until(h, async () => (await cycles(h)) >= 1);
      await settle(h);
    }
    const dbgShown = (h) => h.page.isVisible('#dbg');

    test('what fired, the prices and highs compared against and the debug line survive reloads', async () => {
      // One cycle per step, 150 s apart unless the page reloads first; the
      // alert at the day high 11 is followed by a 300 s pause for that item.
      const steps = [
        { reply: reply(410, 10), fired: ['贵州茅台：贵州茅台 涨 6.00%'] },
        { reply: reply(410, 11), fired: ['宁德时代：宁德时代 突破日内高点 11.00'], key: true },
        { reload: true, reply: reply(410, 11), fired: [], dbg: true, key: true },
        // The first crossing after a reload, from the price seen before it.
        { reload: true, reply: reply(421, 11), fired: ['腾讯控股：腾讯控股 上穿 420.00'], dbg: false },
        { reply: reply(421, 12), fired: [] },
        { reply: reply(421, 13), fired: ['宁德时代：宁德时代 突破日内高点 13.00'] },
        { reply: reply(421, 13), fired: [], writes: [] },
      ];
      let now = steps[0].reply;
      const h = await open({ state: doc([MT, HK, CATL], { alert: 5, interval: 150 }), httpGet: () => now });
      await h.context.addInitScript(() => {
        const set = Storage.prototype.setItem;
        window.__sessionWrites = [];
        Storage.prototype.setItem = function (k, v) {
          if (this === window.sessionStorage) window.__sessionWrites.push(k);
          return set.call(this, k, v);
        };
      });
      await until(h, async () => (await cycles(h)) >= 1);
      await settle(h);
      const got = [];
      for (const [i, step] of steps.entries()) {
        const before = got.flatMap((row) => row.fired).length;
        if (i > 0) {
          now = step.reply;
          await h.page.evaluate(() => { window.__sessionWrites = []; });
          if (step.reload) await reload(h); else await nextCycle(h, 150000);
        }
        const row = { fired: hist(h).slice(before) };
        if (step.dbg !== undefined) row.dbg = await dbgShown(h);
        if (step.writes !== undefined) row.writes = await h.page.evaluate(() => window.__sessionWrites);
        got.push(row);
        if (step.key) await h.page.keyboard.press('Control+Shift+D');
      }
      assert.deepEqual(got, steps.map(({ fired, dbg, writes }) => JSON.parse(JSON.stringify({ fired, dbg, writes }))));
      assert.deepEqual(h.pageErrors, []);
      await h.close();
    });

    test('a refresh stores the memory only when something a check compares has moved', async () => {
      // 贵州茅台 has a percentage alert only and 中国平安 no alert: no check compares their prices.
      const watch = [MT, HK, item('sh601318', 'sh', '中国平安')];
      const replyOf = ([mtPrice, mtPct], hk, pa) => [mt({ price: mtPrice, pct: mtPct }),
        quote('hk00700', '腾讯控股', { price: hk, prev: 415 }), quote('sh601318', '中国平安', { price: pa })].join('\n');
      const steps = [
        ['贵州茅台 and 中国平安 move', replyOf([101, 1], 410, 50), []],
        ['腾讯控股 moves below its bound', replyOf([101, 1], 411, 50), [MEMORY]],
        ['贵州茅台 moves past its threshold', replyOf([106, 6], 411, 51), [MEMORY]],
      ];
      let now = replyOf([100, 0], 410, 49);
      const h = await openCycled({ state: doc(watch, { alert: 5 }), httpGet: () => now });
      await h.page.evaluate(() => {
        const set = Storage.prototype.setItem;
        Storage.prototype.setItem = function (k, v) {
          if (this === window.sessionStorage) window.__sessionWrites.push(k);
          return set.call(this, k, v);
        };
      });
      const got = [];
      for (const [what, reply] of steps) {
        now = reply;
        await h.page.evaluate(() => { window.__sessionWrites = []; });
        await nextCycle(h, 3000);
        got.push([what, await h.page.evaluate(() => window.__sessionWrites)]);
      }
      assert.deepEqual(got, steps.map(([what, , writes]) => [what, writes]));
      await h.close();
    });

    test('a bound turned on just before a reload fires the crossing a page that never reloads fires', async () => {
      const plain = item('hk00700', 'hk', '腾讯控股');
      const runs = [['never reloads', false], ['reloads after the bound is set', true]];
      const got = [];
      for (const [what, reloads] of runs) {
        let now = quote('hk00700', '腾讯控股', { price: 410, prev: 415 });
        const h = await openCycled({ state: doc([plain]), httpGet: () => now });
        await nextCycle(h, 3000);
        const syncs = h.callsOf('get_state').length;
        h.state = doc([{ ...plain, al: true, apHi: 420 }]);
        await h.emit('state-changed');
        await until(h, () => h.callsOf('get_state').length > syncs);
        await settle(h);
        now = quote('hk00700', '腾讯控股', { price: 421, prev: 415 });
        if (reloads) await reload(h); else await nextCycle(h, 3000);
        got.push([what, hist(h)]);
        await h.close();
      }
      assert.deepEqual(got, runs.map(([what]) => [what, ['腾讯控股：腾讯控股 上穿 420.00']]));
    });

    test('a reload just after midnight fires what a page that never reloads fires', async () => {
      // Both items stay beyond the threshold from before midnight on; with
      // every market closed the page waits 300 s between cycles.
      const watch = [MT, item('hk00700', 'hk', '腾讯控股')];
      const both = [mt({ price: 100, pct: 6 }), quote('hk00700', '腾讯控股', { price: 400, pct: -7 })].join('\n');
      const runs = [['never reloads', false], ['reloads at 00:00:20', true]];
      const got = [];
      for (const [what, reloads] of runs) {
        const h = await openCycled({ state: doc(watch, { alert: 5 }), time: '2026-12-14T23:59:50+08:00', httpGet: () => both });
        const before = hist(h);
        await h.tick(30000);
        if (reloads) await reload(h);
        // The next cycle of each: 00:04:50 for the page that kept running, 00:05:20 for the reloaded one.
        const n = await cycles(h);
        await h.tick(300000);
        await until(h, async () => (await cycles(h)) > n);
        await settle(h);
        got.push([what, before, hist(h).slice(before.length)]);
        assert.deepEqual(h.pageErrors, []);
        await h.close();
      }
      const fired = ['贵州茅台：贵州茅台 涨 6.00%', '腾讯控股：腾讯控股 跌 7.00%'];
      assert.deepEqual(got, runs.map(([what]) => [what, fired, []]));
    });

    test('a stored memory that is damaged is ignored', async () => {
      // Taken whole, the memory keeps 贵州茅台's alert from firing again; each
      // damage lies elsewhere in it.
      const whole = { armed: { 'sh600519%': false }, price: { sh600519: 100 }, hiLo: {} };
      const FIRES = ['贵州茅台：贵州茅台 涨 6.00%'];
      const cases = [
        ['whole', whole, []],
        ['cut short', JSON.stringify(whole).slice(0, 40), FIRES],
        ['null', null, FIRES],
        ['a list', [whole], FIRES],
        ['with a flag that is not a boolean', { ...whole, armed: { 'sh600519%': false, 'sz300750%': 'false' } }, FIRES],
        ['with a price that is not a number', { ...whole, price: { sh600519: 100, sz300750: '250' } }, FIRES],
        ['with a price beyond any number', JSON.stringify(whole).replace('100', '1e400'), FIRES],
        ['without its prices', { ...whole, price: undefined }, FIRES],
        ['with a day high without its times', { ...whole, hiLo: { sz300750: { hi: 256, lo: 250 } } }, FIRES],
        ['with a day high that is a list', { ...whole, hiLo: { sz300750: [256, 250, 0, 0] } }, FIRES],
      ];
      const h = await openCycled({ state: doc([MT], { alert: 5 }), httpGet: () => mt({ price: 100, pct: 6 }) });
      const got = [];
      for (const [what, stored] of cases) {
        const text = typeof stored === 'string' ? stored : JSON.stringify(stored);
        await h.page.evaluate(([k, v]) => sessionStorage.setItem(k, v), [MEMORY, text]);
        const before = hist(h).length;
        await reload(h);
        got.push([what, hist(h).slice(before), await h.page.textContent('#rows')]);
      }
      assert.deepEqual(h.pageErrors, []);
      await h.close();
      assert.deepEqual(got, cases.map(([what, , fired]) => [what, fired, got[0][2]]));
    });
  });

  test('tone pairs', async () => {
    const h = await open({ time: SAT_1000 });
    const cases = [[0, [660, 330]], [1, [880, 440]], [undefined, [880, 440]], [2, [1320, 660]], ['x', [880, 440]], ['2', [1320, 660]]];
    for (const [tone, want] of cases) assert.deepEqual(await T(h, 'tonePair', tone), want);
    await h.close();
  });
});

describe('minute data', () => {
  let h;
  before(async () => { h = await open({ time: SAT_1000 }); });
  after(() => h.close());
  const reply = (secid, rows, { qt = ['1', 'x', 'c', '10', '10.00'], date = '20261214' } = {}) =>
    ({ code: 0, data: { [secid]: { data: { data: rows, date }, qt: qt ? { [secid]: qt } : undefined } } });

  test('the fixture reply parses to the whole day with its average line', async () => {
    const text = MINUTE;
    const obj = JSON.parse(text.slice(text.indexOf('=') + 1));
    const s = await T(h, 'parseMinute', 'sh600519', obj, true);
    assert.equal(s.date, '20261214');
    assert.equal(s.pc, 1520);
    assert.equal(s.pts.length, 241);
    assert.equal(s.avg.length, 241);
    assert.deepEqual(s.pts[0], ['0930', 1518.2]);
    assert.deepEqual(s.pts.at(-1), ['1500', 1523.5]);
  });

  test('parse rules', async () => {
    const cases = [
      ['after-hours minute dropped for an A-share with the average', 'sh600519', ['1459 10 1 10', '1500 10 1 10', '1501 11 1 11'], true,
        { date: '20261214', pc: 10, pts: [['1459', 10], ['1500', 10]], avg: [['1459', 0.1], ['1500', 0.1]] }],
      ['after-hours minute kept without the average (index)', 'sh000001', ['1500 10 1 10', '1501 11 1 11'], false,
        { date: '20261214', pc: 10, pts: [['1500', 10], ['1501', 11]], avg: [] }],
      ['price 0 and short entries skipped; a volume of 0 has no average', 'sh600519', ['0930 0 1 1', '0931 10', '0932 10 0 0', '0933 10.5 10 1050'], true,
        { date: '20261214', pc: 10, pts: [['0932', 10], ['0933', 10.5]], avg: [['0933', 1.05]] }],
      ['Hong Kong volumes are shares', 'hk00700', ['0930 10 100 1000', '0931 10 100 1200'], true,
        { date: '20261214', pc: 10, pts: [['0930', 10], ['0931', 10]], avg: [['0930', 10], ['0931', 11]] }],
      ['one usable point is no series', 'sh600519', ['0930 10 1 10', '0931 0 1 1'], true, null],
    ];
    for (const [name, secid, rows, wantAvg, want] of cases) {
      assert.deepEqual(await T(h, 'parseMinute', secid, reply(secid, rows), wantAvg), want, name);
    }
    // A US session runs 21:30 to 04:00: 391 minutes is a real day, 130,000 a broken server.
    const minutes = (n) => Array.from({ length: n }, (_, i) => `${String(i).padStart(4, '0')} ${10 + (i % 7) / 10} 1 10`);
    assert.equal((await T(h, 'parseMinute', 'usAAPL', reply('usAAPL', minutes(391)), false)).pts.length, 391);
    assert.equal(await T(h, 'parseMinute', 'sh600519', reply('sh600519', minutes(130000)), true), null);
    const noQt = await T(h, 'parseMinute', 'sh600519', reply('sh600519', ['0930 10 1 1', '0931 11 1 1'], { qt: null, date: 5 }), false);
    assert.deepEqual([noQt.pc, noQt.date], [0, '']);
    assert.equal(await T(h, 'parseMinute', 'sh600519', { code: 0, data: {} }, true), null);
    assert.equal(await T(h, 'parseMinute', 'sh600519', null, true), null);
  });

  test('drawing', async () => {
    const flat = [['0930', 10], ['0931', 10]];
    assert.equal(await T(h, 'sparkSvg', [{ pts: flat }], 0, 100, 40),
      '<svg class="spk" width="100" height="40" viewBox="0 0 100 40" xmlns="http://www.w3.org/2000/svg">'
      + '<path class="spk-line" d="M2.0,20.0 L98.0,20.0"/></svg>');
    // The previous close below the day's range stretches it: lo 8, hi 12, widened by 0.32.
    const withPc = await T(h, 'sparkSvg', [{ pts: [['0930', 10], ['0931', 12]] }], 8, 100, 40);
    const y = (v) => ((0.96 - (v - 7.68) / 4.64 * 0.92) * 40).toFixed(1);
    assert.ok(withPc.includes(`<line class="spk-base" x1="0" y1="${y(8)}" x2="100" y2="${y(8)}"/>`), withPc);
    assert.ok(withPc.includes(`d="M2.0,${y(10)} L98.0,${y(12)}"`), withPc);
    // An average series is drawn with its own class, or only shapes the range when domain-only.
    const avg = [['0930', 14]];
    const drawn = await T(h, 'sparkSvg', [{ pts: flat }, { pts: avg, avg: true }], 0, 100, 40);
    const shaped = await T(h, 'sparkSvg', [{ pts: flat }, { pts: avg, avg: true, domainOnly: true }], 0, 100, 40);
    assert.match(drawn, /<path class="spk-line spk-avg" d="M2\.0,[\d.]+"\/>/);
    assert.doesNotMatch(shaped, /spk-avg/);
    assert.doesNotMatch(shaped, /20\.0/, 'the average still shapes the range');
    for (const [series, w, hh] of [[[{ pts: [['0930', 1]] }], 100, 40], [[{ pts: flat }], 0, 40], [[{ pts: flat }], 100, undefined]]) {
      assert.equal(await T(h, 'sparkSvg', series, 0, w, hh), '');
    }
  });

  test('time labels', async () => {
    const text = MINUTE;
    const pts = (await T(h, 'parseMinute', 'sh600519', JSON.parse(text.slice(text.indexOf('=') + 1)), true)).pts;
    assert.deepEqual(await T(h, 'sparkAxisLabels', pts, 5), ['09:30', '10:30', '11:30', '14:00', '15:00']);
    assert.deepEqual(await T(h, 'sparkAxisLabels', [['0930', 1], ['1000', 1], ['x1', 1]], 7), ['09:30', '10:00', 'x1']);
    assert.deepEqual(await T(h, 'sparkAxisLabels', [['0930', 1]], 5), []);
    assert.deepEqual(await T(h, 'sparkAxisLabels', pts, 1), []);
  });
});

describe('mini charts', () => {
  const SPARK = { cols: ['pct', 'spark'], interval: 60 };

  test('one request at a time, 250 ms apart, removed items dropped, us never asked', async () => {
    const pending = [];
    const watch = [item('sh600519', 'sh', '贵州茅台'), item('sz300750', 'sz', '宁德时代'), item('usAAPL', 'us', '苹果'), item('hk00700', 'hk', '腾讯控股')];
    const h = await openCycled({ state: doc(watch, SPARK),
      httpGet: (url) => (url.startsWith(MIN_BASE) ? new Promise((r) => pending.push({ url, r })) : QUOTES) });
    assert.deepEqual(minuteCalls(h).map((c) => c.args), [{ url: MIN_BASE + 'sh600519&_var=__glint_min', timeoutMs: 8000 }]);
    const stats = await T(h, 'minStats');
    // The one in flight is queued again by the scheduling at the end of the first cycle.
    assert.deepEqual(stats, { wanted: true, queued: 3, busy: true, cached: 0 });
    // sz300750 leaves the list while it waits.
    h.state = doc([watch[0], watch[2], watch[3]], SPARK);
    await h.emit('state-changed');
    await until(h, async () => (await rowTexts(h)).length === 3);
    pending.shift().r(minuteFor('sh600519', ['0930 10 1 10', '0931 11 1 11']));
    await settle(h);
    await h.tick(249);
    await settle(h);
    assert.equal(minuteCalls(h).length, 1, 'waits 250 ms after a request ends');
    await h.tick(1);
    await until(h, () => minuteCalls(h).length === 2);
    assert.equal(minuteCalls(h)[1].args.url, MIN_BASE + 'hk00700&_var=__glint_min');
    assert.equal(await h.page.locator('#rows tr:nth-child(1) td.spark svg.spk').count(), 1);
    assert.equal(await h.page.getAttribute('#rows tr:nth-child(1) td.spark', 'class'), 'spark up');
    assert.deepEqual((await rowTexts(h)).map((r) => r[3]), ['', '', '…']);
    await h.tick(8000);
    await until(h, () => logs(h).includes('分时拉取超时 hk00700'));
    await h.close();
  });

  test('a sync during the 250 ms pause does not start the next request early', async () => {
    const pending = [];
    const watch = [item('sh600519', 'sh', '贵州茅台'), item('hk00700', 'hk', '腾讯控股')];
    const h = await openCycled({ state: doc(watch, SPARK),
      httpGet: (url) => (url.startsWith(MIN_BASE) ? new Promise((r) => pending.push(r)) : QUOTES) });
    assert.equal(minuteCalls(h).length, 1);
    pending.shift()(minuteFor('sh600519', ['0930 10 1 10', '0931 11 1 11']));
    await settle(h);
    await h.tick(100);
    const n = h.callsOf('get_state').length;
    await h.emit('state-changed');
    await until(h, () => h.callsOf('get_state').length > n);
    await settle(h);
    assert.equal(minuteCalls(h).length, 1, 'still within the pause');
    await h.tick(150);
    await until(h, () => minuteCalls(h).length === 2);
    await h.close();
  });

  test('a failed request is logged and retried at the next scheduling', async () => {
    const h = await openCycled({ state: doc([item('sh600519', 'sh', '贵州茅台')], SPARK),
      httpGet: (url) => { if (url.startsWith(MIN_BASE)) throw 'offline'; return QUOTES; } });
    await until(h, () => logs(h).includes('分时拉取失败(网络) sh600519'));
    await h.tick(300);
    await settle(h);
    const n = minuteCalls(h).length;
    await nextCycle(h, 60000);
    await until(h, () => minuteCalls(h).length > n);
    await h.close();
  });

  test('a reply that comes after its time-out does not replace the series a later request brought', async () => {
    const pending = [];
    const h = await openCycled({ state: doc([item('sh600519', 'sh', '贵州茅台')], SPARK),
      httpGet: (url) => (url.startsWith(MIN_BASE) ? new Promise((r) => pending.push(r)) : QUOTES) });
    await h.tick(8000);
    await until(h, () => logs(h).includes('分时拉取超时 sh600519'));
    await h.tick(250);
    await until(h, () => pending.length === 2);
    pending[1](minuteFor('sh600519', ['0930 10 1 10', '0931 12 1 12']));
    await until(h, async () => (await h.page.getAttribute('#rows td.spark', 'class')) === 'spark up');
    pending[0](minuteFor('sh600519', ['0930 10 1 10', '0931 9 1 9']));
    await settle(h);
    assert.equal(await h.page.getAttribute('#rows td.spark', 'class'), 'spark up');
    const stored = await h.page.evaluate(() => JSON.parse(localStorage.getItem('glint_min_v1')));
    assert.deepEqual(stored.items.sh600519.pts, [['0930', 10], ['0931', 12]]);
    await h.close();
  });

  test('a minute reply longer than a trading day is neither drawn nor cached, and quotes keep coming', async () => {
    const huge = Array.from({ length: 130000 }, (_, i) => `${String(i % 2400).padStart(4, '0')} ${100 + (i % 50) / 10} 1 10`);
    const watch = [item('sh600519', 'sh', '贵州茅台'), item('sz300750', 'sz', '宁德时代')];
    let pct = 1;
    const h = await openCycled({ state: doc(watch, SPARK), httpGet: (url) => {
      if (url.startsWith(MIN_BASE + 'sh600519')) return minuteFor('sh600519', huge);
      if (url.startsWith(MIN_BASE)) return minuteFor('sz300750', ['0930 10 1 10', '0931 11 1 11']);
      return [quote('sh600519', '贵州茅台', { price: 100 + pct, pct }), quote('sz300750', '宁德时代', { price: 200 + pct, pct })].join('\n');
    } });
    await h.tick(250);
    await until(h, async () => (await h.page.locator('#rows td.spark svg').count()) === 1);
    pct = 2;
    await nextCycle(h, 60000);
    assert.deepEqual(await rowTexts(h), [['600519', '贵州茅台', '+2.00', '…'], ['300750', '宁德时代', '+2.00', '']]);
    const stored = await h.page.evaluate(() => JSON.parse(localStorage.getItem('glint_min_v1')));
    assert.deepEqual(Object.keys(stored.items), ['sz300750']);
    assert.deepEqual(h.pageErrors, []);
    await h.close();
  });

  test('a cached series longer than a trading day is ignored, and a broken one leaves the other cells alone', async () => {
    const many = Array.from({ length: 130000 }, (_, i) => ['0930', 10 + (i % 9)]);
    const items = {
      sh600519: { date: '20261214', pc: 10, pts: many, avg: [] },
      sz300750: { date: '20261214', pc: 10, pts: [null, 'x'], avg: [] },
      sh601318: { date: '20261214', pc: 10, pts: [['0930', 10], ['0931', 11]], avg: [] },
    };
    const watch = [item('sh600519', 'sh', '贵州茅台'), item('sz300750', 'sz', '宁德时代'), item('sh601318', 'sh', '中国平安')];
    const state = doc(watch, SPARK);
    const h = await openCycled({ state, httpGet: (url) => (url.startsWith(MIN_BASE) ? new Promise(() => {}) : QUOTES),
      localStorage: { glint_watch_v3: JSON.stringify(watch), glint_cfg_v1: JSON.stringify(state.cfg),
        glint_min_v1: JSON.stringify({ day: '20261214', items }) } });
    assert.deepEqual(await rowTexts(h), [['600519', '贵州茅台', '+0.23', '…'], ['300750', '宁德时代', '-1.77', '…'],
      ['601318', '中国平安', '+0.00', '']]);
    assert.deepEqual((await rowClasses(h)).map((r) => r[3]), ['spark flat', 'spark flat', 'spark up']);
    await h.close();
  });

  test("today's cached series show at once and are fetched again; yesterday's are ignored", async () => {
    const series = { date: '20261214', pc: 10, pts: [['0930', 10], ['0931', 9]], avg: [] };
    const cache = (day) => ({ glint_min_v1: JSON.stringify({ day, items: { sh600519: series } }) });
    const state = doc([item('sh600519', 'sh', '贵州茅台')], SPARK);
    // Today is Beijing's: at 10:30 there it is still Sunday in New York.
    for (const timezoneId of ['Asia/Shanghai', 'America/New_York']) {
      const today = await open({ state, timezoneId, httpGet: () => new Promise(() => {}), localStorage: cache('20261214') });
      await until(today, async () => (await today.page.locator('#rows td.spark svg').count()) === 1);
      assert.equal(await today.page.getAttribute('#rows td.spark', 'class'), 'spark down');
      assert.equal(minuteCalls(today).length, 1);
      await today.close();
    }
    const old = await open({ state, httpGet: () => new Promise(() => {}), localStorage: cache('20261211') });
    await until(old, async () => (await rowTexts(old)).length === 1);
    assert.deepEqual((await rowTexts(old))[0].slice(3), ['…']);
    await old.close();
  });

  test('the preview shows the day with escaped labels, and a click opens the chart', async () => {
    const rows = ['0<b>x</b> 10 1 10', '0931 10.2 1 10', '0932 9.8 1 10', '0933 10.1 2 20'];
    const h = await openCycled({ state: doc([item('sh600519', 'sh', '贵州茅台', { nick: '<i>茅</i>' }), item('usAAPL', 'us', '苹果')], SPARK),
      httpGet: (url) => (url.startsWith(MIN_BASE) ? minuteFor('sh600519', rows) : QUOTES),
      handlers: { open_chart: (a) => { if (a.secid === 'usAAPL') throw 'no window'; return null; } } });
    await until(h, async () => (await h.page.locator('#rows td.spark svg').count()) === 1);
    await h.page.hover('#rows tr:nth-child(1) td.spark');
    assert.equal(await h.page.isVisible('#minPop'), true);
    assert.equal(await h.page.locator('#minPop b, #minPop i').count(), 0);
    const lines = await h.page.$$eval('#minPop > div', (ds) => ds.map((d) => d.textContent));
    assert.deepEqual(lines, ['<i>茅</i> 10.10 +1.00%', '0<b>x</b>09:3109:3209:33',
      '高 10.20 · 低 9.80 · 昨收 10.00 · 均价 0.10', '0<b>x</b>–09:33 · 橙=均价 · 灰虚=昨收 · 点击看大图']);
    await h.page.keyboard.press('Escape');
    assert.equal(await h.page.isVisible('#minPop'), false);
    await h.page.click('#rows tr:nth-child(1) td.spark');
    await h.page.click('#rows tr:nth-child(2) td.spark');
    await until(h, () => logs(h).includes('open_chart 失败: no window'));
    assert.deepEqual(h.callsOf('open_chart').map((c) => c.args), [{ secid: 'sh600519', name: '<i>茅</i>' }, { secid: 'usAAPL', name: '苹果' }]);
    assert.ok(logs(h).includes('点击分时格 sh600519 <i>茅</i>'));
    assert.equal(minuteCalls(h).filter((c) => c.args.url.includes('usAAPL')).length, 0);
    await h.page.hover('#rows tr:nth-child(2) td.spark');
    assert.equal(await h.page.isVisible('#minPop'), false, 'no preview for a us row');
    await h.close();
  });
});

describe('refresh cost', () => {
  const watch = [item('sh600519', 'sh', '贵州茅台'), item('hk00700', 'hk', '腾讯控股'), item('usAAPL', 'us', '苹果')];
  const state = doc(watch, { cols: ALL_COLS, showHeader: true, interval: 60, cost: { sh600519: { c: 90, q: 200 } } });
  const DAY = ['0930 10 1 1000', '0931 11 1 1100'];

  // A page with quotes and both mini charts drawn; reply and minutes can be changed between cycles.
  async function openDrawn() {
    const feed = {
      reply: [quote('sh600519', '贵州茅台', { price: 101, pct: 1, chg: 1 }),
        quote('hk00700', '腾讯控股', { price: 400, prev: 404, open: 404, pct: -1, chg: -4 }),
        quote('usAAPL', '苹果', { price: 200 })].join('\n'),
      minutes: { sh600519: DAY, hk00700: DAY },
    };
    const h = await openCycled({ state, httpGet: (url) => {
      if (!url.startsWith(MIN_BASE)) return feed.reply;
      const secid = url.slice(MIN_BASE.length).split('&')[0];
      return minuteFor(secid, feed.minutes[secid]);
    } });
    await h.tick(250);
    await tickUntil(h, async () => (await h.page.locator('#rows td.spark svg').count()) === 2);
    await h.page.hover('#rows tr:nth-child(1) td.spark');
    assert.equal(await h.page.isVisible('#minPop'), true);
    return { h, feed };
  }

  // Every change to the page from now on, as "row:cell:kind" of the table body or the id of another element.
  const watchMutations = (h) => h.page.evaluate(() => {
    window.__mutations = [];
    new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
        const td = el.closest('#rows td');
        const where = td ? `${td.parentElement.sectionRowIndex}:${td.cellIndex}` : el.closest('[id]').id;
        window.__mutations.push(`${where}:${r.type}${r.attributeName ? ' ' + r.attributeName : ''}`);
      }
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const mutations = async (h) => [...new Set(await h.page.evaluate(() => window.__mutations))].sort();

  // Runs the next quote cycle with its state sync and lets every minute series be asked again.
  // The cycle ends a second past the minute, so that every series is older
  // than a minute however late its answer came in; the one in flight when
  // the sync schedules may be asked for twice.
  async function refresh(h) {
    const n = minuteCalls(h).length;
    await nextCycle(h, 61000);
    await h.tick(250);
    await tickUntil(h, async () => {
      const s = await T(h, 'minStats');
      return minuteCalls(h).length >= n + 2 && s.queued === 0 && !s.busy;
    });
    await settle(h);
  }

  // The page's layouts so far. Reading a size lays out whatever is pending, so
  // the count includes every layout a refresh needed.
  async function layoutCounter(h) {
    const cdp = await h.context.newCDPSession(h.page);
    await cdp.send('Performance.enable');
    return async () => {
      await h.page.evaluate(() => document.body.offsetHeight);
      return (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'LayoutCount').value;
    };
  }

  test('a refresh in which no figure changed changes nothing on the page and causes no layout', async () => {
    const { h } = await openDrawn();
    const layouts = await layoutCounter(h);
    await watchMutations(h);
    const before = await layouts();
    await refresh(h);
    await h.emit('state-changed');
    await until(h, () => h.callsOf('get_state').length >= 3);
    await settle(h);
    assert.deepEqual(await mutations(h), []);
    assert.equal(await layouts(), before);
    assert.equal(await h.page.isVisible('#minPop'), true);
    await h.close();
  });

  // Every read of a size or position from the page from now on. Such a read
  // lays the page out there and then: in WebKit once more than the frame does.
  const watchLayoutReads = (h) => h.page.evaluate(() => {
    window.__layoutReads = [];
    if (window.__layoutReadsWatched) return;
    window.__layoutReadsWatched = true;
    const note = (what) => window.__layoutReads.push(what);
    for (const proto of [Element.prototype, Range.prototype]) {
      for (const n of ['getBoundingClientRect', 'getClientRects']) {
        const f = proto[n];
        proto[n] = function (...a) { note(`${proto.constructor.name}.${n}`); return f.apply(this, a); };
      }
    }
    const sizes = [[HTMLElement.prototype, ['offsetWidth', 'offsetHeight', 'offsetLeft', 'offsetTop']],
      [Element.prototype, ['scrollWidth', 'scrollHeight', 'clientWidth', 'clientHeight']]];
    for (const [proto, names] of sizes) {
      for (const n of names) {
        const d = Object.getOwnPropertyDescriptor(proto, n);
        Object.defineProperty(proto, n, { ...d, get() { note(`${proto.constructor.name}.${n}`); return d.get.call(this); } });
      }
    }
  });

  test('a refresh in which figures changed lays the page out once and reads no size from it', async () => {
    const { h, feed } = await openDrawn();
    const layouts = await layoutCounter(h);
    // Figures of the same lengths, so that no column grows, and a new quote
    // time in the status stamp, as every refresh of a trading day brings;
    // then longer figures, which widen their columns and the window.
    const steps = [[102, '103120', false], [103, '103130', false], [104, '103140', false], [105, '103150', false],
      [1105, '103200', true]];
    const got = [];
    for (const [p, hms] of steps) {
      const time = '20261214' + hms;
      feed.reply = [quote('sh600519', '贵州茅台', { price: p, pct: p - 100, chg: p - 100, time }),
        quote('hk00700', '腾讯控股', { price: p + 300, prev: 404, open: 404, pct: p - 106, chg: p - 104, time }),
        quote('usAAPL', '苹果', { price: p + 100, time })].join('\n');
      const before = await layouts();
      const resizes = h.callsOf('resize_main').length;
      await watchLayoutReads(h);
      await refresh(h);
      const reads = await h.page.evaluate(() => window.__layoutReads);
      got.push([p, { layouts: await layouts() - before, reads, widened: h.callsOf('resize_main').length > resizes }]);
    }
    assert.deepEqual(got, steps.map(([p, , widened]) => [p, { layouts: 1, reads: [], widened }]));
    assert.deepEqual(await cutCells(h), []);
    await h.close();
  });

  test('a refresh writes only the cells whose text or class changed, and redraws a mini chart in place', async () => {
    const { h, feed } = await openDrawn();
    await h.page.evaluate(() => {
      window.__kept = [...document.querySelectorAll('#rows tr, #rows svg, #rows path')];
    });
    const d = () => h.page.getAttribute('#rows tr:nth-child(1) path', 'd');
    const dBefore = await d();
    await watchMutations(h);
    feed.reply = [quote('sh600519', '贵州茅台', { price: 102, pct: 2, chg: 2 }),
      quote('hk00700', '腾讯控股', { price: 400, prev: 404, open: 404, pct: 1, chg: 4 }),
      quote('usAAPL', '苹果', { price: 200 })].join('\n');
    feed.minutes.sh600519 = [...DAY, '0932 12 1 1200'];
    await refresh(h);
    const text = (cells) => cells.map((c) => c + ':childList');
    const cls = (cells) => cells.map((c) => c + ':attributes class');
    assert.deepEqual(await mutations(h), [
      // 贵州茅台: price, pct, chg, today, total, yield, and the path of its chart.
      ...text(['0:2', '0:4', '0:5', '0:6', '0:7', '0:8']), '0:11:attributes d',
      // 腾讯控股: same price, now rising; pct and chg with new text.
      ...cls(['1:2']), ...cls(['1:4']), ...text(['1:4']), ...cls(['1:5']), ...text(['1:5']),
      // The preview follows the chart it shows.
      'minPop:childList',
    ].sort());
    assert.notEqual(await d(), dBefore);
    assert.equal(await h.page.evaluate(() => window.__kept.every((el) => el.isConnected)), true);
    assert.deepEqual((await rowTexts(h)).map((r) => r.slice(2, 9)), [
      ['102.00', '--', '+2.00', '+2.00', '+400.00', '+2400.00', '+13.33'],
      ['400.00', '--', '+1.00', '+4.00', '-400.00', '--', '--'],
      ['200.00', '--', '+0.00', '0.00', '+10000.00', '--', '--'],
    ]);
    await h.close();
  });

  test('rows that change places take their figures, mini charts, secid and clicks along', async () => {
    const { h } = await openDrawn();
    h.state = doc([watch[2], watch[0], watch[1]], state.cfg);
    await h.emit('state-changed');
    await until(h, async () => (await h.page.getAttribute('#rows tr:nth-child(1)', 'data-sec')) === 'usAAPL');
    assert.deepEqual((await rowTexts(h)).map((r) => [r[0], r[2], r[11]]),
      [['AAPL', '200.00', ''], ['600519', '101.00', ''], ['00700', '400.00', '']]);
    assert.deepEqual((await rowClasses(h)).map((r) => r[11]), ['spark', 'spark up', 'spark up']);
    assert.deepEqual(await h.page.$$eval('#rows tr', (trs) => trs.map((tr) => tr.querySelectorAll('svg.spk path').length)), [0, 1, 1]);
    await h.page.click('#rows tr:nth-child(2) td.spark');
    assert.deepEqual(h.callsOf('open_chart').map((c) => c.args.secid), ['sh600519']);
    await h.close();
  });
});
