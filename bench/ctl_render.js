"use strict";
// VELMORA_BIN=build/src/app/velmora node bench/ctl_render.js [SECONDS]
// The control page against the real program, with a show of 40 singers (two
// songs each) and 200 regulars, in a 1920×1080 window:
// 1. how long the page takes to handle one view (the page's own "view"
//    measure of the Performance API: storing it, rendering every section,
//    placing the dividers, including the layout that placing forces), for
//    views that change the rotation, views that change nothing, and changing
//    views with the regulars' drop-down open;
// 2. SECONDS (60) of views at 20 a second (a command posted every 50 ms):
//    views handled, time per view, the page's timer lag, and the script heap
//    and DOM size after a garbage collection at the start and at the end.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const h = require("../tests/web/harness");
const { busyShow, away } = require("./busy_show");

const seconds = Number(process.argv[2]) || 60;

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95), max: s[s.length - 1], over8: s.filter((x) => x > 8).length };
};
const ms = (x) => x.toFixed(2) + " ms";

(async () => {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-bench-ctl-"));
  h.writeState(data, busyShow());
  const v = await h.startVelmora({ data });
  const browser = await h.launchBrowser();
  try {
    const page = await h.openControl(browser, v);
    await page.waitForFunction(() => document.querySelectorAll("#rotation li.singer").length === 40);
    await page.evaluate(() => {
      window.took = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntriesByName("view")) window.took.push(e.duration);
      }).observe({ entryTypes: ["measure"] });
    });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const taken = () => page.evaluate(() => window.took.splice(0));
    const views = async (n, cmd) => {
      for (let i = 0; i < n; i++) await v.cmd(cmd(i));
      await h.until(async () => (await page.evaluate(() => window.took.length)) >= n, "the views", 20000, 20);
      return taken();
    };
    await views(40, away); // warm up
    const changing = stats(await views(300, away));
    const same = stats(await views(300, () => ({ cmd: "cancel" })));
    await page.type("#addName", "reg");
    await page.waitForSelector("#regList:not([hidden])");
    const withList = stats(await views(300, away));
    await page.fill("#addName", "");

    // The load: views at 20 a second for the given time.
    const heap = async () => {
      await cdp.send("HeapProfiler.collectGarbage");
      const { usedSize } = await cdp.send("Runtime.getHeapUsage");
      const { metrics } = await cdp.send("Performance.getMetrics");
      const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
      return { mb: usedSize / 1048576, nodes: m.Nodes, listeners: m.JSEventListeners };
    };
    await page.evaluate(() => {
      window.lag = [];
      let last = performance.now();
      setInterval(() => {
        const now = performance.now();
        window.lag.push(now - last - 100);
        last = now;
      }, 100);
    });
    const heapBefore = await heap();
    const start = Date.now();
    let sent = 0;
    while (Date.now() - start < seconds * 1000) {
      const due = start + sent * 50;
      if (Date.now() < due) await h.sleep(due - Date.now());
      v.cmd(away(sent)); // not awaited: the pace stays 20 a second whatever the answers take
      sent++;
    }
    await h.sleep(500);
    const load = stats(await taken());
    const lag = stats(await page.evaluate(() => window.lag));
    const heapAfter = await heap();
    const errors = page.errors.length;

    console.log(
      `views that change the rotation: median ${ms(changing.median)}, p95 ${ms(changing.p95)}, max ${ms(changing.max)}, ${changing.over8} of ${changing.n} over 8 ms`,
    );
    console.log(
      `views that change nothing:      median ${ms(same.median)}, p95 ${ms(same.p95)}, max ${ms(same.max)}, ${same.over8} of ${same.n} over 8 ms`,
    );
    console.log(
      `changing, regulars list open:   median ${ms(withList.median)}, p95 ${ms(withList.p95)}, max ${ms(withList.max)}, ${withList.over8} of ${withList.n} over 8 ms`,
    );
    console.log(
      `load: ${sent} commands in ${seconds} s, ${load.n} views handled: median ${ms(load.median)}, p95 ${ms(load.p95)}, max ${ms(load.max)}, ${load.over8} over 8 ms`,
    );
    console.log(`timer lag (100 ms interval): median ${ms(lag.median)}, p95 ${ms(lag.p95)}, max ${ms(lag.max)}`);
    console.log(
      `heap after GC: ${heapBefore.mb.toFixed(2)} MB -> ${heapAfter.mb.toFixed(2)} MB; DOM nodes ${heapBefore.nodes} -> ${heapAfter.nodes}; listeners ${heapBefore.listeners} -> ${heapAfter.listeners}`,
    );
    console.log(`script errors: ${errors}`);
  } finally {
    await browser.close();
    await v.stop();
    fs.rmSync(data, { recursive: true, force: true });
  }
})();
