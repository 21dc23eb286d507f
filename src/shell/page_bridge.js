// The page bridge, injected into the page's top frame before its own scripts run. window.__VELMOR__ offers
// invoke(command, args) -> Promise and listen(event, handler) -> Promise<unlisten>. Every call goes through the
// hidden isolation frame, which alone can seal calls for the native side.
(() => {
  "use strict";
  if (window.__VELMOR__) return;
  const ISOLATION_URL = "velmor-isolation://localhost/index.html";
  const pending = new Map();
  const handlers = new Map();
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
      pending.delete(data.id);
      if (!data.ok) {
        call.reject(data.value);
        return;
      }
      // The answer's JSON text, parsed here rather than in the isolation frame.
      let value;
      try {
        value = JSON.parse(data.json);
      } catch (error) {
        call.reject(String(error && error.message !== undefined ? error.message : error));
        return;
      }
      call.resolve(value);
    }
  });

  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = nextCallId++;
      pending.set(id, { resolve, reject });
      post({ kind: "velmor-call", id, payload: { cmd, args: args === undefined ? {} : args } });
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
