// The body of an async function, run inside a page by the page tests
// (Chromium) and the bridge suite (WebKitGTK): puts markup with an inline
// handler and a script element into the page, as a missed escape would, and
// answers JSON text saying which of them ran and which refusals the page's
// policy reported.
const ran = [];
const refused = [];
window.__glintProbe = (what) => ran.push(what);
document.addEventListener('securitypolicyviolation', (e) => refused.push(e.effectiveDirective));
await new Promise((resolve) => {
  document.body.insertAdjacentHTML('beforeend', '<img src="/no-such-image" onerror="__glintProbe(\'handler\')">');
  document.body.lastElementChild.addEventListener('error', resolve);
});
const script = document.createElement('script');
script.textContent = "__glintProbe('script')";
document.body.append(script);
// Refusals are reported from a task of their own.
for (let i = 0; i < 100 && refused.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
return JSON.stringify({ ran, refused });
