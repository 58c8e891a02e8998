// Loads one page of dist/ in headless Chromium with a fake bridge and a fake
// clock. Every bridge call is recorded; answers come from the test's handlers.
import { chromium } from 'playwright-core';
import { readFile } from 'node:fs/promises';
import { createHash } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
export const distDir = path.resolve(here, '../../dist');
export const fixturesDir = path.join(here, 'fixtures');
export const ORIGIN = 'http://glint.test';
// Each page runs under the content-security policy that the Linux build
// computed for it and serves it with.
export const POLICIES_FILE = path.resolve(here, '../../build/linux/generated/page_policies.json');
const REBUILD = 'cmake --preset linux && cmake --build --preset linux';

let policiesPromise = null;
// The page's bytes and its policy; refuses a page edited since the last build,
// whose script the built hash would no longer let run.
export async function servedPage(pageName) {
  if (!policiesPromise) {
    policiesPromise = readFile(POLICIES_FILE, 'utf8').then(JSON.parse, (e) => {
      throw new Error(`no page policies at ${POLICIES_FILE} (${e.code}): build first with ${REBUILD}`);
    });
  }
  const policies = await policiesPromise;
  const entry = policies['/' + pageName];
  if (!entry) throw new Error(`${POLICIES_FILE} has no policy for ${pageName}: rebuild with ${REBUILD}`);
  const body = await readFile(path.join(distDir, pageName));
  if (createHash('sha256').update(body).digest('hex') !== entry.sha256) {
    throw new Error(`dist/${pageName} changed since its policy was built: rebuild with ${REBUILD}`);
  }
  return { body, policy: entry.policy };
}

const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

let browserPromise = null;
export function browser() {
  if (!browserPromise) {
    browserPromise = chromium.launch({
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      args: CHROMIUM_ARGS,
      headless: true,
    });
  }
  return browserPromise;
}

export async function closeBrowser() {
  if (browserPromise) {
    const b = await browserPromise;
    browserPromise = null;
    await b.close();
  }
}

export async function fixture(name) {
  return readFile(path.join(fixturesDir, name), 'utf8');
}

// The bridge as the program injects it, with invoke and emit sent to the test.
function fakeBridgeSource(label) {
  return `(() => {
    const listeners = new Map();
    let nextId = 1;
    const host = (kind, data) => window.__glintHost(kind, data);
    const win = {
      label: ${JSON.stringify(label)},
      startDragging: () => host('invoke', { cmd: 'plugin:window|start_dragging', args: {} }),
      hide: () => host('invoke', { cmd: 'plugin:window|hide', args: {} }),
      show: () => host('invoke', { cmd: 'plugin:window|show', args: {} }),
      setFocus: () => host('invoke', { cmd: 'plugin:window|set_focus', args: {} }),
      unminimize: () => host('invoke', { cmd: 'plugin:window|unminimize', args: {} }),
    };
    window.__GLINT__ = {
      core: {
        invoke: (cmd, args) => host('invoke', { cmd, args: args === undefined ? {} : args })
          .then((r) => { if (r && r.rejected) throw r.value; return r.value; }),
      },
      event: {
        listen: (name, handler) => {
          const id = nextId++;
          if (!listeners.has(name)) listeners.set(name, new Map());
          listeners.get(name).set(id, handler);
          host('listen', { name });
          return Promise.resolve(() => listeners.get(name).delete(id));
        },
        emit: (name, payload) => host('emit', { name, payload: payload === undefined ? null : payload })
          .then(() => undefined),
      },
      window: { getCurrentWindow: () => win },
      webviewWindow: { getCurrentWebviewWindow: () => win },
    };
    window.__glintDeliver = (name, payload) => {
      const m = listeners.get(name);
      if (!m) return 0;
      for (const h of [...m.values()]) {
        try { h({ event: name, payload }); } catch (e) { console.error(e); }
      }
      return m.size;
    };
  })();`;
}

// Opens a page. Options:
//   label      window label (default from the page name)
//   state      what get_state answers: an object (sent as JSON text), a string, or null
//   handlers   { command: (args, h) => value }; throw to reject (the thrown value is the rejection)
//   httpGet    (url, timeoutMs, h) => text; throw to reject; may return a Promise
//   time       start of the fake clock (Date, number or ISO text); omitted: no fake clock
//   paused     true: the fake clock stands still except for h.tick (needs time)
//   localStorage  { key: text } put in place before the page loads
//   viewport   { width, height }
//   screenWidth  the width the screen offers the window (screen.availWidth);
//              omitted: the viewport's, until a test resizes it
//   noBridge   true: the page gets no bridge
//   timezoneId the machine's time zone (default Asia/Shanghai)
export async function openPage(pageName, opts = {}) {
  const served = await servedPage(pageName);
  const b = await browser();
  const context = await b.newContext({
    viewport: opts.viewport || { width: 900, height: 600 },
    timezoneId: opts.timezoneId || 'Asia/Shanghai',
    locale: 'zh-CN',
  });
  const page = await context.newPage();
  const label = opts.label || { 'index.html': 'main' }[pageName] || pageName.replace(/\.html$/, '');
  const calls = [];
  const emitted = [];
  const pageErrors = [];
  const consoleErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e));
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });

  const h = {
    page, context, calls, emitted, pageErrors, consoleErrors, label,
    state: opts.state === undefined ? null : opts.state,
    handlers: { ...(opts.handlers || {}) },
    httpGet: opts.httpGet || null,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    async emit(name, payload = null) {
      return page.evaluate(([n, p]) => window.__glintDeliver(n, p), [name, payload]);
    },
    async tick(ms) { await page.clock.runFor(ms); },
    async flush() { await page.evaluate(() => new Promise((r) => queueMicrotask(r))); },
    async close() { await context.close(); },
  };

  const stateText = () => {
    if (h.state === null || h.state === undefined) return null;
    return typeof h.state === 'string' ? h.state : JSON.stringify(h.state);
  };

  const builtin = {
    get_state: () => stateText(),
    set_state: (a) => { h.state = a.payload; return null; },
    get_app_info: () => ({ name: 'Torvaglint', version: '0.2.4' }),
    get_deploy_config: () => JSON.stringify({ backend_base_url: 'https://api.torvaglint.com' }),
    get_chart_info: () => JSON.stringify({ name: '', secid: '' }),
    get_autostart: () => false,
    http_get: async (a) => {
      if (!h.httpGet) throw 'error sending request';
      return h.httpGet(a.url, a.timeoutMs, h);
    },
  };

  if (!opts.noBridge) {
    await page.exposeBinding('__glintHost', async (_src, kind, data) => {
      if (kind === 'listen') return null;
      if (kind === 'emit') {
        emitted.push({ name: data.name, payload: data.payload });
        calls.push({ cmd: 'plugin:event|emit', args: data });
        return null;
      }
      const { cmd, args } = data;
      calls.push({ cmd, args });
      const fn = h.handlers[cmd] || builtin[cmd];
      if (!fn) return { value: null };
      try {
        const v = await fn(args, h);
        return { value: v === undefined ? null : v };
      } catch (e) {
        return { rejected: true, value: e instanceof Error ? e.message : e };
      }
    });
    await page.addInitScript(fakeBridgeSource(label));
  }
  if (opts.screenWidth !== undefined) {
    // Kept when the test resizes the viewport, which otherwise resizes the screen with it.
    await page.addInitScript((w) => {
      Object.defineProperty(Screen.prototype, 'availWidth', { configurable: true, get: () => w });
    }, opts.screenWidth);
  }
  if (opts.localStorage) {
    await page.addInitScript((items) => {
      if (location.origin !== 'http://glint.test') return;
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, opts.localStorage);
  }
  if (opts.time !== undefined) {
    const start = opts.time instanceof Date ? opts.time : new Date(opts.time);
    // An installed clock runs in real time, so pausing at the very start can already lie
    // in the past: install a minute early and pause exactly at the start (no page yet).
    await page.clock.install({ time: opts.paused ? new Date(start.getTime() - 60000) : start });
    // paused: time moves only through h.tick, so timer tests do not race real time.
    if (opts.paused) await page.clock.pauseAt(start);
  }

  // Only the page itself is served; anything else is refused so no test reaches the network.
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin === ORIGIN && url.pathname === '/' + pageName) {
      return route.fulfill({
        status: 200, contentType: 'text/html; charset=utf-8', body: served.body,
        headers: { 'Content-Security-Policy': served.policy },
      });
    }
    return route.abort('blockedbyclient');
  });
  await page.goto(`${ORIGIN}/${pageName}${opts.hash || ''}`);
  return h;
}

// Waits until pred() (evaluated in node) holds. Polls in real time, so it also
// works while the page's clock is fake.
export async function until(h, pred, { timeout = 3000 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await pred()) return;
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 10));
  }
}

// Counts the settled bridge calls per command, so a test can wait until the
// page has handled an answer even when the answer changes nothing visible.
export async function trackSettled(h) {
  await h.page.evaluate(() => {
    const core = window.__GLINT__.core;
    const inv = core.invoke;
    window.__settled = {};
    core.invoke = (cmd, args) => {
      const p = inv(cmd, args);
      const done = () => { window.__settled[cmd] = (window.__settled[cmd] || 0) + 1; };
      p.then(done, done);
      return p;
    };
  });
  return (cmd) => h.page.evaluate((c) => window.__settled[c] || 0, cmd);
}
