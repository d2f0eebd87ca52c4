"use strict";
// VELMORA_BIN=build/src/app/velmora node bench/music_fades.js [ROUNDS]
// The timing of the crossfader's glides and of the TV page's fades against
// their planned curves, against the real program and one TV page in headless
// Chromium, first quiet, then with the control page open on a busy show and
// 20 views a second (a command that changes the rotation every 50 ms).
// - A glide (the engine's "xfGlide": 2.5 s on a half cosine, a step every
//   40 ms): the TV's "mix" messages as they reach the page; the crossfader
//   position is read back from each message's karaoke and music levels.
// - A fade (the page's own, linear, a tick every 40 ms): the gain of the
//   music player as the page sets its volume (volume = music level × gain),
//   for "pause" (1.5 s to silence), "resume" (1.5 s back) and the two fades
//   of a mix ("mNext" while a track plays: the new one up, the old one down).
// Each reached gain is set against the planned curve: its lag is the time
// from the curve's start to the moment the gain is replaced by the next one,
// less the time at which the curve has that gain, in ticks, less the one tick
// a gain is held by design. 0: every tick on time; 1: a tick late (or one
// missed). The curve starts at the first glide step as it reaches the page,
// at the "pause" message, and at the player's "playing" for a resume or mix
// (the page starts those fades once the player plays).
const fs = require("node:fs");
const path = require("node:path");
const h = require("../tests/web/harness");
const fx = require("../tests/web/fixtures");
const mt = require("./music_tap");
const { busyShow, away } = require("./busy_show");

const rounds = Number(process.argv[2]) || 20;
const TICK = 40;
const GLIDE_S = 2.5;
const FADE_S = 1.5;
const XFADE_S = 3;
const KAR = 1; // the karaoke and music faders (karLevel 100, musicVol 80)
const MUS = 0.8;

// The lags (in ticks, less the held one) of the gains (t, g) set on a curve
// from g0 to g1 that starts at t0 and is planned as plan(u), u in 0..1 of its
// time; answers them and how late the last gain came (ticks after the end).
function lags(sets, t0, g0, g1, secs, plan) {
  const ms = secs * 1000;
  // The time at which the planned curve reaches g, by bisection.
  const when = (g) => {
    const want = Math.min(1, Math.max(0, (g - g0) / (g1 - g0)));
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 50; i++) {
      const mid = (lo + hi) / 2;
      if (plan(mid) < want) lo = mid;
      else hi = mid;
    }
    return ((lo + hi) / 2) * ms;
  };
  const pts = [{ t: t0, g: g0 }];
  for (const s of sets) {
    if (s.t < t0 || Math.abs(s.g - pts.at(-1).g) < 1e-9) continue;
    pts.push(s);
    if (Math.abs(s.g - g1) < 1e-6) break;
  }
  const out = [];
  for (let i = 0; i + 1 < pts.length; i++) out.push((pts[i + 1].t - t0 - when(pts[i].g)) / TICK - 1);
  const last = pts.at(-1);
  return { lags: out, end: Math.abs(last.g - g1) < 1e-6 ? (last.t - t0 - ms) / TICK : NaN, steps: pts.length - 1 };
}

const halfCosine = (u) => 0.5 - 0.5 * Math.cos(Math.PI * u);
const linear = (u) => u;

// The crossfader position a TV "mix" message stands for.
const xOf = ({ k, m }) => (k < KAR - 1e-9 ? 1 - k / (2 * KAR) : m < MUS - 1e-9 ? m / (2 * MUS) : 0.5);

(async () => {
  const dir = fx.tempDir("velmora-bench-fades-");
  const data = fx.tempDir("velmora-bench-fades-data-");
  h.writeState(data, busyShow());
  let v, browser;
  try {
    const titles = ["Fade Tone A", "Fade Tone B"];
    titles.forEach((t, i) =>
      mt.loudTone(path.join(dir, `Bench Band - ${t}.mp3`), { seconds: 600, freq: 440 + 110 * i }),
    );
    v = await h.startVelmora({ data });
    await v.cmd({ cmd: "settings", settings: { autoPlay: false, autoNext: false, faderStart: false } });
    const items = await h.scanMusic(v, dir, titles);
    browser = await h.launchBrowser();
    const tv = await mt.openTapped(browser, v, { k: 0, m: MUS, p: 1 });
    // The faders as the levels are read back (what the engine sends follows).
    await v.cmd({ cmd: "level", mode: "k", to: KAR * 100 });
    await v.cmd({ cmd: "level", mode: "m", to: MUS * 100 });
    const page = tv.page;
    const since = (t) =>
      page.evaluate(
        (from) => ({
          music: window.__tap.log.music.filter((x) => x.t >= from),
          mix: window.__tap.log.mix.filter((x) => x.t >= from),
          vol: window.__tap.log.vol.filter((x) => x.t >= from && (x.id === "mA" || x.id === "mB")),
          playing: window.__tap.log.playing.filter((x) => x.t >= from),
        }),
        t,
      );
    const pageNow = () => page.evaluate(() => performance.now());

    let xf = 1;
    let glides = true; // false when the program has no glides
    async function glide() {
      const to = xf > 0.5 ? 0 : 1;
      const from = await pageNow();
      const clock = await mt.clockOffset(page);
      const sent = mt.nodeNow();
      const ok = await v.cmd({ cmd: "xfGlide", mode: to === 0 ? "k" : "" });
      if (!ok.ok) {
        glides = false;
        return null;
      }
      await h.sleep(GLIDE_S * 1000 + 600);
      const steps = (await since(from)).mix.map((e) => ({ t: e.t, g: xOf(e.m) }));
      if (steps.length === 0) throw new Error("no mix message reached the page");
      const r = lags(steps.slice(1), steps[0].t, xf, to, GLIDE_S, halfCosine);
      r.first = steps[0].t - (sent + clock.offset);
      xf = to;
      return r;
    }

    // The music player's gains from its volume sets; the busiest player when
    // not told which.
    const gains = (vol, id) => {
      if (!id) {
        const n = (x) => vol.filter((s) => s.id === x).length;
        id = n("mA") >= n("mB") ? "mA" : "mB";
      }
      return vol.filter((s) => s.id === id).map((s) => ({ t: s.t, g: s.v / MUS }));
    };

    // The fades are the page's own: the music deck's messages go straight
    // into it, a track at a time under a token of this script's.
    let token = 0;
    let playing = 0; // which of the two tracks sounds
    const musicNow = (pred, label, from) => tv.waitReport((r) => r.music && pred(r.music), label, 30000, from);
    async function start() {
      const from = tv.reports.length;
      await tv.emit("music", mt.loadOf(++token, items[titles[playing]]));
      await musicNow((m) => m.token === token && m.state === "playing", "the track playing", from);
      await h.sleep(FADE_S * 1000 + 300);
    }
    async function pauseResume() {
      let from = await pageNow();
      let at = tv.reports.length;
      await tv.emit("music", { op: "pause", token, fade: FADE_S });
      await musicNow((m) => m.state === "paused", "the music paused", at);
      await h.sleep(300);
      let got = await since(from);
      const down = lags(gains(got.vol), got.music[0].t, 1, 0, FADE_S, linear);
      from = await pageNow();
      at = tv.reports.length;
      await tv.emit("music", { op: "resume", token, fade: FADE_S });
      await musicNow((m) => m.state === "playing", "the music playing again", at);
      await h.sleep(FADE_S * 1000 + 300);
      got = await since(from);
      const played = got.playing.find((e) => e.id === "mA" || e.id === "mB");
      const up = lags(gains(got.vol, played.id), played.t, 0, 1, FADE_S, linear);
      up.first = played.t - got.music[0].t;
      return [down, up];
    }
    async function mix() {
      const next = 1 - playing;
      const from = await pageNow();
      const at = tv.reports.length;
      await tv.emit("music", mt.xfadeOf(++token, items[titles[next]], XFADE_S));
      await musicNow((m) => m.token === token && m.state === "playing", "the mix", at);
      await h.sleep(XFADE_S * 1000 + 500);
      const got = await since(from);
      const played = got.playing.find((e) => e.id === "mA" || e.id === "mB");
      const old = played.id === "mA" ? "mB" : "mA";
      playing = next;
      const up = lags(gains(got.vol, played.id), played.t, 0, 1, XFADE_S, linear);
      up.first = played.t - got.music[0].t;
      return [up, lags(gains(got.vol, old), played.t, 1, 0, XFADE_S, linear)];
    }

    async function series(label) {
      const out = { label, glide: [], fade: [], mix: [] };
      for (let i = 0; i < rounds && glides; i++) out.glide.push(await glide());
      if (xf < 1) out.glide.push(await glide()); // back to the music side
      out.glide = out.glide.filter(Boolean);
      for (let i = 0; i < Math.ceil(rounds / 2); i++) out.fade.push(...(await pauseResume()));
      for (let i = 0; i < Math.ceil(rounds / 2); i++) out.mix.push(...(await mix()));
      return out;
    }

    await start();
    const quiet = await series("quiet");

    // The load: the control page open on the busy show, a view every 50 ms.
    const ctl = await h.openControl(browser, v);
    await ctl.evaluate(() => {
      window.views = 0;
      new PerformanceObserver((list) => {
        window.views += list.getEntriesByName("view").length;
      }).observe({ entryTypes: ["measure"] });
    });
    let sent = 0;
    let loading = true;
    const began = Date.now();
    const load = (async () => {
      while (loading) {
        const due = began + sent * 50;
        if (Date.now() < due) await h.sleep(due - Date.now());
        v.cmd(away(sent)).catch(() => {}); // not awaited: the pace stays 20 a second
        sent++;
      }
    })();
    const busy = await series("busy");
    loading = false;
    await load;
    const seconds = (Date.now() - began) / 1000;
    const views = await ctl.evaluate(() => window.views);

    console.log(`${browser.version()} (headless)`);
    console.log(
      `busy: ${sent} commands in ${seconds.toFixed(0)} s (${(sent / seconds).toFixed(1)} a second), ${views} views handled by the control page`,
    );
    const f = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : "-");
    for (const s of [quiet, busy]) {
      for (const [name, list, startIs] of [
        ["glides (half cosine, 2.5 s)", s.glide, "command to the first step on the page"],
        ["fades (pause and resume, 1.5 s)", s.fade, '"resume" to the player\'s "playing"'],
        [`mix fades (up and down, ${XFADE_S} s)`, s.mix, '"xfade" to the new player\'s "playing"'],
      ]) {
        if (list.length === 0) {
          console.log(`${s.label}, ${name}: none (the program answered no glide)`);
          continue;
        }
        const all = mt.stats(list.flatMap((r) => r.lags));
        const end = mt.stats(list.map((r) => r.end).filter(Number.isFinite));
        const steps = mt.stats(list.map((r) => r.steps));
        const unfinished = list.filter((r) => !Number.isFinite(r.end)).length;
        console.log(
          `${s.label}, ${name}: ${list.length} curves, ${all.n} steps (${steps.min} to ${steps.max} a curve); lag in ticks p50 ${f(all.median)}, p99 ${f(all.p99)}, max ${f(all.max)}, min ${f(all.min)}; the last step ${f(end.median)} ticks after the end (max ${f(end.max)})${unfinished ? `; ${unfinished} never reached the end` : ""}`,
        );
        const firsts = list.map((r) => r.first).filter(Number.isFinite);
        if (firsts.length) {
          const fs1 = mt.stats(firsts);
          console.log(`  start: median ${f(fs1.median, 1)} ms, max ${f(fs1.max, 1)} ms (${startIs})`);
        }
      }
    }
  } finally {
    await browser?.close();
    await v?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(data, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
