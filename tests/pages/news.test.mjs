import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, until as untilIn, fixture, closeBrowser, trackSettled } from './harness.mjs';

// Generous: the page suites run side by side and a loaded machine is slow.
const until = (h, pred) => untilIn(h, pred, { timeout: 10_000 });

after(closeBrowser);

const VIEW = { width: 900, height: 28 };
const START = '2026-12-14T10:20:00+08:00';
const LIST_URL = 'https://www.cls.cn/telegraph';

// Opens the ticker; `replies` is a queue of glint_api answers (text, or
// { reject: value }); the last one repeats. Resolves once the settings and
// the first answer have been taken in (body opacity marks the settings).
async function openNews({ replies, cfg = {}, ...rest } = {}) {
  const queue = [...(replies || [await fixture('news-list.json')])];
  const h = await openPage('news.html', {
    viewport: VIEW,
    time: START,
    paused: true,
    state: { cfg: { newsOpacity: 90, ...cfg } },
    handlers: {
      glint_api: () => {
        const r = queue.length > 1 ? queue.shift() : queue[0];
        if (r && typeof r === 'object' && 'reject' in r) throw r.reject;
        return r;
      },
    },
    ...rest,
  });
  await until(h, async () => (await h.page.evaluate(() => document.body.style.opacity)) === '0.9');
  await until(h, async () => h.page.$eval('#tick', (e) => e.children.length > 0));
  return h;
}

const upRows = (h) => h.page.$$eval('#tick .up-item', (els) => els.map((e) => e.textContent));
const trackY = (h) => h.page.evaluate(() => document.getElementById('tick').style.transform);
const opened = (h) => h.callsOf('plugin:opener|open_url').map((c) => c.args.url);
const newsApi = (list, extra = {}) => JSON.stringify({ code: 0, data: { list, ...extra } });

test('pure helpers: effect, step, next index and share links', async () => {
  const h = await openNews();
  const r = await h.page.evaluate(() => {
    const t = window.__glint_news_test;
    const sec = [{ newsEffectSec: '0' }, { newsEffectSec: '15' }, { newsEffectSec: 'abc' }, {},
      { newsEffectSec: null }, { newsEffectSec: 5 }, { newsEffectSec: '7.9' }, { newsEffectSec: -3 }]
      .map((c) => t.effectSec(c));
    const eff = [{ newsEffect: 'marquee' }, { newsEffect: 'Marquee' }, {}, { newsEffect: 'fadeUp' }]
      .map((c) => t.pickEffect(c));
    const next = [[0, 3], [2, 3], [0, 1], [0, 0], [5, -1]].map(([c, l]) => t.nextUpIndex(c, l));
    const urls = [
      'https://api3.cls.cn/share/article/1888001?sv=1',
      'http://x.example/?u=api3.cls.cn/share/article/42&v=api3.cls.cn/share/article/43',
      'https://api3.cls.cn/share/article/abc',
      'https://www.cls.cn/detail/7', '', undefined, null,
    ].map((u) => t.normNewsUrl(u));
    return { sec, eff, next, urls };
  });
  assert.deepEqual(r.sec, [1, 10, 3, 3, 3, 5, 7, 1]);
  assert.deepEqual(r.eff, ['marquee', 'fadeUp', 'fadeUp', 'fadeUp']);
  assert.deepEqual(r.next, [1, 0, 0, 0, 0]);
  assert.deepEqual(r.urls, [
    'https://www.cls.cn/detail/1888001', 'https://www.cls.cn/detail/42',
    'https://api3.cls.cn/share/article/abc', 'https://www.cls.cn/detail/7', '', '', '',
  ]);
  await h.close();
});

test('fade-up steps every newsEffectSec seconds, slides in 320 ms and wraps around', async () => {
  const h = await openNews({ cfg: { newsEffectSec: 4 } });
  assert.deepEqual(h.callsOf('glint_api')[0].args, { path: '/api/news', bodyJson: '{}' });
  assert.deepEqual(await upRows(h), ['[10:01] 央行开展逆回购操作', '[10:05] <b>沪指</b>午前震荡']);
  assert.equal(await h.page.$$eval('#tick b', (e) => e.length), 0);
  assert.equal(await h.page.$eval('.up-item span', (e) => e.className), 'imp');
  await h.tick(3999);
  assert.equal(await trackY(h), 'translate(0px, 0px)');
  await h.tick(1);
  assert.equal(await trackY(h), 'translate(0px, -26px)');
  assert.equal(await h.page.evaluate(() => document.getElementById('tick').style.transition), 'transform 0.3s');
  await h.tick(319);
  assert.equal((await upRows(h))[0], '[10:01] 央行开展逆回购操作');
  await h.tick(1);
  assert.deepEqual(await upRows(h), ['[10:05] <b>沪指</b>午前震荡', '[10:09] 无链接的快讯']);
  assert.equal(await trackY(h), 'translate(0px, 0px)');
  const seen = [];
  for (let i = 0; i < 3; i++) {
    await h.tick(4000);
    seen.push((await upRows(h)).map((t) => t.slice(1, 6)));
  }
  assert.deepEqual(seen, [['10:09', '10:12'], ['10:12', '10:01'], ['10:01', '10:05']]);
  await h.close();
});

test('a single item fills both fade-up rows and slides up and back', async () => {
  const one = newsApi([{ id: 1, time: '09:00', title: '唯一一条' }]);
  const h = await openNews({ replies: [one] });
  // No step setting: 3 s.
  assert.deepEqual(await upRows(h), ['[09:00] 唯一一条', '[09:00] 唯一一条']);
  await h.tick(3000);
  assert.equal(await trackY(h), 'translate(0px, -26px)');
  await h.tick(320);
  assert.equal(await trackY(h), 'translate(0px, 0px)');
  assert.deepEqual(await upRows(h), ['[09:00] 唯一一条', '[09:00] 唯一一条']);
  await h.close();
});

test('marquee moves 1 px per 40 ms and starts over once the line has passed', async () => {
  const h = await openNews({ cfg: { newsEffect: 'marquee' } });
  const x = () => h.page.evaluate(() => document.getElementById('tick').style.transform);
  assert.equal(await h.page.$eval('#tick', (e) => e.className), '');
  assert.equal(await h.page.$$eval('#tick .sep', (e) => e.map((s) => s.textContent).join('')), '◆◆◆◆');
  assert.equal(await x(), 'translate(0px, 0px)');
  await h.tick(40);
  assert.equal(await x(), 'translate(-1px, 0px)');
  await h.tick(400);
  assert.equal(await x(), 'translate(-11px, 0px)');
  const width = await h.page.$eval('#tick', (e) => e.scrollWidth);
  assert.ok(width > 200);
  await h.tick(40 * (width - 12));
  assert.equal(await x(), `translate(-${width - 1}px, 0px)`);
  await h.tick(40);
  assert.equal(await x(), `translate(-${width}px, 0px)`);
  await h.tick(40);
  assert.equal(await x(), 'translate(-1px, 0px)');
  await h.close();
});

// What the page sees when its window is hidden or shown.
const setHidden = (h, hidden) => h.page.evaluate((v) => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => v });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (v ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);

test('a hidden ticker stands still but keeps reading news and settings; shown, it moves on from there', async () => {
  const first = await fixture('news-list.json');
  const later = newsApi([{ id: 7, time: '11:00', title: '隐藏时到达' }, { id: 8, time: '11:01', title: '第二条' }]);
  const cases = [
    // A changed list arrives while hidden: built, but standing.
    { cfg: {}, replies: [first, later], before: 0, at: 'translate(0px, 0px)',
      rows: ['[11:00] 隐藏时到达', '[11:01] 第二条'], step: 3000, moved: 'translate(0px, -26px)' },
    // The same list: the line stays where it stopped.
    { cfg: { newsEffect: 'marquee' }, replies: [first], before: 400, at: 'translate(-10px, 0px)',
      step: 40, moved: 'translate(-11px, 0px)' },
  ];
  for (const c of cases) {
    const what = c.cfg.newsEffect || 'fadeUp';
    const h = await openNews({ replies: c.replies, cfg: c.cfg });
    await h.tick(c.before);
    assert.equal(await trackY(h), c.at, what);
    const news = h.callsOf('glint_api').length;
    const reads = h.callsOf('get_state').length;
    await setHidden(h, true);
    await h.tick(60_000);
    assert.equal(h.callsOf('glint_api').length, news + 2, what);
    assert.equal(h.callsOf('get_state').length, reads + 6, what);
    assert.equal(await trackY(h), c.at, what);
    if (c.rows) assert.deepEqual(await upRows(h), c.rows);
    await setHidden(h, false);
    await h.tick(c.step - 1);
    assert.equal(await trackY(h), c.at, what);
    await h.tick(1);
    assert.equal(await trackY(h), c.moved, what);
    await h.close();
  }
});

test('news lists are compared by id and position; other answers change nothing', async () => {
  const base = JSON.parse(await fixture('news-list.json')).data.list;
  const retitled = base.map((it) => ({ ...it, title: it.title + '（更新）' }));
  const replies = [
    newsApi(base),
    newsApi(retitled, { stale: true }),           // same ids: no rebuild, badge on
    newsApi(retitled),                             // same again: badge off
    '{"code":-1,"data":null,"msg":"网络错误：timeout"}', // error reply: nothing
    newsApi([]),                                   // empty list: nothing
    'garbage',                                     // not JSON: nothing
    { reject: 'bridge' },                          // rejected: badge on
    newsApi([base[1], base[0], base[2], base[3]]), // order changed: rebuild, badge off
    newsApi(base.slice(0, 3)),                     // length changed: rebuild
    newsApi(base.slice(0, 3).map((it, i) => (i === 1 ? { ...it, id: 102 } : it))), // "102" !== 102
  ];
  const h = await openNews({ replies, cfg: { newsEffectSec: 10 } });
  const mark = () => h.page.evaluate(() => { document.querySelector('.up-item').dataset.mark = '1'; });
  const rebuilt = () => h.page.evaluate(() => !document.querySelector('.up-item[data-mark]'));
  const badge = () => h.page.$eval('#stale', (e) => getComputedStyle(e).display !== 'none');
  const settled = await trackSettled(h);
  const next = async (n) => {
    await h.tick(30_000);
    await until(h, async () => (await settled('glint_api')) === n - 1);
  };
  const expect = [
    { rebuilt: false, badge: true }, { rebuilt: false, badge: false }, { rebuilt: false, badge: false },
    { rebuilt: false, badge: false }, { rebuilt: false, badge: false }, { rebuilt: false, badge: true },
    { rebuilt: true, badge: false },
    { rebuilt: true, badge: false }, { rebuilt: true, badge: false },
  ];
  assert.equal(await badge(), false);
  for (const [i, e] of expect.entries()) {
    await mark();
    // 30 s also moves fade-up on by three 10 s steps; the rows stay built.
    await next(i + 2);
    assert.deepEqual({ rebuilt: await rebuilt(), badge: await badge() }, e, `answer ${i + 2}`);
  }
  await h.close();
});

test('unchanged ids take the new texts from the next fade-up step on', async () => {
  const base = JSON.parse(await fixture('news-list.json')).data.list;
  const retitled = base.map((it) => ({ ...it, title: 'N' + it.id }));
  const h = await openNews({ replies: [newsApi(base), newsApi(retitled)], cfg: { newsEffectSec: 7 } });
  const settled = await trackSettled(h);
  await h.tick(28_000); // four steps: back at item 0
  await h.tick(2_000);  // second answer arrives at 30 s
  await until(h, async () => (await settled('glint_api')) === 1);
  assert.equal((await upRows(h))[0], '[10:01] 央行开展逆回购操作');
  await h.tick(5_000 + 320);
  assert.deepEqual(await upRows(h), ['[10:05] N102', '[10:09] N103']);
  await h.close();
});

test('fade-up click opens the upper item, mapped to a safe web address', async () => {
  const h = await openNews({ cfg: { newsEffectSec: 1 } });
  const click = async () => {
    const n = opened(h).length;
    await h.page.mouse.click(200, 13);
    await until(h, async () => opened(h).length === n + 1);
    return opened(h).at(-1);
  };
  // Off the step beat, so that each second holds exactly one finished slide.
  await h.tick(400);
  const got = [];
  for (let i = 0; i < 5; i++) {
    got.push(await click());
    await h.tick(1000);
  }
  assert.deepEqual(got, [
    'https://www.cls.cn/detail/1888001', // app share link → web detail page
    'https://www.cls.cn/detail/1888002',
    LIST_URL,                            // no url
    LIST_URL,                            // not http(s): never opened
    'https://www.cls.cn/detail/1888001', // wrapped around
  ]);
  await h.close();
});

test('addresses that are not http(s) open the list page', async () => {
  const cases = [
    ['file:///etc/passwd', LIST_URL], ['JAVASCRIPT:alert(1)', LIST_URL], ['mailto:a@b.c', LIST_URL],
    ['//www.cls.cn/detail/1', LIST_URL], ['http://www.cls.cn/detail/9', 'http://www.cls.cn/detail/9'],
    ['x api3.cls.cn/share/article/77', 'https://www.cls.cn/detail/77'],
  ];
  const list = cases.map(([url], i) => ({ id: i, time: '10:00', title: 't' + i, url }));
  const h = await openNews({ replies: [newsApi(list)], cfg: { newsEffectSec: 1 } });
  await h.tick(400);
  for (const [url, want] of cases) {
    const n = opened(h).length;
    await h.page.mouse.click(100, 13);
    await until(h, async () => opened(h).length === n + 1);
    assert.equal(opened(h).at(-1), want, url);
    await h.tick(1000);
  }
  await h.close();
});

test('marquee click opens the item under the pointer; separators and the end open the list page', async () => {
  const h = await openNews({ cfg: { newsEffect: 'marquee' } });
  await h.tick(40 * 30); // the line has moved: positions must follow it
  const boxes = await h.page.$$eval('#tick > span', (els) => els.map((e) => {
    const r = e.getBoundingClientRect();
    return { idx: e.dataset.idx ?? null, x: r.left + r.width / 2, right: r.right };
  }));
  const clickAt = async (x) => {
    const n = opened(h).length;
    await h.page.mouse.click(x, 13);
    await until(h, async () => opened(h).length === n + 1);
    return opened(h).at(-1);
  };
  const items = boxes.filter((b) => b.idx !== null);
  const seps = boxes.filter((b) => b.idx === null);
  assert.deepEqual(items.map((b) => b.idx), ['0', '1', '2', '3']);
  assert.equal(await clickAt(items[0].x), 'https://www.cls.cn/detail/1888001');
  assert.equal(await clickAt(items[1].x), 'https://www.cls.cn/detail/1888002');
  assert.equal(await clickAt(items[2].x), LIST_URL);
  assert.equal(await clickAt(items[3].x), LIST_URL);
  assert.equal(await clickAt(seps[0].x), LIST_URL);
  const end = boxes.at(-1).right + 5;
  assert.ok(end < VIEW.width - 10, 'the line ends inside the window');
  assert.equal(await clickAt(end), LIST_URL);
  await h.close();
});

test('a left drag beyond 3 px moves the window and opens nothing; right drags do nothing', async () => {
  const h = await openNews();
  const drags = () => h.callsOf('plugin:window|start_dragging').length;
  await h.page.mouse.move(300, 10);
  await h.page.mouse.down({ button: 'right' });
  await h.page.mouse.move(304, 10);
  await h.page.mouse.up({ button: 'right' });
  await h.page.mouse.down();
  await h.page.mouse.move(302, 13);
  assert.equal(drags(), 0);
  await h.page.mouse.move(302, 14);
  await until(h, async () => drags() === 1);
  await h.page.mouse.up();
  await h.page.mouse.click(50, 10, { button: 'right' });
  await until(h, async () => h.callsOf('news_menu').length >= 1);
  await h.page.waitForTimeout(100);
  assert.deepEqual(opened(h), []);
  assert.equal(drags(), 1);
  await h.close();
});

test('opacity and colour follow the settings', async () => {
  const h = await openNews();
  const settled = await trackSettled(h);
  const apply = async (cfg) => {
    const before = await settled('get_state');
    h.state = { cfg };
    await h.emit('state-changed', {});
    await until(h, async () => (await settled('get_state')) > before);
  };
  const opacity = () => h.page.evaluate(() => document.body.style.opacity);
  for (const [v, want] of [[0, '1'], [5, '0.1'], [250, '1'], [45, '0.45'], ['x', '1']]) {
    await apply({ newsOpacity: v, rankOpacity: 20 });
    assert.equal(await opacity(), want, String(v));
  }
  const colours = () => h.page.evaluate(() => ['.lab', '.imp', '#wrap'].map((s) =>
    getComputedStyle(document.querySelector(s)).color));
  assert.deepEqual(await colours(), ['rgba(255, 255, 255, 0.5)', 'rgb(255, 210, 74)', 'rgb(255, 255, 255)']);
  await apply({ fontColor: 'rgb(1, 2, 3)' });
  assert.deepEqual(await colours(), Array(3).fill('rgb(1, 2, 3)'));
  await apply({ fontColor: 'auto' });
  assert.deepEqual(await colours(), ['rgba(255, 255, 255, 0.5)', 'rgb(255, 210, 74)', 'rgb(255, 255, 255)']);
  await h.close();
});
