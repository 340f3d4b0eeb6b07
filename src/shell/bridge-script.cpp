// Replies come back as one JSON text, {"ok": value} or {"err": "text"}, so that a failure reaches
// the page as the plain error string and a success as the plain JSON value.
#include "shell/bridge-script.h"

namespace zamrel {

std::string_view bridge_script() {
  return R"JS((() => {
  if (window.__ZAMREL__) return;
  const handlers = new Map();
  let nextId = 1;
  const send = (message) =>
    window.webkit.messageHandlers.zamrel.postMessage(message).then(
      (text) => {
        const reply = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
        return reply.ok;
      },
      (e) => {
        throw typeof e === 'string' ? e : String((e && e.message) || e);
      });
  const invoke = (cmd, args) => {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return send(message);
  };
  // The same call with its arguments already written as JSON text by the page (a large record it
  // keeps the text of); the native side reads and checks the message as any other. The name comes
  // last, so that nothing in the text can stand in for it.
  const invokeText = (cmd, argsText) => {
    let message;
    try {
      message = '{"args":' + String(argsText) + ',"cmd":' + JSON.stringify(String(cmd)) + '}';
    } catch (e) {
      return Promise.reject(String(e));
    }
    return send(message);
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
    value: Object.freeze({ invoke, invokeText, listen, __emit }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";
}

}  // namespace zamrel
