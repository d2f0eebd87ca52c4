// The sound-pad strip: the twenty pads of the active venue, lit while they
// sound on the TV, and the right-click menu that gives a pad its sound, its
// name, or clears it. A sound file reaches the program as the raw body of
// one upload, never through a form.
import { esc } from "../shared/format.js";
import { $, putRows, field, rightClickMenu } from "./dom.js";
import { page } from "./page.js";

export const PAD_COUNT = 20;

// The view's pads, always twenty (an older view may carry fewer).
export function padsOf(view) {
  const list = (view?.pads || []).slice(0, PAD_COUNT);
  while (list.length < PAD_COUNT) list.push({ label: "", clip: "" });
  return list;
}

export function setupPads(ctx) {
  const { actions } = ctx;
  const cmd = (c) => ctx.gateway.command(c);
  const live = () => !!page.view;
  const pads = () => padsOf(page.view);
  const indexOf = (el) => Number(el.closest("[data-i]")?.dataset.i);
  const padAt = (i) => (Number.isInteger(i) && i >= 0 && i < PAD_COUNT ? pads()[i] : null);

  // ---- sounds from a file ----
  let fileFor = -1;
  function chooseFor(i) {
    fileFor = i;
    $("padFile").value = "";
    $("padFile").click();
  }
  async function upload(i, file) {
    const url = `/api/pad/upload?i=${i}&name=${encodeURIComponent(file.name)}`;
    const ans = await ctx.gateway.ask(url, { method: "POST", body: file });
    // No answer is the gateway's to say; a refusal is shown as what it is.
    if (!ans.ok && !ans.noAnswer) ctx.flash(ans.error || "the sound wasn't taken", false);
  }
  $("padFile").addEventListener("change", () => {
    const file = $("padFile").files[0];
    const i = fileFor;
    fileFor = -1;
    if (file && padAt(i)) upload(i, file);
  });

  // A file dragged in from outside onto a pad becomes its sound.
  const grid = $("padGrid");
  const withFiles = (e) => [...(e.dataTransfer?.types || [])].includes("Files");
  let over = null;
  function hover(el) {
    if (over === el) return;
    over?.classList.remove("drop");
    over = el;
    over?.classList.add("drop");
  }
  grid.addEventListener("dragover", (e) => {
    const el = e.target.closest?.(".pad");
    if (!el || !withFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    hover(el);
  });
  grid.addEventListener("dragleave", (e) => {
    if (!grid.contains(e.relatedTarget)) hover(null);
  });
  grid.addEventListener("drop", (e) => {
    const el = e.target.closest?.(".pad");
    hover(null);
    if (!el || !withFiles(e)) return;
    e.preventDefault();
    const file = e.dataTransfer.files[0];
    if (file) upload(indexOf(el), file);
  });

  // ---- pressing ----
  actions.define("pad.press", {
    label: "Sound pad",
    enabled: live,
    run: (el) => {
      const i = indexOf(el);
      const pad = padAt(i);
      if (!pad) return;
      if (pad.clip) cmd({ cmd: "padPlay", to: i });
      else chooseFor(i);
    },
  });
  actions.define("pad.stopAll", { label: "Stop all", enabled: live, run: () => cmd({ cmd: "padStopAll" }) });

  // ---- the right-click menu ----
  const menu = rightClickMenu(ctx, $("padMenu"), grid, {
    key: "i",
    pick: (target) => {
      const el = target.closest(".pad");
      return el ? String(indexOf(el)) : null;
    },
    opening: (i) => ($("padMenuClear").hidden = !padAt(Number(i))?.clip),
    room: { width: 180, height: 120 },
  });
  const menuPad = () => Number(menu.value());
  actions.define("pad.choose", { label: "Choose a sound…", enabled: live, run: () => chooseFor(menuPad()) });
  actions.define("pad.rename", {
    label: "Rename…",
    enabled: live,
    run: async () => {
      const i = menuPad();
      const pad = padAt(i);
      if (!pad) return;
      const name = await ctx.ask("Name of pad " + (i + 1) + ":", pad.label || "");
      if (name !== null && name.trim()) cmd({ cmd: "padLabel", to: i, name });
    },
  });
  actions.define("pad.clear", {
    label: "Clear",
    enabled: live,
    run: async () => {
      const i = menuPad();
      const pad = padAt(i);
      if (!pad?.clip) return;
      if (await ctx.ask("Clear pad " + (i + 1) + " (" + (pad.label || "") + ")?")) cmd({ cmd: "padClear", to: i });
    },
  });

  // ---- drawing ----
  function padRow(pad, i, lit) {
    const cls = "pad" + (pad.clip ? "" : " empty") + (lit ? " lit" : "");
    const tipText = pad.name || "Right-click to give it a sound";
    return (
      `<button type="button" class="${cls}" data-action="pad.press" data-i="${i}" title="${esc(tipText)}">` +
      `<span class="face"><span class="num">${i + 1}</span> <span class="label">${esc(pad.label || "")}</span></span></button>`
    );
  }
  function render() {
    const on = new Set(page.padsOn);
    putRows(
      grid,
      pads().map((pad, i) => padRow(pad, i, on.has(i))),
    );
    field($("padStop"), "disabled", !live());
  }

  return { render, menuOpen: menu.isOpen, closeMenu: menu.close };
}
