// The page bridge, injected into the page's top frame before its own scripts run. window.__VELMOR__ offers
// invoke(command, args) -> Promise and listen(event, handler) -> Promise<unlisten>. Every call goes through the
// hidden isolation frame, which alone can seal calls for the native side.
(() => {
  "use strict";
  if (window.__VELMOR__) return;
  const ISOLATION_URL = "velmor-isolation://localhost/index.html";
  const IPC_ORIGIN = "velmor-ipc://localhost";
  const pending = new Map();
  const handlers = new Map();
  // The parts of the page state that the back end wrote ahead of time (the folder hierarchy's nodes), by key,
  // as the last answers brought them: a state call names the keys held here, and the answer leaves those parts
  // out, so that a large part that did not change crosses the bridge and is parsed once. The page receives the
  // very same value again, which tells it that nothing in it changed.
  const STATE_COMMAND = "get_web_page_state";
  const pieces = new Map();
  let newestState = { id: 0, value: null };
  const errorText = (error) => String(error && error.message !== undefined ? error.message : error);
  const queue = [];
  let nextCallId = 1;
  let nextHandlerId = 1;
  let frame = null;
  let ready = false;

  const post = (message) => {
    if (ready && frame && frame.contentWindow) frame.contentWindow.postMessage(message, "*");
    else queue.push(message);
  };

  window.addEventListener("message", (event) => {
    if (!frame || event.source !== frame.contentWindow) return;
    const data = event.data;
    if (!data) return;
    if (data.kind === "velmor-isolation-ready") {
      ready = true;
      for (const message of queue.splice(0)) frame.contentWindow.postMessage(message, "*");
    } else if (data.kind === "velmor-reply") {
      const call = pending.get(data.id);
      if (!call) return;
      if (!data.ok) {
        pending.delete(data.id);
        call.reject(data.value);
        return;
      }
      if (typeof data.answerToken === "string") {
        // A large answer: its text is fetched from the IPC origin, once, with the token of this reply. The call
        // stays pending meanwhile, so that the parts it named are kept.
        fetch(`${IPC_ORIGIN}/answer/${encodeURIComponent(data.answerToken)}`, { cache: "no-store" })
          .then((response) => (response.ok ? response.text() : Promise.reject(new Error(`the answer could not be fetched (${response.status})`))))
          .then(
            (json) => settle(data.id, call, json),
            (error) => {
              pending.delete(data.id);
              call.reject(errorText(error));
            },
          );
        return;
      }
      settle(data.id, call, data.json);
    }
  });

  // Answers a call with the JSON text of its answer, parsed here rather than in the isolation frame.
  const settle = (id, call, json) => {
    pending.delete(id);
    // A large answer is fetched and may come after the answer to a later call: the page never goes back to an
    // older state, it gets the newest one given so far again (and the parts kept stay those of the newest).
    if (call.state && id < newestState.id) {
      call.resolve(newestState.value);
      return;
    }
    let value;
    try {
      value = JSON.parse(json);
      if (call.state) value = placePieces(value);
    } catch (error) {
      call.reject(errorText(error));
      return;
    }
    if (call.state) {
      // A part this call named is no longer here (never, as the parts of waiting calls are kept): ask again,
      // naming none.
      if (value === undefined) {
        send(id, call, false);
        return;
      }
      newestState = { id, value };
    }
    call.resolve(value);
  };

  // Puts the held parts in their places in a state answer and keeps the parts it brought; removes the list of
  // places. Then keeps only the parts of this answer and those that calls still waiting have named. Undefined
  // when a part named as held is no longer here.
  const placePieces = (state) => {
    const places = state && typeof state === "object" ? state.$pieces : undefined;
    if (!Array.isArray(places)) return state;
    delete state.$pieces;
    const used = new Map();
    for (const { key, at, held } of places) {
      if (!Array.isArray(at) || at.length === 0) continue;
      let parent = state;
      for (const step of at.slice(0, -1)) parent = parent[step];
      const last = at[at.length - 1];
      if (held) {
        if (!pieces.has(key)) return undefined;
        parent[last] = pieces.get(key);
      }
      used.set(key, parent[last]);
    }
    for (const call of pending.values()) for (const key of call.state ? call.state.held : []) if (pieces.has(key)) used.set(key, pieces.get(key));
    pieces.clear();
    for (const [key, piece] of used) pieces.set(key, piece);
    return state;
  };

  const send = (id, call, holding = true) => {
    let args = call.args;
    if (call.state) args = { ...args, heldPieces: (call.state.held = holding ? [...pieces.keys()] : []) };
    pending.set(id, call);
    post({ kind: "velmor-call", id, payload: { cmd: call.cmd, args } });
  };

  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = nextCallId++;
      const plain = args === undefined ? {} : args;
      const holder = cmd === STATE_COMMAND && plain !== null && typeof plain === "object" && !Array.isArray(plain);
      send(id, { resolve, reject, cmd, args: plain, state: holder ? { held: [] } : null });
    });

  const listen = async (event, handler) => {
    const handlerId = nextHandlerId++;
    handlers.set(handlerId, { event, handler });
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event, handler: handlerId });
    } catch (error) {
      handlers.delete(handlerId);
      throw error;
    }
    return () => {
      if (!handlers.delete(handlerId)) return Promise.resolve();
      return invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
    };
  };

  // Called by the native side with the ids of the handlers that listen to this event.
  const emit = (handlerIds, event, payload) => {
    for (const id of handlerIds) {
      const entry = handlers.get(id);
      if (entry && entry.event === event) {
        try {
          entry.handler({ event, id, payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  };

  const mount = () => {
    frame = document.createElement("iframe");
    frame.src = ISOLATION_URL;
    frame.style.display = "none";
    frame.setAttribute("aria-hidden", "true");
    (document.body || document.documentElement).appendChild(frame);
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mount);
  else mount();

  Object.defineProperty(window, "__VELMOR__", {
    value: Object.freeze({ invoke, listen, emit }),
    writable: false,
    configurable: false,
  });
})();
