"use strict";
// VELMORA_BIN=build/src/app/velmora node bench/tv_memory.js [SONGS]
// The TV page's memory over a night in miniature: SONGS (50) short CDG songs
// loaded, played to their end and done in a row on one TV page, against the
// real program. Prints the heap the page itself reports after each song
// (whole MB, as in its reports) and the exact script heap beside it.
// Chromium runs with precise memory figures; without them it rounds the
// heap and refreshes it rarely.
const fs = require("node:fs");
const path = require("node:path");
const h = require("../tests/web/harness");
const fx = require("../tests/web/fixtures");
const { chromiumMB } = require("./chromium_memory");

const count = Number(process.argv[2]) || 50;

const distinct = 10; // files, so that every load reads a file of its own in turn

(async () => {
  const dir = fx.tempDir("velmora-bench-tv-");
  let v, browser;
  try {
    const titles = [];
    for (let i = 0; i < distinct; i++) {
      const title = `Night Song ${i}`;
      titles.push(title);
      fx.cdg(path.join(dir, `Bench Band - ${title}.cdg`), fx.lyricsScript);
      fx.tone(path.join(dir, `Bench Band - ${title}.mp3`), { seconds: 3, freq: 300 + 40 * i });
    }
    v = await h.startVelmora();
    await v.cmd({ cmd: "settings", settings: { autoPlay: false, autoNext: false } });
    const items = await h.scanKaraoke(v, dir, titles);
    browser = await h.launchBrowserWith(["--enable-precise-memory-info", "--js-flags=--expose-gc"]);
    const tv = await h.openTV(browser, v);
    const exact = () => tv.page.evaluate(() => performance.memory.usedJSHeapSize / 1048576);

    const rows = [];
    const started = Date.now();
    for (let n = 1; n <= count; n++) {
      const id = await h.singerWithSong(v, `Singer ${n}`, items[titles[(n - 1) % distinct]]);
      const token = await h.loadSong(v, id);
      await tv.waitReport((r) => r.token === token && r.state === "ready", `song ${n} ready`, 30000);
      await v.cmd({ cmd: "play" });
      await tv.waitReport((r) => r.token === token && r.state === "ended", `song ${n} ended`, 30000);
      await v.cmd({ cmd: "done", confirm: true });
      const after = tv.reports.length;
      const r = await tv.waitReport((x) => x.token === 0, `song ${n} unloaded`, 10000, after);
      // The next periodic report carries the heap after the unload.
      const next = await tv.waitReport((x) => x.token === 0 && x !== r, "a later report", 5000, after);
      rows.push({ n, reported: next.heap, exact: await exact(), rss: chromiumMB().renderers });
    }
    // What stays for good, once the collector has run.
    await tv.page.evaluate(() => window.gc && window.gc());
    const settled = await exact();

    console.log(
      `${browser.version()} (headless), ${count} songs of 3 s in ${((Date.now() - started) / 1000).toFixed(0)} s`,
    );
    console.log("song  reported MB  script heap MB  renderers' anon MB");
    for (const r of rows)
      console.log(
        `${String(r.n).padStart(4)}  ${String(r.reported).padStart(11)}  ${r.exact.toFixed(2).padStart(14)}  ${r.rss.toFixed(0).padStart(15)}`,
      );
    const heaps = rows.map((r) => r.exact);
    const rss = rows.map((r) => r.rss);
    console.log(
      `script heap: min ${Math.min(...heaps).toFixed(2)} MB, max ${Math.max(...heaps).toFixed(2)} MB, after a full collection ${settled.toFixed(2)} MB`,
    );
    console.log(
      `renderers' private memory: first ${rss[0].toFixed(0)} MB, min ${Math.min(...rss).toFixed(0)} MB, max ${Math.max(...rss).toFixed(0)} MB, last ${rss.at(-1).toFixed(0)} MB`,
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
