// The Windows program under wine: native mode with its own poller against a
// loopback server, the painted rows, the single instance, the add window and
// the import table.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readdir, rename } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  EXE, TEST_EXE, GBK, TRADING_CLOCK_MS, ensurePrefix, freshDataDir, haveWindowsBuild, holdFile, objdumpImports,
  readFrame, readText, record, rm, sleep, startExe, startQuoteServer, stopExe, waitFor, winPath, writeFile,
} from './wine.mjs';

const skip = haveWindowsBuild() ? false : 'the Windows build is missing (cmake --build --preset windows)';

const REPLACED = [
  'CoIncrementMTAUsage', 'CoTaskMemAlloc', 'CoTaskMemFree', 'GetHostNameW', 'GetSystemTimePreciseAsFileTime',
  'ProcessPrng', 'RoGetActivationFactory', 'RoOriginateErrorW', 'WaitOnAddress', 'WakeByAddressAll',
  'WakeByAddressSingle',
];

const WATCH_TWO = [
  { secid: 'sh600519', market: 'sh', code: '600519', name: '贵州茅台' },
  { secid: 'hk00700', market: 'hk', code: '00700', name: '腾讯控股' },
];
const HIST = [{ t: 1765000000000, secid: 'sh600519', msg: 'earlier alert' }];

// Tuesday 09:29:50 and 20:00 at UTC+8: every watched market closed.
const BEFORE_OPENING_MS = TRADING_CLOCK_MS - (30 * 60 + 10) * 1000;
const EVENING_MS = TRADING_CLOCK_MS + 10 * 3600 * 1000;

function stateDoc(watch, cfg = {}) {
  return JSON.stringify({ watch, cfg: { interval: 2, alert: 0.5, opacity: 50, ...cfg }, hist: HIST });
}

const CJK_NAME = '华夏上证科创板五十成份交易型开放式指数证券投资基金';
// Two long names, each with a long price beside it.
const WATCH_LONG = [
  { secid: 'usBRKA', market: 'us', code: 'BRKA', name: 'BERKSHIRE HATHAWAY INC CLASS A' },
  { secid: 'sh588000', market: 'sh', code: '588000', name: CJK_NAME },
];

// Maotai up 0.62 %, Tencent down 1.50 %; the long names both rising.
const RECORDS = {
  sh600519: record('sh600519', { name: GBK['贵州茅台'], code: '600519', price: '1710.50', pct: '0.62', change: '10.50', open: '1700.00' }),
  hk00700: record('hk00700', { name: GBK['腾讯控股'], code: '00700', price: '380.20', pct: '-1.50', change: '-5.80', open: '386.00' }),
  usBRKA: record('usBRKA', {
    name: Buffer.from(WATCH_LONG[0].name), code: 'BRKA', price: '745123.45', pct: '1.69', change: '12345.67', open: '732777.78',
  }),
  sh588000: record('sh588000', { name: GBK[CJK_NAME], code: '588000', price: '12345678.90', pct: '2.50', change: '301107.99', open: '12044570.91' }),
};
// The records of the secids asked for in "/q=a,b".
const quoteBody = (url) =>
  Buffer.concat(url.replace(/^\/q=/, '').split(',').map((secid) => RECORDS[secid] ?? Buffer.alloc(0)));

let server;
let TMP;
const cleanups = [];

before(async () => {
  if (skip) return;
  await ensurePrefix();
  server = await startQuoteServer(quoteBody);
  TMP = await mkdtemp(path.join(tmpdir(), 'glint-win-test-'));
  cleanups.push(() => rm(TMP, { recursive: true, force: true }));
});

after(async () => {
  for (const c of cleanups.reverse()) await c();
  if (server) await server.close();
});

// Each test stops its program: a running one would turn the next launch into a second instance.
// beforeStart(dir) runs once state.json and winpos.json are written.
async function launch(t, exe, { watch, cfg, winpos, clock = TRADING_CLOCK_MS, env = {}, beforeStart = async () => {} }) {
  const dir = await freshDataDir();
  cleanups.push(() => rm(dir, { recursive: true, force: true }));
  await writeFile(path.join(dir, 'state.json'), stateDoc(watch, cfg));
  if (winpos) await writeFile(path.join(dir, 'winpos.json'), JSON.stringify(winpos));
  await beforeStart(dir);
  const frame = path.join(dir, 'frame.bin');
  const layout = path.join(dir, 'layout.json');
  const app = startExe(exe, {
    TORVAGLINT_TEST_CLOCK_MS: String(clock),
    TORVAGLINT_TEST_QUOTE_SERVER: server.address,
    TORVAGLINT_TEST_FRAME_DUMP: winPath(frame),
    TORVAGLINT_TEST_LAYOUT_FILE: winPath(layout),
    ...env,
  });
  t.after(() => stopExe(app));
  const log = () => readText(path.join(dir, 'app.log'));
  return { app, dir, frame, layout, log };
}

// The first frame painted with the quotes (its rows in the rising or falling
// colour) and the window's place and columns of that paint: every later paint
// of the same quotes is the same.
async function quotedPaint({ frame, layout }) {
  return waitFor(
    async () => {
      const f = await readFrame(frame);
      if (!f || f.band(25, f.height - 24).red + f.band(25, f.height - 24).green < 50) return null;
      const before = await readText(layout);
      const again = await readFrame(frame);
      if (!before || !again || before !== (await readText(layout))) return null;
      return { frame: again, layout: JSON.parse(before) };
    },
    { what: 'a frame painted with the quotes' },
  );
}

// The saved document once it passes the check.
const savedWhen = (statePath, check, what) =>
  waitFor(
    async () => {
      try {
        const d = JSON.parse(await readText(statePath));
        return check(d) ? d : null;
      } catch {
        return null;
      }
    },
    { what },
  );

test('starts in native mode, polls the loopback server, paints the rows and logs', { skip }, async (t) => {
  const before = server.requests.length;
  const { app, frame, log } = await launch(t, TEST_EXE, { watch: WATCH_TWO });
  await waitFor(async () => (await log()).includes('预警 Torvaglint 腾讯控股 跌 1.50%'), { what: 'the alerts' });
  const text = await log();
  assert.match(text, /应用启动/);
  assert.match(text, /setup: 主窗创建前 native=true/);
  assert.match(text, /预警 Torvaglint 贵州茅台 涨 0\.62%/);

  // The interval of 2 s while the markets trade: a second poll follows.
  await waitFor(() => server.requests.length >= before + 2, { what: 'a second poll' });
  assert.equal(server.requests[before], '/q=sh600519,hk00700');

  const f = await waitFor(() => readFrame(frame), { what: 'a painted frame' });
  // Eleven columns with four-character names: 762 px; two rows: 22 × 2 + 48.
  assert.equal(f.width, 762);
  assert.equal(f.height, 92);
  const header = f.band(0, 22), rising = f.band(25, 47), falling = f.band(47, 69), status = f.band(69, 92);
  assert.ok(header.lit > 100, 'header drawn');
  assert.ok(rising.red > 50 && rising.green === 0, `Maotai row in the rising colour ${JSON.stringify(rising)}`);
  assert.ok(falling.green > 50 && falling.red === 0, `Tencent row in the falling colour ${JSON.stringify(falling)}`);
  assert.ok(status.lit > 20, 'status line drawn');
  // Opacity 50: full-brightness text reaches alpha 127 at most.
  assert.ok(Math.max(header.maxAlpha, rising.maxAlpha, falling.maxAlpha) <= 127);
  assert.equal(app.proc.exitCode, null, 'still running');
});

test('a window grown past the work area moves left only as far as it needs, keeping y', { skip }, async (t) => {
  const cases = [
    // Long figures at font 24 from a place near the right edge: moved back.
    { watch: WATCH_LONG, cfg: { font: 24, cost: { usBRKA: { c: 1000, q: 10000 } } }, winpos: { x: 1700, y: 120 } },
    // A window that fits where the user put it stays there.
    { watch: WATCH_TWO, cfg: {}, winpos: { x: 900, y: 120 }, kept: true },
  ];
  for (const c of cases) {
    await t.test(`${c.cfg.font ?? 13} px from x ${c.winpos.x}`, async (tt) => {
      const { layout } = await quotedPaint(await launch(tt, TEST_EXE, c));
      const { window: w, work } = layout;
      const width = w.right - w.left;
      const where = `window ${JSON.stringify(w)} on the work area ${JSON.stringify(work)}`;
      if (!c.kept) assert.ok(width > work.right - c.winpos.x, `the window needs to move: ${where}`);
      assert.ok(w.left >= work.left && w.right <= work.right, where);
      assert.equal(w.left, c.kept ? c.winpos.x : Math.max(work.left, work.right - width), where);
      assert.equal(w.top, c.winpos.y, where);
    });
  }
});

test('a long name is cut at its column and draws nothing over the figures beside it', { skip }, async (t) => {
  const run = await launch(t, TEST_EXE, {
    watch: WATCH_LONG,
    cfg: { font: 24, opacity: 100, cols: ['code', 'name', 'price', 'pct', 'chg'] },
  });
  const { frame: f, layout } = await quotedPaint(run);
  const name = layout.columns.find((c) => c.key === 'name');
  assert.equal(name.width, 240, 'the name column at its cap');
  const nameRight = name.x + name.width;
  // The figures beside the names are all in the rising red; the names are
  // white, whose strong pixels are grey (r = g = b). Rows only: not the
  // header above them, not the status line below.
  const white = (p) => p.a >= 96 && Math.max(p.r, p.g, p.b) - Math.min(p.r, p.g, p.b) <= 8;
  const rowsTop = 27, rowsBottom = 22 * 2 + 32;
  let inName = 0;
  const past = [];
  for (let y = rowsTop; y < rowsBottom; y++)
    for (let x = 0; x < f.width; x++) {
      if (!white(f.at(x, y))) continue;
      if (x >= nameRight) past.push([x, y]);
      else if (x >= name.x) inName++;
    }
  assert.ok(inName > 200, `the names are drawn in their column (${inName} px)`);
  assert.deepEqual(past.slice(0, 5), [], `${past.length} px of a name drawn past x ${nameRight}`);
});

test('a second launch exits with code 0 and leaves the first running', { skip }, async (t) => {
  // The shipped executable, with nothing to fetch: no request leaves the machine.
  const { app, log } = await launch(t, EXE, { watch: [] });
  await waitFor(async () => (await log()).includes('setup: 主窗创建后'), { what: 'the first instance' });
  const second = startExe(EXE);
  const code = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r('timeout'), 30000))]);
  await stopExe(second);
  assert.equal(code, 0);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(app.proc.exitCode, null, 'the first instance still runs');
  assert.equal((await log()).match(/应用启动/g).length, 1, 'the second launch started nothing');
});

test('a second launch brings a hidden native window back', { skip }, async (t) => {
  await launch(t, TEST_EXE, {
    watch: WATCH_TWO,
    env: { TORVAGLINT_TEST_HIDE: '1', TORVAGLINT_TEST_VISIBILITY_FILE: winPath(path.join(TMP, 'visible')) },
  });
  const visible = () => readText(path.join(TMP, 'visible'));
  await waitFor(async () => (await visible()) === '0', { what: 'the window hidden by "隐藏窗口"' });
  const second = startExe(EXE);
  assert.equal(await second.exited, 0);
  await waitFor(async () => (await visible()) === '1', { what: 'the window shown again' });
});

test('a closed wait ends within seconds of the opening', { skip }, async (t) => {
  const before = server.requests.length;
  await launch(t, TEST_EXE, { watch: WATCH_TWO, clock: BEFORE_OPENING_MS });
  await waitFor(() => server.requests.length > before, { what: 'the first poll, before the opening' });
  const first = Date.now();
  await waitFor(() => server.requests.length > before + 1, { what: 'a poll at the opening', timeout: 20000 });
  // The opening lies 10 s after the program's clock started, which was before the first poll.
  const gap = Date.now() - first;
  assert.ok(gap >= 3000 && gap < 15000, `the poll after the first came ${gap} ms later, not at the opening`);
});

// In the evening, when the next poll would otherwise be five minutes away.
test('the add window adds a security end to end, polls it at once and keeps the alert history', { skip }, async (t) => {
  const { dir } = await launch(t, TEST_EXE, {
    watch: WATCH_TWO, clock: EVENING_MS, env: { TORVAGLINT_TEST_ADD_CODE: ' aapl ' },
  });
  const statePath = path.join(dir, 'state.json');
  const doc = await savedWhen(statePath, (d) => d.watch.length === 3, 'the added security in state.json');
  assert.deepEqual(doc.watch[2], { code: 'AAPL', market: 'us', name: 'AAPL', secid: 'usAAPL' });
  assert.deepEqual(doc.hist, HIST);
  const text = await readText(statePath);
  assert.ok(text.includes('{"code":"AAPL","market":"us","name":"AAPL","secid":"usAAPL"}'), text);
  await waitFor(() => server.requests.includes('/q=sh600519,hk00700,usAAPL'), { what: 'a poll with the new secid' });
});

// A backup, sync or indexing tool may hold state.json without read sharing
// while the program starts. The file is whole: it is neither set aside nor
// replaced, and once the tool lets go the next change applies to the user's
// watch list and settings.
// Held past the start's two seconds of reading again, the change itself reads
// the document; let go sooner, the start reads it. Either way the same must
// come of it.
const PINNED = { topmost: true };
for (const { sharing, what, heldMs } of [
  { sharing: 'none', what: 'sharing nothing', heldMs: 3000 },
  { sharing: 'delete', what: 'sharing only deletion', heldMs: 0 },
]) {
  test(`a state.json held ${what} at the start keeps its list, and the next change applies to it`, { skip }, async (t) => {
    const polls = server.requests.length;
    const menu = path.join(TMP, `menu-${sharing}`);
    let holder;
    const { dir, frame, layout, log } = await launch(t, TEST_EXE, {
      watch: WATCH_TWO,
      cfg: PINNED,
      env: { TORVAGLINT_TEST_MENU_FILE: winPath(menu) },
      beforeStart: async (d) => {
        holder = await holdFile(path.join(d, 'state.json'), sharing);
        t.after(() => holder.stop());
      },
    });
    const statePath = path.join(dir, 'state.json');
    const keptCopies = async () => (await readdir(dir)).filter((n) => n.startsWith('state.json.bad-'));
    // Painted: native mode has read (or tried to read) the document by now.
    await waitFor(() => readFrame(frame), { what: 'the native window painted' });
    await sleep(heldMs);
    await holder.release();
    assert.equal(await readText(statePath), stateDoc(WATCH_TWO, PINNED), 'state.json as the user left it');
    assert.deepEqual(await keptCopies(), []);

    await writeFile(`${menu}.tmp`, '1021'); // 透明度 +10
    await rename(`${menu}.tmp`, menu);
    const doc = await savedWhen(statePath, (d) => d.cfg.opacity === 60, 'the opacity change in state.json');
    assert.deepEqual(doc.watch, WATCH_TWO);
    assert.deepEqual(doc.cfg, { interval: 2, alert: 0.5, opacity: 60, topmost: true });
    assert.deepEqual(doc.hist, HIST);
    assert.deepEqual(await keptCopies(), []);
    // The table shows the list: two rows, and the poller asks for them.
    await waitFor(async () => (await readFrame(frame))?.height === 92, { what: 'two rows painted' });
    // Made unpinned while the settings could not be read, the window is pinned as they say.
    await waitFor(async () => JSON.parse((await readText(layout)) || 'null')?.topmost === true,
      { what: 'the window pinned on top' });
    await waitFor(() => server.requests.slice(polls).includes('/q=sh600519,hk00700'), { what: 'a poll of the list' });
    const text = await log();
    assert.equal(text.match(/native: 状态文档被其他程序占用，修改未保存: Windows error 32/g)?.length, 1, text);
    assert.doesNotMatch(text, /无法解析/);
  });
}

test('the import table names none of the replaced functions', { skip }, async () => {
  const dump = await objdumpImports(EXE);
  assert.match(dump, /DLL Name: KERNEL32\.dll/i);
  for (const name of REPLACED) assert.ok(!new RegExp(`\\b${name}\\b`).test(dump), `${name} is imported`);
});
