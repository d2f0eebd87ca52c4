"use strict";
// The CD+G decoder's two goals, measured the same way under Node and in
// Chromium: replaying a whole song after a backwards seek, and one display
// frame's work while playing (seek forward, draw when changed).
(function () {
  function stats(samples) {
    const s = [...samples].sort((a, b) => a - b);
    const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
    return {
      n: s.length,
      median: at(0.5),
      p99: at(0.99),
      max: s[s.length - 1],
      mean: s.reduce((a, b) => a + b, 0) / s.length,
    };
  }

  // A stream of n copies of one packet: the heaviest kinds of song.
  function repeated(packet, n) {
    const out = new Uint8Array(n * 24);
    for (let i = 0; i < n; i++) out.set(packet, i * 24);
    return out;
  }

  function replay(CDG, bytes, now, rounds) {
    const cdg = new CDG(bytes);
    const end = cdg.count / 300;
    const samples = [];
    for (let r = 0; r < rounds + 3; r++) {
      cdg.seek(end);
      const t0 = now();
      cdg.seek(end - 0.05); // back by a little: everything before it is replayed
      const t1 = now();
      if (r >= 3) samples.push(t1 - t0); // the first rounds warm the code up
    }
    return stats(samples);
  }

  // Plays the song through at 60 frames a second, timing every frame. The
  // first play warms the code up (a page has drawn its first frame at load).
  function frames(CDG, bytes, ctx, now) {
    let result = null;
    for (let round = 0; round < 2; round++) {
      const cdg = new CDG(bytes);
      const end = cdg.count / 300;
      const samples = [];
      let draws = 0;
      const t0 = now();
      for (let f = 0; f / 60 <= end; f++) {
        const a = now();
        cdg.seek(f / 60);
        if (cdg.draw(ctx)) draws++;
        samples.push(now() - a);
      }
      const total = now() - t0;
      const over = samples.filter((t) => t > 1).length;
      result = Object.assign(stats(samples), { draws, totalMs: total, over1ms: over });
    }
    return result;
  }

  function measure(CDG, song, ctx, now) {
    const tile = new Uint8Array(24);
    tile.set([9, 6, 0, 0, 1, 2, 5, 7, 0x2a, 0x15, 0x2a, 0x15, 0x2a, 0x15, 0x2a, 0x15, 0x2a, 0x15, 0x2a, 0x15]);
    const scroll = new Uint8Array(24);
    scroll.set([9, 24, 0, 0, 0, 0x10, 0x20]);
    const random = new Uint8Array(72000 * 24);
    for (let i = 0, seed = 1; i < random.length; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      random[i] = seed >>> 24;
    }
    return {
      "replay, song": replay(CDG, song, now, 30),
      "replay, random bytes": replay(CDG, random, now, 10),
      "replay, every packet a tile": replay(CDG, repeated(tile, 72000), now, 10),
      "replay, every packet a scroll": replay(CDG, repeated(scroll, 72000), now, 3),
      "frame, song at 60 fps": frames(CDG, song, ctx, now),
    };
  }

  // One line a measure, the same for Node and for the browser's figures.
  function report(results, digits) {
    for (const [what, r] of Object.entries(results)) {
      const extra =
        r.draws !== undefined
          ? `, ${r.n} frames (${r.over1ms} over 1 ms), ${r.draws} draws, ${r.totalMs.toFixed(0)} ms in all`
          : "";
      console.log(
        `${what}: median ${r.median.toFixed(digits)} ms, p99 ${r.p99.toFixed(digits)} ms, max ${r.max.toFixed(digits)} ms, mean ${r.mean.toFixed(3)} ms${extra}`,
      );
    }
  }
  measure.report = report;

  if (typeof module !== "undefined" && module.exports) module.exports = measure;
  else globalThis.measureCDG = measure;
})();
