// Release notes arrive as HTML from outside the program: only formatting survives, links
// keep nothing but an http or https address.
import DOMPurify from "dompurify";

const TAGS = ["h1", "h2", "h3", "h4", "h5", "h6", "p", "br", "ul", "ol", "li", "a", "code", "pre", "em", "strong", "b", "i"];
const SAFE_HREF = /^https?:\/\//i;

let purifier: ReturnType<typeof DOMPurify> | null = null;

function instance(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  const p = DOMPurify(window);
  p.addHook("afterSanitizeAttributes", (node) => {
    if (node.nodeName !== "A") return;
    const href = node.getAttribute("href");
    if (href === null || !SAFE_HREF.test(href.trim())) node.removeAttribute("href");
    node.removeAttribute("target");
  });
  purifier = p;
  return p;
}

export function sanitizeReleaseNotes(html: string): string {
  return instance().sanitize(html, { ALLOWED_TAGS: TAGS, ALLOWED_ATTR: ["href"], ALLOW_DATA_ATTR: false });
}
