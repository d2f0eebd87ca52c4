// The frame: the top bar with its status chips, the venue picker and the
// tools, and the look and lamp the whole page wears.
import { esc, count } from "../shared/format.js";
import { parseLook, findLook, findLamp } from "../shared/looks.js";
import { $, put, text, tip, mark, stored, keep } from "./dom.js";
import { page } from "./page.js";

// The look a window remembers is put on at once, before the table or a view
// arrives, so a new window opens in it.
export function wearRemembered() {
  const [look, lamp] = String(stored("rpLook") || "").split("|");
  if (look) document.documentElement.dataset.look = look;
  if (lamp) document.documentElement.dataset.lamp = lamp;
}

export function setupFrame(ctx) {
  const { actions } = ctx;
  const cmd = (c) => ctx.gateway.command(c);

  // ---- the look: its name, finish and tone for the style sheet, the lamp as the accent ----
  function applyLook(lookName, lampName) {
    const table = ctx.looks();
    const want = parseLook((lookName || "") + "|" + (lampName || ""), table.usual);
    const root = document.documentElement;
    if (root.dataset.look === want.look && root.dataset.lamp === want.lamp && root.dataset.finish) return;
    const look = findLook(table, want.look);
    const lamp = findLamp(table, want.lamp);
    root.dataset.look = want.look;
    root.dataset.lamp = want.lamp;
    root.dataset.finish = look?.finish || "flat";
    root.dataset.tone = look?.tone || "dark";
    if (lamp) root.style.setProperty("--lamp", lamp.colour);
    else root.style.removeProperty("--lamp");
    keep("rpLook", want.look + "|" + want.lamp);
  }

  function chip(el, colour, words, title) {
    for (const c of ["ok", "warn", "bad", "off", "plain"]) mark(el, c, c === colour);
    text(el.lastElementChild, words);
    if (title !== undefined) tip(el, title);
  }

  function render() {
    chip($("chipApp"), page.appUp ? "ok" : "bad", "App");
    const view = page.view;
    if (!view) return;
    const st = view.state;
    const s = st.settings;
    put(
      $("venuePick"),
      st.venues
        .map((v, i) => `<option value="${esc(v.id)}"${i === st.active ? " selected" : ""}>${esc(v.name)}</option>`)
        .join("") + '<option value="+">+ New venue…</option>',
    );
    chip($("chipTV"), view.tv?.up ? "ok" : "bad", view.tv?.up ? "TV" : "TV not open");
    const songs = view.library?.karaoke || 0;
    chip($("chipLib"), songs > 0 ? "ok" : "warn", songs.toLocaleString() + " songs");

    const kf = view.kf || {};
    let kfTip = kf.problem || (kf.up ? (kf.name ? "Linked as " + kf.name : "Linked") : "");
    if (kf.title) kfTip += (kfTip ? "\n" : "") + "KaraFun has up: " + kf.title;
    if (!s.kfCode) chip($("chipKF"), "off", "KaraFun not set up", "Put KaraFun's remote code in Settings");
    else if (kf.up && !kf.problem) chip($("chipKF"), "ok", "KaraFun", kfTip);
    else if (kf.up) chip($("chipKF"), "warn", "KaraFun — needs attention", kfTip);
    else chip($("chipKF"), "bad", "KaraFun not linked", kfTip);

    const m = page.midi || {};
    const devices = m.devices || [];
    if (devices.length) chip($("chipCtl"), "ok", devices[0], m.note || "Controller: " + devices.join(", "));
    else if (m.note) chip($("chipCtl"), "warn", "Controller busy", m.note);
    else
      chip(
        $("chipCtl"),
        "off",
        "No controller",
        "Plug in a DJ controller (DDJ-FLX4, DJ2GO2 Touch, DJControl Starlight…)",
      );

    const r = view.requests || {};
    const waiting = (r.waiting || []).length;
    if (!r.on) chip($("chipReq"), "off", "Requests off", "Phone requests are off (Settings)");
    else if (r.status === "online")
      chip(
        $("chipReq"),
        waiting ? "warn" : "ok",
        waiting ? count(waiting, "request", "requests") : "Requests",
        "Phones can request (QR code on the TV)" + (r.url ? "\n" + r.url : ""),
      );
    else chip($("chipReq"), "bad", "Requests offline", "Not connected to the relay: " + (r.status || ""));

    const p = view.problems || {};
    const seen = Number(stored("rpSeen", true) || 0);
    if (!p.count) chip($("chipProb"), "ok", "No problems", "Problems and health");
    else {
      const fresh = (p.at || 0) > seen ? "warn" : "plain";
      chip($("chipProb"), fresh, count(p.count, "problem", "problems"), "Latest: " + (p.last || ""));
    }
  }

  // ---- the venue picker ----
  $("venuePick").addEventListener("change", async () => {
    const pick = $("venuePick");
    const value = pick.value;
    if (value !== "+") {
      cmd({ cmd: "venue", id: value });
      return;
    }
    const name = await ctx.ask("Name of the new venue:", "");
    if (name !== null && name.trim()) cmd({ cmd: "venue", name: name.trim() });
    else {
      pick._html = null;
      render();
    }
  });

  // ---- the chips that are buttons, and the tools ----
  actions.define("requests.chip", {
    label: "Requests",
    run: () => {
      const r = page.view?.requests || {};
      if (!r.on) ctx.openSettings("setReqs");
      else if ((r.waiting || []).length) $("reqBox").scrollIntoView({ block: "nearest", behavior: "smooth" });
    },
  });
  actions.define("tv.open", {
    label: "TV window",
    run: async () => {
      const got = await ctx.gateway.request("/api/tv", { method: "POST" });
      if (!got.ok && !got.noAnswer) ctx.flash(got.error, false);
    },
  });
  actions.define("quit", {
    label: "Quit",
    run: async () => {
      if (!(await ctx.ask("Close Velmora? The TV closes too."))) return;
      await ctx.gateway.request("/api/quit", { method: "POST", quiet: true }); // it may be gone already
      window.close();
    },
  });

  return { render, applyLook };
}
