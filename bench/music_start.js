"use strict";
// VELMORA_BIN=build/src/app/velmora node bench/music_start.js [RUNS]
// From a music command to sound at the TV page's output, against the real
// program and one TV page in headless Chromium:
// - "mNow" with a 5 MB track (two tracks of 5 MB in turn, from the page
//   cache) while the music deck is silent: the page reads the whole track,
//   opens it and fades it in;
// - "mPlay" on a paused track: the page fades it back in.
// Before each run the music is paused and the page's output is silent. The
// sound is heard by an analyser on the page's output (bench/music_tap.js):
// the first sample above the silence threshold. The command's send time is
// taken in Node and moved onto the page's clock by the shortest of 15 round
// trips to the page (its uncertainty is printed).
const fs = require("node:fs");
const path = require("node:path");
const h = require("../tests/web/harness");
const fx = require("../tests/web/fixtures");
const mt = require("./music_tap");

const runs = Number(process.argv[2]) || 30;
const THRESHOLD = 0.001; // -60 dBFS
const TRACK_SECONDS = 328; // 128 kb/s: 5.0 MiB

(async () => {
  const dir = fx.tempDir("velmora-bench-music-");
  let v, browser;
  try {
    const titles = ["Start Tone A", "Start Tone B"];
    const files = titles.map((t, i) =>
      mt.loudTone(path.join(dir, `Bench Band - ${t}.mp3`), { seconds: TRACK_SECONDS, freq: 440 + 110 * i }),
    );
    const sizes = files.map((f) => fs.statSync(f).size);
    v = await h.startVelmora();
    await v.cmd({ cmd: "settings", settings: { autoPlay: false, autoNext: false, autoMix: false } });
    const items = await h.scanMusic(v, dir, titles);
    browser = await h.launchBrowser();
    const tv = await mt.openTapped(browser, v);
    const page = tv.page;
    const music = () => tv.reports.at(-1)?.music;

    // Pauses the music (when it sounds) and waits for the page's silence.
    async function silence() {
      const m = music();
      if (m && m.state === "playing") {
        const from = tv.reports.length;
        await v.cmd({ cmd: "mPause" });
        await tv.waitReport((r) => r.music && r.music.state === "paused", "the music paused", 20000, from);
      }
      await h.until(async () => (await page.evaluate(() => window.__tap.peak())) <= THRESHOLD, "silence", 20000);
    }

    // One run: the command, then the first sound after it on the page's clock.
    async function run(cmd) {
      await silence();
      const clock = await mt.clockOffset(page);
      await page.evaluate(
        ([thr]) => {
          window.__from = performance.now();
          window.__heard = window.__tap.onset(thr, window.__from, 20000);
        },
        [THRESHOLD],
      );
      const sent = mt.nodeNow();
      const answer = await v.cmd(cmd);
      const answered = mt.nodeNow();
      if (!answer.ok) throw new Error(`${cmd.cmd}: ${answer.error}`);
      const got = await page.evaluate(async () => {
        const heard = await window.__heard;
        const after = (xs) => xs.filter((x) => x.t >= window.__from);
        return {
          heard,
          msg: after(window.__tap.log.music)[0] || null,
          playing: after(window.__tap.log.playing).find((x) => x.id === "mA" || x.id === "mB") || null,
          gain: after(window.__tap.log.vol).find((x) => (x.id === "mA" || x.id === "mB") && x.v > 0) || null,
          direct: window.__tap.direct(),
          taps: window.__tap.taps(),
        };
      });
      if (!got.heard)
        throw new Error(`${cmd.cmd}: no sound within 20 s (taps ${got.taps}, playing outside them: ${got.direct})`);
      const t0 = sent + clock.offset;
      return {
        sound: got.heard.at - t0,
        message: got.msg ? got.msg.t - t0 : NaN,
        playing: got.playing ? got.playing.t - t0 : NaN,
        gain: got.gain ? got.gain.t - t0 : NaN,
        answer: answered - sent,
        clock: clock.error,
        latency: got.heard.latency * 1000,
      };
    }

    const measure = async (label, cmdOf) => {
      await run(cmdOf(0)); // warm-up
      const rows = [];
      for (let i = 0; i < runs; i++) rows.push(await run(cmdOf(i)));
      return { label, rows };
    };
    const results = [
      await measure("mNow, a 5 MB track", (i) => ({ cmd: "mNow", id: items[titles[i % 2]].id })),
      await measure("mPlay, a paused track", () => ({ cmd: "mPlay" })),
    ];

    console.log(
      `${browser.version()} (headless); tracks of ${sizes.map((s) => (s / 1048576).toFixed(2)).join(" and ")} MiB`,
    );
    const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : "-");
    for (const { label, rows } of results) {
      const of = (k) => mt.stats(rows.map((r) => r[k]).filter(Number.isFinite));
      const line = (name, s) =>
        console.log(
          `  ${name.padEnd(36)} median ${f(s.median)} ms, p95 ${f(s.p95)} ms, min ${f(s.min)}, max ${f(s.max)} (${s.n})`,
        );
      console.log(`${label}, ${rows.length} runs:`);
      line("command to sound", of("sound"));
      line("command to the page's message", of("message"));
      line('command to the player\'s "playing"', of("playing"));
      line("command to its first gain above 0", of("gain"));
      line("command's answer", of("answer"));
      console.log(
        `  clock uncertainty at most ${f(Math.max(...rows.map((r) => r.clock)))} ms; the context's output latency ${f(rows[0].latency)} ms (not included)`,
      );
    }
  } finally {
    await browser?.close();
    await v?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
