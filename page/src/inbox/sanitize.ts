// HTML message bodies come from the PST, that is, from whoever sent the mail: they are cleaned by structure
// before the page inserts them as markup. Text and formatting stay; whatever runs, submits, navigates or
// loads a document goes. Links keep their text but lose their target, so they lead nowhere. The page's
// content-security policy stays as the second layer (it also keeps outside images and styles from loading).
import DOMPurify from "dompurify";

const FORBID_TAGS = [
  "script",
  "noscript",
  "style",
  "iframe",
  "frame",
  "frameset",
  "object",
  "embed",
  "applet",
  "portal",
  "form",
  "input",
  "button",
  "select",
  "option",
  "textarea",
  "meta",
  "base",
  "link",
];

const FORBID_ATTR = ["href", "xlink:href", "action", "formaction", "ping", "target", "srcdoc", "http-equiv"];

let purifier: ReturnType<typeof DOMPurify> | null = null;

function instance(): ReturnType<typeof DOMPurify> {
  if (purifier === null) {
    purifier = DOMPurify(window);
    // DOMPurify drops on* attributes already; this also catches any that a future allow-list might let in.
    purifier.addHook("uponSanitizeAttribute", (_node, data) => {
      if (/^on/i.test(data.attrName)) data.keepAttr = false;
    });
  }
  return purifier;
}

export function sanitizeHtmlBody(html: string): string {
  return instance().sanitize(html, {
    FORBID_TAGS,
    FORBID_ATTR,
    ALLOW_DATA_ATTR: false,
    ALLOW_UNKNOWN_PROTOCOLS: false,
    WHOLE_DOCUMENT: false,
    RETURN_DOM: false,
  }) as string;
}
