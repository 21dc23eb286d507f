import { describe, expect, it } from "vitest";

import { sanitizeHtmlBody } from "./sanitize";

// The cleaned body parsed back, to look at its structure rather than its spelling.
function parsed(html: string): HTMLElement {
  const holder = document.createElement("div");
  holder.innerHTML = sanitizeHtmlBody(html);
  return holder;
}

const ATTRIBUTES_THAT_ACT = /^(on.*|href|xlink:href|action|formaction|ping|target|srcdoc|http-equiv)$/i;

function actingAttributes(root: HTMLElement): string[] {
  const found: string[] = [];
  for (const element of root.querySelectorAll("*"))
    for (const attribute of Array.from(element.attributes))
      if (ATTRIBUTES_THAT_ACT.test(attribute.name)) found.push(`${element.tagName}@${attribute.name}`);
  return found;
}

const FORBIDDEN_ELEMENTS = "script, noscript, style, iframe, frame, frameset, object, embed, form, input, button, select, textarea, meta, base, link";

describe("sanitizeHtmlBody on hostile bodies", () => {
  it.each([
    ["script element", "<p>hi</p><script>alert(1)</script>"],
    ["script in upper case", "<SCRIPT>alert(1)</SCRIPT><p>hi</p>"],
    ["event attribute", '<img src="x.png" onerror="alert(1)"><p onclick="alert(2)">hi</p>'],
    ["event attribute in mixed case", '<p OnMouseOver="alert(1)">hi</p>'],
    ["link target", '<a href="https://example.com/">hi</a>'],
    ["link target in upper case", '<A HREF="javascript:alert(1)">hi</A>'],
    ["nested letters that rebuild the name once deleted", '<a hrhrefef="javascript:alert(1)">hi</a>'],
    ["form action", '<form action="https://example.com/"><input name="a"><button formaction="https://example.com/">go</button></form><p>hi</p>'],
    ["meta refresh", '<meta http-equiv="refresh" content="0;url=https://example.com/"><p>hi</p>'],
    ["base element", '<base href="https://example.com/"><p>hi</p>'],
    ["link element", '<link rel="stylesheet" href="https://example.com/x.css"><p>hi</p>'],
    ["frames", '<iframe src="https://example.com/"></iframe><frameset><frame src="x"></frameset><p>hi</p>'],
    ["object and embed", '<object data="x.swf"></object><embed src="x.swf"><p>hi</p>'],
    ["svg link and handler", '<svg><a xlink:href="javascript:alert(1)"><text>t</text></a><g onload="alert(1)"></g></svg><p>hi</p>'],
    ["iframe with srcdoc", '<iframe srcdoc="<script>alert(1)</script>"></iframe><p>hi</p>'],
    ["whole document with head", '<html><head><meta http-equiv="refresh" content="0"><script>x()</script></head><body onload="x()"><p>hi</p></body></html>'],
    ["mis-nested markup", '<p>hi<svg></p><style><img src=x onerror=alert(1)></style></svg>'],
  ])("%s: nothing that runs, submits or navigates is left", (_, html) => {
    const root = parsed(html);
    expect(root.querySelectorAll(FORBIDDEN_ELEMENTS)).toHaveLength(0);
    expect(actingAttributes(root)).toEqual([]);
    expect(root.innerHTML).not.toMatch(/alert|javascript:/i);
  });

  it("keeps the text and the formatting", () => {
    const root = parsed('<div class="WordSection1"><p class="MsoNormal">This is the <b>original</b> email <i>(html)</i></p><table><tr><td>cell</td></tr></table><ul><li>item</li></ul></div>');
    expect(root.textContent).toBe("This is the original email (html)cellitem");
    expect(root.querySelector("b")?.textContent).toBe("original");
    expect(root.querySelector("i")).not.toBeNull();
    expect(root.querySelector("table td")?.textContent).toBe("cell");
    expect(root.querySelector("p.MsoNormal")).not.toBeNull();
  });

  it("keeps a link's text but not where it leads, and leaves the letters href in the text alone", () => {
    const root = parsed('<p>Read <a href="https://example.com/" title="t">the href docs</a></p>');
    const link = root.querySelector("a");
    expect(link?.textContent).toBe("the href docs");
    expect(link?.hasAttribute("href")).toBe(false);
    expect(link?.getAttribute("title")).toBe("t");
  });

  it("keeps the text of a dropped form", () => {
    expect(parsed('<form action="x"><button>Send</button> now</form>').textContent).toBe("Send now");
  });

  it.each([["", ""], ["plain words", "plain words"]])("%j stays %j", (html, expected) => {
    expect(sanitizeHtmlBody(html)).toBe(expected);
  });
});
