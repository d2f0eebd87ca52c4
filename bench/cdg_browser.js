"use strict";
// node bench/cdg_browser.js SONG.cdg
// The decoder's goals in headless Chromium, drawing on a real 300×216 canvas.
// Make the song with: cdgwrite --song 240 SONG.cdg (a 4-minute song, 72,000 packets).
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const measure = require(path.join(__dirname, "cdg_measure.js"));

(async () => {
  const song = fs.readFileSync(process.argv[2] || "/tmp/velmora-song240.cdg");
  const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args });
  try {
    const page = await browser.newPage();
    await page.setContent('<canvas id="c" width="300" height="216"></canvas>');
    // The decoder is an ES module: load its text as one and hand the class to the measuring script.
    const decoder = fs.readFileSync(path.join(__dirname, "..", "src", "web", "shared", "cdg.js"), "utf8");
    await page.addScriptTag({ type: "module", content: decoder + "\nwindow.CDG = CDG;" });
    await page.waitForFunction(() => typeof window.CDG === "function");
    await page.addScriptTag({ path: path.join(__dirname, "cdg_measure.js") });
    const results = await page.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const ctx = document.getElementById("c").getContext("2d");
      return window.measureCDG(window.CDG, bytes, ctx, () => performance.now());
    }, song.toString("base64"));
    console.log(`${browser.version()} (headless), ${song.length / 24} packets`);
    measure.report(results, 2);
  } finally {
    await browser.close();
  }
})();
