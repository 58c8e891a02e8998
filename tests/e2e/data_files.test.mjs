// The real program with a folder or a FIFO in place of one of its data
// files or of its start-at-login entry: it starts, stays up and keeps
// refreshing, and a replaced state.json is kept beside the new one. A
// state.json that cannot be set aside is never saved over.
//
// The quote hosts are answered on a loopback address (root: the program runs
// in a mount namespace whose hosts file and CA bundle point it there).
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { existsSync, lstatSync, statSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startApp, makeDirs, sleep, waitFor, stopAll, xdotool, inside, openMenu, choose } from './harness.mjs';
import { startTestServices, tradingClockEnv } from '../support/quote_services.mjs';

afterEach(stopAll);

// Starts the program with a folder (holding a file of the user's) named like
// the data file.
async function startWithFolder(name, files = {}) {
  const dirs = await makeDirs();
  await mkdir(path.join(dirs.appData, name), { recursive: true });
  await writeFile(path.join(dirs.appData, name, 'notes.txt'), 'mine');
  for (const [file, text] of Object.entries(files)) await writeFile(path.join(dirs.appData, file), text);
  const app = await startApp({ dirs });
  await app.waitLog('rank/news 窗口已创建');
  await app.waitWindow('main', (w) => w.mapped);
  return app;
}

async function staysUp(app) {
  await sleep(2000);
  assert.equal(app.proc.exitCode, null, `exited: ${app.output()}`);
  assert.equal(app.proc.signalCode, null, `killed: ${app.output()}`);
  assert.ok((await app.window('main')).mapped);
}

test('a folder as state.json is moved aside and the default document takes its place', async () => {
  const app = await startWithFolder('state.json');
  await staysUp(app);
  const kept = (await readdir(app.dirs.appData)).filter((n) => n.startsWith('state.json.bad-'));
  assert.equal(kept.length, 1);
  assert.match(kept[0], /^state\.json\.bad-\d{8}-\d{6}$/);
  assert.equal(await readFile(path.join(app.dirs.appData, kept[0], 'notes.txt'), 'utf8'), 'mine');
  assert.ok(statSync(app.dataPath('state.json')).isFile());
  assert.ok((await app.logLines()).includes(`setup: 状态文档不可用，已另存为 ${kept[0]}: not a regular file`));
  await app.cleanup();
});

// The command line that runs argv as nobody, who owns the folders, when the
// tests run as root: root would rename in a read-only folder and read any
// file. Without a session bus of its own: the tray and notifications are
// left out, which this needs not.
function asPlainUser(dirs) {
  if (process.getuid() !== 0) return undefined;
  execFileSync('chown', ['-R', '65534:65534', dirs.home]);
  return (argv) => ['setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '--', ...argv]];
}

test('a state.json that could not be set aside at the start survives a menu change once its folder can be written', { timeout: 120000 }, async () => {
  const watch = [['sh600519', '贵州茅台'], ['sz000001', '平安银行'], ['hk00700', '腾讯控股']]
    .map(([secid, name]) => ({ secid, name }));
  const hist = Array.from({ length: 50 }, (_, i) => ({ msg: `贵州茅台 涨 ${i}%`, t: 1700000000000 + i }));
  const users = JSON.stringify({ watch, cfg: { font: 15, cost: { sh600519: { n: 100, p: 1500.5 } } }, hist }, null, 1);
  const dirs = await makeDirs();
  await mkdir(dirs.appData, { recursive: true });
  await writeFile(path.join(dirs.appData, 'state.json'), users);
  await writeFile(path.join(dirs.appData, 'app.log'), '');  // the folder takes no new file
  const wrap = asPlainUser(dirs);
  await chmod(path.join(dirs.appData, 'state.json'), 0);
  await chmod(dirs.appData, 0o555);
  const app = await startApp({ dirs, wrap, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' } });
  let main;
  try {
    await app.waitLog('setup: 状态文档不可用且无法另存，未覆盖: Permission denied; rename: Permission denied');
    main = await app.waitWindow('main', (w) => w.mapped);
    await sleep(1000);  // the page has wired its handlers
  } finally {
    // The user mends the folder (and the folders can be removed).
    await chmod(dirs.appData, 0o755);
  }
  // Then turns click-through on from the menu.
  await openMenu(app, inside(main), 'menu-unread-state.png');
  await choose(app, 4);
  await app.waitLog('write_state: 未载入的状态文档已另存为 state.json.bad-');
  const kept = (await readdir(dirs.appData)).filter((n) => n.startsWith('state.json.bad-'));
  assert.equal(kept.length, 1);
  await chmod(app.dataPath(kept[0]), 0o600);
  assert.equal(await readFile(app.dataPath(kept[0]), 'utf8'), users);
  assert.equal(JSON.parse(await app.readData('state.json')).cfg.topClickThrough, true);
  await app.cleanup();
});

for (const name of ['winpos.json', 'winvis.json']) {
  test(`a folder as ${name} leaves the program running with its defaults`, async () => {
    const app = await startWithFolder(name);
    await staysUp(app);
    // The list and the ticker start hidden, the main window at its default place.
    for (const label of ['rank', 'news']) {
      const w = await app.window(label);
      assert.ok(!w || !w.mapped, label);
    }
    assert.equal(await readFile(path.join(app.dataPath(name), 'notes.txt'), 'utf8'), 'mine');
    await app.cleanup();
  });
}

test('a folder as device.json is moved aside and the list and the ticker ask the backend without a crash', async () => {
  // Both pages call glint_api at once; each call reads device.json in a task.
  const app = await startWithFolder('device.json', { 'winvis.json': '{"rank":true,"news":true}' });
  await app.waitWindow('rank', (w) => w.mapped);
  await app.waitLog('device: 设备文件不可用，已另存为 device.json.bad-', 20000);
  await staysUp(app);
  const kept = (await readdir(app.dirs.appData)).filter((n) => n.startsWith('device.json.bad-'));
  assert.equal(kept.length, 1);
  assert.match(kept[0], /^device\.json\.bad-\d{8}-\d{6}$/);
  assert.equal(await readFile(path.join(app.dataPath(kept[0]), 'notes.txt'), 'utf8'), 'mine');
  assert.ok((await app.logLines()).includes(`device: 设备文件不可用，已另存为 ${kept[0]}`));
  assert.match(await readFile(app.dataPath('device.json'), 'utf8'), /^\{"device_id":"[0-9a-f]{32}"\}$/);
  await app.cleanup();
});

test('a FIFO as app.log and as a temporary file neither stops the start nor a save', async () => {
  const dirs = await makeDirs();
  await mkdir(dirs.appData, { recursive: true });
  for (const name of ['app.log', 'winpos.tmp']) execFileSync('mkfifo', [path.join(dirs.appData, name)]);
  const app = await startApp({ dirs });
  // app.log cannot be read: it would wait for a writer like the program once did.
  const main = await app.waitWindow('main', (w) => w.mapped);
  await xdotool('windowmove', main.id, 300, 200);
  await waitFor(async () => (await app.readData('winpos.json')) !== null, { timeout: 5000, what: 'winpos.json' });
  assert.ok(!existsSync(app.dataPath('winpos.tmp')));
  assert.ok(lstatSync(app.dataPath('app.log')).isFIFO());
  await staysUp(app);
  await app.cleanup();
});

test('a FIFO as the start-at-login entry stops neither the refreshes nor the settings window', { timeout: 120000 }, async () => {
  const services = await startTestServices({ address: '127.77.0.3' });
  try {
    const dirs = await makeDirs();
    const entry = path.join(dirs.config, 'autostart', 'torvaglint.desktop');
    await mkdir(path.dirname(entry), { recursive: true });
    execFileSync('mkfifo', [entry]);
    const app = await startApp({ dirs, env: tradingClockEnv(),
      wrap: services.wrap });
    await app.waitWindow('main', (w) => w.mapped);
    // The settings page asks for the entry as it starts, beside the main
    // page: the refreshes go on after that, every 5 s.
    await waitFor(() => services.quoteRequests() >= 3,
      { timeout: 40000, interval: 100, what: 'three quote requests' });
    await app.pressUntilShown('ctrl+shift+alt+s', 'settings');
    const n = services.quoteRequests();
    await waitFor(() => services.quoteRequests() > n,
      { timeout: 15000, interval: 100, what: 'a refresh after the settings window showed' });
    assert.ok(lstatSync(entry).isFIFO());
    await staysUp(app);
    await app.cleanup();
  } finally {
    await services.close();
  }
});
