// The control screen draws a list again only when its markup changed: a view
// that changes nothing leaves every list alone, so hovering, scrolling and an
// open drop-down survive the views that arrive all night.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const h = require("./harness");

let v, browser, data;
before(async () => {
  data = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-ctl-"));
  const singers = Array.from({ length: 12 }, (_, i) => ({
    id: "s" + String(i).padStart(11, "0"),
    name: "Singer " + i,
    turns: i % 3,
    songs: [{ id: "q" + String(i).padStart(11, "0"), src: "file", title: "Song " + i, artist: "Band" }],
  }));
  const regulars = Array.from({ length: 30 }, (_, i) => ({
    name: "Regular " + i,
    nights: i % 5,
    last: "2026-01-0" + (i % 9),
  }));
  h.writeState(data, {
    version: 1,
    active: 0,
    venues: [{ id: "0000000venue", name: "My Venue", singers, regulars }],
    settings: { autoNextSecs: 5, autoPlaySecs: 10, foot: true, footNames: 3 },
  });
  v = await h.startVelmora({ data });
  browser = await h.launchBrowser();
});
after(async () => {
  await browser?.close();
  await v?.stop();
  fs.rmSync(data, { recursive: true, force: true });
});

test("a view that changes nothing rewrites no list", async () => {
  const page = await h.openControl(browser, v);
  await page.waitForFunction(() => document.querySelectorAll("#rotation li.singer").length === 12);
  await page.type("#addName", "reg"); // the regulars' drop-down is open too
  await page.waitForSelector("#regList:not([hidden])");
  await page.evaluate(() => {
    window.rewrites = [];
    new MutationObserver((records) => {
      for (const r of records) window.rewrites.push(r.target.id || r.target.className || r.target.nodeName);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
    window.views = 0;
    new PerformanceObserver((list) => (window.views += list.getEntriesByName("view").length)).observe({
      entryTypes: ["measure"],
    });
  });
  // "cancel" with no countdown pushes the same view again.
  for (let i = 0; i < 5; i++) await v.cmd({ cmd: "cancel" });
  await page.waitForFunction(() => window.views >= 5);
  assert.deepEqual(await page.evaluate(() => window.rewrites), []);

  // A real change rewrites the lists it touches, and only those.
  await v.cmd({ cmd: "away", id: "s00000000003" });
  await page.waitForFunction(() => window.views >= 6);
  const touched = new Set(await page.evaluate(() => window.rewrites));
  assert.ok(touched.has("rotation"), [...touched].join());
  assert.ok(!touched.has("regList") && !touched.has("songs"), [...touched].join());
  assert.deepEqual(page.errors, []);
  await page.close();
});
