// The right-click menus of the main, list and ticker windows in the real
// program: a right click opens the menu at the pointer, and its items are
// chosen with the keyboard as a user would.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, sleep, waitFor, xdotool, stopAll, inside, waitMenu, openMenu, choose } from './harness.mjs';

afterEach(stopAll);

function assertAt(menu, at) {
  assert.ok(Math.abs(menu.x - at.x) <= 2 && Math.abs(menu.y - at.y) <= 2,
    `menu at ${menu.x},${menu.y}, pointer at ${at.x},${at.y}`);
}

async function winvis(app) {
  const text = await app.readData('winvis.json');
  return text === null ? null : JSON.parse(text);
}

test('the right-click menus show the list and ticker windows and hide them again', { timeout: 120000 }, async () => {
  const app = await startApp();
  await app.waitLog('rank/news 窗口已创建');
  const main = await app.waitWindow('main', (w) => w.mapped);
  await sleep(1000);  // the page has wired its handlers

  // The main menu opens where the pointer is, over the table.
  const at = inside(main);
  assertAt(await openMenu(app, at, 'menu-main.png'), at);
  assert.doesNotMatch(app.output(), /no trigger event|GDK_IS_WINDOW/);

  // "涨速榜", the second item, shows the list window and records it.
  await choose(app, 2);
  const rank = await app.waitWindow('rank', (w) => w.mapped);
  await waitFor(async () => (await winvis(app))?.rank === true, { what: 'rank recorded as shown' });
  assert.ok((await app.logLines()).includes('菜单事件: rank'));
  await sleep(1000);

  // The list's menu: "隐藏窗口" is its third item.
  await openMenu(app, inside(rank), 'menu-rank.png');
  await choose(app, 3);
  await app.waitWindow('rank', (w) => !w.mapped);
  await waitFor(async () => (await winvis(app))?.rank === false, { what: 'rank recorded as hidden' });
  assert.ok((await app.window('main')).mapped, 'the main window stays');

  // "资讯", the main menu's third item, and the ticker's own menu.
  await openMenu(app, inside(main), 'menu-main-2.png');
  await choose(app, 3);
  const news = await app.waitWindow('news', (w) => w.mapped);
  await waitFor(async () => (await winvis(app))?.news === true, { what: 'news recorded as shown' });
  await sleep(1000);
  await openMenu(app, inside(news), 'menu-news.png');
  await choose(app, 3);
  await app.waitWindow('news', (w) => !w.mapped);
  assert.deepEqual(await winvis(app), { rank: false, news: false });
  assert.equal(await app.readData('winvis.json'), '{"rank":false,"news":false}');
  await app.cleanup();
});

test('the menu key opens the menu at the pointer, not where the last right click was', async () => {
  const app = await startApp();
  await app.waitLog('rank/news 窗口已创建');
  const main = await app.waitWindow('main', (w) => w.mapped);
  await sleep(1000);
  const clicked = inside(main);
  assertAt(await openMenu(app, clicked, 'menu-main-click.png'), clicked);
  await choose(app, 0);

  const away = { x: main.x + 40, y: main.y + 30 };
  await xdotool('mousemove', away.x, away.y);
  await sleep(200);
  await xdotool('key', 'Menu');
  assertAt(await waitMenu(app, 'menu from the menu key'), away);
  await choose(app, 0);
  await app.cleanup();
});
