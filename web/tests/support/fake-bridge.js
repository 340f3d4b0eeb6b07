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
  // The updater's commands: the version of the shell, a check that offers `settings.update` (a release
  // record) or else nothing newer, a download that stays open until the test ends it, and an install or
  // relaunch that never answers, as the real ones end the process.
  const pendingDownloads = [];
  function newer(a, b) {
    const triple = (v) => String(v).trim().replace(/^v/, '').split('.').map((p) => parseInt(p, 10) || 0);
    const [x, y] = [triple(a), triple(b)];
    for (let i = 0; i < 3; i++) if ((x[i] || 0) !== (y[i] || 0)) return (x[i] || 0) > (y[i] || 0);
    return false;
  }
  const updateCommands = {
    'plugin:app|version': () => Promise.resolve('2.0.8'),
    check_for_update: (args) => {
      const release = settings.update || {};
      const latestVersion = release.latestVersion || args.currentVersion;
      return Promise.resolve({
        updateAvailable: newer(latestVersion, args.currentVersion),
        currentVersion: args.currentVersion,
        latestVersion,
        notes: release.notes || 'General improvements and bug fixes.',
        pubDate: release.pubDate || '',
        mandatory: release.mandatory === true,
        downloadUrl: release.downloadUrl || 'https://downloads.example.test/Zamrel-' + latestVersion + '.dmg',
        sha256: release.sha256 || '',
      });
    },
    download_update: () => new Promise((resolve, reject) => pendingDownloads.push({ resolve, reject })),
    install_update_and_restart: () => new Promise(() => {}),
    restart_app: () => new Promise(() => {}),
  };

  function answer(cmd, args) {
    calls.push({ cmd, args: args === undefined || args === null ? {} : JSON.parse(JSON.stringify(args)) });
    if (Object.prototype.hasOwnProperty.call(failures, cmd)) return Promise.reject(String(failures[cmd]));
    if (cmd === 'plugin:event|listen' || cmd === 'plugin:event|unlisten') return Promise.resolve(null);
    if (Object.prototype.hasOwnProperty.call(responses, cmd)) {
      const value = responses[cmd];
      return Promise.resolve(typeof value === 'function' ? value(args) : value);
    }
    if (Object.prototype.hasOwnProperty.call(updateCommands, cmd)) return updateCommands[cmd](args || {});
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
    // Ends the oldest open installer download with its path, or with a failure text.
    finishUpdateDownload(path) {
      const pending = pendingDownloads.shift();
      if (pending) pending.resolve(path);
    },
    failUpdateDownload(text) {
      const pending = pendingDownloads.shift();
      if (pending) pending.reject(String(text));
    },
    openUpdateDownloads: () => pendingDownloads.length,
  };
  return target.__fakeBridge;
}
