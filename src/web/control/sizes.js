// Remembered sizes: the text size, the columns, the decks' height, the
// preview and the meter. They belong to the window and to the show, so a fresh
// window opens the same; dividers and grips change them by dragging.
import { $, mark, stored, keep } from "./dom.js";

const SIZE_KEYS = ["rpCols", "rpPvK", "rpPvM", "rpVuK", "rpVuM", "rpZoom"];
const USUAL = { c1: 240, c3: 176, c5: 260 };
// The two decks' previews and meters, each with its remembered width.
const DECKS = [
  { deck: "deckA", pv: "pvA", pvKey: "rpPvK", pvGrip: "pvGrip", vu: "vuA", vuKey: "rpVuK", vuGrip: "vuGrip" },
  { deck: "deckB", pv: "pvB", pvKey: "rpPvM", pvGrip: "pvBGrip", vu: "vuB", vuKey: "rpVuM", vuGrip: "vuBGrip" },
];

export function setupSizes(ctx) {
  const { actions } = ctx;
  let ready = false;
  let layoutTimer = 0;

  const zoom = () => {
    const z = Number(stored("rpZoom"));
    return z >= 0.6 && z <= 1.6 ? z : 1;
  };
  function cols() {
    try {
      const c = JSON.parse(stored("rpCols") || "{}");
      return c && typeof c === "object" ? c : {};
    } catch {
      return {};
    }
  }
  function windowLayout() {
    const out = {};
    for (const k of SIZE_KEYS) {
      const v = stored(k);
      if (!v || (k === "rpZoom" && Number(v) === 1) || (k === "rpCols" && v === "{}")) continue;
      out[k] = v;
    }
    return out;
  }
  const sendLayout = () => ctx.gateway.command({ cmd: "settings", settings: { layout: windowLayout() } });
  function changed() {
    apply();
    if (!ready) return;
    clearTimeout(layoutTimer);
    layoutTimer = setTimeout(sendLayout, 1000);
  }
  // The first view: the show's sizes win when it has some; a show without takes the window's.
  function first(show) {
    const mine = windowLayout();
    const showKeys = Object.keys(show);
    const same = showKeys.length === Object.keys(mine).length && showKeys.every((k) => show[k] === mine[k]);
    if (showKeys.length && !same) for (const k of SIZE_KEYS) keep(k, show[k] ?? null);
    else if (!showKeys.length && Object.keys(mine).length) sendLayout();
    ready = true;
    apply();
  }
  function setZoom(z) {
    z = Math.round(Math.min(1.6, Math.max(0.6, z)) * 10) / 10;
    keep("rpZoom", z === 1 ? null : z);
    changed();
  }
  function setCol(k, v) {
    const c = cols();
    if (v === null) delete c[k];
    else c[k] = v;
    keep("rpCols", Object.keys(c).length ? JSON.stringify(c) : null);
    changed();
  }
  const px = (k, lo, hi) => {
    const v = Number(stored(k));
    return v >= lo && v <= hi ? v : 0;
  };
  function apply() {
    const root = document.documentElement;
    const z = zoom();
    root.style.zoom = z === 1 ? "" : String(z);
    root.style.setProperty("--zoom", String(z));
    fitWindow();
    const c = cols();
    const fa = c.fa > 0 && c.fb > 0 ? c.fa : 1;
    const fb = c.fa > 0 && c.fb > 0 ? c.fb : 1;
    const g = $("grid");
    g.style.gridTemplateColumns =
      `${c.c1 || USUAL.c1}px minmax(240px, ${fa}fr) ${c.c3 || USUAL.c3}px ` +
      `minmax(240px, ${fb}fr) ${c.c5 || USUAL.c5}px`;
    g.style.gridTemplateRows = c.rA > 0 ? `${c.rA}px minmax(0, 1fr)` : "minmax(0, 1fr) auto";
    for (const d of DECKS) {
      const pv = px(d.pvKey, 200, 1400);
      if (pv) $(d.pv).style.setProperty("--pv-w", pv + "px");
      else $(d.pv).style.removeProperty("--pv-w");
      const vu = px(d.vuKey, 70, 320);
      $(d.vu).style.width = vu ? vu + "px" : "";
    }
    placeSoon();
  }

  // The dividers sit in the gaps; the deck shrinks its preview when its content would not fit.
  // Both measure, so they wait for the next frame, when the layout is due anyway.
  let placing = 0;
  function placeSoon() {
    if (!placing) placing = requestAnimationFrame(placeDividers);
  }
  function placeDividers() {
    placing = 0;
    const g = $("grid");
    if (!g.offsetParent) return;
    const z = zoom();
    const gr = g.getBoundingClientRect();
    const box = (id) => {
      const r = $(id).getBoundingClientRect();
      return {
        l: (r.left - gr.left) / z,
        r: (r.right - gr.left) / z,
        t: (r.top - gr.top) / z,
        b: (r.bottom - gr.top) / z,
      };
    };
    const rot = box("colRot");
    const a = box("deckA");
    const mx = box("mixer");
    const b = box("deckB");
    const place = (el, l, t, w, h) => {
      const css = `left:${l.toFixed(1)}px;top:${t.toFixed(1)}px;width:${w}px;height:${h.toFixed(1)}px`;
      if (el._css !== css) {
        el._css = css;
        el.style.cssText = css;
      }
    };
    const at = { c1: rot, fa: a, c3: mx, c5: b };
    for (const d of g.querySelectorAll(".divider")) {
      const k = d.dataset.size;
      if (k === "rA") place(d, a.l, a.b, b.r - a.l, 9);
      else place(d, at[k].r, at[k].t, 9, at[k].b - at[k].t);
    }
    for (const d of DECKS) fitDeck(d);
  }
  // One measuring pass: the room left under the deck's last line (negative when the deck
  // overflows) goes to the preview, between 50 px high and its own 16:9 size.
  function fitDeck(d) {
    const deck = $(d.deck);
    const pvEl = $(d.pv);
    const z = zoom();
    const room =
      (deck.getBoundingClientRect().bottom - deck.lastElementChild.getBoundingClientRect().bottom) / z -
      parseFloat(getComputedStyle(deck).paddingBottom);
    const height = pvEl.getBoundingClientRect().height / z;
    const usual = px(d.pvKey, 200, 1400) || parseFloat(getComputedStyle(pvEl).getPropertyValue("--pv-max"));
    const own = (Math.min(deck.querySelector(".pvWrap").getBoundingClientRect().width / z, usual) * 9) / 16;
    const want = Math.max(50, Math.min(own, height + room));
    const maxWidth = want >= own - 0.5 ? "" : ((want * 16) / 9).toFixed(1) + "px";
    if (pvEl.style.maxWidth !== maxWidth) pvEl.style.maxWidth = maxWidth;
  }
  // The compact variant goes by the window in page pixels, which the text size changes.
  function fitWindow() {
    const root = document.documentElement;
    const z = zoom();
    mark(root, "compact", innerWidth / z < 1500 || innerHeight / z < 880);
  }
  window.addEventListener("resize", () => {
    fitWindow();
    placeSoon();
  });

  // Drags are in page pixels: pointer movements are divided by the zoom factor.
  function drag(el, onMove, onDouble) {
    el.addEventListener("pointerdown", (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      el.setPointerCapture(e.pointerId);
      const start = { x: e.clientX, y: e.clientY };
      const z = zoom();
      const begin = onMove(null);
      const move = (m) => onMove(begin, (m.clientX - start.x) / z, (m.clientY - start.y) / z);
      const up = () => {
        el.removeEventListener("pointermove", move);
        el.removeEventListener("pointerup", up);
        el.removeEventListener("pointercancel", up);
      };
      el.addEventListener("pointermove", move);
      el.addEventListener("pointerup", up);
      el.addEventListener("pointercancel", up);
    });
    el.addEventListener("dblclick", onDouble);
  }
  const clamp = (v, lo, hi) => Math.round(Math.min(hi, Math.max(lo, v)));
  const width = (id) => $(id).getBoundingClientRect().width / zoom();
  const ranges = { c1: [150, 520, "colRot", 1], c3: [120, 340, "mixer", 1], c5: [150, 560, "upNext", -1] };
  for (const d of document.querySelectorAll(".divider")) {
    const k = d.dataset.size;
    if (ranges[k]) {
      const [lo, hi, id, sign] = ranges[k];
      drag(
        d,
        (begin, dx) => (begin === null ? width(id) : setCol(k, clamp(begin + sign * dx, lo, hi))),
        () => setCol(k, null),
      );
    } else if (k === "fa") {
      drag(
        d,
        (begin, dx) => {
          if (begin === null) return { a: width("deckA"), b: width("deckB") };
          const total = begin.a + begin.b;
          const wa = Math.min(total - 240, Math.max(240, begin.a + dx));
          const c = cols();
          c.fa = Math.round((wa / total) * 1000) / 1000;
          c.fb = Math.round((1 - c.fa) * 1000) / 1000;
          keep("rpCols", JSON.stringify(c));
          changed();
        },
        () => {
          const c = cols();
          delete c.fa;
          delete c.fb;
          keep("rpCols", Object.keys(c).length ? JSON.stringify(c) : null);
          changed();
        },
      );
    } else if (k === "rA") {
      drag(
        d,
        (begin, dx, dy) => {
          if (begin === null) return $("deckA").getBoundingClientRect().height / zoom();
          const gridH = $("grid").getBoundingClientRect().height / zoom();
          setCol("rA", clamp(begin + dy, 240, Math.max(240, gridH - 150)));
        },
        () => setCol("rA", null),
      );
    }
  }
  function grip(el, key, lo, hi, factor) {
    el.addEventListener("click", (e) => e.stopPropagation());
    drag(
      el,
      (begin, dx) => {
        if (begin === null) return el.parentElement.getBoundingClientRect().width / zoom();
        keep(key, clamp(begin + factor * dx, lo, hi));
        changed();
      },
      () => {
        keep(key, null);
        changed();
      },
    );
  }
  for (const d of DECKS) {
    grip($(d.pvGrip), d.pvKey, 200, 1400, 2); // the preview is centred: it grows on both sides
    grip($(d.vuGrip), d.vuKey, 70, 320, -1); // the grip is on the meter's left side
  }

  actions.define("zoom.out", { label: "Smaller text", run: () => setZoom(zoom() - 0.1) });
  actions.define("zoom.in", { label: "Larger text", run: () => setZoom(zoom() + 0.1) });
  actions.define("sizes.usual", {
    label: "⟲ Sizes",
    run: () => {
      for (const k of SIZE_KEYS) keep(k, null);
      apply();
      sendLayout();
      ctx.flash("Sizes back to the usual", true);
    },
  });

  return { zoom, first, apply, placeSoon };
}
