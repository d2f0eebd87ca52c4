// Small DOM helpers that write only what differs, so a view that changes
// nothing changes nothing on the screen.
import { rowsToWrite } from "./diff.js";

export const $ = (id) => document.getElementById(id);

// Rewrites markup only when it changed.
export function put(el, html) {
  if (el._html === html) return;
  el._html = html;
  el._rows = null;
  el.innerHTML = html;
}

// The same for a list of rows, replacing only the rows that changed.
export function putRows(el, rows) {
  const known = el._rows && el.children.length === el._rows.length ? el._rows : null;
  const write = rowsToWrite(known, rows);
  if (write === "all") el.innerHTML = rows.join("");
  else if (write) for (const i of write) el.children[i].outerHTML = rows[i];
  el._rows = rows;
  el._html = null;
}

export function text(el, s) {
  if (el.textContent !== s) el.textContent = s;
}
export function tip(el, s) {
  if (el.title !== s) el.title = s;
}
export function shown(el, on) {
  if (el.hidden === on) el.hidden = !on;
}
export function mark(el, cls, on) {
  if (el.classList.contains(cls) !== on) el.classList.toggle(cls, on);
}
export function field(el, prop, value) {
  if (el[prop] !== value) el[prop] = value;
}

// Local and session storage; a browser that refuses them only loses what they keep.
export function stored(key, session) {
  try {
    return (session ? sessionStorage : localStorage).getItem(key);
  } catch {
    return null;
  }
}
export function keep(key, value, session) {
  try {
    const s = session ? sessionStorage : localStorage;
    if (value === null || value === undefined) s.removeItem(key);
    else s.setItem(key, String(value));
  } catch {
    /* storage refused: nothing to remember */
  }
}
