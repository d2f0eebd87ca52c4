// Small text formats both pages write.
const ESC = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

// A text made safe to stand in markup, in an element or an attribute.
export const esc = (s) => String(s ?? "").replace(/[&<>"']/g, (c) => ESC[c]);

// Seconds as minutes and two-digit seconds: 187 is "3:07".
export function clock(sec) {
  const s = Math.max(0, Math.floor(sec || 0));
  return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
}

// "1 song", "3 songs".
export const count = (n, one, many) => n + " " + (n === 1 ? one : many);
