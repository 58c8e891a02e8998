import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, until as untilIn, fixture, closeBrowser, trackSettled } from './harness.mjs';

// Generous: the page suites run side by side and a loaded machine is slow.
const until = (h, pred) => untilIn(h, pred, { timeout: 10_000 });

after(closeBrowser);

const VIEW = { width: 680, height: 540 };
const START = '2026-12-14T10:20:00+08:00';
const MIN_URL = 'https://web.ifzq.gtimg.cn/appstock/app/minute/query?code=';

// A minute-data reply as the service sends it: an assignment around the object.
function minuteText(secid, { times, price = 10, pc = 9.5, date = '20261214', code = 0 }) {
  const rows = times.map((t, i) => `${t} ${(price + i * 0.1).toFixed(2)} ${100 + i} ${(price * 10000).toFixed(2)}`);
  const data = { [secid]: { data: { date, data: rows }, qt: { [secid]: ['1', 'x', '0', String(price), String(pc)] } } };
  return `__chart_min=${JSON.stringify({ code, data })};`;
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}

// Opens the chart window. `minute(url, h)` answers http_get; `info` is what
// get_chart_info answers (an object is sent as JSON text; { reject } rejects).
async function openChart({ info = { name: '', secid: '' }, minute, ...rest } = {}) {
  const handlers = {
    get_chart_info: () => {
      if (info && info.reject !== undefined) throw info.reject;
      return typeof info === 'string' ? info : JSON.stringify(info);
    },
  };
  return openPage('chart.html', {
    viewport: VIEW, time: START, paused: true, handlers,
    httpGet: minute || (() => { throw 'HTTP 404'; }),
    ...rest,
  });
}

const stat = (h) => h.page.textContent('#stat');
const gets = (h) => h.callsOf('http_get').map((c) => c.args.url.slice(MIN_URL.length));

test('the target comes from get_chart_info, else the fragment, else the default', async () => {
  const cases = [
    { info: { name: '平安银行', secid: 'sz000001' }, hash: '#sh600000/浦发银行', want: ['sz000001', '分时 - 平安银行'] },
    { hash: '#sh600000/%E6%B5%A6%E5%8F%91%E9%93%B6%E8%A1%8C', want: ['sh600000', '分时 - 浦发银行'] },
    { want: ['sh600519', '分时 - 贵州茅台'] },
    { info: { reject: 'no window' }, hash: '#hk00700/腾讯', want: ['hk00700', '分时 - 腾讯'] },
    { info: 'not json', hash: '#sz300750', want: ['sz300750', '分时 - sz300750'] },
    { info: { reject: 'no window' }, want: [null, '分时'] },
    { noBridge: true, hash: '#sh601318/中国平安', want: [null, '分时 - 中国平安'] },
    { noBridge: true, want: [null, '分时 - 贵州茅台'] },
  ];
  for (const c of cases) {
    const h = await openChart({ info: c.info, hash: c.hash, noBridge: c.noBridge });
    const [secid, title] = c.want;
    await until(h, async () => (await h.page.title()) === title).catch(async () =>
      assert.fail(`${JSON.stringify(c)}: title ${await h.page.title()}`));
    if (secid) {
      await until(h, async () => gets(h).length === 1);
      assert.deepEqual(h.callsOf('http_get')[0].args,
        { url: `${MIN_URL}${secid}&_var=__chart_min`, timeoutMs: 8000 });
    }
    if (!c.noBridge) {
      await until(h, async () => h.callsOf('log_msg').length === 1);
      assert.deepEqual(h.callsOf('log_msg')[0].args, { msg: '分时窗口启动' });
    }
    if (!secid && !c.noBridge) {
      await h.page.waitForTimeout(50);
      assert.equal(await stat(h), '正在加载…');
      assert.equal(gets(h).length, 0);
    }
    assert.deepEqual(h.pageErrors, []);
    await h.close();
  }
});

test('a series shows the figures of the day, the chart and its time axis', async () => {
  const text = await fixture('chart-sh600519.txt');
  const h = await openChart({
    info: { name: '<i>贵州茅台</i>', secid: 'sh600519' },
    minute: () => text,
  });
  await until(h, async () => (await stat(h)).includes('均价'));
  // The 15:01 point is after hours and dropped.
  assert.equal(await stat(h),
    '2026-12-14　<i>贵州茅台</i> 1718.00 +1.66%　高 1718.00　低 1700.00　昨收 1690.00　均价 1710.55　09:30–15:00');
  assert.equal(await h.page.textContent('#titleBar'), '<i>贵州茅台</i> sh600519');
  assert.equal(await h.page.$$eval('#stat i, #titleBar i', (e) => e.length), 0);
  assert.equal(await h.page.$eval('#stat span:not(.flat)', (e) => e.className), 'up');
  const chart = await h.page.evaluate(() => {
    const svg = document.querySelector('#chartBox svg');
    return {
      size: [svg.getAttribute('width'), svg.getAttribute('height')],
      lines: [...svg.querySelectorAll('path')].map((p) => p.getAttribute('class')),
      base: !!svg.querySelector('line.spk-base'),
      axis: [...document.querySelectorAll('.spk-axis span')].map((s) => s.textContent),
    };
  });
  assert.deepEqual(chart, {
    size: ['656', '356'],
    lines: ['spk-line', 'spk-line spk-avg'],
    base: true,
    axis: ['09:30', '09:32', '09:33', '09:35', '09:37', '09:38', '15:00'],
  });
  await h.close();
});

test('the status line for other markets and missing figures', async () => {
  const cases = [
    // No previous close: no change, no 昨收; an index has no average line and keeps 15:01.
    { secid: 'sh000001', reply: minuteText('sh000001', { times: ['0930', '1500', '1501'], price: 3000, pc: 0, date: '' }),
      stat: 'sh000001 3000.20 --%　高 3000.20　低 3000.00　昨收 --　09:30–15:01', paths: 1 },
    { secid: 'hk00700', reply: minuteText('hk00700', { times: ['0930', '0931'], price: 400, pc: 410 }),
      stat: '2026-12-14　hk00700 400.10 -2.41%　高 400.10　低 400.00　昨收 410.00　09:30–09:31', paths: 1 },
    { secid: 'usAAPL', reply: minuteText('usAAPL', { times: ['0930', '0931'] }), stat: '该市场暂无分时数据', paths: 0 },
    { secid: 'sz000001', reply: minuteText('sz000001', { times: ['0930'] }), stat: '正在加载分时数据…', paths: 0 },
  ];
  for (const c of cases) {
    const h = await openChart({ info: { name: '', secid: c.secid }, minute: () => c.reply });
    await until(h, async () => gets(h).length === 1);
    await until(h, async () => (await stat(h)) === c.stat).catch(async () =>
      assert.fail(`${c.secid}: ${await stat(h)}`));
    assert.equal(await h.page.$$eval('#chartBox path', (e) => e.length), c.paths, c.secid);
    await h.close();
  }
});

test('a shorter series of the same day never replaces a longer one; a new day does', async () => {
  const s = (times, extra) => minuteText('sh600519', { times, ...extra });
  const steps = [
    { reply: s(['0930', '0931', '0932', '0933', '0934']), end: '09:30–09:34' },
    { reply: s(['0930', '0931', '0932']), end: '09:30–09:34' },
    { reply: s(['0930', '0931', '0932', '0933', '0934', '0935', '0936'], { code: 1 }), end: '09:30–09:34' },
    { reply: 'garbage', end: '09:30–09:34' },
    { reply: { reject: 'HTTP 502' }, end: '09:30–09:34' },
    { reply: s(['0930', '0931', '0932', '0933', '0934'], { price: 11 }), end: '09:30–09:34', last: '11.40' },
    { reply: s(['0931', '0932', '0933'], { date: '20261215' }), end: '09:31–09:33' },
    { reply: s(['0931', '0932', '0933', '0934']), end: '09:31–09:34' },
  ];
  let i = 0;
  const h = await openChart({
    info: { name: '茅台', secid: 'sh600519' },
    minute: () => {
      const r = steps[i++].reply;
      if (typeof r === 'object') throw r.reject;
      return r;
    },
  });
  await until(h, async () => (await stat(h)).endsWith(steps[0].end));
  const settled = await trackSettled(h);
  for (const [k, st] of steps.entries()) {
    if (k > 0) {
      await h.tick(30_000);
      await until(h, async () => (await settled('http_get')) === k);
    }
    const line = await stat(h);
    assert.ok(line.endsWith(st.end), `step ${k}: ${line}`);
    if (st.last) assert.ok(line.includes(` ${st.last} `), `step ${k}: ${line}`);
  }
  await h.close();
});

test('a reply longer than a trading day leaves the chart shown and the beat going', async () => {
  const times = (n) => Array.from({ length: n }, (_, i) => String(930 + i).padStart(4, '0'));
  const replies = [minuteText('sh600519', { times: times(5) }), minuteText('sh600519', { times: times(130000) }),
    minuteText('sh600519', { times: times(6) })];
  let n = 0;
  const h = await openChart({ info: { name: '茅台', secid: 'sh600519' }, minute: () => replies[n++] });
  await until(h, async () => (await stat(h)).endsWith('09:30–09:34'));
  const shown = await h.page.innerHTML('#chartBox');
  const settled = await trackSettled(h);
  await h.tick(30_000);
  await until(h, async () => (await settled('http_get')) === 1);
  assert.ok((await stat(h)).endsWith('09:30–09:34'));
  assert.equal(await h.page.innerHTML('#chartBox'), shown);
  await h.tick(30_000);
  await until(h, async () => (await stat(h)).endsWith('09:30–09:35'));
  assert.deepEqual(h.pageErrors, []);
  await h.close();
});

test('a request that outlives 8 s no longer blocks the next beat, and its late reply still counts', async () => {
  const first = deferred();
  const replies = [first.promise, minuteText('sh600519', { times: ['0930', '0931'] })];
  let n = 0;
  const h = await openChart({ info: { name: '茅台', secid: 'sh600519' }, minute: () => replies[n++] });
  await until(h, async () => gets(h).length === 1);
  await h.tick(29_999);
  assert.equal(gets(h).length, 1);
  await h.tick(1);
  await until(h, async () => gets(h).length === 2);
  await until(h, async () => (await stat(h)).endsWith('09:30–09:31'));
  first.resolve(minuteText('sh600519', { times: ['0930', '0931', '0932'] }));
  await until(h, async () => (await stat(h)).endsWith('09:30–09:32'));
  await h.close();
});

test('the chart fills the window and follows its size', async () => {
  const text = await fixture('chart-sh600519.txt');
  const h = await openChart({
    info: { name: '茅台', secid: 'sh600519' }, minute: () => text, viewport: { width: 600, height: 400 },
  });
  const size = () => h.page.evaluate(() => {
    const svg = document.querySelector('#chartBox svg');
    return svg && [svg.getAttribute('width'), svg.getAttribute('height')].join('x');
  });
  await until(h, async () => (await size()) === '576x264');
  await h.page.setViewportSize({ width: 800, height: 500 });
  await until(h, async () => (await size()) === '776x330');
  await h.page.setViewportSize({ width: 150, height: 100 });
  await until(h, async () => (await size()) === '200x120');
  await h.close();
});

test('the crosshair reads the nearest minute and its card stays inside the chart', async () => {
  const text = await fixture('chart-sh600519.txt');
  const h = await openChart({ info: { name: '茅台', secid: 'sh600519' }, minute: () => text });
  await until(h, async () => (await h.page.$('.spk-wrap')) !== null);
  const box = await h.page.$eval('.spk-wrap', (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, w: r.width, h: r.height };
  });
  const at = async (dx, dy = box.h / 2) => {
    await h.page.mouse.move(box.left + dx, box.top + dy);
    return h.page.evaluate(() => {
      const px = (id) => parseFloat(document.getElementById(id).style.left);
      const card = document.getElementById('spkCard');
      return {
        shown: ['spkXh', 'spkDot', 'spkCard'].map((id) => document.getElementById(id).style.display),
        line: px('spkXh'), cardLeft: px('spkCard'), cardW: card.offsetWidth,
        cardTop: parseFloat(card.style.top), card: card.textContent,
      };
    });
  };
  const w = box.w;
  const left = await at(1);
  assert.deepEqual(left.shown, ['block', 'block', 'block']);
  assert.equal(left.card, '09:30　1700.00 +0.59%　均价 1700.00');
  assert.ok(Math.abs(left.line - 0.02 * w) < 0.01);
  assert.ok(Math.abs(left.cardLeft - (left.line + 8)) < 0.01, 'card right of the line');
  const right = await at(w - 1, 2);
  assert.equal(right.card, '15:00　1718.00 +1.66%　均价 1710.55');
  assert.ok(Math.abs(right.line - 0.98 * w) < 0.01);
  assert.ok(Math.abs(right.cardLeft - (right.line - right.cardW - 8)) < 0.01, 'card flips left');
  assert.ok(right.cardTop >= 0 && right.cardTop <= box.h - 22);
  // Between the first two minutes: the nearer one wins.
  const step = 0.96 * w / 10;
  assert.ok((await at(0.02 * w + step * 0.4)).card.startsWith('09:30'));
  assert.ok((await at(0.02 * w + step * 0.6)).card.startsWith('09:31'));
  // The low point sits near the bottom: its card is kept inside the chart.
  const low = await at(1, box.h - 2);
  assert.ok(low.cardTop <= box.h - 22);
  assert.deepEqual((await at(w / 2, -30)).shown, ['none', 'none', 'none']);
  await h.close();
});

test('beyond the drawing of a full day the crosshair holds the first and last minute', async () => {
  // 241 minutes: past either edge the raw index lies several points outside the series.
  const times = Array.from({ length: 241 }, (_, i) => {
    const m = 9 * 60 + 30 + i;
    return String(Math.floor(m / 60)).padStart(2, '0') + String(m % 60).padStart(2, '0');
  });
  const reply = minuteText('sh600519', { times });
  // A low window, so that the day's high (the last minute) lies less than 26 px below the top.
  const h = await openChart({
    info: { name: '茅台', secid: 'sh600519' }, minute: () => reply, viewport: { width: 680, height: 300 },
  });
  await until(h, async () => (await h.page.$('.spk-wrap')) !== null);
  const box = await h.page.$eval('.spk-wrap', (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, w: r.width, h: r.height };
  });
  const at = async (dx) => {
    await h.page.mouse.move(box.left + dx, box.top + box.h / 2);
    return h.page.evaluate(() => {
      const card = document.getElementById('spkCard');
      return { shown: card.style.display, card: card.textContent, top: parseFloat(card.style.top) };
    });
  };
  const first = await at(1);
  assert.equal(first.shown, 'block');
  assert.ok(first.card.startsWith('09:30　10.00 '), first.card);
  const last = await at(box.w - 1);
  assert.equal(last.shown, 'block');
  assert.ok(last.card.startsWith('13:30　34.00 '), last.card);
  assert.equal(last.top, 0);
  await h.close();
});

test('switching clears the old chart at once, drops its late reply and asks for the new one', async () => {
  const held = deferred();
  const fresh = deferred();
  const first = await fixture('chart-sh600519.txt');
  let oldCalls = 0;
  const h = await openChart({
    info: { name: '贵州茅台', secid: 'sh600519' },
    minute: (url) => {
      if (url.includes('sh600519')) return oldCalls++ === 0 ? first : held.promise;
      if (url.includes('sz000001')) return fresh.promise;
      return minuteText('usAAPL', { times: ['0930', '0931'] });
    },
  });
  await until(h, async () => (await h.page.$('#chartBox svg')) !== null);
  const settled = await trackSettled(h);
  await h.tick(30_000); // the second request for the old security hangs
  await until(h, async () => gets(h).length === 2);

  // Same security under another name: nothing happens.
  await h.emit('chart-secid', { name: '茅台新名', secid: 'sh600519' });
  await h.page.waitForTimeout(30);
  assert.equal(await h.page.title(), '分时 - 贵州茅台');
  assert.equal(gets(h).length, 2);

  await h.emit('chart-secid', { name: '平安银行', secid: 'sz000001' });
  // No clock advance: the new request goes out at once, the old figures are gone.
  assert.equal(await h.page.title(), '分时 - 平安银行');
  assert.equal(await h.page.$('#chartBox svg'), null);
  assert.equal(await stat(h), '正在加载分时数据…');
  await until(h, async () => gets(h).length === 3);
  assert.equal(gets(h)[2], 'sz000001&_var=__chart_min');
  fresh.resolve(minuteText('sz000001', { times: ['0930', '0931'], price: 12 }));
  await until(h, async () => (await stat(h)).startsWith('2026-12-14　平安银行 12.10'));

  // The old security's reply arrives late: it is dropped.
  held.resolve(first);
  await until(h, async () => (await settled('http_get')) === 2);
  assert.ok((await stat(h)).startsWith('2026-12-14　平安银行 12.10'));

  await h.emit('chart-secid', { name: 'Apple', secid: 'usAAPL' });
  assert.equal(await stat(h), '该市场暂无分时数据');
  assert.equal(await h.page.$('#chartBox svg'), null);
  await h.close();
});

test('the title bar drags the window; ✕ and Escape close it', async () => {
  const h = await openChart({ info: { name: '茅台', secid: 'sh600519' } });
  const drags = () => h.callsOf('plugin:window|start_dragging').length;
  await h.page.mouse.move(100, 15);
  await h.page.mouse.down();
  await until(h, async () => drags() === 1);
  await h.page.mouse.up();
  await h.page.click('#closeBtn');
  await until(h, async () => h.callsOf('close_chart').length === 1);
  await h.page.keyboard.press('Escape');
  await until(h, async () => h.callsOf('close_chart').length === 2);
  assert.equal(drags(), 1);
  await h.close();
});
