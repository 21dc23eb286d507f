// The isolation page's hook, run from the page's own copy of isolation/index.html.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";

// npm test runs in page/ (or in its copy in the build folder, which names the file in VELMOR_ISOLATION_PAGE).
const pagePath = process.env.VELMOR_ISOLATION_PAGE ?? resolve(process.cwd(), "../isolation/index.html");

function installHook(): (payload: unknown) => unknown {
  const html = readFileSync(pagePath, "utf8");
  const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  expect(scripts).toHaveLength(1);
  const scope = { window: {} as Record<string, unknown> };
  new Function("window", scripts[0])(scope.window);
  return scope.window.__VELMOR_ISOLATION_HOOK__ as (payload: unknown) => unknown;
}

afterEach(() => vi.restoreAllMocks());

describe("isolation hook", () => {
  it("returns the four admitted commands' payloads unchanged", () => {
    const hook = installHook();
    for (const cmd of ["get_web_page_state", "dispatch_web_page_action", "plugin:event|listen", "plugin:event|unlisten"]) {
      const payload = { cmd, args: { x: 1 } };
      expect(hook(payload)).toBe(payload);
    }
  });

  it.each([
    [{ cmd: "plugin:event|emit", args: {} }],
    [{ cmd: "plugin:dialog|open", args: {} }],
    [{ cmd: "Get_web_page_state" }],
    [{ cmd: "get_web_page_state " }],
    [{ args: {} }],
    [null],
  ])("refuses %j with a console error and Unauthorized IPC", (payload) => {
    const hook = installHook();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => hook(payload)).toThrow("Unauthorized IPC");
    expect(error).toHaveBeenCalledWith(payload);
  });
});
