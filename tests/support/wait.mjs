// Waiting in real time, shared by the end-to-end suites.
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls pred until it gives a truthy value, which it returns.
export async function waitFor(pred, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}
