// The settings dialog. The look, the lamp and the deck displays take effect at
// once; everything else is sent by Save, and a changed folder list rescans.
import { esc } from "../shared/format.js";
import { $, put, text, mark, shown } from "./dom.js";
import { page, settings } from "./page.js";
import { listsDiffer, linesOf } from "./logic.js";

export function setupSettings(ctx) {
  const { actions } = ctx;
  const cmd = (c) => ctx.gateway.command(c);
  let before = null;

  function open(scrollTo) {
    if (!page.view) return;
    const s = settings();
    const dlg = $("settingsDlg");
    const looks = ctx.looks();
    put(
      $("setLooks"),
      looks.looks
        .map(
          ({ name, label, swatch: [a, b] }) =>
            `<button type="button" class="swatch" data-action="look.pick" data-look="${esc(name)}" title="${esc(label)}" ` +
            `style="--a:${a};--b:${b}"><i></i><span>${esc(label)}</span></button>`,
        )
        .join(""),
    );
    put(
      $("setLamps"),
      looks.lamps
        .map(
          ({ name, colour }) =>
            `<button type="button" class="lampPick" data-action="lamp.pick" data-lamp="${esc(name)}" title="${esc(name)}" ` +
            `style="--c:${colour}"><i></i></button>`,
        )
        .join(""),
    );
    markLook();
    for (const r of document.querySelectorAll('input[name="meters"]'))
      r.checked = r.value === (s.meters === "wave" ? "wave" : "vu");
    $("setKDirs").value = (s.karaokeDirs || []).join("\n");
    $("setMDirs").value = (s.musicDirs || []).join("\n");
    $("setAutoNext").checked = !!s.autoNext;
    $("setAutoNextSecs").value = s.autoNextSecs || 5;
    $("setAutoPlay").checked = !!s.autoPlay;
    $("setAutoPlaySecs").value = s.autoPlaySecs || 10;
    $("setFoot").checked = !!s.foot;
    $("setFootNames").value = s.footNames || 3;
    $("setTvScreen").value = String(s.tvScreen >= 0 && s.tvScreen <= 3 ? s.tvScreen : 0);
    $("setKfCode").value = s.kfCode || "";
    $("setBoost").value = String([0, 3, 6, 9, 12].includes(s.boost) ? s.boost : 0);
    $("setKfVol").checked = !s.kfVolOff;
    $("setReqOn").checked = !!s.reqOn;
    $("setRelayUrl").value = s.relayUrl || "";
    $("setReqWelcome").value = s.reqWelcome || "";
    $("setRoomKey").textContent = s.roomKey || "(made when requests start)";
    const status = page.view.requests?.status || "";
    $("setRelay").textContent = status === "online" ? "● Online" : status ? "● " + status : "";
    mark($("setRelay"), "ok", status === "online");
    $("setSlidesOn").checked = !!s.slidesOn;
    $("setSlideSecs").value = s.slideSecs || 8;
    $("setSlideShuffle").checked = !!s.slideShuffle;
    $("setSlidesDir").value = s.slidesDir || "";
    $("setLogo").value = s.logo || "";
    shown($("setLogoWas"), !!s.logoWas);
    $("setNote").textContent = "";
    before = { k: s.karaokeDirs || [], m: s.musicDirs || [] };
    if (!dlg.open) dlg.showModal();
    if (scrollTo) $(scrollTo).scrollIntoView({ block: "start" });
    else dlg.querySelector(".setBody").scrollTop = 0;
  }
  function markLook() {
    const root = document.documentElement;
    for (const b of $("setLooks").children) mark(b, "on", b.dataset.look === root.dataset.look);
    for (const b of $("setLamps").children) mark(b, "on", b.dataset.lamp === root.dataset.lamp);
  }

  actions.define("settings.open", { label: "Settings", run: () => open() });
  actions.define("settings.cancel", { label: "Cancel", run: () => $("settingsDlg").close() });
  actions.define("look.pick", {
    label: "Look",
    run: (el) => {
      ctx.applyLook(el.dataset.look, document.documentElement.dataset.lamp);
      markLook();
      cmd({ cmd: "settings", settings: { look: el.dataset.look } });
    },
  });
  actions.define("lamp.pick", {
    label: "Lamp",
    run: (el) => {
      ctx.applyLook(document.documentElement.dataset.look, el.dataset.lamp);
      markLook();
      cmd({ cmd: "settings", settings: { lamp: el.dataset.lamp } });
    },
  });
  for (const r of document.querySelectorAll('input[name="meters"]'))
    r.addEventListener("change", () => cmd({ cmd: "settings", settings: { meters: r.value } }));
  actions.define("logo.velmora", {
    label: "Velmora logo",
    run: () => {
      $("setLogo").value = "Velmora";
    },
  });
  actions.define("logo.earlier", {
    label: "My earlier logo",
    run: () => {
      $("setLogo").value = settings().logoWas || "";
    },
  });
  actions.define("requests.newKey", {
    label: "New code",
    run: async () => {
      const sure = await ctx.ask(
        "Make a new room code? QR codes people have saved stop working; the TV shows the new one.",
      );
      if (!sure) return;
      const ans = await cmd({ cmd: "reqNewKey" });
      if (ans.ok) setTimeout(() => text($("setRoomKey"), settings().roomKey || "(made when requests start)"), 300);
    },
  });
  $("setKfCode").addEventListener("input", () => {
    const el = $("setKfCode");
    const digits = el.value.replace(/\D/g, "");
    if (digits !== el.value) el.value = digits;
  });
  // A whole number from a box; empty, 0 or less gives the usual value.
  const whole = (el, usual) => {
    const n = Math.round(Number(el.value) || 0);
    return n >= 1 ? n : usual;
  };
  $("setForm").addEventListener("submit", async (e) => {
    e.preventDefault();
    const k = linesOf($("setKDirs").value);
    const m = linesOf($("setMDirs").value);
    const out = {
      karaokeDirs: k,
      musicDirs: m,
      autoNext: $("setAutoNext").checked,
      autoNextSecs: whole($("setAutoNextSecs"), 5),
      autoPlay: $("setAutoPlay").checked,
      autoPlaySecs: whole($("setAutoPlaySecs"), 10),
      foot: $("setFoot").checked,
      footNames: whole($("setFootNames"), 3),
      tvScreen: Number($("setTvScreen").value),
      kfCode: $("setKfCode").value.replace(/\D/g, ""),
      boost: Number($("setBoost").value),
      kfVolOff: !$("setKfVol").checked,
      reqOn: $("setReqOn").checked,
      relayUrl: $("setRelayUrl").value.trim(),
      reqWelcome: $("setReqWelcome").value.trim().slice(0, 120),
      slidesOn: $("setSlidesOn").checked,
      slideSecs: Math.min(120, Math.max(3, whole($("setSlideSecs"), 8))),
      slideShuffle: $("setSlideShuffle").checked,
      slidesDir: $("setSlidesDir").value.trim(),
      logo: $("setLogo").value.trim(),
    };
    const was = before;
    const ans = await cmd({ cmd: "settings", settings: out });
    if (!ans.ok) {
      $("setNote").textContent = ans.error || "";
      return;
    }
    $("settingsDlg").close();
    if (was && (listsDiffer(was.k, k) || listsDiffer(was.m, m))) {
      const got = await ctx.gateway.request("/api/rescan", { method: "POST" });
      if (!got.ok && !got.noAnswer) ctx.flash(got.error, false);
    }
  });

  return { open };
}
