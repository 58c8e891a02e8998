import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, until, fixture, closeBrowser } from './harness.mjs';

after(closeBrowser);

const VIEW = { width: 780, height: 640 };
const START = '2026-12-14T10:20:00+08:00';
const START_MS = Date.parse(START);
const HOUR = 3600 * 1000;
const BACKEND = 'https://api.torvaglint.com';
const QUOTE = 'https://qt.gtimg.cn/q=';

const stateFixture = async () => JSON.parse(await fixture('settings-state.json'));
const doc = (h) => (typeof h.state === 'string' ? JSON.parse(h.state) : h.state);
const cmds = (calls) => calls.map((c) => c.cmd);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A quote reply as the quote service sends it, for a name look-up.
const quoteReply = (secid, name) =>
  `v_${secid}="1~${name}~${secid.slice(2)}~10.00~9.90~9.95~1000~500~500~9.99~1~~~~~~~~~10.01~1";\n`;
const NO_MATCH = 'v_pv_none_match="1";\n';

// Opens the settings window and waits until the form has been filled.
async function openSettings(opts = {}) {
  const h = await openPage('settings.html', { viewport: VIEW, ...opts });
  await until(h, () => h.callsOf('get_autostart').length > 0);
  return h;
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

async function save(h) {
  const n = h.callsOf('toggle_settings').length;
  await h.page.click('#saveSet');
  await until(h, () => h.callsOf('toggle_settings').length > n);
}

// Sets form fields without firing their events, as a value left in a field would be.
async function setFields(h, values) {
  await h.page.evaluate((vals) => {
    for (const [id, v] of Object.entries(vals)) {
      const e = document.getElementById(id);
      if (e.type === 'checkbox') e.checked = v; else e.value = v;
    }
  }, values);
}

const openTab = (h, name) => h.page.click(`.tab[data-tab="${name}"]`);
const text = (h, sel) => h.page.textContent(sel);
const watchNames = (h) => h.page.$$eval('#watchList .srow .name', (els) => els.map((e) => e.textContent));
const secids = (d) => d.watch.map((w) => w.secid);

describe('pure functions', () => {
  let h;
  before(async () => { h = await openSettings({ state: { watch: [], cfg: {} } }); });
  after(async () => { await h.close(); });
  const about = (fn, ...args) => h.page.evaluate(([f, a]) => window.__glint_about_test[f](...a), [fn, args]);
  const own = (fn, ...args) => h.page.evaluate(([f, a]) => window.__glint_settings_test[f](...a), [fn, args]);

  test('buildSecid maps typed codes to secids for every market', async () => {
    const cases = [
      // auto: prefixes, then the digit rules, then letters
      ['600519', 'auto', 'sh600519'], ['000001', 'auto', 'sz000001'], ['300750', 'auto', 'sz300750'],
      ['113050', 'auto', 'sh113050'], ['510300', 'auto', 'sh510300'], ['430047', 'auto', 'bj430047'],
      ['830799', 'auto', 'bj830799'], ['920001', 'auto', 'bj920001'], ['123456', 'auto', 'sz123456'],
      ['200002', 'auto', 'sz200002'], ['700001', 'auto', 'sz700001'], ['700', 'auto', 'hk00700'],
      ['00700', 'auto', 'hk00700'], ['HK700', 'auto', 'hk00700'], ['hk09988', 'auto', 'hk09988'],
      ['hk1234567', 'auto', 'hk34567'], ['us.aapl', 'auto', 'usAAPL'], ['AAPL', 'auto', 'usAAPL'],
      [' sz399001 ', 'auto', 'sz399001'], ['bj430047', 'auto', 'bj430047'], ['sh.600519', 'auto', 'sh600519'],
      ['A1B2', 'auto', 'szA1B2'], ['.', 'auto', null], ['  ', 'auto', null], ['', 'auto', null],
      // chosen markets
      ['SH600519', 'sh', 'shSH600519'], ['600519', 'sz', 'sz600519'], ['430047', 'bj', 'bj430047'],
      ['HK700', 'hk', 'hk00700'], ['9988', 'hk', 'hk09988'], ['us.aapl', 'us', 'usAAPL'],
      ['tsla', 'us', 'usTSLA'], ['399001', 'idx', 'sz399001'], ['000001', 'idx', 'sh000001'],
      ['600519', 'xx', 'sh600519'],
    ];
    const got = await h.page.evaluate((cs) => cs.map(([t, m]) => window.__glint_settings_test.buildSecid(t, m)), cases);
    assert.deepEqual(got, cases.map((c) => c[2]));
  });

  test('normCode drops the market prefix and keeps the rest', async () => {
    const cases = [['700', '700'], ['us.aapl', 'AAPL'], [' sh600519 ', '600519'], ['HK 00700', '00700'],
      ['aapl', 'AAPL'], ['sz.000001', '000001'], ['00700', '00700']];
    for (const [input, want] of cases) assert.equal(await own('normCode', input), want, input);
  });

  test('the name comes from field 1 of the secid\'s own record', async () => {
    const reply = await fixture('settings-quote.txt');
    assert.equal(await own('nameFromQuote', reply, 'sh600000'), '浦发银行');
    assert.equal(await own('nameFromQuote', reply, 'sh600001'), '邯郸钢铁');
    assert.equal(await own('nameFromQuote', reply, 'sh60000'), null);
    assert.equal(await own('nameFromQuote', NO_MATCH, 'shSH600519'), null);
    assert.equal(await own('nameFromQuote', 'v_sh1="1~~sh1~2";', 'sh1'), 'sh1');
    assert.equal(await own('nameFromQuote', 'v_sh1="1~";', 'sh1'), null);
  });

  test('hotkeyFromEvent orders modifiers and names the key', async () => {
    const cases = [
      [{ key: 'k', ctrlKey: true, altKey: true }, 'Ctrl+Alt+K'],
      [{ key: '!', shiftKey: true }, 'Shift+!'],
      [{ key: 'F9' }, 'F9'],
      [{ key: 'ArrowUp', ctrlKey: true, shiftKey: true, altKey: true }, 'Ctrl+Shift+Alt+Up'],
      [{ key: 'ArrowLeft', altKey: true }, 'Alt+Left'],
      [{ key: 's', metaKey: true, ctrlKey: true }, 'Ctrl+Super+S'],
      [{ key: 'Enter', ctrlKey: true }, 'Ctrl+Enter'],
      [{ key: 'Control', ctrlKey: true }, null],
      [{ key: 'Shift', shiftKey: true }, null],
      [{ key: 'Alt', altKey: true }, null],
      [{ key: 'Meta', metaKey: true }, null],
    ];
    for (const [ev, want] of cases) assert.equal(await about('hotkeyFromEvent', ev), want, JSON.stringify(ev));
  });

  test('validateHotkey reports the first failing rule', async () => {
    const MOD = '需至少一个修饰键（Ctrl / Shift / Alt）或使用 F1–F12';
    const cases = [
      ['', ['Ctrl+Shift+S'], null], [42, [], '无效的快捷键'], [null, [], '无效的快捷键'],
      ['Ctrl+Ctrl+K', [], '存在重复按键'], ['K+Ctrl', [], '修饰键须放在主键之前'],
      ['Ctrl+Win+K', [], '修饰键须放在主键之前'], ['Ctrl+Enter', [], '不支持的主键「Enter」'],
      ['Shift+!', [], '不支持的主键「!」'], ['Ctrl+F13', [], '不支持的主键「F13」'], ['Ctrl+k', [], '不支持的主键「k」'],
      ['F9', [], null], ['F12', [], null], ['Q', [], MOD], ['Up', [], MOD], ['Super+1', [], null],
      ['Ctrl+Shift+Alt+Right', [], null],
      ['Ctrl+Shift+S', ['Ctrl+Shift+Alt+H', 'Ctrl+Shift+S'], '与其他快捷键冲突'],
      ['Ctrl+Alt+K', ['Ctrl+Shift+S'], null],
    ];
    for (const [acc, others, want] of cases) {
      assert.equal(await about('validateHotkey', acc, others), want, String(acc));
    }
  });

  test('normHotkeys fills every action in order, keeping texts only', async () => {
    const got = await about('normHotkeys', { quit: '', boss: 'F9', moveUp: 3, extra: 'x' });
    assert.deepEqual(Object.entries(got), [
      ['boss', 'F9'], ['stealth', 'Ctrl+Shift+Alt+H'], ['settings', 'Ctrl+Shift+Alt+S'], ['quit', ''],
      ['moveUp', 'Ctrl+Shift+Alt+Up'], ['moveDown', 'Ctrl+Shift+Alt+Down'],
      ['moveLeft', 'Ctrl+Shift+Alt+Left'], ['moveRight', 'Ctrl+Shift+Alt+Right'],
    ]);
    assert.equal((await about('normHotkeys', null)).boss, 'Ctrl+Shift+S');
  });

  test('normWatch drops what is not an item and cuts aliases without splitting a character', async () => {
    const cases = [
      [[null, 7, 'sh600519', [1], { secid: 'sh600519' }], [{ secid: 'sh600519' }]],
      [[{ nick: 'a'.repeat(40) }], [{ nick: 'a'.repeat(32) }]],
      [[{ nick: ' ' + 'a'.repeat(31) + '😀' }], [{ nick: 'a'.repeat(31) }]],
      [[{ nick: 'a'.repeat(30) + '😀b' }], [{ nick: 'a'.repeat(30) + '😀' }]],
      [[{ nick: '😀'.repeat(20) }], [{ nick: '😀'.repeat(16) }]],
    ];
    for (const [input, want] of cases) assert.deepEqual(await own('normWatch', input), want, JSON.stringify(input));
  });

  test('compareVersions compares part by part', async () => {
    const cases = [['1.2.3', '1.10.0', -1], ['0.2.4', '0.2.4.0', 0], ['2', '1.9.9', 1], ['1.x', '1.0', 0],
      ['0.2.5', '0.2.4', 1], ['', '0', 0], [null, '0.0.1', -1], ['1. 2', '1.2', 0], ['1.-1', '1.0', -1],
      ['10', '9', 1]];
    for (const [a, b, want] of cases) assert.equal(await about('compareVersions', a, b), want, `${a} vs ${b}`);
  });

  test('parseNoticeJson keeps only the members it knows', async () => {
    const got = await about('parseNoticeJson', await fixture('settings-notice.json'));
    assert.equal(got.updated, '2026-12-01 09:00');
    assert.equal(got.contact.wechat, 'glint_helper');
    // Other schemes are dropped, and so is a capitalised one (the test is case-sensitive).
    assert.deepEqual(got.contact.links, [
      { label: '官网', url: 'https://torvaglint.example/home' },
      { label: '', url: 'http://torvaglint.example/nolabel' },
    ]);
    assert.deepEqual(got.messages.map((m) => [m.title, m.style, m.minVersion, m.maxVersion]), [
      ['<b>新春活动</b>', 'promo', '', ''], ['小技巧', 'tip', '', ''], ['维护通知', 'notice', '', ''],
      ['只给新版', 'notice', '0.3', ''], ['给到 0.2.4 为止', 'notice', '', '0.2.4'],
    ]);
    assert.equal(got.extra, undefined);

    const long = await about('parseNoticeJson', JSON.stringify({
      contact: { wechat: 'w'.repeat(80), links: [{ label: 'l'.repeat(40), url: 'https://x' }] },
      messages: [{ title: 't'.repeat(250), body: 'b'.repeat(4100), minVersion: 3 }],
    }));
    assert.equal(long.contact.wechat.length, 64);
    assert.equal(long.contact.links[0].label.length, 32);
    assert.equal(long.messages[0].title.length, 200);
    assert.equal(long.messages[0].body.length, 4000);
    assert.equal(long.messages[0].minVersion, '');

    const noContact = await about('parseNoticeJson', JSON.stringify({ contact: { wechat: ' ', links: [] } }));
    assert.equal(noContact.contact, undefined);
    for (const bad of ['not json', '[1,2]', 'null', '"text"']) assert.equal(await about('parseNoticeJson', bad), null, bad);
  });

  test('parseVersionJson trims, cuts and checks the download scheme', async () => {
    const v = await about('parseVersionJson', JSON.stringify({
      version: ' 0.2.5 ', min_version: '0.2.0', mandatory: true, download_url: ' https://x/dl',
      release_notes: ' 修复 ', published_at: '2026-12-01', other: 1,
    }));
    assert.deepEqual(v, { version: '0.2.5', min_version: '0.2.0', mandatory: true, download_url: '',
      release_notes: '修复', published_at: '2026-12-01' });
    const mandatory = [[true, true], [1, true], ['yes', true], [false, false], [0, false], ['', false], [null, false]];
    for (const [m, want] of mandatory) {
      assert.equal((await about('parseVersionJson', JSON.stringify({ version: '1', mandatory: m }))).mandatory, want, String(m));
    }
    assert.equal((await about('parseVersionJson', '{"version":"1"}')).mandatory, false);
    assert.equal((await about('parseVersionJson', '{"version":"1","download_url":"HTTPS://X/a "}')).download_url, 'HTTPS://X/a');
    assert.equal((await about('parseVersionJson', '{"version":"1","download_url":"ftp://x"}')).download_url, '');
    assert.equal((await about('parseVersionJson', JSON.stringify({ version: 'v'.repeat(40) }))).version.length, 32);
    assert.equal((await about('parseVersionJson', '{"version":2}')).version, '');
    assert.equal(await about('parseVersionJson', '[]'), null);
    assert.equal(await about('parseVersionJson', '<html>'), null);
  });

  test('filterMessagesForVersion applies inclusive bounds', async () => {
    const msgs = [
      { title: 'min 0.3', minVersion: '0.3', maxVersion: '' },
      { title: 'max 0.2.4', minVersion: '', maxVersion: '0.2.4' },
      { title: 'min 0.2.4', minVersion: '0.2.4', maxVersion: '' },
      { title: 'max 0.2.3', minVersion: '', maxVersion: '0.2.3' },
      { title: 'none', minVersion: '', maxVersion: '' },
    ];
    const got = await about('filterMessagesForVersion', msgs, '0.2.4');
    assert.deepEqual(got.map((m) => m.title), ['max 0.2.4', 'min 0.2.4', 'none']);
  });

  test('updateNeed tells an update from a forced one', async () => {
    const m = (o) => ({ version: '', min_version: '', mandatory: false, ...o });
    const cases = [
      [null, null],
      [m({ version: '' }), null],
      [m({ version: '0.2.4' }), null],
      [m({ version: '0.2.3' }), null],
      [m({ version: '0.2.5' }), { version: '0.2.5', forced: false }],
      [m({ version: '0.2.5', mandatory: true, min_version: '0.2.5' }), { version: '0.2.5', forced: true }],
      [m({ version: '0.2.5', mandatory: true, min_version: '0.2.0' }), { version: '0.2.5', forced: false }],
      [m({ version: '0.2.5', mandatory: true }), { version: '0.2.5', forced: false }],
      [m({ version: '0.2.5', mandatory: false, min_version: '0.2.5' }), { version: '0.2.5', forced: false }],
    ];
    for (const [manifest, want] of cases) assert.deepEqual(await about('updateNeed', '0.2.4', manifest), want, JSON.stringify(manifest));
  });
});

describe('start', () => {
  test('the stored document fills the form', async () => {
    const h = await openSettings({ state: await stateFixture(), handlers: { get_autostart: () => true } });
    const f = await h.page.evaluate(() => {
      const v = (id) => document.getElementById(id);
      return {
        interval: v('setInterval').value, rank: v('setRankInterval').value, font: v('setFont').value,
        opacity: v('setOpacity').value, opVal: v('opVal').textContent, rankOpacity: v('setRankOpacity').value,
        effect: v('setNewsEffect').value, effectRowHidden: v('newsEffectSecRow').hidden,
        color: v('setFontColor').value, pickHidden: v('setFontColorPick').hidden,
        topmost: v('setTopmost').checked, pierce: v('setTopPierce').checked, stealth: v('setStealth').checked,
        dbl: v('setDblHide').checked, header: v('setShowHeader').checked, onlyPct: v('setOnlyPct').checked,
        stamp: v('setShowStamp').checked, auto: v('setAutoStart').checked, alertOn: v('setAlertOn').checked,
        alert: v('setAlert').value, tone: v('setAlertTone').value, cost: v('setCost').value,
        onlyPctHint: v('onlyPctHint').hidden,
        cols: [...document.querySelectorAll('#colList .srow')].map((r) => r.dataset.key),
        hidden: [...document.querySelectorAll('#colHidden .chip')].map((c) => c.textContent),
      };
    });
    assert.deepEqual(f, {
      interval: '3', rank: '300', font: '14', opacity: '70', opVal: '70', rankOpacity: '100',
      effect: 'marquee', effectRowHidden: true, color: '#ffd24a', pickHidden: true,
      topmost: true, pierce: false, stealth: false, dbl: true, header: true, onlyPct: true, stamp: false,
      auto: true, alertOn: false, alert: '2.5', tone: '2', cost: 'sh600519:1500:100, sz300750:200:100',
      onlyPctHint: false, cols: ['code', 'name', 'price', 'pct', 'spark'],
      hidden: ['＋均价', '＋涨跌', '＋当天收益', '＋总收益', '＋收益率%', '＋买1', '＋卖1'],
    });
    // Outside names stay text; the alias shows with the stored name after it.
    assert.deepEqual(await watchNames(h), ['茅台<b>老酒</b>（贵州茅台） ⚠', '宁德时代 ⚠', '<img src=x onerror=alert(1)>腾讯', '苹果']);
    assert.equal(await h.page.$$eval('#watchList b, #watchList img, #alertRows img', (e) => e.length), 0);
    // Hotkeys: an empty one is disabled, a non-text one falls back to its default.
    const hk = await h.page.$$eval('#hotkeyRows tr', (trs) => trs.map((tr) => tr.cells[1].textContent));
    assert.equal(hk[0], '已禁用');
    assert.equal(hk[3], 'Ctrl+Shift+Alt+Q');
    // Nothing is written at start when a document exists.
    assert.equal(h.callsOf('set_state').length, 0);
    assert.equal(cmds(h.calls)[0], 'get_state');
    assert.deepEqual(h.pageErrors, []);
    await h.close();
  });

  test('items that are not objects are dropped; the rest fills the form and is saved', async () => {
    const state = await stateFixture();
    const [maotai, , tencent] = state.watch;
    state.watch = [null, maotai, 7, 'sz300750', [1], tencent];
    const h = await openSettings({ state });
    const count = (sel) => h.page.$$eval(sel, (e) => e.length);
    assert.deepEqual(await watchNames(h), ['茅台<b>老酒</b>（贵州茅台） ⚠', '<img src=x onerror=alert(1)>腾讯']);
    assert.equal(await count('#alertRows tr'), 2);
    assert.equal(await count('#hotkeyRows tr'), 8);
    assert.equal(await count('#colList .srow'), 5);
    assert.equal(await count('#histList > div'), 3);
    assert.deepEqual(h.pageErrors, []);
    await save(h);
    assert.deepEqual(secids(doc(h)), ['sh600519', 'hk00700']);
    await h.close();
  });

  test('a custom colour shows the picker with its value', async () => {
    const h = await openSettings({ state: { watch: [], cfg: { fontColor: '#12AB34' } } });
    assert.equal(await h.page.inputValue('#setFontColor'), 'custom');
    assert.equal(await h.page.isVisible('#setFontColorPick'), true);
    assert.equal(await h.page.inputValue('#setFontColorPick'), '#12ab34');
    await h.page.selectOption('#setFontColor', 'auto');
    assert.equal(await h.page.isVisible('#setFontColorPick'), false);
    await h.close();
  });

  test('no document: the default list is written without the event', async () => {
    const h = await openSettings({ state: null });
    await until(h, () => h.callsOf('set_state').length === 1);
    const d = doc(h);
    assert.deepEqual(Object.keys(d), ['watch', 'cfg', 'hist']);
    assert.deepEqual(secids(d), ['sh000001', 'sz399001', 'sh600519', 'sz300750', 'sh601318', 'hk00700']);
    assert.equal(d.watch[0].market, 'idx');
    assert.equal(d.cfg.interval, 15);
    assert.equal(d.cfg.rankIntervalSec, 3600);
    assert.deepEqual(d.hist, []);
    await sleep(100);
    assert.equal(h.emitted.length, 0);
    await h.close();
  });

  test('a rejected get_state shows the default list and writes nothing', async () => {
    const h = await openSettings({ handlers: { get_state: () => { throw 'no store'; } } });
    assert.equal((await watchNames(h)).length, 6);
    await sleep(100);
    assert.equal(h.callsOf('set_state').length, 0);
    await h.close();
  });
});

test('without the bridge the page runs on its defaults and saving fails quietly', async () => {
  const h = await openPage('settings.html', { viewport: VIEW, noBridge: true });
  await until(h, async () => (await h.page.$$('#watchList .srow')).length === 6);
  await h.page.click('#saveSet');
  await openTab(h, 'about');
  await until(h, async () => (await text(h, '#aboutFoot')) === '公告暂不可用，显示默认内容');
  await sleep(100);
  assert.deepEqual(h.pageErrors, []);
  await h.close();
});

describe('saving', () => {
  test('saved values are clamped and read leniently', async () => {
    const h = await openSettings({ state: await stateFixture() });
    const cases = [
      [{ setInterval: '1' }, { interval: 3 }, { setInterval: '3' }],
      [{ setInterval: '90' }, { interval: 60 }],
      [{ setInterval: '' }, { interval: 15 }],
      [{ setInterval: '7.9' }, { interval: 7 }],
      [{ setAlert: '25' }, { alert: 20 }],
      [{ setAlert: '0.05' }, { alert: 0.05 }],
      [{ setAlert: '' }, { alert: 0 }],
      [{ setAlert: '-3' }, { alert: 0 }],
      [{ setFont: '25', setRankInterval: '100', setNewsEffectSec: '0' }, { font: 20, rankIntervalSec: 300, newsEffectSec: 1 }],
      [{ setFont: '', setRankInterval: '9000', setNewsEffectSec: '' }, { font: 13, rankIntervalSec: 7200, newsEffectSec: 3 }],
      [{ setAlertTone: '0' }, { alertTone: 0 }, { setAlertTone: '0' }],
      [{ setCost: 'sh600519:1800, sz300750:220:0, nocolon, :5, hk00700:abc, hk00700:300:200, usAAPL: 150.5 :3.9' },
        { cost: { sh600519: { c: 1800, q: 100 }, sz300750: { c: 220, q: 100 }, hk00700: { c: 300, q: 200 }, usAAPL: { c: 150.5, q: 3 } } }],
      [{ setCost: '' }, { cost: {} }],
      [{ setFontColor: 'custom', setFontColorPick: '#123456' }, { fontColor: '#123456' }],
      [{ setFontColor: 'auto' }, { fontColor: 'auto' }],
      [{ setTopPierce: true, setStealth: true, setOnlyPct: false }, { topClickThrough: true, stealth: true, onlyPct: false }],
    ];
    for (const [fields, want, shown] of cases) {
      await setFields(h, fields);
      await save(h);
      const cfg = doc(h).cfg;
      for (const [k, v] of Object.entries(want)) assert.deepEqual(cfg[k], v, `${JSON.stringify(fields)} → ${k}`);
      for (const [id, v] of Object.entries(shown || {})) assert.equal(await h.page.inputValue('#' + id), v, id);
    }
    const cfg = doc(h).cfg;
    assert.equal(cfg.myOwnKey, 'kept');
    assert.deepEqual(cfg.cols, ['code', 'name', 'price', 'pct', 'spark']);
    assert.deepEqual(cfg.hotkeys.boss, '');
    assert.deepEqual(cfg.hotkeys.quit, 'Ctrl+Shift+Alt+Q');
    await h.close();

    // The saved tone shows again in a new page.
    const again = await openSettings({ state: doc(h) });
    assert.equal(await again.page.$eval('#setAlertTone', (s) => s.selectedOptions[0].textContent), '柔和');
    await again.close();
  });

  test('a save calls the commands in order with typed arguments', async () => {
    const h = await openSettings({ state: await stateFixture() });
    await setFields(h, { setAutoStart: true, setStealth: true, setTopmost: false, setTopRank: true, setTopNews: false });
    const from = h.calls.length;
    await save(h);
    // The about tab's requests run on their own; leave them out.
    const calls = h.calls.slice(from).filter((c) => c.cmd !== 'http_get');
    assert.deepEqual(cmds(calls), [
      'get_state', 'set_state', 'set_autostart', 'apply_stealth', 'apply_topmost', 'apply_top_windows',
      'apply_hotkeys', 'plugin:event|emit', 'reveal_main', 'toggle_settings',
    ]);
    const args = Object.fromEntries(calls.map((c) => [c.cmd, c.args]));
    assert.equal(typeof args.set_state.payload, 'string');
    assert.deepEqual(Object.keys(JSON.parse(args.set_state.payload)), ['watch', 'cfg', 'hist']);
    assert.deepEqual(args.set_autostart, { enabled: true });
    assert.deepEqual(args.apply_stealth, { stealth: true });
    assert.deepEqual(args.apply_topmost, { topmost: false });
    assert.deepEqual(args.apply_top_windows, { rank: true, news: false });
    assert.equal(typeof args.apply_hotkeys.hotkeysJson, 'string');
    assert.deepEqual(Object.keys(JSON.parse(args.apply_hotkeys.hotkeysJson)),
      ['boss', 'stealth', 'settings', 'quit', 'moveUp', 'moveDown', 'moveLeft', 'moveRight']);
    assert.deepEqual(h.emitted, [{ name: 'state-changed', payload: {} }]);
    // The watch list is normalised on the way out.
    const w = doc(h).watch;
    assert.equal(w[0].nick, '茅台<b>老酒</b>');
    assert.deepEqual([w[1].apHi, w[1].al, 'ap' in w[1]], [220, true, false]);
    assert.equal('apPct' in w[3] || 'aDayHi' in w[3], false);
    await h.close();
  });

  test('a rejected set_state stops the save and keeps the window open', async () => {
    const h = await openSettings({ state: await stateFixture(), handlers: { set_state: () => { throw 'disk full'; } } });
    await h.page.fill('#setFont', '18');
    const from = h.calls.length;
    await h.page.click('#saveSet');
    await until(h, () => h.callsOf('set_state').length === 1);
    await sleep(200);
    assert.deepEqual(cmds(h.calls.slice(from)), ['get_state', 'set_state']);
    assert.equal(h.emitted.length, 0);
    assert.equal(await h.page.inputValue('#setFont'), '18');
    await h.close();
  });

  test('follow-up failures do not stop the save', async () => {
    const fail = () => { throw 'nope'; };
    const h = await openSettings({
      state: await stateFixture(),
      handlers: { set_autostart: fail, apply_stealth: fail, apply_hotkeys: fail, reveal_main: fail },
    });
    await save(h);
    assert.deepEqual(h.emitted.map((e) => e.name), ['state-changed']);
    await h.close();
  });

  test('changing the interval field raises it to 3 and brings the list interval into range', async () => {
    const h = await openSettings({ state: { watch: [], cfg: { rankIntervalSec: 100 } } });
    await setFields(h, { setRankInterval: '99999' });
    await h.page.fill('#setInterval', '2');
    await h.page.press('#setInterval', 'Tab');
    assert.equal(await h.page.inputValue('#setInterval'), '3');
    assert.equal(await h.page.inputValue('#setRankInterval'), '7200');
    await h.close();
  });

  test('an alert appended while the window is open survives a save', async () => {
    const state = await stateFixture();
    const h = await openSettings({ state });
    // The main page appends an alert after the settings page read the document.
    const later = doc(h);
    later.hist.push({ msg: '中国平安 破日内新高 50.00', t: START_MS });
    h.state = JSON.stringify(later);
    await save(h);
    const hist = doc(h).hist;
    assert.equal(hist.length, 4);
    assert.equal(hist[3].msg, '中国平安 破日内新高 50.00');
    await h.close();
  });

  test('a list edit keeps new alerts and the click-through flag set from the menu', async () => {
    const h = await openSettings({ state: await stateFixture() });
    const later = doc(h);
    later.hist.push({ msg: '新预警', t: START_MS });
    later.cfg.topClickThrough = true; // a click-through menu item
    h.state = JSON.stringify(later);
    await openTab(h, 'watch');
    await h.page.click('#watchList .srow[data-sec="usAAPL"] .x');
    await until(h, () => h.callsOf('set_state').length === 1);
    const d = doc(h);
    assert.deepEqual(secids(d), ['sh600519', 'sz300750', 'hk00700']);
    assert.equal(d.hist.at(-1).msg, '新预警');
    assert.equal(d.cfg.topClickThrough, true);
    await until(h, () => h.emitted.length === 1);
    assert.deepEqual(h.emitted[0], { name: 'state-changed', payload: {} });
    await h.close();
  });

  // A slow store: an edit's read of the document is still out when the user acts again.
  async function withSlowEdit(tab, act) {
    const h = await openSettings({ state: await stateFixture() });
    await openTab(h, tab);
    const reads = h.callsOf('get_state').length;
    const gate = deferred();
    h.handlers.get_state = () => gate.promise.then(() => JSON.stringify(doc(h)));
    await h.page.$eval('#watchList .srow[data-sec="usAAPL"] .x', (x) => x.click());
    await until(h, () => h.callsOf('get_state').length > reads);
    await act(h);
    delete h.handlers.get_state;
    gate.resolve();
    return h;
  }

  test('an edit still reading the store does not undo the form\'s click-through', async () => {
    const h = await withSlowEdit('display', async (x) => {
      await setFields(x, { setTopPierce: true });
      await x.page.click('#saveSet');
    });
    await until(h, () => h.callsOf('toggle_settings').length === 1);
    assert.equal(doc(h).cfg.topClickThrough, true);
    assert.deepEqual(secids(doc(h)), ['sh600519', 'sz300750', 'hk00700']);
    await h.close();
  });

  test('an edit still reading the store does not bring back a cleared history', async () => {
    const h = await withSlowEdit('alert', (x) => x.page.click('#histClear'));
    await until(h, () => h.callsOf('set_state').length === 2);
    assert.deepEqual(doc(h).hist, []);
    assert.deepEqual(await h.page.$$eval('#histList > div', (ds) => ds.map((d) => d.textContent)), ['暂无记录']);
    await h.close();
  });
});

describe('watch list', () => {
  const small = (extra = []) => ({
    watch: [{ secid: 'sh600519', market: 'sh', code: '600519', name: '贵州茅台' }, ...extra],
    cfg: {},
  });

  test('adding looks the name up and stores market and code', async () => {
    const names = { usAAPL: '苹果', hk00700: '腾讯控股', sz399001: '深证成指', usEVIL: '<img src=x onerror=alert(1)>坏名' };
    const h = await openSettings({
      state: small(),
      httpGet: (url) => {
        const secid = decodeURIComponent(url.slice(QUOTE.length));
        return names[secid] ? NO_MATCH + quoteReply(secid, names[secid]) : NO_MATCH;
      },
    });
    await openTab(h, 'watch');
    const cases = [
      ['AAPL', 'auto', { secid: 'usAAPL', market: 'us', code: 'AAPL', name: '苹果' }],
      ['00700', 'auto', { secid: 'hk00700', market: 'hk', code: '00700', name: '腾讯控股' }],
      ['399001', 'idx', { secid: 'sz399001', market: 'idx', code: '399001', name: '深证成指' }],
      ['evil', 'auto', { secid: 'usEVIL', market: 'us', code: 'EVIL', name: '<img src=x onerror=alert(1)>坏名' }],
    ];
    for (const [code, market, item] of cases) {
      const n = h.callsOf('set_state').length;
      await h.page.selectOption('#marketSel', market);
      await h.page.fill('#codeInput', code);
      await h.page.press('#codeInput', 'Enter');
      await until(h, () => h.callsOf('set_state').length > n);
      assert.deepEqual(doc(h).watch.at(-1), item);
      assert.equal(await h.page.inputValue('#codeInput'), '');
    }
    const get = h.callsOf('http_get').find((c) => c.args.url.startsWith(QUOTE)).args;
    assert.deepEqual(get, { url: QUOTE + 'usAAPL', timeoutMs: 5000 });
    assert.equal((await watchNames(h)).at(-1), '<img src=x onerror=alert(1)>坏名');
    assert.equal(await h.page.$$eval('#watchList img, #alertRows img', (e) => e.length), 0);
    assert.equal(await h.page.$$eval('#alertRows tr', (e) => e.length), 5);
    assert.equal(h.emitted.length, 4);
    assert.equal(await text(h, '#addOk'), '添加');
    await h.close();
  });

  test('adding refuses duplicates, unknown codes and unrecognised names', async () => {
    const h = await openSettings({ state: small(), httpGet: () => NO_MATCH });
    await openTab(h, 'watch');
    const typed = '<img src=x onerror=alert(1)>';
    const cases = [
      ['600519', 'auto', '该股票已在自选列表中', 0],
      ['...', 'auto', '无法识别代码，请检查输入', 0],
      ['SH600519', 'sh', '未识别到「SH600519」的股票名称，未添加。请检查代码或市场（如 00700 / HK00700 / AAPL）', 1],
      [typed, 'auto', `未识别到「${typed}」的股票名称，未添加。请检查代码或市场（如 00700 / HK00700 / AAPL）`, 1],
    ];
    for (const [code, market, msg, lookups] of cases) {
      const n = h.callsOf('http_get').filter((c) => c.args.url.startsWith(QUOTE)).length;
      await h.page.selectOption('#marketSel', market);
      await h.page.fill('#codeInput', code);
      await h.page.click('#addOk');
      await until(h, async () => (await text(h, '#addErr')) === msg);
      const m = h.callsOf('http_get').filter((c) => c.args.url.startsWith(QUOTE)).length;
      assert.equal(m - n, lookups, code);
    }
    assert.equal(await h.page.$$eval('#addErr img', (e) => e.length), 0);
    assert.equal(h.callsOf('set_state').length, 0);
    assert.equal(doc(h).watch.length, 1);
    await h.close();
  });

  test('a look-up without an answer gives up after 5 s and ignores a late reply', async () => {
    const late = deferred();
    const h = await openSettings({ state: small(), time: START, paused: true, httpGet: (url) => (url.startsWith(QUOTE) ? late.promise : NO_MATCH) });
    await openTab(h, 'watch');
    await h.page.fill('#codeInput', '600000');
    await h.page.click('#addOk');
    await until(h, async () => (await text(h, '#addOk')) === '识别中…');
    assert.equal(await h.page.isDisabled('#addOk'), true);
    // A second press while the first is under way starts nothing.
    await h.page.press('#codeInput', 'Enter');
    await h.tick(4900);
    assert.equal(await text(h, '#addOk'), '识别中…');
    await h.tick(200);
    await until(h, async () => (await text(h, '#addOk')) === '添加');
    assert.match(await text(h, '#addErr'), /^未识别到「600000」/);
    late.resolve(quoteReply('sh600000', '浦发银行'));
    await sleep(200);
    assert.equal(h.callsOf('http_get').filter((c) => c.args.url.startsWith(QUOTE)).length, 1);
    assert.equal(h.callsOf('set_state').length, 0);
    assert.equal((await watchNames(h)).length, 1);
    await h.close();
  });

  test('a batch import adds each found code once and reports the rest', async () => {
    const reply = await fixture('settings-quote.txt');
    const order = [];
    const h = await openSettings({
      state: small(),
      httpGet: (url) => {
        if (!url.startsWith(QUOTE)) throw 'HTTP 404';
        const secid = decodeURIComponent(url.slice(QUOTE.length));
        order.push(secid);
        return secid === 'usAAPL' ? quoteReply('usAAPL', '<b>苹果</b>') : reply;
      },
    });
    await openTab(h, 'watch');
    await h.page.click('#batchOk');
    assert.equal(await text(h, '#batchMsg'), '请输入股票代码');
    assert.equal(await h.page.$eval('#batchMsg', (e) => e.style.color), 'rgb(224, 57, 46)');

    await h.page.fill('#batchInput', '600000, 600519，600001；aapl\n . ;600000 hk09988');
    await h.page.click('#batchOk');
    await until(h, () => h.callsOf('set_state').length === 1);
    assert.deepEqual(order, ['sh600000', 'sh600001', 'usAAPL', 'hk09988']);
    assert.equal(await text(h, '#batchMsg'),
      '成功添加 3 只：浦发银行，邯郸钢铁，<b>苹果</b>；失败 4 只（未添加）：600519(已有)，.，600000(已有)，hk09988');
    assert.equal(await h.page.$eval('#batchMsg', (e) => e.style.color), 'rgb(43, 108, 255)');
    assert.equal(await h.page.inputValue('#batchInput'), '');
    assert.equal(await text(h, '#batchOk'), '批量导入');
    const w = doc(h).watch;
    assert.deepEqual(w.slice(1), [
      { secid: 'sh600000', market: 'sh', code: '600000', name: '浦发银行' },
      { secid: 'sh600001', market: 'sh', code: '600001', name: '邯郸钢铁' },
      { secid: 'usAAPL', market: 'us', code: 'AAPL', name: '<b>苹果</b>' },
    ]);
    assert.equal(await h.page.$$eval('#watchList b, #batchMsg b', (e) => e.length), 0);

    // Nothing found: still written, reported in red.
    await h.page.fill('#batchInput', 'hk09988');
    await h.page.click('#batchOk');
    await until(h, () => h.callsOf('set_state').length === 2);
    assert.equal(await text(h, '#batchMsg'), '全部失败；失败 1 只（未添加）：hk09988');
    assert.equal(await h.page.$eval('#batchMsg', (e) => e.style.color), 'rgb(224, 57, 46)');
    await h.close();
  });

  test('rename saves on Enter and blur, Escape restores', async () => {
    const h = await openSettings({ state: await stateFixture() });
    await openTab(h, 'watch');
    const row = (sec) => `#watchList .srow[data-sec="${sec}"]`;
    const field = (sec) => `${row(sec)} input[type=text]`;

    await h.page.click(`${row('sz300750')} .rename`);
    assert.equal(await h.page.inputValue(field('sz300750')), '');
    assert.equal(await h.page.$eval(field('sz300750'), (e) => e.maxLength), 32);
    await h.page.fill(field('sz300750'), '  <i>宁王</i>  ');
    await h.page.press(field('sz300750'), 'Enter');
    await until(h, () => h.callsOf('set_state').length === 1);
    assert.equal(doc(h).watch[1].nick, '<i>宁王</i>');
    assert.equal((await watchNames(h))[1], '<i>宁王</i>（宁德时代） ⚠');

    // Escape: nothing saved, the row comes back.
    await h.page.click(`${row('hk00700')} .rename`);
    await h.page.fill(field('hk00700'), '鹅厂');
    await h.page.press(field('hk00700'), 'Escape');
    await sleep(100);
    assert.equal(h.callsOf('set_state').length, 1);
    assert.equal(await h.page.$(field('hk00700')), null);
    assert.equal((await watchNames(h))[2], '<img src=x onerror=alert(1)>腾讯');

    // A second 重命名 on a row being renamed keeps the draft.
    await h.page.click(`${row('sh600519')} .rename`);
    await h.page.fill(field('sh600519'), '');
    await h.page.click(`${row('sh600519')} .rename`);
    assert.equal(await h.page.inputValue(field('sh600519')), '');
    // Leaving the field saves; an empty alias removes it.
    await h.page.focus(field('sh600519'));
    await h.page.click('#codeInput');
    await until(h, () => h.callsOf('set_state').length === 2);
    assert.equal('nick' in doc(h).watch[0], false);
    assert.equal((await watchNames(h))[0], '贵州茅台 ⚠');
    assert.equal(h.emitted.length, 2);
    await h.close();
  });

  test('a rename keeps at most 32 units without splitting a character', async () => {
    const h = await openSettings({ state: small() });
    await openTab(h, 'watch');
    const field = '#watchList .srow input[type=text]';
    await h.page.click('#watchList .srow .rename');
    // Typing stops at the field's limit before a character that does not fit.
    await h.page.fill(field, 'a'.repeat(31) + '😀b');
    assert.equal(await h.page.inputValue(field), 'a'.repeat(31));
    // A value put in past the field's limit is cut on saving all the same.
    await h.page.$eval(field, (e) => {
      e.value = ' ' + 'a'.repeat(31) + '😀b';
      e.dispatchEvent(new Event('input'));
    });
    await h.page.press(field, 'Enter');
    await until(h, () => h.callsOf('set_state').length === 1);
    assert.equal(doc(h).watch[0].nick, 'a'.repeat(31));
    await h.close();
  });

  test('with an alias open, a click on another row saves the alias and still acts', async () => {
    const h = await openSettings({ state: await stateFixture() });
    await openTab(h, 'watch');
    const row = (sec) => `#watchList .srow[data-sec="${sec}"]`;
    const field = (sec) => `${row(sec)} input[type=text]`;
    const focusedRow = () => h.page.evaluate(() => {
      const e = document.activeElement;
      return e && e.matches('input[type=text]') ? e.closest('.srow').dataset.sec : null;
    });

    // 重命名 on another row: the open alias is saved, that row's rename starts.
    await h.page.click(`${row('sz300750')} .rename`);
    await h.page.fill(field('sz300750'), '宁王');
    await h.page.click(`${row('hk00700')} .rename`);
    await until(h, () => h.callsOf('set_state').length === 1);
    assert.equal(doc(h).watch[1].nick, '宁王');
    assert.equal(await h.page.$(field('sz300750')), null);
    assert.equal(await focusedRow(), 'hk00700');

    // ✕ on another row: the open alias is saved, that item is removed.
    await h.page.fill(field('hk00700'), '鹅厂');
    await h.page.click(`${row('usAAPL')} .x`);
    await until(h, () => secids(doc(h)).length === 3);
    assert.deepEqual(secids(doc(h)), ['sh600519', 'sz300750', 'hk00700']);
    assert.equal(doc(h).watch[2].nick, '鹅厂');
    assert.deepEqual(await h.page.$$eval('#alertRows tr', (trs) => trs.map((t) => t.dataset.sec)),
      ['sh600519', 'sz300750', 'hk00700']);

    // ✕ on the row being renamed removes it.
    await h.page.click(`${row('sh600519')} .rename`);
    await h.page.click(`${row('sh600519')} .x`);
    await until(h, () => secids(doc(h)).length === 2);
    assert.deepEqual(secids(doc(h)), ['sz300750', 'hk00700']);
    assert.equal(await h.page.$('#watchList input[type=text]'), null);
    assert.deepEqual(h.pageErrors, []);
    await h.close();
  });

  test('dragging a row moves it; a press without movement does not', async () => {
    const h = await openSettings({ state: await stateFixture() });
    await openTab(h, 'watch');
    const center = async (sec) => {
      const b = await h.page.locator(`#watchList .srow[data-sec="${sec}"] .code`).boundingBox();
      return [b.x + b.width / 2, b.y + b.height / 2];
    };
    const drag = async (from, to) => {
      const [x0, y0] = await center(from);
      const [x1, y1] = await center(to);
      await h.page.mouse.move(x0, y0);
      await h.page.mouse.down();
      await h.page.mouse.move(x0, y0 + 4);
      await h.page.mouse.move(x1, y1, { steps: 3 });
      assert.equal(await h.page.$eval(`#watchList .srow[data-sec="${from}"]`, (e) => e.classList.contains('dragging')), true);
      if (from !== to) assert.equal(await h.page.$eval(`#watchList .srow[data-sec="${to}"]`, (e) => e.classList.contains('drag-over')), true);
      await h.page.mouse.up();
    };
    // Down the list: lands after the target row.
    await drag('sh600519', 'hk00700');
    await until(h, () => h.callsOf('set_state').length === 1);
    assert.deepEqual(secids(doc(h)), ['sz300750', 'hk00700', 'sh600519', 'usAAPL']);
    // Up the list: lands before it.
    await drag('usAAPL', 'sz300750');
    await until(h, () => h.callsOf('set_state').length === 2);
    assert.deepEqual(secids(doc(h)), ['usAAPL', 'sz300750', 'hk00700', 'sh600519']);
    assert.equal(await h.page.$$eval('#alertRows tr', (trs) => trs[0].dataset.sec), 'usAAPL');

    // A click without movement and a drop on the row itself change nothing.
    const [x, y] = await center('hk00700');
    await h.page.mouse.move(x, y);
    await h.page.mouse.down();
    await h.page.mouse.move(x + 2, y + 2);
    await h.page.mouse.up();
    await drag('hk00700', 'hk00700');
    await sleep(100);
    assert.equal(h.callsOf('set_state').length, 2);
    await h.close();
  });

  test('dragging a row selects no text, while the alias field still selects and takes text', async () => {
    const h = await openSettings({ state: await stateFixture() });
    await openTab(h, 'watch');
    // WebKit ignores the unprefixed user-select of the rows; take it away here too.
    await h.page.evaluate(() => {
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) if (rule.selectorText === '.srow') rule.style.setProperty('user-select', 'text');
      }
    });
    const box = (sel) => h.page.locator(sel).boundingBox();
    const selected = () => h.page.evaluate(() => String(getSelection()));
    const a = await box('#watchList .srow[data-sec="sh600519"] .name');
    const b = await box('#watchList .srow[data-sec="usAAPL"] .name');
    await h.page.mouse.move(a.x + 4, a.y + a.height / 2);
    await h.page.mouse.down();
    await h.page.mouse.move(a.x + 4, a.y + a.height / 2 + 4);
    await h.page.mouse.move(b.x + b.width - 2, b.y + b.height / 2, { steps: 5 });
    assert.equal(await selected(), '');
    await h.page.mouse.up();
    await until(h, () => h.callsOf('set_state').length === 1);
    assert.deepEqual(secids(doc(h)), ['sz300750', 'hk00700', 'usAAPL', 'sh600519']);
    assert.equal(await selected(), '');

    // A drag inside the alias field selects its text; typing replaces it.
    const field = '#watchList .srow[data-sec="sz300750"] input[type=text]';
    await h.page.click('#watchList .srow[data-sec="sz300750"] .rename');
    await h.page.fill(field, '宁王宁王');
    const f = await box(field);
    await h.page.mouse.move(f.x + f.width - 4, f.y + f.height / 2);
    await h.page.mouse.down();
    await h.page.mouse.move(f.x + 2, f.y + f.height / 2, { steps: 5 });
    await h.page.mouse.up();
    assert.deepEqual(await h.page.$eval(field, (e) => [e.selectionStart, e.selectionEnd]), [0, 4]);
    await h.page.keyboard.type('宁德');
    await h.page.press(field, 'Enter');
    await until(h, () => h.callsOf('set_state').length === 2);
    assert.equal(doc(h).watch[0].nick, '宁德');
    await h.close();
  });

  test('removing the last security writes an empty list', async () => {
    const h = await openSettings({ state: small() });
    await openTab(h, 'watch');
    await h.page.click('#watchList .srow .x');
    await until(h, () => h.callsOf('set_state').length === 1);
    assert.deepEqual(doc(h).watch, []);
    assert.equal(await h.page.$$eval('#alertRows tr', (e) => e.length), 0);
    await h.close();
  });
});

describe('alerts tab', () => {
  test('a change in an alert row is written at once', async () => {
    const h = await openSettings({ state: await stateFixture() });
    await openTab(h, 'alert');
    const cell = (sec, key) => `#alertRows tr[data-sec="${sec}"] input[data-key="${key}"]`;
    assert.equal(await h.page.inputValue(cell('sh600519', 'apHi')), '1800');
    assert.equal(await h.page.isChecked(cell('sh600519', 'al')), true);

    await h.page.fill(cell('hk00700', 'apHi'), '420.5');
    await h.page.press(cell('hk00700', 'apHi'), 'Tab');
    await until(h, () => h.callsOf('set_state').length === 1);
    await h.page.check(cell('hk00700', 'al'));
    await until(h, () => h.callsOf('set_state').length === 2);
    let item = doc(h).watch[2];
    assert.deepEqual([item.apHi, item.al], [420.5, true]);
    assert.match((await watchNames(h))[2], / ⚠$/);

    await h.page.fill(cell('hk00700', 'apHi'), '0');
    await h.page.press(cell('hk00700', 'apHi'), 'Tab');
    await until(h, () => h.callsOf('set_state').length === 3);
    await h.page.uncheck(cell('hk00700', 'al'));
    await until(h, () => h.callsOf('set_state').length === 4);
    item = doc(h).watch[2];
    assert.equal('apHi' in item || 'al' in item, false);
    await until(h, () => h.emitted.length === 4);
    await h.close();
  });

  test('alert rows show the code and the stored name, not the alias', async () => {
    const h = await openSettings({ state: await stateFixture() });
    assert.deepEqual(await h.page.$$eval('#alertRows tr', (trs) => trs.map((t) => t.cells[0].textContent)),
      ['600519贵州茅台', '300750宁德时代', '00700<img src=x onerror=alert(1)>腾讯', 'AAPL苹果']);
    await h.close();
  });

  test('history shows newest first, re-reads on opening the tab and clears', async () => {
    const state = await stateFixture();
    const h = await openSettings({ state });
    const lines = () => h.page.$$eval('#histList > div', (ds) => ds.map((d) => d.textContent));
    assert.deepEqual(await lines(), ['--:--:--无时间', '11:30:00<script>x</script>宁德时代 突破上界 220.00', '10:30:00贵州茅台 涨幅 3.10% 达到阈值']);
    assert.equal(await h.page.$$eval('#histList script', (e) => e.length), 0);

    const later = doc(h);
    later.hist.push({ msg: '新来的', t: Date.parse('2026-12-14T14:05:09+08:00') });
    h.state = JSON.stringify(later);
    await openTab(h, 'alert');
    await until(h, async () => (await lines())[0] === '14:05:09新来的');

    // The store gains one more after the tab was opened; clearing still clears it.
    later.hist.push({ msg: '又一条', t: START_MS });
    h.state = JSON.stringify(later);
    await h.page.click('#histClear');
    await until(h, () => h.callsOf('set_state').length === 1);
    assert.deepEqual(doc(h).hist, []);
    assert.deepEqual(await lines(), ['暂无记录']);
    await until(h, () => h.emitted.length === 1);
    await h.close();
  });
});

describe('columns and hotkeys', () => {
  test('the column editor edits the list kept for the next write', async () => {
    const h = await openSettings({ state: { watch: [], cfg: {} } });
    await h.page.click('[data-preset="quote"]');
    await h.page.click('#colList .srow[data-key="avg"] .x');
    await h.page.click('#colList .srow[data-key="chg"] input');
    await h.page.click('#colHidden .chip[data-key="spark"]');
    assert.equal(await h.page.isDisabled('#colList .srow[data-key="code"] input'), true);
    assert.equal(await h.page.$$eval('#colList .srow[data-key="name"] .x', (e) => e.length), 0);
    await save(h);
    assert.deepEqual(doc(h).cfg.cols, ['code', 'name', 'price', 'pct', 'spark']);
    await h.page.click('[data-preset="all"]');
    await h.page.click('#colHidden .chip[data-key="spark"]');
    assert.equal(await text(h, '#colHidden'), '无');
    await h.close();
  });

  test('columns reorder by dragging, but the fixed ones stay put', async () => {
    const h = await openSettings({ state: { watch: [], cfg: { cols: ['code', 'name', 'price', 'pct', 'chg'] } } });
    const keys = () => h.page.$$eval('#colList .srow', (rs) => rs.map((r) => r.dataset.key));
    await h.page.locator('#colList').scrollIntoViewIfNeeded();
    const drag = async (from, to) => {
      const box = async (k) => h.page.locator(`#colList .srow[data-key="${k}"] .grip`).boundingBox();
      const a = await box(from);
      const b = await box(to);
      await h.page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
      await h.page.mouse.down();
      await h.page.mouse.move(a.x + a.width / 2, a.y + a.height / 2 + 5);
      await h.page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 3 });
      await h.page.mouse.up();
    };
    await drag('chg', 'price');
    assert.deepEqual(await keys(), ['code', 'name', 'chg', 'price', 'pct']);
    await drag('pct', 'code');
    await drag('name', 'pct');
    assert.deepEqual(await keys(), ['code', 'name', 'chg', 'price', 'pct']);
    await save(h);
    assert.deepEqual(doc(h).cfg.cols, ['code', 'name', 'chg', 'price', 'pct']);
    await h.close();
  });

  test('capture takes a combination, refuses bad ones and Escape cancels', async () => {
    const h = await openSettings({ state: { watch: [], cfg: {} } });
    await openTab(h, 'hotkey');
    const row = (a) => `#hotkeyRows tr[data-action="${a}"]`;
    const msg = () => text(h, '#hotkeyMsg');
    await h.page.click(`${row('boss')} .hk-edit`);
    assert.equal(await text(h, `${row('boss')} .hk-edit`), '请按下新组合键…');
    await h.page.keyboard.down('Control');           // a modifier alone keeps waiting
    await h.page.keyboard.up('Control');
    assert.equal(await h.page.isVisible('#hotkeyMsg'), false);
    await h.page.keyboard.press('Shift+Digit1');
    assert.equal(await msg(), '不支持的主键「!」，请重按（Esc 取消）');
    await h.page.keyboard.press('KeyQ');
    assert.equal(await msg(), '需至少一个修饰键（Ctrl / Shift / Alt）或使用 F1–F12，请重按（Esc 取消）');
    await h.page.keyboard.press('Control+Shift+Alt+KeyH');
    assert.equal(await msg(), '与其他快捷键冲突，请重按（Esc 取消）');
    await h.page.keyboard.press('Control+Alt+KeyK');
    assert.equal(await text(h, `${row('boss')} td:nth-child(2)`), 'Ctrl+Alt+K');
    assert.equal(await text(h, `${row('boss')} .hk-edit`), '修改');

    await h.page.click(`${row('quit')} .hk-edit`);
    await h.page.keyboard.press('Escape');
    assert.equal(await text(h, `${row('quit')} td:nth-child(2)`), 'Ctrl+Shift+Alt+Q');
    await h.page.click(`${row('settings')} .hk-edit`);
    await h.page.keyboard.press('F9');
    assert.equal(await text(h, `${row('settings')} td:nth-child(2)`), 'F9');

    await h.page.click(`${row('moveUp')} .hk-clear`);
    assert.equal(await text(h, `${row('moveUp')} td:nth-child(2)`), '已禁用');
    assert.equal(await msg(), '「清除」后该快捷键将被禁用，点「保存设置」生效');
    assert.equal(h.callsOf('apply_hotkeys').length, 0);

    await save(h);
    const sent = JSON.parse(h.callsOf('apply_hotkeys')[0].args.hotkeysJson);
    assert.deepEqual([sent.boss, sent.settings, sent.quit, sent.moveUp], ['Ctrl+Alt+K', 'F9', 'Ctrl+Shift+Alt+Q', '']);
    assert.deepEqual(doc(h).cfg.hotkeys, sent);
    await h.close();
  });
});

describe('about tab', () => {
  const notice = () => fixture('settings-notice.json');
  const routes = (map) => (url) => {
    if (url in map) {
      const v = map[url];
      if (v instanceof Error) throw v.message;
      return v;
    }
    throw 'HTTP 404';
  };

  test('the page fetch fails and http_get brings the documents', async () => {
    const n = await notice();
    const version = JSON.stringify({ version: '0.2.5', download_url: 'https://dl.example/tg.exe',
      release_notes: '<b>修复</b>\n第二行', published_at: '2026-12-01' });
    const h = await openSettings({
      state: { watch: [], cfg: {} },
      time: START,
      httpGet: routes({ [BACKEND + '/api/notice']: n, [BACKEND + '/api/version']: version }),
    });
    await until(h, async () => (await text(h, '#aboutFoot')).startsWith('公告已同步'));
    assert.deepEqual(h.callsOf('http_get').map((c) => c.args).sort((a, b) => a.url.localeCompare(b.url)), [
      { url: BACKEND + '/api/notice', timeoutMs: 6000 }, { url: BACKEND + '/api/version', timeoutMs: 6000 },
    ]);
    await openTab(h, 'about');
    assert.equal(await text(h, '#aboutFoot'), '公告已同步 · 更新于 2026-12-01 09:00');
    assert.equal(await text(h, '#aboutVer'), 'v0.2.4');
    const cards = await h.page.$$eval('#aboutRemote .ncard', (cs) => cs.map((c) => [c.className, c.querySelector('.tag').textContent, c.querySelector('.ttl').textContent]));
    assert.deepEqual(cards, [
      ['ncard promo', '推广', '<b>新春活动</b>'], ['ncard', '提示', '小技巧'], ['ncard', '公告', '维护通知'],
      ['ncard', '公告', '给到 0.2.4 为止'],
    ]);
    assert.equal(await text(h, '#aboutRemote .ncard .body'), '第一行\n<img src=x onerror=alert(1)>第二行');
    assert.equal(await h.page.$$eval('#pane-about b, #pane-about img', (e) => e.length), 0);
    assert.equal(await text(h, '#aboutWx'), 'glint_helper');
    assert.deepEqual(await h.page.$$eval('#aboutLinks a', (as) => as.map((a) => a.textContent)),
      ['官网', 'http://torvaglint.example/nolabel']);
    // The links stand alone in their row, without a label before them.
    assert.deepEqual(await h.page.$$eval('#aboutLinks > *', (es) => es.map((e) => e.tagName)), ['A', 'A']);
    await h.page.click('#aboutLinks a');
    await until(h, () => h.callsOf('plugin:opener|open_url').length === 1);
    assert.deepEqual(h.callsOf('plugin:opener|open_url')[0].args, { url: 'https://torvaglint.example/home' });
    assert.equal(h.page.url(), 'http://glint.test/settings.html');

    // The update banner and the tab mark.
    assert.equal(await h.page.isVisible('#aboutTabDot'), true);
    assert.equal(await text(h, '#aboutUpdate .tag'), '更新');
    assert.equal(await text(h, '#aboutUpdate .ttl'), '发现新版本 v0.2.5');
    assert.equal(await text(h, '#aboutUpdate .body'), '<b>修复</b>\n第二行');
    assert.equal(await text(h, '#aboutUpdate .pub'), '发布于 2026-12-01');
    assert.equal(await text(h, '#aboutUpdateGo'), '下载新版本 v0.2.5');
    await h.page.click('#aboutUpdateGo');
    await until(h, () => h.callsOf('plugin:opener|open_url').length === 2);
    assert.equal(h.callsOf('plugin:opener|open_url')[1].args.url, 'https://dl.example/tg.exe');

    // Both documents are cached with the time they were stored.
    const ls = await h.page.evaluate(() => ({ ...localStorage }));
    assert.equal(ls.glint_about_notice, n);
    assert.equal(ls.glint_update, version);
    assert.ok(Math.abs(Number(ls.glint_about_notice_ts) - START_MS) < 60000);
    await h.close();
  });

  test('the page\'s own fetch is used first when it works', async () => {
    const gate = deferred();
    const h = await openSettings({
      state: { watch: [], cfg: {} },
      handlers: { get_deploy_config: () => gate.promise.then(() => JSON.stringify({ backend_base_url: BACKEND + '/' })) },
      httpGet: () => { throw 'should not be asked'; },
    });
    const seen = [];
    await h.context.route(BACKEND + '/api/**', async (route) => {
      seen.push(route.request().url());
      const body = route.request().url().endsWith('/notice') ? await notice() : JSON.stringify({ version: '0.2.4' });
      return route.fulfill({ status: 200, contentType: 'application/json', body,
        headers: { 'Access-Control-Allow-Origin': '*' } });
    });
    gate.resolve();
    await until(h, async () => (await text(h, '#aboutFoot')).startsWith('公告已同步'));
    assert.deepEqual(seen.sort(), [BACKEND + '/api/notice', BACKEND + '/api/version']);
    assert.equal(h.callsOf('http_get').length, 0);
    // The version equals ours: no banner, no mark.
    await sleep(100);
    assert.equal(await h.page.isVisible('#aboutTabDot'), false);
    assert.equal(await h.page.isHidden('#aboutUpdate'), true);
    await h.close();
  });

  test('a forced update only changes the words', async () => {
    const version = JSON.stringify({ version: '0.2.5', min_version: '0.2.5', mandatory: true });
    const h = await openSettings({ state: { watch: [], cfg: {} }, httpGet: routes({ [BACKEND + '/api/version']: version }) });
    await until(h, async () => (await text(h, '#aboutUpdate')) !== '');
    assert.equal(await text(h, '#aboutUpdate .tag'), '强制更新');
    assert.equal(await text(h, '#aboutUpdate .ttl'), '当前版本过低，请更新到 v0.2.5');
    assert.equal(await h.page.$('#aboutUpdateGo'), null);
    await h.close();
  });

  test('a notice cached 5 h ago shows at once and is replaced by the fetch', async () => {
    const fresh = deferred();
    const cached = JSON.stringify({ updated: '旧', messages: [{ title: '缓存公告' }], contact: { wechat: 'cached_wx' } });
    const h = await openSettings({
      state: { watch: [], cfg: {} },
      time: START,
      localStorage: { glint_about_notice: cached, glint_about_notice_ts: String(START_MS - 5 * HOUR) },
      httpGet: (url) => (url.endsWith('/api/notice') ? fresh.promise : Promise.reject('HTTP 503')),
    });
    await openTab(h, 'about');
    await until(h, async () => (await text(h, '#aboutFoot')) === '当前为本地缓存（离线） · 更新于 旧');
    assert.equal(await text(h, '#aboutRemote .ttl'), '缓存公告');
    assert.equal(await text(h, '#aboutWx'), 'cached_wx');
    assert.equal(await h.page.$eval('#aboutFoot', (e) => e.style.color), 'rgb(153, 153, 153)');

    fresh.resolve(JSON.stringify({ updated: '新', messages: [{ title: '新公告' }] }));
    await until(h, async () => (await text(h, '#aboutFoot')) === '公告已同步 · 更新于 新');
    assert.equal(await text(h, '#aboutRemote .ttl'), '新公告');
    assert.equal(await text(h, '#aboutWx'), 'torvaglint');
    const ts = Number(await h.page.evaluate(() => localStorage.getItem('glint_about_notice_ts')));
    assert.ok(ts >= START_MS && ts < START_MS + 60000);
    await h.close();
  });

  test('a cache held when the fetch fails stays in force; one of 7 h is ignored', async () => {
    const cached = JSON.stringify({ messages: [{ title: '缓存公告' }] });
    const version = JSON.stringify({ version: '9.9.9' });
    const failing = () => Promise.reject('error sending request');

    const h5 = await openSettings({
      state: { watch: [], cfg: {} },
      time: START,
      localStorage: { glint_about_notice: cached, glint_about_notice_ts: String(START_MS - 5 * HOUR),
        glint_update: version, glint_update_ts: String(START_MS - 5 * HOUR) },
      httpGet: failing,
    });
    await until(h5, () => h5.callsOf('http_get').length === 2);
    await sleep(100);
    assert.equal(await text(h5, '#aboutFoot'), '当前为本地缓存（离线）');
    assert.equal(await text(h5, '#aboutUpdate .ttl'), '发现新版本 v9.9.9');
    await h5.close();

    const h7 = await openSettings({
      state: { watch: [], cfg: {} },
      time: START,
      localStorage: { glint_about_notice: cached, glint_about_notice_ts: String(START_MS - 7 * HOUR),
        glint_update: version, glint_update_ts: String(START_MS - 7 * HOUR) },
      httpGet: failing,
    });
    await until(h7, () => h7.callsOf('http_get').length === 2);
    await sleep(100);
    await openTab(h7, 'about');
    assert.equal(await text(h7, '#aboutFoot'), '公告暂不可用，显示默认内容');
    assert.equal(await h7.page.$eval('#aboutFoot', (e) => e.style.color), 'rgb(200, 162, 74)');
    assert.equal(await text(h7, '#aboutRemote'), '');
    assert.equal(await text(h7, '#aboutWx'), 'torvaglint');
    assert.equal(await h7.page.isHidden('#aboutUpdate'), true);
    assert.equal(await h7.page.isHidden('#aboutLinks'), true);
    await h7.close();
  });

  test('without a backend address nothing is fetched', async () => {
    const h = await openSettings({
      state: { watch: [], cfg: {} },
      handlers: { get_deploy_config: () => { throw 'no config'; }, get_app_info: () => { throw 'no info'; } },
    });
    await until(h, async () => (await text(h, '#aboutFoot')) === '公告暂不可用，显示默认内容');
    assert.equal(await text(h, '#aboutVer'), 'v0.2.0');
    assert.equal(h.callsOf('http_get').length, 0);
    await h.close();
  });

  test('the copy button copies the contact id and resets', async () => {
    const h = await openSettings({ state: { watch: [], cfg: {} }, time: START, paused: true });
    // Not a secure origin: no clipboard API, so the copy command runs; catch what it copies.
    await h.page.evaluate(() => document.addEventListener('copy', (e) => {
      window.__copied = e.target && 'value' in e.target ? e.target.value : String(document.getSelection());
    }));
    await openTab(h, 'about');
    await h.page.click('#aboutCopyWx');
    await until(h, async () => (await text(h, '#aboutCopyWx')) === '已复制 ✓');
    assert.equal(await h.page.isDisabled('#aboutCopyWx'), true);
    assert.equal(await h.page.evaluate(() => window.__copied), 'torvaglint');
    await h.tick(1500);
    assert.equal(await text(h, '#aboutCopyWx'), '已复制 ✓');
    await h.tick(200);
    assert.equal(await text(h, '#aboutCopyWx'), '复制微信号');
    assert.equal(await h.page.isDisabled('#aboutCopyWx'), false);
    await h.close();
  });
});
