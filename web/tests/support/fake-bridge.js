// A stand-in for the native shell's bridge object, for unit tests (jsdom) and browser journeys (injected
// before the page loads). It records every command, answers from a table, and can fail any command.
// Self-contained on purpose: the browser harness injects this function's source text as it is.
export function installFakeBridge(target, options) {
  const settings = options || {};
  const responses = Object.assign({}, settings.responses || {});
  const failures = Object.assign({}, settings.failures || {});
  const handlers = new Map();
  const calls = [];
  let nextId = 1;

  function answer(cmd, args) {
    calls.push({ cmd, args: args === undefined || args === null ? {} : JSON.parse(JSON.stringify(args)) });
    if (Object.prototype.hasOwnProperty.call(failures, cmd)) return Promise.reject(String(failures[cmd]));
    if (cmd === 'plugin:event|listen' || cmd === 'plugin:event|unlisten') return Promise.resolve(null);
    if (Object.prototype.hasOwnProperty.call(responses, cmd)) {
      const value = responses[cmd];
      return Promise.resolve(typeof value === 'function' ? value(args) : value);
    }
    return Promise.resolve(null);
  }

  const bridge = {
    invoke(cmd, args) {
      return answer(cmd, args);
    },
    listen(event, handler) {
      let set = handlers.get(event);
      if (!set) {
        set = new Map();
        handlers.set(event, set);
      }
      const id = nextId++;
      set.set(id, handler);
      return answer('plugin:event|listen', { event }).then(() => () => {
        const current = handlers.get(event);
        if (!current) return;
        current.delete(id);
        if (current.size === 0) {
          handlers.delete(event);
          answer('plugin:event|unlisten', { event });
        }
      });
    },
    __emit(event, payload) {
      const set = handlers.get(event);
      if (!set) return;
      for (const [id, handler] of Array.from(set)) handler({ event, payload, id });
    },
  };

  target.__ZAMREL__ = bridge;
  target.__fakeBridge = {
    calls,
    commands: () => calls.map((c) => c.cmd),
    respond(cmd, value) {
      delete failures[cmd];
      responses[cmd] = value;
    },
    fail(cmd, text) {
      failures[cmd] = text;
    },
    listening: (event) => handlers.has(event),
    emit: (event, payload) => bridge.__emit(event, payload === undefined ? null : payload),
  };
  return target.__fakeBridge;
}
