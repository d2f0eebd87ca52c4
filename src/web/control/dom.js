// Small DOM helpers that write only what differs, so a view that changes
// nothing changes nothing on the screen.
import { esc } from "../shared/format.js";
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

// A transport key: its word from the action's label (with a lock mark when
// guarded), its symbol, and whether it can run, is lit or blinks.
export function keyFace(actions, el, { locked = false, lit = false, blink = false, symbol } = {}) {
  const name = el.dataset.action;
  text(el.querySelector("small"), actions.label(name) + (locked ? " 🔒" : ""));
  if (symbol !== undefined) text(el.querySelector("b"), symbol);
  field(el, "disabled", !actions.enabled(name));
  mark(el, "locked", locked);
  mark(el, "lit", lit);
  mark(el, "blink", blink);
}

// Markup of a text with the full-width plus "＋" drawn as a plain "+" where a
// screen's fonts lack it; the text itself stays as written.
export const plusMarkup = (s) => esc(s).replace(/＋/g, '<span class="wplus">＋</span>');

// A right-click menu over the rows of `area`: `pick(target)` answers what the
// menu is for (a text, kept in menu.dataset[key], where the entries find it)
// or null to leave the click alone; `opening(value)` readies the entries. It stays `room` pixels inside
// the window's right and bottom edges, closes on a press outside it, and an
// entry acts first (it reads the menu's value), then the menu closes.
export function rightClickMenu(ctx, menu, area, { key, pick, opening, room }) {
  area.addEventListener("contextmenu", (e) => {
    const value = pick(e.target);
    if (value === null) return;
    e.preventDefault();
    menu.dataset[key] = value;
    if (opening) opening(value);
    const z = ctx.zoom();
    menu.style.left = Math.min(e.clientX / z, window.innerWidth / z - room.width) + "px";
    menu.style.top = Math.min(e.clientY / z, window.innerHeight / z - room.height) + "px";
    menu.hidden = false;
    menu.querySelector("button").focus();
  });
  const isOpen = () => !menu.hidden;
  function close() {
    menu.hidden = true;
    menu.dataset[key] = "";
  }
  document.addEventListener("pointerdown", (e) => {
    if (isOpen() && !menu.contains(e.target)) close();
  });
  menu.addEventListener("click", (e) => {
    if (e.target.closest("button")) setTimeout(close);
  });
  return { isOpen, close, value: () => menu.dataset[key] };
}
