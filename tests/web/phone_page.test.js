// A guest's phone in Chromium at a phone's size: the phones' page on the real
// velmora-relay asks for a song, the host adds the guest from the control page,
// and the phone tells them their place. The TV's QR code leads to that page.
// Set VELMORA_SHOTS to a folder to keep screenshots of the phone and the host.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");
const { startRelay } = require("./relay");

let dir, relay, v, browser, url;

before(async () => {
  dir = fx.tempDir();
  fx.cdg(path.join(dir, "Lyric Band - Lyric Song.cdg"), fx.lyricsScript);
  fx.tone(path.join(dir, "Lyric Band - Lyric Song.mp3"), { seconds: 3 });
  fs.copyFileSync(path.join(dir, "Lyric Band - Lyric Song.cdg"), path.join(dir, "Other Band - Other Song.cdg"));
  fs.copyFileSync(path.join(dir, "Lyric Band - Lyric Song.mp3"), path.join(dir, "Other Band - Other Song.mp3"));
  relay = await startRelay();
  v = await h.startVelmora();
  browser = await h.launchBrowser();
  await v.cmd({ cmd: "settings", settings: { autoPlay: false, autoNext: false } });
  const items = await h.scanKaraoke(v, dir, ["Lyric Song", "Other Song"]);
  await h.singerWithSong(v, "Zed", items["Other Song"]);
  const r = await v.cmd({ cmd: "settings", settings: { reqOn: true, relayUrl: relay.base + "/" } });
  assert.ok(r.ok, r.error);
  url = (
    await h.until(async () => {
      const req = (await h.controlView(v)).requests;
      return req?.status === "online" && req;
    }, "the link online")
  ).url;
  assert.match(url, new RegExp("^" + relay.base + "/\\?k=[A-HJ-NP-Z2-9]{6}$"));
});

after(async () => {
  await browser?.close();
  await v?.stop();
  await relay?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// A phone: a context of its own at 390×844, touch, as a phone's browser is.
async function openPhone(address) {
  const ctx = await browser.newContext({
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
  });
  const page = await ctx.newPage();
  page.setDefaultTimeout(60000);
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e.message));
  await page.goto(address);
  return page;
}

test("the TV's QR code gives the phones' address", async () => {
  const tv = await h.openTV(browser, v);
  const tmp = fx.tempDir("velmora-qr-");
  try {
    await tv.page.waitForSelector("#fQR:not(.hidden), #iQR.on");
    const png = path.join(tmp, "tv.png");
    await tv.page.screenshot({ path: png });
    const read = execFileSync("zbarimg", ["--raw", "-q", png], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    })
      .trim()
      .split("\n");
    assert.ok(read.length >= 1);
    for (const got of read) assert.equal(got, url);
  } finally {
    await tv.page.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

test("a guest asks from the phone, the host adds them, the phone shows the place", async () => {
  const phone = await openPhone(url);
  const ctl = await h.openControl(browser, v);
  try {
    await phone.fill("#name", "Ann");
    await phone.fill("#q", "lyric");
    await phone.getByRole("button", { name: "Search" }).tap();
    const result = phone.locator("#results li", { hasText: "Lyric Song" });
    await result.waitFor();
    assert.equal(await phone.locator("#results li").count(), 1);
    assert.match(await result.textContent(), /Lyric Band/);
    await result.getByRole("button", { name: "Request" }).tap();
    await result.getByText("Asked - waiting for the KJ").waitFor();
    await h.shot(phone, "phone-asked");

    // The host sees it in the requests box and adds it.
    const row = ctl.locator("#reqList li", { hasText: "Ann" });
    await row.waitFor();
    assert.match(await row.textContent(), /Lyric Song/);
    await h.shot(ctl, "control-request");
    await row.locator('[data-action="request.approve"]').click();
    await ctl.locator("#rotation li .name", { hasText: "Ann" }).waitFor();
    assert.deepEqual(await ctl.$$eval("#rotation li .name", (els) => els.map((e) => e.textContent)), ["Zed", "Ann"]);
    await ctl.waitForSelector("#reqBox", { state: "hidden" });
    await h.shot(ctl, "control-added");

    await result.getByText("You're in the rotation - #2 in line").waitFor();
    await h.shot(phone, "phone-answered");
    assert.deepEqual(phone.errors, []);
    assert.deepEqual(ctl.errors, []);
  } finally {
    await phone.context().close();
    await ctl.close();
  }
});

test("a room that isn't open says so, and names no other room", async () => {
  const phone = await openPhone(relay.base + "/?k=ZZZZZZ");
  try {
    await phone.getByText("This room isn't open - check the code on the TV").waitFor();
    const page = await phone.content();
    assert.ok(!page.includes(/k=([A-Z0-9]+)/.exec(url)[1]), "no hint of the open room");
    await h.shot(phone, "phone-closed-room");
  } finally {
    await phone.context().close();
  }
});
