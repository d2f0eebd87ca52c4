// Deck A, the karaoke deck: its state, readout, progress, keys, the
// countdown box, the message line with its flashes and the preview of what
// the TV shows. Its sound display is drawn by meters.js, with deck B's.
import { CDG } from "../shared/cdg.js";
import { clock, esc } from "../shared/format.js";
import { $, put, text, shown, mark, field, keyFace } from "./dom.js";
import { page, settings, singersNow, isKfSong, curState, estPos, performing } from "./page.js";
import { deckStateText, countdownNow } from "./logic.js";

export function setupDeck(ctx) {
  const { actions } = ctx;
  const cmd = (c) => ctx.gateway.command(c);
  let flashing = null;
  let flashTimer = 0;

  // The message line shows an error in red for 6 s, a success in green for 3 s.
  function flash(msg, ok) {
    flashing = { msg, ok };
    clearTimeout(flashTimer);
    flashTimer = setTimeout(
      () => {
        flashing = null;
        ctx.render();
      },
      ok ? 3000 : 6000,
    );
    renderMsg();
  }
  function renderMsg() {
    const el = $("aMsg");
    const f = flashing;
    text(el, f ? f.msg : page.view?.msg || "");
    mark(el, "bad", !!f && !f.ok);
    mark(el, "good", !!f && f.ok);
  }

  // ---- the keys ----
  const view = () => page.view;
  const loaded = () => !!view()?.cur;
  actions.define("restart", { label: "Restart", enabled: loaded, run: () => cmd({ cmd: "restart" }) });
  actions.define("load", {
    label: () => (loaded() ? "Reload" : "Load"),
    enabled: () => !!view(),
    run: () => {
      const c = view().cur;
      cmd(c ? { cmd: "load", singerId: c.singerId, songId: c.song.id } : { cmd: "load" });
    },
  });
  actions.define("play", {
    label: () => (curState() === "playing" ? "Pause" : "Play"),
    enabled: () => !!view(),
    run: () => cmd({ cmd: curState() === "playing" ? "pause" : "play" }),
  });
  actions.define("stop", { label: "Stop", enabled: loaded, run: () => cmd({ cmd: "stop" }) });
  actions.define("skip", { label: "Skip", enabled: () => !!view(), run: () => cmd({ cmd: "skipUp" }) });
  actions.define("done", { label: "Done — next up", enabled: () => !!view(), run: () => cmd({ cmd: "done" }) });
  actions.define("intro", {
    label: "Intro",
    enabled: () => !!view(),
    run: async () => {
      const ans = await cmd({ cmd: "introPlay" });
      if (ans.ok || !String(ans.error || "").includes("no intro yet")) return;
      const singers = singersNow();
      const up = view().cur?.singerId || (singers.find((s) => !s.away && (s.songs || []).length) || singers[0])?.id;
      if (up) ctx.chooseIntro(up);
    },
  });
  const kfOn = () => !!view() && isKfSong(view().cur);
  actions.define("kfKeyDown", { label: "Key −", enabled: kfOn, run: () => cmd({ cmd: "key", to: -1 }) });
  actions.define("kfKeyUp", { label: "Key +", enabled: kfOn, run: () => cmd({ cmd: "key", to: 1 }) });
  actions.define("kfTempoDown", { label: "Tempo −", enabled: kfOn, run: () => cmd({ cmd: "tempo", to: -1 }) });
  actions.define("kfTempoUp", { label: "Tempo +", enabled: kfOn, run: () => cmd({ cmd: "tempo", to: 1 }) });
  actions.define("backToBack", {
    label: "Back to back",
    enabled: () => !!view(),
    run: () => {
      const s = settings();
      const both = s.autoNext && s.autoPlay;
      cmd({ cmd: "settings", settings: { autoNext: !both, autoPlay: !both } });
    },
  });
  actions.define("countdownCancel", { label: "Cancel", enabled: () => !!view(), run: () => cmd({ cmd: "cancel" }) });
  actions.define("countdownNow", {
    label: "Now",
    enabled: () => !!view(),
    run: () => cmd({ cmd: countdownNow(view().countdown?.what) }),
  });

  $("aBar").addEventListener("click", (e) => {
    const c = view()?.cur;
    const dur = page.kpos.dur;
    if (!c || isKfSong(c) || !(dur > 0)) return;
    const r = $("aBar").getBoundingClientRect();
    const f = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
    cmd({ cmd: "seek", pos: Math.round(f * dur * 10) / 10 });
  });
  $("songsFor").addEventListener("change", () => ctx.select($("songsFor").value));

  const key = (el, face) => keyFace(actions, el, face);
  // The lock marks follow the position too: a pause moved past 2 s comes as a "pos" event.
  function renderKeys() {
    const st = curState();
    const guard = performing();
    key($("kRestart"), { locked: guard });
    key($("kLoad"), { locked: guard });
    const playing = st === "playing";
    key($("kPlay"), { symbol: playing ? "❚❚" : "▶", lit: playing, blink: st === "ready" || st === "paused" });
    key($("kStop"), { locked: guard });
    key($("kSkip"), { locked: guard });
    key($("kDone"), { locked: guard });
  }

  function render() {
    const v = view();
    const c = v.cur;
    const s = settings();
    const st = c?.state || "";
    const aState = $("aState");
    text(aState, c ? deckStateText(c, page.mix?.xf ?? v.mix?.xf ?? 0) : "");
    for (const cls of ["loading", "ready", "playing", "paused", "ended", "error"]) mark(aState, cls, st === cls);
    mark($("deckA"), "onAir", st === "playing");
    text($("aSinger"), c ? c.singer : "Nobody yet");
    text($("aSong"), c ? c.song.title + (c.song.artist ? " — " + c.song.artist : "") : "Load the next singer's song");

    renderKeys();
    mark($("aBar"), "seekable", !!c && !isKfSong(c));

    const both = s.autoNext && s.autoPlay;
    mark($("b2b"), "lit", !!both);
    text(
      $("b2bLine"),
      both
        ? `next singer ${s.autoNextSecs} s after a song ends, starts ${s.autoPlaySecs} s later`
        : "off — each song waits for you",
    );

    const singers = singersNow();
    put(
      $("songsFor"),
      singers.length
        ? singers
            .map(
              (x) => `<option value="${esc(x.id)}"${x.id === page.selected ? " selected" : ""}>${esc(x.name)}</option>`,
            )
            .join("")
        : "<option disabled selected>Nobody in the rotation yet</option>",
    );
    if (singers.length) field($("songsFor"), "value", page.selected);

    const kf = isKfSong(c);
    shown($("kfKeys"), kf);
    if (kf) {
      const k = v.kf || {};
      text($("kfPitch"), (k.pitch > 0 ? "+" : "") + (k.pitch || 0));
      text($("kfTempo"), (k.tempo > 0 ? "+" : "") + (k.tempo || 0) + "%");
    }
    shown($("cdBox"), !!v.countdown);
    renderMsg();
    renderPreview();
    tick();
  }

  // ---- the 250 ms clock: countdown, progress and the preview video ----
  function tick() {
    const v = view();
    if (!v) return;
    const cd = v.countdown;
    if (cd) text($("cdText"), `${cd.label} in ${Math.max(0, Math.ceil((cd.until - Date.now()) / 1000))} s`);
    const c = v.cur;
    const pos = c ? estPos() : 0;
    const dur = c ? page.kpos.dur : 0;
    text($("aPos"), clock(pos));
    text($("aDur"), clock(dur));
    renderKeys();
    const w = dur > 0 ? Math.min(100, (pos / dur) * 100).toFixed(2) + "%" : "0%";
    if ($("aFill").style.width !== w) $("aFill").style.width = w;
    syncVideo();
  }

  // ---- the preview: what the TV shows, drawn here small ----
  const pv = { token: 0, kind: "", cdg: null, raf: 0 };
  const pvCtx = $("pvCanvas").getContext("2d");
  function setupPreview() {
    const v = view();
    const token = v.cur ? v.cur.token : 0;
    if (token === pv.token) return;
    pv.token = token;
    pv.cdg = null;
    pv.kind = "";
    const video = $("pvVideo");
    if (video.getAttribute("src")) {
      video.removeAttribute("src");
      video.load();
    }
    pvCtx.clearRect(0, 0, 300, 216);
    const media = v.curMedia || {};
    if (media.cdg) {
      pv.kind = "cdg";
      fetchLyrics(media.cdg, token);
    } else if (media.video) {
      pv.kind = "video";
      video.src = media.video;
    }
  }
  async function fetchLyrics(url, token) {
    const buf = await ctx.gateway.bytes(url);
    // A file that arrives after the next load belongs to nobody.
    if (!buf || pv.token !== token) return;
    pv.cdg = new CDG(buf);
    renderPreview();
  }

  function previewWords() {
    const c = view().cur;
    const w = (big, ...lines) =>
      `<div class="big">${esc(big)}</div>` + lines.map((l) => `<div>${esc(l)}</div>`).join("");
    if (!c) {
      const next = singersNow()
        .filter((s) => !s.away)
        .slice(0, 3)
        .map((s) => s.name);
      return next.length ? w("Up next on the TV", next.join(" · ")) : w("The rotation is on the TV");
    }
    if (isKfSong(c)) {
      const st = c.state;
      return w(
        "KaraFun",
        c.singer,
        c.song.title,
        st === "playing" || st === "paused" ? "on KaraFun's screen" : "card on the TV",
      );
    }
    return w("On the TV", c.song.title, c.singer);
  }

  function renderPreview() {
    const st = curState();
    const onScreen = st === "playing" || st === "paused";
    const canvas = onScreen && !!pv.cdg;
    const video = onScreen && pv.kind === "video";
    shown($("pvCanvas"), canvas);
    shown($("pvVideo"), video);
    shown($("pvWords"), !canvas && !video);
    if (!canvas && !video) put($("pvWords"), previewWords());
    if (canvas && !pv.raf && !document.hidden) pv.raf = requestAnimationFrame(frame);
  }
  function frame() {
    pv.raf = 0;
    const st = curState();
    if (document.hidden || !pv.cdg || (st !== "playing" && st !== "paused")) return;
    pv.cdg.seek(estPos());
    pv.cdg.draw(pvCtx);
    pv.raf = requestAnimationFrame(frame);
  }
  document.addEventListener("visibilitychange", () => {
    if (view()) renderPreview();
  });
  function syncVideo() {
    const video = $("pvVideo");
    if (document.hidden) {
      if (!video.paused) video.pause();
      return;
    }
    if (pv.kind !== "video" || !video.getAttribute("src") || video.readyState < 1) return;
    const want = estPos();
    if (Math.abs(video.currentTime - want) > 0.4) video.currentTime = want;
    if (curState() === "playing") {
      if (video.paused) video.play().catch(() => {});
    } else if (!video.paused) video.pause();
  }

  return { render, tick, flash, renderMsg, setupPreview };
}
