// What the TV shows between and around songs: the rotation screen, the foot
// strip with its QR code, the load card, and the slideshow with the "Up next"
// banner. Set VELMORA_SHOTS to a folder to keep screenshots of each.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");

let v, browser, dir, items, slide;
const names = ["Ann", "Bob", "Cy", "Dee", "Eve", "Fay", "Gus", "Hal"];
const ids = {};

before(async () => {
  dir = fx.tempDir();
  fx.cdg(path.join(dir, "Lyric Band - Lyric Song.cdg"), fx.lyricsScript);
  fx.tone(path.join(dir, "Lyric Band - Lyric Song.mp3"), { seconds: 3 });
  const png = fx.picture(path.join(fx.tempDir("velmora-slide-"), "slide.png"));
  slide = "data:image/png;base64," + fs.readFileSync(png).toString("base64");
  fs.rmSync(path.dirname(png), { recursive: true, force: true });
  v = await h.startVelmora();
  browser = await h.launchBrowser();
  await v.cmd({ cmd: "settings", settings: { autoPlay: false, autoNext: false } });
  items = await h.scanKaraoke(v, dir, ["Lyric Song"]);
  for (const n of names) ids[n] = await h.singerWithSong(v, n, items["Lyric Song"]);
});

after(async () => {
  await browser?.close();
  await v?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

async function settings(s) {
  const r = await v.cmd({ cmd: "settings", settings: s });
  assert.ok(r.ok, r.error);
}

// Opens the TV and waits for its first report, after which the program's
// own pushes have settled and an added screen record stays.
async function settledTV() {
  const tv = await h.openTV(browser, v);
  await tv.waitReport(() => true, "the first report");
  await tv.page.waitForTimeout(300);
  return tv;
}

const box = (tv, sel) =>
  tv.page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, height: r.height, width: r.width };
  }, sel);

const colour = (tv, sel) => tv.page.evaluate((s) => getComputedStyle(document.querySelector(s)).color, sel);

test("the rotation screen and the foot strip show the next singers", async () => {
  await settings({ foot: true, footNames: 2 });
  const tv = await settledTV();
  try {
    const p = tv.page;
    await p.waitForFunction(() => document.querySelector("#fNames").textContent === "Ann   ·   Bob");
    assert.equal(await p.textContent("#venue"), "My Venue");
    assert.deepEqual(await p.$$eval("#nextList li", (li) => li.map((x) => x.textContent)), names.slice(0, 6));
    assert.equal(await colour(tv, "#nextList li:nth-child(1)"), "rgb(255, 255, 255)");
    assert.notEqual(await colour(tv, "#nextList li:nth-child(2)"), "rgb(255, 255, 255)");
    assert.equal(await colour(tv, "#nextBox .label"), "rgb(255, 194, 74)");
    assert.equal(await p.isVisible("#nowBox"), false, "nobody sings yet");
    assert.equal(await p.isVisible("#fQR"), false);
    assert.equal(await p.isVisible("#iQR"), false);
    const foot = await box(tv, "#foot");
    assert.equal(Math.round(foot.height), 108, "10% of the height without a QR");
    assert.equal(Math.round((await box(tv, "#stage")).height), 1080 - 108, "the stage makes room");
    assert.equal(
      await p.evaluate(() => getComputedStyle(document.querySelector("#foot")).borderTopColor),
      "rgb(255, 194, 74)",
    );
    await h.shot(p, "rotation");

    await settings({ footNames: 0 });
    await p.waitForFunction(() => document.querySelector("#fNames").textContent === "Ann   ·   Bob   ·   Cy");

    await settings({ foot: false });
    await p.waitForFunction(() => !document.querySelector("#foot").classList.contains("on"));
    assert.equal(Math.round((await box(tv, "#stage")).height), 1080);
  } finally {
    await tv.page.close();
    await settings({ foot: true, footNames: 3 });
  }
});

test("with a request address the QR code shows and reads back as that address", async () => {
  const url = "http://127.0.0.1:7482/r/K7Q2M";
  const tv = await settledTV();
  const tmp = fx.tempDir("velmora-qr-");
  try {
    const p = tv.page;
    const screen = {
      venue: "The Anchor",
      next: names.slice(0, 3),
      foot: true,
      footNames: 3,
      logo: false,
      count: 8,
      kfCode: "",
    };
    await tv.emit("screen", { ...screen, reqUrl: url });
    await p.waitForSelector("#iQR.on");
    assert.equal(Math.round((await box(tv, "#foot")).height), 151, "14% of the height with a QR");
    assert.equal(Math.round((await box(tv, "#iQRImg")).height), 259, "the large QR is 24% of the height");
    await h.shot(p, "rotation-qr");
    await h.shot(p, "foot", { clip: { x: 0, y: 1080 - 152, width: 1920, height: 152 } });

    const png = path.join(tmp, "tv.png");
    await p.screenshot({ path: png });
    const read = execFileSync("zbarimg", ["--raw", "-q", png], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    })
      .trim()
      .split("\n");
    assert.deepEqual(read, [url, url], "both codes, the foot's and the large one");

    // Nobody up next: the foot strip still shows, with the QR box only.
    await tv.emit("screen", { ...screen, next: [], reqUrl: url });
    await p.waitForFunction(() => document.querySelector("#nextBox").classList.contains("hidden"));
    assert.equal(await p.isVisible("#fQR"), true);
    assert.equal(await p.isVisible("#fNext"), false);
    assert.equal(Math.round((await box(tv, "#foot")).height), 151);

    await tv.emit("screen", { ...screen, foot: false, reqUrl: url });
    await p.waitForFunction(() => !document.querySelector("#foot").classList.contains("on"));
    assert.equal(await p.isVisible("#iQR"), true, "the large QR does not depend on the foot strip");

    // An address too long for any QR code: a page error, and no code.
    await tv.emit("screen", { ...screen, reqUrl: url + "/" + "x".repeat(4000) });
    const problem = await h.until(
      async () =>
        (await h.problems(v)).find((x) => x.area === "TV page" && x.msg.startsWith("error in the page: qr: ")),
      "the QR problem",
    );
    assert.match(problem.msg, /code length overflow/);
    assert.equal(await p.isVisible("#fQR"), false);
    assert.equal(await p.isVisible("#iQR"), false);
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
    await tv.page.close();
  }
});

test("the load card, then the lyrics once Play is pressed", async () => {
  const tv = await settledTV();
  try {
    const p = tv.page;
    const token = await h.loadSong(v, ids.Ann);
    await tv.waitReport((r) => r.token === token && r.state === "ready", "ready");
    assert.equal(await tv.layer(), "card");
    assert.equal(await p.textContent("#cTitle"), "Lyric Song");
    assert.equal(await p.textContent("#cArtist"), "Lyric Band");
    assert.equal(await p.textContent("#cSinger"), "Ann");
    assert.equal(await colour(tv, "#cBy"), "rgb(255, 194, 74)");
    await p.waitForTimeout(900); // the card's fade-in
    await h.shot(p, "card");

    await v.cmd({ cmd: "play" });
    await p.waitForFunction(() => document.getElementById("aud").currentTime > 1.3);
    await v.cmd({ cmd: "pause" });
    await tv.waitReport((r) => r.token === token && r.state === "paused", "paused");
    assert.equal(await tv.layer(), "cdgwrap");
    // The canvas keeps its shape and fills the stage's height.
    const c = await box(tv, "#cdg");
    assert.equal(Math.round(c.height), Math.round((await box(tv, "#stage")).height));
    await h.shot(p, "cdg");
    const from = tv.reports.length;
    await v.cmd({ cmd: "done", confirm: true });
    await tv.waitReport((r) => r.token === 0 && r.state === "idle", "unloaded", 5000, from);
    assert.equal(await tv.layer(), "idle");
  } finally {
    await tv.page.close();
  }
});

test("a song waiting for Play leaves the slideshow on under the Up next banner", async () => {
  const tv = await settledTV();
  try {
    const p = tv.page;
    await tv.emit("slide", { src: slide });
    await p.waitForSelector("#slides.on img.on");
    const token = await h.loadSong(v, ids.Bob);
    await tv.waitReport((r) => r.token === token && r.state === "ready", "ready");
    assert.equal(await tv.layer(), "slides");
    assert.equal(await p.isVisible("#upnext"), true);
    assert.equal(await p.textContent("#uSinger"), "Bob");
    assert.equal(await p.textContent("#uSong"), "Lyric Song — Lyric Band");
    await h.shot(p, "slides-upnext");

    await v.cmd({ cmd: "play" });
    await tv.waitReport((r) => r.token === token && r.state === "playing", "playing");
    assert.equal(await tv.layer(), "cdgwrap");
    assert.equal(await p.isVisible("#upnext"), false);

    await v.cmd({ cmd: "stop", confirm: true });
    await p.waitForSelector("#upnext.on");
    assert.equal(await tv.layer(), "slides");

    await tv.emit("slide", { src: "" });
    assert.equal(await tv.layer(), "card");
    assert.equal(await p.isVisible("#upnext"), false);

    // Asked to play while it is still being read: the slideshow stays until it can start.
    await tv.emit("slide", { src: slide });
    await p.route("**/media/**", async (route) => {
      await h.sleep(1000);
      await route.continue().catch(() => {});
    });
    const next = await h.loadSong(v, ids.Cy);
    await v.cmd({ cmd: "play" });
    await tv.waitReport((r) => r.token === next && r.state === "loading", "loading");
    await p.waitForTimeout(300);
    assert.equal(await tv.layer(), "slides");
    assert.equal(await p.isVisible("#upnext"), false);
    await tv.waitReport((r) => r.token === next && r.state === "playing", "playing", 10000);
    assert.equal(await tv.layer(), "cdgwrap");
    await v.cmd({ cmd: "done", confirm: true });
  } finally {
    await tv.page.close();
  }
});
