// Replies come back as one JSON text, {"ok": value} or {"err": "text"}, so that a failure reaches
// the page as the plain error string and a success as the plain JSON value.
#include "shell/bridge-script.h"

namespace zamrel {

// Returns a static script text that builds the page's bridge object. The invoke functions make
// their message inside deliverMade, so a failure while making it becomes a rejected promise, and
// pass it on to send (the message handler) or post (a fetch to the call address); answerOf unwraps
// the reply of either. listen and __emit share the handlers map, from event name to id to handler:
// listen fills it and __emit calls what it finds there. The view points into a string literal, so
// it stays valid for the whole process and the caller frees nothing.
std::string_view bridge_script() {
  // The early return matters when the script runs twice in one window: the property is neither
  // writable nor configurable, so defining it again with a new object would throw. listen
  // registers its handler before the native side answers, so an event arriving in between is not
  // lost, and takes it out again on rejection. Of two handlers on one event, removing the first
  // leaves one and sends nothing; removing the second empties the set and sends the unlisten call.
  // __emit walks a copy, so handlers may add or remove others meanwhile, and one that throws is
  // logged without stopping the rest.
  return R"JS((() => {
  if (window.__ZAMREL__) return;
  // The page's origin and the window's call address (kPostedCallPath).
  const CALL_ADDRESS = 'zamrel://localhost/.call';
  const handlers = new Map();
  let nextId = 1;
  const answerOf = (text) => {
    const reply = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
    return reply.ok;
  };
  // The answer comes as the message of the rejection (a plain string, held by no script context);
  // a rejection whose message is not an answer is the engine's own failure.
  const send = (message) =>
    window.webkit.messageHandlers.zamrel.postMessage(message).then(answerOf, (e) => {
      const text = e && typeof e.message === 'string' ? e.message : '';
      if (text.startsWith('{"')) return answerOf(text);
      throw typeof e === 'string' ? e : String((e && e.message) || e);
    });
  // A message made by `make` and handed to `deliver`; a message that cannot be made (arguments that
  // JSON cannot write) is a failed call.
  const deliverMade = (make, deliver) => {
    let message;
    try {
      message = make();
    } catch (e) {
      return Promise.reject(String(e));
    }
    return deliver(message);
  };
  const callOf = (cmd, args) => ({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
  const invoke = (cmd, args) => deliverMade(() => JSON.stringify(callOf(cmd, args)), send);
  // The same call with its arguments already written as JSON text by the page (a large record it
  // keeps the text of); the native side reads and checks the message as any other. The name comes
  // last, so that nothing in the text can stand in for it.
  const invokeText = (cmd, argsText) =>
    deliverMade(() => '{"args":' + String(argsText) + ',"cmd":' + JSON.stringify(String(cmd)) + '}', send);
  // The same call followed by text of its own, sent as it is (a piece of a long record's text, which
  // no JSON reading then has to unescape): the mark, the call on one line, then the text.
  const tailMessage = (cmd, args, tail) => '\x1e' + JSON.stringify(callOf(cmd, args)) + '\n' + String(tail);
  const invokeWithTail = (cmd, args, tail) => deliverMade(() => tailMessage(cmd, args, tail), send);
  // The same as a body posted to the shell's call address: for a text so long that the shell would take
  // a while to turn a message of it into its own form. Not for a page that is going away, whose
  // requests may be dropped; its messages are sent at once.
  const post = (message) =>
    fetch(CALL_ADDRESS, { method: 'POST', body: message, headers: { 'Content-Type': 'text/plain;charset=UTF-8' } })
      .then((response) => response.text(), (e) => Promise.reject(String((e && e.message) || e)))
      .then(answerOf);
  const invokeWithBody = (cmd, args, tail) => deliverMade(() => tailMessage(cmd, args, tail), post);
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
    value: Object.freeze({ invoke, invokeText, invokeWithTail, invokeWithBody, listen, __emit }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";
}

}  // namespace zamrel
