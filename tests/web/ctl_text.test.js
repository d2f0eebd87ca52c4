// The control screen read from arm's length in a dark bar: at text size 1 no
// text of the screen is under 15 px, at 1920×1080 and at 1366×768 (the
// compact form), with a show loaded; and titles are shown whole where the
// room is there. Screenshots go to $VELMORA_SHOTS for a person to look at.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");

const TITLES = ["The Longest Song Title In The Whole Library", "Short One", "Bohemian Rhapsody (Live At Wembley)"];
let v, browser, dir, tv;
before(async () => {
  dir = fx.tempDir();
  for (const t of TITLES) {
    fx.tone(path.join(dir, "Queen - " + t + ".mp3"), { seconds: 20 });
    fs.writeFileSync(path.join(dir, "Queen - " + t + ".cdg"), Buffer.alloc(96));
  }
  v = await h.startVelmora();
  browser = await h.launchBrowser();
  const items = await h.scanKaraoke(v, dir, TITLES);
  tv = await h.scriptedTV(v, { id: "text" });
  const names = ["Alexandra Montgomery", "Bob", "Christopher Wellington", "Dee", "Eve"];
  const ids = [];
  for (const [i, name] of names.entries()) ids.push(await h.singerWithSong(v, name, items[TITLES[i % TITLES.length]]));
  await v.cmd({
    cmd: "addSong",
    singerId: ids[0],
    song: { src: "file", libId: items[TITLES[2]].id, title: TITLES[2], artist: "Queen" },
  });
  await h.loadSong(v, ids[0]);
  await v.cmd({ cmd: "addSinger", name: "Frank" });
});
after(async () => {
  tv?.close();
  await browser?.close();
  await v?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Every element of the screen with text of its own, and the size it is drawn at.
const smallTexts = (page, min) =>
  page.evaluate((least) => {
    const out = [];
    for (const el of document.querySelectorAll("#top *, #grid *")) {
      if (el.closest("svg") || !el.getClientRects().length) continue;
      const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
      if (!own) continue;
      const px = parseFloat(getComputedStyle(el).fontSize);
      if (px < least)
        out.push(`${el.id || el.className || el.nodeName} "${el.textContent.trim().slice(0, 30)}" ${px}px`);
    }
    return out;
  }, min);

for (const [width, height] of [
  [1920, 1080],
  [1366, 768],
]) {
  test(`at ${width}×${height} no text is under 15 px and titles are whole`, async () => {
    const page = await h.openControl(browser, v, { width, height });
    await page.waitForFunction(() => document.getElementById("aState").textContent === "Loaded — press Play");
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("compact")), width < 1500);
    await h.shot(page, `control-${width}x${height}`);
    assert.deepEqual(await smallTexts(page, 15), []);
    // The rotation shows the whole next title, cut by nothing.
    const cut = (sel) =>
      page.$$eval(sel, (els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));
    assert.deepEqual(await cut("#rotation .next, #rotation .name"), []);
    // The search cards too; the add key keeps to the singer's first ten letters, so every card's keys fit.
    await page.click("#rotation li.singer:nth-child(3)");
    await page.click("#searchBtn");
    await page.fill("#sBox", "queen");
    await page.waitForFunction((n) => document.querySelectorAll("#sList li.card").length === n, TITLES.length);
    await h.shot(page, `search-${width}x${height}`);
    assert.deepEqual(await cut("#sList .cardText > *, #sList .cardKeys button"), []);
    assert.equal(await page.textContent('#sList [data-action="search.add"]'), "+ Christophe");
    assert.deepEqual(await smallTexts(page, 15), []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}
