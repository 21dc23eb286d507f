import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

import { WEB_PAGE_ACTION_TAGS } from "./web_page_action";

// The page's action list mirrors the back end's reader: the same tags in the same order. The page is built
// from a copy of page/ in the build folder, so the back end's file is found from the source folder.
function backEndTags(): string[] | null {
  const candidates = [process.env.VELMOR_SOURCE_DIR, join(__dirname, "..", ".."), join(__dirname, "..", "..", "..")];
  for (const base of candidates) {
    if (!base) continue;
    try {
      const text = readFileSync(join(base, "src", "api", "web_page_action.cpp"), "utf8");
      const list = /kTags = \{([\s\S]*?)\};/.exec(text);
      if (list) return [...list[1].matchAll(/"([A-Za-z]+)"/g)].map((m) => m[1]);
    } catch {
      // not this one
    }
  }
  return null;
}

describe("the action list", () => {
  it("has the back end's 36 tags in its order", () => {
    expect(WEB_PAGE_ACTION_TAGS).toHaveLength(36);
    expect(new Set(WEB_PAGE_ACTION_TAGS).size).toBe(36);
    const tags = backEndTags();
    expect(tags, "src/api/web_page_action.cpp not found").not.toBeNull();
    expect(WEB_PAGE_ACTION_TAGS).toEqual(tags);
  });
});
