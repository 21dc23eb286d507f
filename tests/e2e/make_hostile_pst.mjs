// Writes a copy of a PST whose first HTML body holding `marker` is replaced, in place and at the same length,
// by a hostile one: a script, event attributes, a meta refresh, a base and link element, a form, a frame, a
// link, and images and styles that point at a local listener. Used only by the end-to-end run.
//   node make_hostile_pst.mjs <source.pst> <output.pst> <listener port>
import { readFileSync, writeFileSync } from "node:fs";

// NDB_CRYPT_PERMUTE: the encoding permutation of the PST's "compressible" encryption.
const ENCODE = [
  65, 54, 19, 98, 168, 33, 110, 187, 244, 22, 204, 4, 127, 100, 232, 93,
  30, 242, 203, 42, 116, 197, 94, 53, 210, 149, 71, 158, 150, 45, 154, 136,
  76, 125, 132, 63, 219, 172, 49, 182, 72, 95, 246, 196, 216, 57, 139, 231,
  35, 59, 56, 142, 200, 193, 223, 37, 177, 32, 165, 70, 96, 78, 156, 251,
  170, 211, 86, 81, 69, 124, 85, 0, 7, 201, 43, 157, 133, 155, 9, 160,
  143, 173, 179, 15, 99, 171, 137, 75, 215, 167, 21, 90, 113, 102, 66, 191,
  38, 74, 107, 152, 250, 234, 119, 83, 178, 112, 5, 44, 253, 89, 58, 134,
  126, 206, 6, 235, 130, 120, 87, 199, 141, 67, 175, 180, 28, 212, 91, 205,
  226, 233, 39, 79, 195, 8, 114, 128, 207, 176, 239, 245, 40, 109, 190, 48,
  77, 52, 146, 213, 14, 60, 34, 50, 229, 228, 249, 159, 194, 209, 10, 129,
  18, 225, 238, 145, 131, 118, 227, 151, 230, 97, 138, 23, 121, 164, 183, 220,
  144, 122, 92, 140, 2, 166, 202, 105, 222, 80, 26, 17, 147, 185, 82, 135,
  88, 252, 237, 29, 55, 73, 27, 106, 224, 41, 51, 153, 189, 108, 217, 148,
  243, 64, 84, 111, 240, 198, 115, 184, 214, 62, 101, 24, 68, 31, 221, 103,
  16, 241, 12, 25, 236, 174, 3, 161, 20, 123, 169, 11, 255, 248, 163, 192,
  162, 1, 247, 46, 188, 36, 104, 117, 13, 254, 186, 47, 181, 208, 218, 61,
];
const DECODE = new Array(256);
ENCODE.forEach((e, i) => (DECODE[e] = i));

const [source, output, port] = process.argv.slice(2);
const bytes = readFileSync(source);
const plain = Buffer.from(bytes.map((b) => DECODE[b]));
const marker = plain.indexOf("This is the <b>original</b> email (html)");
const start = plain.lastIndexOf("<html", marker);
const end = plain.indexOf("</html>", marker) + "</html>".length;
if (marker < 0 || start < 0 || end < marker) throw new Error("the HTML body to replace is not in " + source);

const origin = `http://127.0.0.1:${port}`;
const hostile =
  `<html><head><meta http-equiv="refresh" content="0;url=${origin}/meta">` +
  `<base href="${origin}/base/"><link rel="stylesheet" href="${origin}/link.css">` +
  `<script>window.__velmorHostile = "script";</script></head>` +
  `<body onload="window.__velmorHostile = 'body onload'"><p>Hostile body (html)</p>` +
  `<img src="${origin}/image.png" onerror="window.__velmorHostile = 'onerror'">` +
  `<IMG SRC="x" OnError="window.__velmorHostile = 'OnError'">` +
  `<a href="${origin}/link">a link</a> <A HREF="javascript:window.__velmorHostile='HREF'">another</A>` +
  `<form action="${origin}/form"><button formaction="${origin}/formaction">Send</button></form>` +
  `<iframe src="${origin}/frame"></iframe><object data="${origin}/object"></object>` +
  `<div style="background-image: url(${origin}/style.png)">styled</div>` +
  `<svg><image href="${origin}/svg.png"></image></svg></body></html>`;
const length = end - start;
if (hostile.length > length) throw new Error(`the hostile body (${hostile.length}) is longer than the slot (${length})`);
const replacement = Buffer.from(hostile.padEnd(length, " "), "latin1").map((b) => ENCODE[b]);
replacement.copy(bytes, start);

// The reader checks every block's CRC, so the changed block gets its own: the block B-tree (Unicode header:
// its root BREF at 0xE8) names the block that holds the body, whose trailer follows its payload and padding.
const CRC_TABLE = Array.from({ length: 256 }, (_, i) => {
  let c = i;
  for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
  return c >>> 0;
});
const crc = (data) => {
  let c = 0;
  for (const b of data) c = (CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8)) >>> 0;
  return c;
};
const blocks = [];
const walkPage = (ib) => {
  const page = bytes.subarray(ib, ib + 512);
  const [count, size, level] = [page[488], page[490], page[491]];
  for (let i = 0; i < count; i++) {
    const entry = page.subarray(i * size, (i + 1) * size);
    if (level === 0) blocks.push({ ib: Number(entry.readBigUInt64LE(8)), cb: entry.readUInt16LE(16) });
    else walkPage(Number(entry.readBigUInt64LE(16)));
  }
};
walkPage(Number(bytes.readBigUInt64LE(0xe8 + 8)));
const block = blocks.find((b) => b.ib <= start && end <= b.ib + b.cb);
if (!block) throw new Error("no block holds the HTML body in " + source);
const trailer = block.ib + block.cb + ((64 - ((block.cb + 16) % 64)) % 64);
bytes.writeUInt32LE(crc(bytes.subarray(block.ib, block.ib + block.cb)), trailer + 4);
writeFileSync(output, bytes);
console.log(`hostile body written at ${start}, ${length} bytes`);
