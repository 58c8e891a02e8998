// The content-security policy that the build computes for each page: the
// page's own script runs, nothing that reaches its DOM later does, and the
// hash follows the page's script text however it is written.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { openPage, closeBrowser, browser, until, ORIGIN } from './harness.mjs';

after(closeBrowser);

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(here, '../..');
const PROBE = await readFile(path.join(ROOT, 'tests/support/policy_probe.js'), 'utf8');

for (const pageName of ['index.html', 'settings.html', 'rank.html', 'news.html', 'chart.html']) {
  test(`${pageName} runs its own script but no handler or script element put into it later`, async () => {
    const h = await openPage(pageName);
    try {
      // Every page calls the program as it starts: its own script ran under the hash.
      await until(h, () => h.calls.length > 0);
      const answer = JSON.parse(await h.page.evaluate(`(async () => { ${PROBE} })()`));
      assert.deepEqual(answer.ran, []);
      assert.equal(answer.refused.length, 2, JSON.stringify(answer.refused));
      for (const d of answer.refused) assert.match(d, /^script-src/);
      assert.deepEqual(h.pageErrors, []);
    } finally {
      await h.close();
    }
  });
}

// Runs the page-embedding step of the build on the given pages; answers the
// policies it wrote, or the step's error output.
async function embed(pages, policy = "script-src {script-hash}; object-src 'none'") {
  const dir = await mkdtemp(path.join(tmpdir(), 'glint-embed-'));
  try {
    const files = [];
    for (const [name, html] of Object.entries(pages)) {
      files.push(path.join(dir, name));
      await writeFile(files.at(-1), html);
    }
    await writeFile(path.join(dir, 'app.json'), JSON.stringify({ pagePolicy: policy }));
    const out = path.join(dir, 'pages.cpp');
    const policies = path.join(dir, 'policies.json');
    try {
      await run('cmake', [`-DPAGES=${files.join('|')}`, `-DOUT=${out}`, `-DPOLICIES=${policies}`,
        `-DAPP_JSON=${path.join(dir, 'app.json')}`, '-DBROTLI=brotli', '-P', path.join(ROOT, 'cmake/embed_pages.cmake')]);
    } catch (e) {
      // CMake wraps its messages.
      return { error: e.stderr.replace(/\s+/g, ' ') };
    }
    return { policies: JSON.parse(await readFile(policies, 'utf8')) };
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

const page = (script) => `<!doctype html><html><head><meta charset="utf-8"></head><body><script>${script}</script></body></html>`;

test('the built hash lets a script run whatever its line ends, characters and quotes', async () => {
  const cases = {
    'lf.html': '\nwindow.ran = true;\n',
    'crlf.html': '\r\nwindow.ran = true;\r\n\r\n',
    'cr.html': '\rwindow.ran = true;\r',
    'utf8.html': "\nwindow.ran = '盯盘 · ✓ \u{1F4C8}'.length > 0;\n",
    'quotes.html': `\nwindow.ran = "a;b\\\\c'd".length === 7;\n`,
  };
  const { policies, error } = await embed(Object.fromEntries(Object.entries(cases).map(([n, s]) => [n, page(s)])));
  assert.equal(error, undefined);
  const b = await browser();
  for (const name of Object.keys(cases)) {
    const context = await b.newContext();
    try {
      const p = await context.newPage();
      await context.route('**/*', (route) => route.fulfill({
        status: 200, contentType: 'text/html; charset=utf-8', body: page(cases[name]),
        headers: { 'Content-Security-Policy': policies['/' + name].policy },
      }));
      await p.goto(`${ORIGIN}/${name}`);
      assert.equal(await p.evaluate(() => window.ran), true, name);
    } finally {
      await context.close();
    }
  }
});

test('the build stops on a page without exactly one plain script and on a policy without the hash', async () => {
  const cases = [
    { what: 'no script', pages: { 'a.html': '<!doctype html><p>x</p>' }, message: 'exactly one <script>' },
    { what: 'two scripts', pages: { 'a.html': page('1') + page('2') }, message: 'exactly one <script>' },
    { what: 'a script with attributes', pages: { 'a.html': '<script type="module">1</script>' }, message: 'exactly one <script>' },
    { what: 'a policy without the hash', pages: { 'a.html': page('1') }, policy: "script-src 'self'", message: 'needs {script-hash} exactly once' },
  ];
  for (const c of cases) {
    const { error } = await embed(c.pages, c.policy);
    assert.ok(error && error.includes(c.message), `${c.what}: ${error}`);
  }
});
