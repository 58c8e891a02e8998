import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, until as untilIn, fixture, closeBrowser, trackSettled } from './harness.mjs';

// Generous: the page suites run side by side and a loaded machine is slow.
const until = (h, pred) => untilIn(h, pred, { timeout: 10_000 });

after(closeBrowser);

const VIEW = { width: 360, height: 280 };
const START = '2026-12-14T10:20:00+08:00';

// Opens the list window; `replies` is a queue of glint_api answers (text, or
// { reject: value }); the last one repeats.
async function openRank({ replies = [], state = { cfg: {} }, ...rest } = {}) {
  const queue = [...replies];
  return openPage('rank.html', {
    viewport: VIEW,
    time: START,
    paused: true,
    state,
    handlers: {
      glint_api: () => {
        const r = queue.length > 1 ? queue.shift() : queue[0];
        if (r && typeof r === 'object' && 'reject' in r) throw r.reject;
        return r === undefined ? JSON.stringify({ code: 0, data: null }) : r;
      },
    },
    ...rest,
  });
}

const text = (h, sel) => h.page.textContent(sel);
const rowsOf = (h) => h.page.$$eval('#rows tr', (trs) => trs.map((tr) =>
  [...tr.cells].map((td) => ({ text: td.textContent, cls: td.className }))));

test('list rows are formatted and outside text stays text', async () => {
  const h = await openRank({ replies: [await fixture('rank-list.json')] });
  await until(h, async () => (await rowsOf(h)).length === 3);
  const rows = await rowsOf(h);
  assert.deepEqual(rows[0], [
    { text: '1', cls: 'flat' }, { text: '<b>贵州茅台</b>', cls: '' }, { text: '1712.50', cls: '' },
    { text: '0.00', cls: 'flat' }, { text: '-0.00', cls: 'down' },
  ]);
  // The rank column is outside text too: it shows literally, no element is made.
  assert.deepEqual(rows[1], [
    { text: '<img src=x onerror=alert(1)>', cls: 'flat' }, { text: '宁德时代', cls: '' },
    { text: '-', cls: '' }, { text: '1.23', cls: 'up' }, { text: '2.00', cls: 'up' },
  ]);
  assert.deepEqual(rows[2].map((c) => c.text), ['3', '中国平安', '-', '-0.50', '0.00']);
  assert.equal(await h.page.$$eval('#rows img, #rows b', (els) => els.length), 0);
  assert.equal(await text(h, '#err'), '');
  assert.equal(await text(h, '#stamp'), '更新 10:15:30 · 数据延迟');
  const call = h.callsOf('glint_api')[0];
  assert.deepEqual(call.args, { path: '/api/rank', bodyJson: '{}' });
  assert.deepEqual(h.pageErrors, []);
  await h.close();
});

test('each answer sets rows, message line and stamp by its kind', async () => {
  const list = (extra) => JSON.stringify({
    code: 0, data: { list: [{ rank: 1, name: 'A', price: 10, speed: 1, pct: 1 }], ...extra },
  });
  const cases = [
    { reply: list({ ts: 1797214530 }), rows: 1, err: '', stamp: '更新 10:15:30' },
    { reply: JSON.stringify({ code: 0, data: null }), rows: 0, err: '暂无数据', stamp: '更新 10:15:30' },
    { reply: JSON.stringify({ code: 0, data: { list: [] } }), rows: 0, err: '暂无数据', stamp: '更新 10:15:30' },
    { reply: list({}), rows: 1, err: '', stamp: '更新 10:15:30' },
    { reply: list({ ts: 0, stale: true }), rows: 1, err: '', stamp: '更新 10:15:30 · 数据延迟' },
    { reply: '{"code":-1,"data":null,"msg":"网络错误：connection refused"}', rows: 0, err: '网络错误：connection refused', stamp: '更新 10:15:30 · 数据延迟' },
    { reply: JSON.stringify({ code: 1, msg: '' }), rows: 0, err: '服务暂不可达' },
    { reply: JSON.stringify({ code: 1, msg: '<i>维护中</i>' }), rows: 0, err: '<i>维护中</i>' },
    { reply: { reject: 'bridge down' }, rows: 0, err: '服务暂不可达' },
    { reply: 'not json', rows: 0, err: '响应解析失败' },
    { reply: 'null', rows: 0, err: '响应解析失败' },
    { reply: JSON.stringify({ code: 0, data: { list: [{ rank: 1, name: 'A', price: '1.5', speed: 1, pct: 1 }] } }), rows: 0, err: '响应解析失败' },
    { reply: JSON.stringify({ code: 0, data: { list: [{ rank: 1, name: 'A', price: 1, speed: true, pct: 1 }] } }), rows: 0, err: '响应解析失败' },
  ];
  // A list first, so every later state can show that rows are cleared.
  const h = await openRank({ replies: [list({ ts: 1797214530 }), ...cases.map((c) => c.reply)] });
  await until(h, async () => (await rowsOf(h)).length === 1);
  const settled = await trackSettled(h);
  for (const [i, c] of cases.entries()) {
    await h.tick(300_000);
    await until(h, async () => (await settled('glint_api')) === i + 1);
    await until(h, async () => (await text(h, '#err')) === c.err
      && (await rowsOf(h)).length === c.rows).catch(async () => {
      assert.fail(`case ${i}: err ${JSON.stringify(await text(h, '#err'))}, rows ${(await rowsOf(h)).length}`);
    });
    if (c.stamp !== undefined) assert.equal(await text(h, '#stamp'), c.stamp, `case ${i}`);
    assert.equal(await h.page.$$eval('#err *', (els) => els.length), 0, `case ${i}`);
  }
  await h.close();
});

test('the list is asked for at start and every 300 s, settings every 10 s', async () => {
  const h = await openRank({ replies: [{ reject: 'down' }] });
  await until(h, async () => h.callsOf('get_state').length === 1);
  assert.equal(h.callsOf('glint_api').length, 1);
  await h.tick(299_999);
  assert.equal(h.callsOf('glint_api').length, 1);
  await h.tick(1);
  await until(h, async () => h.callsOf('glint_api').length === 2);
  await h.tick(300_000);
  await until(h, async () => h.callsOf('glint_api').length === 3);
  // 600 s have passed: one read at start, then one per 10 s.
  await until(h, async () => h.callsOf('get_state').length === 61);
  await h.emit('state-changed', {});
  await until(h, async () => h.callsOf('get_state').length === 62);
  await h.close();
});

test('opacity and colour follow the settings', async () => {
  const h = await openRank({ replies: [await fixture('rank-list.json')] });
  await until(h, async () => (await rowsOf(h)).length === 3);
  const opacity = () => h.page.evaluate(() => document.body.style.opacity);
  const colours = () => h.page.evaluate(() => ['th', 'td.up', 'td.down', 'td.flat', '#stamp']
    .map((s) => getComputedStyle(document.querySelector(s)).color));
  const settled = await trackSettled(h);
  const apply = async (state) => {
    const before = await settled('get_state');
    h.state = state;
    await h.emit('state-changed', {});
    await until(h, async () => (await settled('get_state')) > before);
  };
  const opacityCases = [
    [{ rankOpacity: 50 }, '0.5'], [{ rankOpacity: 0 }, '1'], [{ rankOpacity: 5 }, '0.1'],
    [{ rankOpacity: 250 }, '1'], [{ rankOpacity: '80%' }, '0.8'], [{ rankOpacity: 'abc' }, '1'],
    [{ rankOpacity: -20 }, '0.1'], [{ rankOpacity: null }, '1'], [{ newsOpacity: 30 }, '1'],
  ];
  for (const [cfg, want] of opacityCases) {
    await apply({ cfg });
    assert.equal(await opacity(), want, JSON.stringify(cfg));
  }
  const defaults = await colours();
  assert.deepEqual(defaults, ['rgba(255, 255, 255, 0.78)', 'rgb(255, 90, 90)', 'rgb(70, 210, 122)',
    'rgba(255, 255, 255, 0.55)', 'rgba(255, 255, 255, 0.42)']);
  await apply({ cfg: { fontColor: '#00ff00', rankOpacity: 60 } });
  assert.deepEqual(await colours(), Array(5).fill('rgb(0, 255, 0)'));
  // Unreadable state documents leave everything as it is.
  for (const bad of ['not json', null, 'null']) {
    await apply(bad);
    assert.deepEqual(await colours(), Array(5).fill('rgb(0, 255, 0)'));
    assert.equal(await opacity(), '0.6');
  }
  for (const fontColor of ['auto', '']) {
    await apply({ cfg: { fontColor: '#00ff00' } });
    await apply({ cfg: { fontColor } });
    assert.deepEqual(await colours(), defaults, JSON.stringify(fontColor));
  }
  await h.close();
});

test('a press of any button and a move beyond 3 px drags; right click asks for the menu', async () => {
  const h = await openRank();
  const drags = () => h.callsOf('plugin:window|start_dragging').length;
  await h.page.mouse.move(100, 100);
  await h.page.mouse.down({ button: 'right' });
  await h.page.mouse.move(103, 103);
  // A round trip to the page, so that a drag call made by the move has been recorded.
  await h.page.evaluate(() => 0);
  assert.equal(drags(), 0);
  await h.page.mouse.move(104, 100);
  await until(h, async () => drags() === 1);
  await h.page.mouse.move(140, 100);
  await h.page.mouse.up({ button: 'right' });
  await h.page.mouse.move(150, 150);
  await h.page.mouse.click(50, 50, { button: 'right' });
  await until(h, async () => h.callsOf('rank_menu').length >= 1);
  assert.equal(drags(), 1);
  await h.close();
});

// Every figure shows whole inside the window; only a name longer than the
// room the figures leave may be cut.
const NAMES = ['贵州茅台', '*ST中泰', '中芯国际-U', '宁德时代', 'N鸿日达', '比亚迪'];
const LONG_NAME = '中国石油天然气股份有限公司上海销售分公司';
const listOf = (n, names) => Array.from({ length: n }, (_, i) => ({
  rank: i + 1, name: names[i % names.length], price: [1712.5, 288.88, 8.05][i % 3], speed: -(i % 3) * 10.25, pct: 20 - i,
}));
for (const [what, list, cut] of [
  ['a 26-row list', listOf(26, NAMES), []],
  ['a list with a name of 20 characters', listOf(12, [...NAMES, LONG_NAME]), [LONG_NAME]],
]) {
  test(`${what}: every header and cell lies inside the window, and only a name too long for its room is cut`, async () => {
    const h = await openRank({ replies: [JSON.stringify({ code: 0, data: { ts: 1797214530, list } })] });
    await until(h, async () => (await rowsOf(h)).length === list.length);
    const cells = await h.page.$$eval('#tbl th, #tbl td', (tds) => tds.map((c) => ({
      text: c.textContent, cut: c.scrollWidth > c.clientWidth, right: c.getBoundingClientRect().right })));
    const width = await h.page.evaluate(() => innerWidth);
    assert.deepEqual(cells.filter((c) => c.right > width).map((c) => `${c.text} to ${c.right}`), []);
    assert.deepEqual(cells.filter((c) => c.cut).map((c) => c.text), cut);
    await h.close();
  });
}
