// The shell's script of the isolation frame. It receives every call of the page from the parent frame, hands
// the payload to the isolation hook (installed by the isolation page under __VELMOR_ISOLATION_HOOK__), seals
// what the hook returns with the key that the shell handed to this frame only, posts the sealed call to the
// native side and passes the answer back to the page. A call refused by the hook throws here and is dropped.
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmor;
  const encoder = new TextEncoder();
  let keyPromise = null;

  const readKey = () => {
    if (keyPromise) return keyPromise;
    const meta = document.querySelector('meta[name="velmor-ipc-key"]');
    const text = meta ? meta.getAttribute("content") : "";
    if (meta) meta.remove();
    const raw = Uint8Array.from(atob(text || ""), (c) => c.charCodeAt(0));
    keyPromise = crypto.subtle.importKey("raw", raw, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
    return keyPromise;
  };

  const toBase64 = (buffer) => {
    let text = "";
    for (const byte of new Uint8Array(buffer)) text += String.fromCharCode(byte);
    return btoa(text);
  };

  const nonce = () => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  };

  const reply = (id, ok, value) => {
    window.parent.postMessage({ kind: "velmor-reply", id, ok, value }, "*");
  };

  // An answer is JSON text: handed to the page as it came, for the page bridge to parse (a parsed value would
  // be copied object by object on its way to the page). A large answer comes as {answerToken}: the page
  // bridge fetches its text with the token.
  const answer = (id, json) => {
    if (json !== null && typeof json === "object" && typeof json.answerToken === "string") {
      window.parent.postMessage({ kind: "velmor-reply", id, ok: true, answerToken: json.answerToken }, "*");
      return;
    }
    window.parent.postMessage({ kind: "velmor-reply", id, ok: true, json: typeof json === "string" ? json : "null" }, "*");
  };

  const forward = async (id, payload) => {
    const cmd = String(payload.cmd);
    const args = JSON.stringify(payload.args === undefined ? {} : payload.args);
    const n = nonce();
    const key = await readKey();
    const signature = await crypto.subtle.sign("HMAC", key, encoder.encode(n + "\n" + cmd + "\n" + args));
    try {
      answer(id, await handler.postMessage({ nonce: n, cmd, args, seal: toBase64(signature) }));
    } catch (error) {
      reply(id, false, String(error && error.message !== undefined ? error.message : error));
    }
  };

  window.addEventListener("message", (event) => {
    if (event.source !== window.parent) return;
    const data = event.data;
    if (!data || data.kind !== "velmor-call") return;
    // Not caught: a payload that the hook refuses ends here, and the page's call never settles.
    const payload = window.__VELMOR_ISOLATION_HOOK__(data.payload);
    forward(data.id, payload);
  });

  const ready = () => {
    readKey().then(() => window.parent.postMessage({ kind: "velmor-isolation-ready" }, "*"));
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", ready);
  else ready();
})();
