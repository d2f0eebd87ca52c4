// The dialogs: the ask box, the confirmation of a command that would cut off a
// singer, the problems and health list, and the controller dialog.
import { esc } from "../shared/format.js";
import { $, put, shown, keep } from "./dom.js";
import { page } from "./page.js";
import { confirmParts } from "./gateway.js";

export function setupDialogs(ctx) {
  const { actions } = ctx;
  const cmd = (c) => ctx.gateway.command(c);

  // ---- the ask box: dark like every display, Enter answers, Escape cancels ----
  function ask(message, value) {
    const dlg = $("askDlg");
    const input = $("askInput");
    const withInput = value !== undefined;
    $("askText").textContent = message;
    shown(input, withInput);
    input.value = withInput ? value : "";
    return new Promise((resolve) => {
      const onClose = () => {
        dlg.removeEventListener("close", onClose);
        const yes = dlg.returnValue === "yes";
        resolve(withInput ? (yes ? input.value : null) : yes);
      };
      dlg.addEventListener("close", onClose);
      dlg.returnValue = "";
      dlg.showModal();
      if (withInput) {
        input.focus();
        input.select();
      } else $("askYes").focus();
    });
  }
  $("askYes").value = "yes";
  actions.define("ask.no", { label: "Cancel", run: () => $("askDlg").close("no") });

  // ---- a refused command that would cut off a singer comes back as a question ----
  let confirmCmd = null;
  function confirm(c, textIn) {
    const { message, yes } = confirmParts(textIn);
    confirmCmd = c;
    $("confirmText").textContent = message;
    $("confirmYes").textContent = yes;
    const dlg = $("confirmDlg");
    if (!dlg.open) dlg.showModal();
    $("confirmNo").focus();
  }
  actions.define("confirm.no", { label: "Keep singing", run: () => $("confirmDlg").close() });
  actions.define("confirm.yes", {
    label: "Yes",
    run: () => {
      $("confirmDlg").close();
      if (confirmCmd) cmd({ ...confirmCmd, confirm: true });
      confirmCmd = null;
    },
  });

  // ---- problems and health ----
  async function openProblems() {
    keep("rpSeen", Math.floor(Date.now() / 1000), true);
    ctx.renderTop();
    const dlg = $("probDlg");
    $("probNote").textContent = "";
    if (!dlg.open) dlg.showModal();
    $("probClose").focus();
    await loadProblems();
  }
  const mb = (n) => (n > 0 ? `<b>${n.toLocaleString()}</b> MB` : "<b>—</b>");
  function healthRows(h) {
    const up = h.upMin || 0;
    const rows = [
      `<p>Running <b>${Math.floor(up / 60)}</b> h <b>${up % 60}</b> min · <b>${h.songs || 0}</b> songs played</p>`,
    ];
    if (h.totalMB > 0) {
      const free = ((h.freeMB || 0) / 1024).toFixed(1);
      rows.push(`<p>Computer: <b>${free}</b> GB free of <b>${Math.round(h.totalMB / 1024)}</b> GB</p>`);
    }
    rows.push(
      `<p>Memory: app ${mb(h.appMB)} · TV window ${mb(h.tvWinMB)} (page ${mb(h.tvMB)}, most ${mb(h.tvPeakMB)})` +
        ` · this screen ${mb(h.ctlWinMB)} (page ${mb(h.ctlMB)})</p>`,
    );
    if (h.tvRefresh > 0 || h.tvReopen > 0)
      rows.push(
        `<p>TV page refreshed between songs <b>${h.tvRefresh || 0}</b>×, TV window reopened <b>${h.tvReopen || 0}</b>×</p>`,
      );
    if ((h.top || []).length)
      rows.push(
        "<p>Biggest memory users: " +
          h.top
            .map((u) => `${esc(u.name)} <b>${u.mb}</b> MB${u.absent && u.note ? " (" + esc(u.note) + ")" : ""}`)
            .join(" · ") +
          (h.otherMB ? ` · Windows and the rest <b>${h.otherMB}</b> MB` : "") +
          "</p>",
      );
    return rows.join("");
  }
  function problemRow(p) {
    const d = new Date((p.at || 0) * 1000);
    const hm = String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
    const times = p.times > 1 ? ` <b>(×${p.times})</b>` : "";
    return `<li><span class="when">${hm}</span><span class="area">${esc(p.area)}</span><span class="what">${esc(p.msg)}${times}</span></li>`;
  }
  async function loadProblems() {
    const got = await ctx.gateway.request("/api/problems");
    if (!got.ok) {
      put($("probHealth"), `<p>${esc(got.error)}</p>`);
      return;
    }
    const ans = got.data || {};
    put($("probHealth"), healthRows(ans.health || {}));
    const list = (ans.problems || []).slice().reverse();
    put($("probList"), list.length ? list.map(problemRow).join("") : '<li class="empty">Nothing has gone wrong.</li>');
  }
  actions.define("problems.open", { label: "Problems and health", run: openProblems });
  actions.define("problems.close", { label: "Close", run: () => $("probDlg").close() });
  actions.define("problems.clear", {
    label: "Clear the list",
    run: async () => {
      const got = await ctx.gateway.request("/api/problems", { method: "POST" });
      $("probNote").textContent = got.ok ? "" : got.error;
      loadProblems();
    },
  });
  actions.define("problems.report", {
    label: "Save a report",
    run: async () => {
      const note = $("probNote");
      note.textContent = "Saving…";
      const ans = await ctx.gateway.ask("/api/report", { method: "POST" });
      note.textContent = ans.ok ? "Saved: " + ans.path : "Couldn't save: " + ans.error;
    },
  });

  // ---- the controller dialog ----
  let midiView = null;
  function openMidi() {
    const dlg = $("midiDlg");
    if (!dlg.open) dlg.showModal();
    $("midiClose").focus();
    loadMidi();
    setTimeout(loadMidi, 50);
  }
  // Quiet: a program without controllers answers no /api/midi, which is "no controller".
  async function loadMidi() {
    const got = await ctx.gateway.request("/api/midi", { quiet: true });
    midiView = got.ok && got.data && typeof got.data === "object" ? got.data : null;
    if (midiView)
      page.midi = { devices: midiView.devices, note: midiView.note, learn: midiView.learn, last: midiView.last };
    ctx.renderTop();
    if ($("midiDlg").open) renderMidi();
  }
  function renderMidi() {
    const m = midiView;
    if (!m) {
      put($("midiBody"), '<p class="midiConn">No controller connected</p>');
      return;
    }
    const devices = m.devices || [];
    const conn = devices.length ? "Connected: " + esc(devices.join(", ")) : "No controller connected";
    let html = `<p class="midiConn">${conn}${m.note ? " · " + esc(m.note) : ""}</p>`;
    html +=
      '<p class="midiPresets">Layout: ' +
      (m.presets || [])
        .map(
          (p) =>
            `<button type="button" class="key small${p.id === m.preset ? " lit" : ""}" data-action="midi.preset" ` +
            `data-preset="${esc(p.id)}" data-name="${esc(p.name)}">${esc(p.name)}</button>`,
        )
        .join(" ") +
      "</p>";
    html += `<p>Last control touched: <b id="midiLast">${esc(m.last || "—")}</b></p><table class="midiActs">`;
    let group = null;
    for (const a of m.actions || []) {
      if (a.group !== group) {
        group = a.group;
        html += `<tr><th colspan="4">${esc(group)}</th></tr>`;
      }
      const learning = m.learn === a.id;
      const ctl = learning
        ? a.kind === "cont" || a.kind === "rel"
          ? "move it now…"
          : "press it now…"
        : a.keyText || "—";
      const learn = `<button type="button" class="key small" data-action="${learning ? "midi.cancel" : "midi.learn"}">${learning ? "Cancel" : "Learn"}</button>`;
      const clear = a.key ? '<button type="button" class="key small" data-action="midi.clear">✕</button>' : "";
      html += `<tr data-id="${esc(a.id)}"><td>${esc(a.name)}</td><td class="${learning ? "learning" : ""}">${esc(ctl)}</td><td>${learn}</td><td>${clear}</td></tr>`;
    }
    put($("midiBody"), html + "</table>");
  }
  // Called for every "midi" event: the last control, or a fresh list when learning ended.
  function midiEvent(was) {
    ctx.renderTop();
    if (!$("midiDlg").open) return;
    if (was?.learn && !page.midi.learn) loadMidi();
    else {
      const last = $("midiLast");
      if (last) last.textContent = page.midi.last || "—";
    }
  }
  async function midiCmd(c) {
    await cmd(c);
    loadMidi();
  }
  const actionOf = (el) => el.closest("tr[data-id]")?.dataset.id;
  actions.define("midi.open", { label: "Controller", run: openMidi });
  actions.define("midi.preset", {
    label: "Load a layout",
    run: async (el) => {
      if (await ask("Load the " + el.dataset.name + " layout? It replaces what is assigned now."))
        midiCmd({ cmd: "midiPreset", id: el.dataset.preset });
    },
  });
  actions.define("midi.learn", { label: "Learn", run: (el) => midiCmd({ cmd: "midiLearn", id: actionOf(el) }) });
  actions.define("midi.cancel", { label: "Cancel", run: (el) => midiCmd({ cmd: "midiCancel", id: actionOf(el) }) });
  actions.define("midi.clear", { label: "✕", run: (el) => midiCmd({ cmd: "midiClear", id: actionOf(el) }) });
  actions.define("midi.none", {
    label: "Clear all",
    run: async () => {
      if (await ask("Take every job off the controller?")) midiCmd({ cmd: "midiNone" });
    },
  });
  actions.define("midi.close", { label: "Close", run: () => $("midiDlg").close() });
  // Closing by Escape is closing too: a learning that was waiting stops.
  $("midiDlg").addEventListener("close", () => {
    if (midiView) cmd({ cmd: "midiCancel" });
  });

  return { ask, confirm, loadMidi, midiEvent, midiOpen: () => $("midiDlg").open };
}
