// The mixer strip: the three level faders, the crossfader with its glides,
// the switches (Auto fade, Fader start, Talk), KaraFun's volume and the logo.
// A control the host is moving belongs to the host: incoming values leave it
// alone while it is dragged and for 300 ms after, then it takes the engine's.
import { $, text, shown, mark, field } from "./dom.js";
import { page, settings } from "./page.js";
import { createLimiter } from "./logic.js";

const HOLD_MS = 300;

export function setupMixer(ctx) {
  const { actions } = ctx;
  const cmd = (c) => ctx.gateway.command(c);
  const view = () => page.view;

  // ---- who holds a control ----
  const holds = new Map(); // input → { down, until }
  function hold(el) {
    const h = { down: false, until: 0 };
    holds.set(el, h);
    const release = () => {
      if (!h.down) return;
      h.down = false;
      touched(el);
    };
    el.addEventListener("pointerdown", () => (h.down = true));
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
  }
  // A value the host set (a key, a release): the engine's answer waits 300 ms.
  function touched(el) {
    holds.get(el).until = performance.now() + HOLD_MS;
    setTimeout(render, HOLD_MS + 20);
  }
  const held = (el) => {
    const h = holds.get(el);
    return h.down || performance.now() < h.until;
  };

  // ---- the faders ----
  const faders = [
    { el: $("fKar"), out: $("fKarVal"), mode: "k", rec: "kar", key: "karLevel" },
    { el: $("fPad"), out: $("fPadVal"), mode: "p", rec: "pad", key: "padLevel" },
    { el: $("fMus"), out: $("fMusVal"), mode: "m", rec: "mus", key: "musicVol" },
  ];
  for (const f of faders) {
    hold(f.el);
    // The hold lasts 300 ms past the last answer too, so a slow program's echo
    // of an earlier value never pulls the fader back.
    f.send = createLimiter(60, (to) => cmd({ cmd: "level", mode: f.mode, to }).finally(() => touched(f.el)));
    f.el.addEventListener("input", () => {
      if (!holds.get(f.el).down) touched(f.el);
      text(f.out, f.el.value);
      f.send.push(Number(f.el.value));
    });
  }
  const level = (f) => {
    const m = page.mix;
    const v = m && typeof m[f.rec] === "number" ? m[f.rec] : settings()[f.key];
    return Math.round(Number(v) || 0);
  };

  // ---- the crossfader ----
  const xf = $("xf");
  hold(xf);
  const sendXF = createLimiter(40, (pos) => cmd({ cmd: "xf", pos }).finally(() => touched(xf)));
  const moveXF = (value) => {
    if (!holds.get(xf).down) touched(xf);
    sendXF.push(value / 1000);
  };
  xf.addEventListener("input", () => moveXF(Number(xf.value)));
  xf.addEventListener("dblclick", () => {
    field(xf, "value", "500");
    moveXF(500);
  });
  const xfNow = () => page.mix?.xf ?? view().mix?.xf ?? 0;
  actions.define("xfToKaraoke", {
    label: "◂ K",
    enabled: () => !!view(),
    run: () => cmd({ cmd: "xfGlide", mode: "k" }),
  });
  actions.define("xfToMusic", { label: "M ▸", enabled: () => !!view(), run: () => cmd({ cmd: "xfGlide", mode: "m" }) });

  // ---- the switches ----
  const flip = (key) => () => cmd({ cmd: "settings", settings: { [key]: !settings()[key] } });
  actions.define("autoFade", { label: "Auto fade", enabled: () => !!view(), run: flip("duck") });
  actions.define("faderStart", { label: "Fader start", enabled: () => !!view(), run: flip("faderStart") });

  // Talk is held: on while pressed, off when let go or left, if it is on. A
  // press let go before its answer came turns it off once the answer is in.
  const talkOn = () => !!(page.mix ? page.mix.talk : view()?.mix?.talk);
  const talk = { down: false, asking: null, answered: true };
  actions.define("talk.press", {
    label: "Talk",
    enabled: () => !!view(),
    run: () => {
      const asking = cmd({ cmd: "talk", to: 1 });
      Object.assign(talk, { down: true, asking, answered: false });
      asking.then(() => {
        if (talk.asking === asking) talk.answered = true;
      });
    },
  });
  actions.define("talk.release", {
    label: "Talk off",
    enabled: () => talk.down,
    run: () => {
      talk.down = false;
      if (talkOn()) cmd({ cmd: "talk", to: 0 });
      else if (!talk.answered) {
        const asking = talk.asking;
        asking.then((ans) => {
          if (ans.ok && !talk.down && talk.asking === asking) cmd({ cmd: "talk", to: 0 });
        });
      }
    },
  });
  const tk = $("swTalk");
  tk.addEventListener("pointerdown", (e) => {
    if (e.button === 0) actions.run("talk.press", tk, e);
  });
  for (const ev of ["pointerup", "pointercancel", "pointerleave"])
    tk.addEventListener(ev, (e) => actions.run("talk.release", tk, e));

  // ---- the logo, asked for again whenever the setting changes ----
  let logoFor = null;
  const logo = $("logoImg");
  logo.addEventListener("load", () => shown($("logoBox"), true));
  logo.addEventListener("error", () => shown($("logoBox"), false));
  function renderLogo() {
    const want = settings().logo || "";
    if (want === logoFor) return;
    logoFor = want;
    shown($("logoBox"), false);
    logo.src = "/logo?s=1&v=" + (want ? encodeURIComponent(want) : "-");
  }

  function render() {
    const v = view();
    if (!v) return;
    for (const f of faders) {
      if (!held(f.el)) field(f.el, "value", String(level(f)));
      text(f.out, f.el.value);
    }
    if (!held(xf)) field(xf, "value", String(Math.round(xfNow() * 1000)));
    const s = settings();
    mark($("swDuck"), "lit", !!s.duck);
    mark($("swFaderStart"), "lit", !!s.faderStart);
    mark(tk, "lit", talkOn());
    const kf = v.mix?.kfVol;
    shown($("kfVol"), !!kf);
    if (kf) text($("kfVol"), "KaraFun: " + kf);
    renderLogo();
  }

  return { render };
}
