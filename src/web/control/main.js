// The control page: the host's one screen. It renders the view the program
// pushes and sends every action as a command; it holds nothing that matters,
// so closing, reloading or freezing it never touches the show. This module
// wires the page: the gateway to the program, the action table, and the
// panels, each drawing its own part of the view.
import { loadLooks, checkLooks } from "../shared/looks.js";
import { $, text } from "./dom.js";
import { page } from "./page.js";
import { createGateway, NOT_ANSWERING } from "./gateway.js";
import { createActions } from "./actions.js";
import { setupFrame, wearRemembered } from "./frame.js";
import { setupSizes } from "./sizes.js";
import { setupDialogs } from "./dialogs.js";
import { setupSettings } from "./settings.js";
import { setupRotation } from "./rotation.js";
import { setupDeck } from "./deck.js";
import { setupSearch } from "./search.js";
import { setupDrag } from "./drag.js";
import { setupMixer } from "./mixer.js";
import { setupMusic } from "./music.js";
import { setupMeters } from "./meters.js";
import { createCovers } from "./covers.js";
import { setupPads } from "./pads.js";

wearRemembered();

// Every panel gets the same context; the functions one panel offers another
// are set here, in one place, once the panels exist.
let looks = checkLooks({});
const ctx = { actions: createActions(), looks: () => looks, covers: createCovers() };
ctx.gateway = createGateway({
  noAnswer: () => ctx.flash(NOT_ANSWERING, false),
  refused: (error) => ctx.flash(error, false),
  confirm: (c, question) => dialogs.confirm(c, question),
});
ctx.render = render;

const frame = setupFrame(ctx);
const sizes = setupSizes(ctx);
const dialogs = setupDialogs(ctx);
const settingsPanel = setupSettings(ctx);
const rotation = setupRotation(ctx);
const deck = setupDeck(ctx);
const search = setupSearch(ctx);
const mixer = setupMixer(ctx);
const music = setupMusic(ctx);
const pads = setupPads(ctx);
setupDrag(ctx);
const meters = setupMeters([$("vuA"), $("vuB")], [$("waveA"), $("waveB")]);
Object.assign(ctx, {
  flash: deck.flash,
  ask: dialogs.ask,
  renderTop: frame.render,
  applyLook: frame.applyLook,
  openSettings: settingsPanel.open,
  zoom: sizes.zoom,
  select: rotation.select,
  chooseIntro: rotation.chooseIntro,
  searchOpen: search.isOpen,
  runSearch: search.run,
  openMusicSearch: search.openMusic,
  draggedAt: search.draggedAt,
  addDropped: search.addDropped,
  uploadIntro: rotation.uploadIntro,
});

// ---- the keys: Escape closes, and just typing opens the search ----
const noDialog = () => !document.querySelector("dialog[open]");
ctx.actions.define("closeTop", {
  label: "Close the menu or the search",
  run: () => {
    if (rotation.menuOpen()) rotation.closeMenu();
    else if (pads.menuOpen()) pads.closeMenu();
    else if (search.isOpen()) search.close();
  },
});
ctx.actions.key((e) => e.key === "Escape" && noDialog(), "closeTop");
ctx.actions.key((e) => {
  const typing = e.target.closest?.("input, textarea, select, [contenteditable]");
  return noDialog() && !typing && !e.ctrlKey && !e.altKey && !e.metaKey && e.key.length === 1;
}, "search.type");
ctx.actions.seal();
ctx.actions.bind(document);

// ---- drawing ----
function render() {
  if (!page.view) return;
  frame.render();
  rotation.render();
  deck.render();
  mixer.render();
  music.render();
  search.render();
  pads.render();
  sizes.placeSoon();
}

// ---- events from the program ----
function onView(v) {
  const t0 = performance.now();
  const first = !page.view;
  page.view = v;
  page.padsOn = v.padsOn || [];
  const c = v.cur;
  page.kpos = { pos: c ? c.pos || 0 : 0, dur: c ? c.dur || 0 : 0, at: performance.now() };
  deck.setupPreview();
  const n = v.music?.now;
  if (n) page.mpos = { token: n.token, pos: n.pos || 0, dur: n.dur || 0, at: performance.now() };
  music.setupPreview();
  const s = v.state.settings;
  meters.setMode(s.meters);
  if (first) {
    document.body.classList.add("live");
    sizes.first(s.layout || {});
  }
  frame.applyLook(s.look, s.lamp);
  render();
  if (document.body.dataset.version !== String(v.state.version))
    document.body.dataset.version = String(v.state.version);
  if (dialogs.midiOpen()) dialogs.loadMidi();
  performance.clearMeasures("view");
  performance.measure("view", { start: t0 });
}

function connect() {
  ctx.gateway.events({
    open: () => {
      page.appUp = true;
      frame.render();
      dialogs.loadMidi();
    },
    lost: () => {
      page.appUp = false;
      frame.render();
    },
    view: onView,
    pos: (p) => {
      if (page.view?.cur && p.token === page.view.cur.token)
        page.kpos = { pos: p.pos || 0, dur: p.dur || 0, at: performance.now() };
    },
    mix: (m) => {
      page.mix = m;
      render();
    },
    mpos: (p) => {
      if (p.token === page.mpos.token)
        page.mpos = { token: p.token, pos: p.pos || 0, dur: p.dur || 0, at: performance.now() };
    },
    slide: (sl) => {
      page.slide = String(sl?.src || "");
      if (page.view) music.renderPreview();
    },
    pads: (p) => {
      page.padsOn = Array.isArray(p?.on) ? p.on : [];
      if (page.view) pads.render();
    },
    lvl: meters.lvl,
    midi: (m) => {
      const was = page.midi;
      page.midi = m;
      dialogs.midiEvent(was);
    },
  });
}

// ---- what the page tells the program about itself ----
let errorsSent = 0;
function jsError(msg, src, line) {
  if (errorsSent >= 20) return;
  errorsSent++;
  const json = { msg: String(msg), src: String(src || ""), line: Number(line) || 0 };
  ctx.gateway.request("/api/jserr", { method: "POST", json, quiet: true });
}
window.addEventListener("error", (e) => jsError(e.message, e.filename, e.lineno));
window.addEventListener("unhandledrejection", (e) =>
  jsError("unhandled: " + (e.reason?.message || e.reason), location.href, 0),
);
setInterval(() => {
  const heap = performance.memory?.usedJSHeapSize;
  if (heap > 0) ctx.gateway.request("/api/health", { method: "POST", json: { heap: heap / 1048576 }, quiet: true });
}, 60000);

sizes.apply();
setInterval(() => {
  deck.tick();
  music.tick();
}, 250);
ctx.gateway.request("/api/ping", { quiet: true }).then((got) => {
  if (got.ok && got.data?.version) text($("ver"), "v" + got.data.version);
});
// The looks table comes first, so the first view is drawn in its look.
loadLooks((url) => ctx.gateway.request(url, { quiet: true }).then((got) => (got.ok ? got.data : {})))
  .then((table) => {
    looks = table;
    const root = document.documentElement;
    frame.applyLook(root.dataset.look, root.dataset.lamp);
  })
  .finally(connect);
