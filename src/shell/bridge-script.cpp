// Replies come back as one JSON text, {"ok": value} or {"err": "text"}, so that a failure reaches
// the page as the plain error string and a success as the plain JSON value.
#include "shell/bridge-script.h"

namespace zamrel {

std::string_view bridge_script() {
  return R"JS((() => {
  if (window.__ZAMREL__) return;
  const handlers = new Map();
  let nextId = 1;
  const invoke = (cmd, args) => {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return window.webkit.messageHandlers.zamrel.postMessage(message).then(
      (text) => {
        const reply = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
        return reply.ok;
      },
      (e) => {
        throw typeof e === 'string' ? e : String((e && e.message) || e);
      });
  };
  const listen = (event, handler) => {
    let set = handlers.get(event);
    if (!set) {
      set = new Map();
      handlers.set(event, set);
    }
    const id = nextId++;
    set.set(id, handler);
    let removed = false;
    const forget = () => {
      const current = handlers.get(event);
      if (!current) return false;
      current.delete(id);
      if (current.size > 0) return false;
      handlers.delete(event);
      return true;
    };
    const unlisten = () => {
      if (removed) return;
      removed = true;
      if (forget()) invoke('plugin:event|unlisten', { event }).catch(() => {});
    };
    return invoke('plugin:event|listen', { event }).then(
      () => unlisten,
      (e) => {
        removed = true;
        forget();
        throw e;
      });
  };
  const __emit = (event, payload) => {
    const set = handlers.get(event);
    if (!set) return;
    for (const [id, handler] of Array.from(set)) {
      try {
        handler({ event, payload, id });
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, '__ZAMREL__', {
    value: Object.freeze({ invoke, listen, __emit }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";
}

}  // namespace zamrel
