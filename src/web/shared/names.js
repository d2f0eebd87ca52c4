// Names as the program compares them: the same rule as the engine's normName,
// so a regular the page finds is the one the engine would find. Lower case
// (A to Z only, as the engine lowers), apostrophes ' and ’ dropped, letters and
// digits kept (every character past ASCII counts as a letter, except the
// general punctuation block U+2000 to U+203F: dashes, quotes, bullets), and
// every other run of characters one blank, never leading or trailing.
export function normName(text) {
  let out = "";
  let gap = false;
  for (const ch of String(text ?? "")) {
    if (ch === "'" || ch === "’") continue;
    const c = ch.codePointAt(0);
    let word;
    if (c < 0x80) word = (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
    // A lone surrogate is no character at all, as a broken byte is to the engine.
    else word = !(c >= 0x2000 && c <= 0x203f) && !(c >= 0xd800 && c <= 0xdfff);
    if (!word) {
      gap = true;
      continue;
    }
    if (gap && out) out += " ";
    gap = false;
    out += c >= 0x41 && c <= 0x5a ? String.fromCharCode(c + 32) : ch;
  }
  return out;
}
