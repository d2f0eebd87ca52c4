"use strict";
// What the break-music benchmarks share: long tones made with ffmpeg, an init
// script that taps the TV page's sound output and records what the page
// receives and does, one clock for Node and the page, and the figures'
// statistics.
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const h = require("../tests/web/harness");

// A constant-bitrate MP3 of a sine tone at nine tenths of full scale (ffmpeg's
// own sine source is at an eighth, which the first 40 ms step of a fade would
// leave near the silence threshold).
function loudTone(file, { seconds, freq, kbps = 128 }) {
  execFileSync(
    "ffmpeg",
    [
      "-nostdin",
      "-y",
      "-loglevel",
      "error",
      "-f",
      "lavfi",
      "-i",
      `aevalsrc=0.9*sin(2*PI*${freq}*t):s=44100:d=${seconds}`,
      "-c:a",
      "libmp3lame",
      "-b:a",
      `${kbps}k`,
      file,
    ],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  fs.readFileSync(file); // into the page cache
  return file;
}

// Runs in the TV page before its own scripts (after the harness's stream spy).
// - Every connection into an audio context's destination goes through one
//   analyser per context instead (the page's output as it leaves the page);
//   a media element that plays straight out, outside Web Audio, is counted
//   in __tap.direct, since this tap cannot hear it.
// - The "music" and "mix" messages are recorded with their arrival time.
// - Every volume set on a media element is recorded with its time, and the
//   "playing" events of the players.
// - Object URLs are counted as they are made and released.
// All times are the page's performance.now().
function tapInit() {
  const SIZE = 8192;
  const taps = new Map(); // context → { gain, an, buf }
  const tapOf = (ctx) => {
    let t = taps.get(ctx);
    if (!t) {
      const gain = ctx.createGain();
      const an = ctx.createAnalyser();
      an.fftSize = SIZE;
      realConnect.call(gain, ctx.destination);
      realConnect.call(gain, an);
      t = { gain, an, buf: new Float32Array(SIZE), ctx };
      taps.set(ctx, t);
    }
    return t;
  };
  const realConnect = AudioNode.prototype.connect;
  const realDisconnect = AudioNode.prototype.disconnect;
  AudioNode.prototype.connect = function (to, ...rest) {
    if (to instanceof AudioDestinationNode) return realConnect.call(this, tapOf(to.context).gain, ...rest);
    return realConnect.call(this, to, ...rest);
  };
  AudioNode.prototype.disconnect = function (to, ...rest) {
    if (to instanceof AudioDestinationNode) return realDisconnect.call(this, tapOf(to.context).gain, ...rest);
    return realDisconnect.apply(this, arguments.length ? [to, ...rest] : []);
  };
  const routed = new WeakSet();
  const realSource = AudioContext.prototype.createMediaElementSource;
  AudioContext.prototype.createMediaElementSource = function (el) {
    routed.add(el);
    return realSource.call(this, el);
  };

  const log = { music: [], mix: [], vol: [], playing: [] };
  const Spied = window.EventSource;
  window.EventSource = class extends Spied {
    constructor(...args) {
      super(...args);
      for (const name of ["music", "mix"])
        this.addEventListener(name, (e) => log[name].push({ t: performance.now(), m: JSON.parse(e.data) }));
    }
  };
  const vol = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "volume");
  Object.defineProperty(HTMLMediaElement.prototype, "volume", {
    get() {
      return vol.get.call(this);
    },
    set(x) {
      vol.set.call(this, x);
      log.vol.push({ t: performance.now(), id: this.id, v: vol.get.call(this) });
    },
  });
  document.addEventListener(
    "playing",
    (e) => log.playing.push({ t: performance.now(), id: e.target.id, src: e.target.currentSrc }),
    true,
  );

  const urls = { live: new Set(), made: 0, most: 0 };
  const make = URL.createObjectURL;
  const revoke = URL.revokeObjectURL;
  URL.createObjectURL = function (obj) {
    const u = make.call(URL, obj);
    urls.live.add(u);
    urls.made++;
    urls.most = Math.max(urls.most, urls.live.size);
    return u;
  };
  URL.revokeObjectURL = function (u) {
    urls.live.delete(u);
    return revoke.call(URL, u);
  };

  // The loudest sample the taps heard in their last SIZE samples.
  const peak = () => {
    let most = 0;
    for (const t of taps.values()) {
      t.an.getFloatTimeDomainData(t.buf);
      for (const x of t.buf) most = Math.max(most, Math.abs(x));
    }
    return most;
  };
  // Waits for the first sample above threshold heard after `from` and
  // answers its page time: the poll's time less the samples that followed it
  // in the analyser's window (so a late poll does not count as late sound).
  const onset = (threshold, from, ms) =>
    new Promise((resolve) => {
      const end = performance.now() + ms;
      const poll = setInterval(() => {
        const now = performance.now();
        for (const t of taps.values()) {
          t.an.getFloatTimeDomainData(t.buf);
          const i = t.buf.findIndex((x) => Math.abs(x) > threshold);
          if (i < 0) continue;
          const at = now - ((SIZE - i) / t.ctx.sampleRate) * 1000;
          if (at < from) continue;
          clearInterval(poll);
          resolve({ at, polled: now, latency: t.ctx.outputLatency || 0, base: t.ctx.baseLatency || 0 });
          return;
        }
        if (now > end) {
          clearInterval(poll);
          resolve(null);
        }
      }, 2);
    });
  const direct = () =>
    Array.from(document.querySelectorAll("audio, video"))
      .filter((el) => !routed.has(el) && !el.paused && !el.muted && el.volume > 0)
      .map((el) => el.id || "?");
  window.__tap = {
    log,
    urls,
    peak,
    onset,
    direct,
    taps: () => taps.size,
    sources: () => ["mA", "mB"].filter((id) => document.getElementById(id)?.getAttribute("src")).length,
    liveUrls: () => urls.live.size,
  };
}

// Opens a TV page with the tap. The page plays straight out until an output
// boost first builds its chain (and keeps the chain, at a gain of 1, once the
// boost is back at 0 dB), so the tap hears only a page whose chain is built:
// a boost of 3 dB and then 0 dB is sent to it first, with the levels given.
async function openTapped(browser, v, levels = { k: 0, m: 0.8, p: 1 }) {
  const tv = await h.openTV(browser, v, { init: tapInit });
  await tv.emit("mix", { ...levels, b: 3 });
  await tv.emit("mix", { ...levels, b: 0 });
  await h.until(() => tv.page.evaluate(() => window.__tap.taps() > 0), "the output tap");
  return tv;
}

// The music deck's "load" and "xfade" messages for a library item, as the
// program sends them; the benchmarks that look at the page alone send them
// into the page themselves.
const track = (token, item) => ({
  token,
  media: "/media/" + item.id,
  kind: "audio",
  title: item.title,
  artist: item.artist || "",
  vol: 80,
});
const loadOf = (token, item) => ({ op: "load", ...track(token, item), play: true, fade: 1.5 });
const xfadeOf = (token, item, secs) => ({ op: "xfade", ...track(token, item), secs });

// Node's clock, as epoch milliseconds with fractions.
const nodeNow = () => performance.timeOrigin + performance.now();

// The page's performance.now() minus Node's epoch clock: the offset of the
// round trip that took the least time, out of `tries` (the page's clock read
// is taken as the middle of the round trip). Answers the offset and half that
// round trip, the offset's uncertainty.
async function clockOffset(page, tries = 15) {
  let best = null;
  for (let i = 0; i < tries; i++) {
    const a = nodeNow();
    const p = await page.evaluate(() => performance.now());
    const b = nodeNow();
    if (!best || b - a < best.rtt) best = { offset: p - (a + b) / 2, rtt: b - a };
  }
  return { offset: best.offset, error: best.rtt / 2 };
}

// Order statistics of a list of numbers.
function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, min: s[0], median: at(0.5), p95: at(0.95), p99: at(0.99), max: s[s.length - 1] };
}

module.exports = { loudTone, tapInit, openTapped, loadOf, xfadeOf, nodeNow, clockOffset, stats };
