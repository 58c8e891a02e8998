// The page side of the bridge, injected at document start into the top frame
// of every page served from the program's own origin.
#pragma once

namespace glint::gtk {

// Installs window.__GLINT__ once, and only when the glint message handler exists. Each call takes
// the next id, waits in pending and is posted as JSON with this page's mark. The native side
// settles it through __GLINT_REPLY__, which drops an answer whose mark belongs to another page or
// whose id is no longer pending. __GLINT_EVENT__ runs a name's listeners over a copy, so a handler
// may unlisten during the dispatch, and a throwing handler is logged without stopping the rest.
// defineProperty without writable leaves these three properties read-only and not configurable.
inline constexpr const char* BRIDGE_SCRIPT = R"JS(
(() => {
  if (window.__GLINT__) return;
  const post = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.glint;
  if (!post) return;
  const pending = new Map();
  const listeners = new Map();
  // This document's own mark: a reload starts the ids again, and an answer
  // to a call of the page before it must not settle a call of this one.
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join('');
  let nextId = 1;
  let nextListener = 1;
  const send = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      post.postMessage(JSON.stringify({ id, page, cmd: String(cmd), args: args === undefined ? {} : args }));
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });
  Object.defineProperty(window, '__GLINT_REPLY__', {
    value: (to, id, ok, value) => {
      if (to !== page) return;
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      (ok ? p.resolve : p.reject)(value);
    },
  });
  Object.defineProperty(window, '__GLINT_EVENT__', {
    value: (name, payload) => {
      const m = listeners.get(name);
      if (!m) return;
      for (const h of [...m.values()]) {
        try { h({ event: name, payload }); } catch (e) { console.error(e); }
      }
    },
  });
  const win = {
    startDragging: () => send('plugin:window|start_dragging', {}),
    hide: () => send('plugin:window|hide', {}),
    show: () => send('plugin:window|show', {}),
    setFocus: () => send('plugin:window|set_focus', {}),
    unminimize: () => send('plugin:window|unminimize', {}),
    setAlwaysOnTop: (on) => send('plugin:window|set_always_on_top', { value: !!on }),
    close: () => send('plugin:window|close', {}),
  };
  const bridge = {
    core: { invoke: (cmd, args) => send(cmd, args) },
    event: {
      listen: (name, handler) => {
        const id = nextListener++;
        if (!listeners.has(name)) listeners.set(name, new Map());
        listeners.get(name).set(id, handler);
        return Promise.resolve(() => { const m = listeners.get(name); if (m) m.delete(id); });
      },
      emit: (name, payload) => send('plugin:event|emit', { event: String(name), payload: payload === undefined ? null : payload }).then(() => undefined),
    },
    window: { getCurrentWindow: () => win },
    webviewWindow: { getCurrentWebviewWindow: () => win },
  };
  Object.defineProperty(window, '__GLINT__', { value: Object.freeze(bridge) });
})();
)JS";

}  // namespace glint::gtk
