"use strict";
// VELMORA_BIN=build/src/app/velmora node bench/music_memory.js [TRACKS [gc]]
// The TV page over TRACKS (100) music tracks played back to back, each mixed
// into the next: ten tracks of 2 MB from the real program's music folder in
// turn, the music deck's messages sent straight into the page: an "xfade"
// once the track before has played its mix and a little more, so every
// change is a mix (the page reads the next track whole into memory and fades
// the old one out over 1 s). After every tenth track, with the collector run
// (CDP HeapProfiler.collectGarbage): the script heap, the renderers' and the
// browser's private memory (RssAnon from /proc); all along, sampled every
// 20 ms, the music players that hold a source; and the most object URLs
// alive at once (made and not yet released), counted as they are made. At
// the end, once more after a critical memory-pressure signal (CDP), which
// empties the renderer's caches.
const fs = require("node:fs");
const path = require("node:path");
const h = require("../tests/web/harness");
const fx = require("../tests/web/fixtures");
const mt = require("./music_tap");
const { chromiumMB } = require("./chromium_memory");

const count = Number(process.argv[2]) || 100;
// "gc": a full collection after every track as well, to tell what the page
// holds from what merely waits for the collector.
const gcEach = process.argv[3] === "gc";
const distinct = 10;
const MIX_S = 1;
const PLAY_MS = 2500; // from one track's "playing" to the next "xfade"

(async () => {
  const dir = fx.tempDir("velmora-bench-night-");
  let v, browser;
  try {
    const titles = [];
    for (let i = 0; i < distinct; i++) {
      titles.push(`Night Tone ${i}`);
      // 128 s at 128 kb/s: 2.0 MB
      mt.loudTone(path.join(dir, `Bench Band - Night Tone ${i}.mp3`), { seconds: 128, freq: 300 + 40 * i });
    }
    v = await h.startVelmora();
    await v.cmd({ cmd: "settings", settings: { autoPlay: false, autoNext: false } });
    const items = await h.scanMusic(v, dir, titles);
    browser = await h.launchBrowserWith(["--enable-precise-memory-info", "--js-flags=--expose-gc"]);
    const tv = await mt.openTapped(browser, v);
    const page = tv.page;
    const cdp = await page.context().newCDPSession(page);

    await page.evaluate(() => {
      window.__held = { sources: 0 };
      setInterval(() => {
        window.__held.sources = Math.max(window.__held.sources, window.__tap.sources());
      }, 20);
    });
    const measure = async (n) => {
      // The tap's own records would count as the page's.
      await page.evaluate(() => {
        for (const list of Object.values(window.__tap.log)) list.length = 0;
      });
      await cdp.send("HeapProfiler.collectGarbage");
      const { usedSize } = await cdp.send("Runtime.getHeapUsage");
      const held = await page.evaluate(() => ({
        sources: window.__held.sources,
        urls: window.__tap.urls.most,
        now: window.__tap.liveUrls(),
        made: window.__tap.urls.made,
      }));
      return { n, heap: usedSize / 1048576, ...chromiumMB(), ...held };
    };

    const rows = [];
    const started = Date.now();
    let errors = 0;
    for (let n = 1; n <= count; n++) {
      const at = tv.reports.length;
      const item = items[titles[(n - 1) % distinct]];
      await tv.emit("music", n === 1 ? mt.loadOf(n, item) : mt.xfadeOf(n, item, MIX_S));
      const got = await tv.waitReport(
        (x) => x.music && x.music.token === n && ["playing", "error"].includes(x.music.state),
        `track ${n} playing`,
        30000,
        at,
      );
      if (got.music.state === "error") errors++;
      await h.sleep(PLAY_MS);
      if (gcEach) await cdp.send("HeapProfiler.collectGarbage");
      if (n === 1 || n % 10 === 0) rows.push(await measure(n));
    }
    await tv.emit("music", { op: "pause", token: count, fade: 1.5 });
    await h.sleep(2000);
    const last = await measure(count);
    // What the renderer lets go of when the system asks for memory: caches,
    // not what the page holds.
    await cdp.send("Memory.simulatePressureNotification", { level: "critical" });
    await h.sleep(2000);
    const pressed = await measure(count);

    console.log(
      `${browser.version()} (headless), ${count} tracks of 2 MB mixed back to back in ${((Date.now() - started) / 1000).toFixed(0)} s, ${errors} errors`,
    );
    console.log("track         script heap MB  renderers MB  browser MB  URLs now  most URLs  most sources");
    for (const r of [...rows, { ...last, n: `${count}, paused` }, { ...pressed, n: "then pressed" }])
      console.log(
        `${String(r.n).padEnd(12)}  ${r.heap.toFixed(2).padStart(13)}  ${r.renderers.toFixed(1).padStart(12)}  ${r.browser.toFixed(1).padStart(10)}  ${String(r.now).padStart(8)}  ${String(r.urls).padStart(9)}  ${String(r.sources).padStart(12)}`,
      );
    const grow = (k, r) => (last[k] - r[k]).toFixed(2);
    const tenth = rows.find((r) => r.n === 10) || rows[0];
    for (const r of [rows[0], tenth])
      console.log(
        `growth from track ${r.n} to the end: script heap ${grow("heap", r)} MB, renderers ${grow("renderers", r)} MB, browser ${grow("browser", r)} MB`,
      );
    console.log(
      `object URLs made ${last.made}, at most ${last.urls} alive at once, ${last.now} at the end; at most ${last.sources} players with a source`,
    );
  } finally {
    await browser?.close();
    await v?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
