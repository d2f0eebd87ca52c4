// Deck A of the control screen against the real program: a song is found,
// queued, loaded and played on a real TV page, cut off only after asking; the
// lock marks, seeking, the countdown box, "Back to back", KaraFun songs and
// the preview screen.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");

// Two packets of CD+G: colour 0 becomes (r, g, b) (0..15 each) and fills the picture.
function solidCDG([r, g, b]) {
  const out = Buffer.alloc(48);
  out[0] = 9;
  out[1] = 30; // load the low colour table
  out[4] = (r << 2) | (g >> 2);
  out[5] = ((g & 3) << 4) | b;
  out[24] = 9;
  out[25] = 1; // memory preset
  return out;
}

let v, browser, dir, items;
before(async () => {
  dir = fx.tempDir();
  for (const [name, colour] of [
    ["Band - Song One", [15, 0, 0]],
    ["Band - Song Two", [0, 15, 0]],
  ]) {
    fx.tone(path.join(dir, name + ".mp3"), { seconds: 30 });
    fs.writeFileSync(path.join(dir, name + ".cdg"), solidCDG(colour));
  }
  v = await h.startVelmora();
  browser = await h.launchBrowser();
  items = await h.scanKaraoke(v, dir, ["Song One", "Song Two"]);
});
after(async () => {
  await browser?.close();
  await v?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

async function freshRotation(...singers) {
  await v.cmd({ cmd: "done", confirm: true });
  await v.cmd({ cmd: "cancel" });
  const view = await h.controlView(v);
  for (const s of view.state.venues[view.state.active].singers)
    await v.cmd({ cmd: "removeSinger", id: s.id, confirm: true });
  const ids = [];
  for (const [name, item] of singers) ids.push(await h.singerWithSong(v, name, item));
  return ids;
}
const deckState = (page, want) =>
  page.waitForFunction((w) => document.getElementById("aState").textContent.startsWith(w), want, { timeout: 30000 });
const word = (page, id) => page.textContent(`#${id} small`);
function commands(page) {
  const sent = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/cmd")) sent.push(r.postDataJSON());
  });
  return sent;
}
const previewRGB = (page) =>
  page.evaluate(() =>
    [...document.getElementById("pvCanvas").getContext("2d").getImageData(150, 108, 1, 1).data].slice(0, 3),
  );

test("a song is found, queued, loaded and played on the TV, and Stop asks first", async () => {
  await freshRotation();
  const page = await h.openControl(browser, v);
  const tv = await h.openTV(browser, v);
  for (const name of ["Ann", "Bob"]) {
    await page.fill("#addName", name);
    await page.press("#addName", "Enter");
    await page.waitForFunction(
      (n) => document.querySelector("#rotation li.sel .name")?.firstChild.textContent === n,
      name,
    );
  }
  await page.click("#rotation li.singer:nth-child(1)");

  // The search: "+ name" adds and stays open; Enter adds the highlighted song and closes.
  await page.click("#searchBtn");
  assert.equal(await page.isVisible("#search"), true);
  await page.type("#sBox", "song one");
  await page.waitForSelector("#sList li.card");
  assert.equal(await page.textContent("#sFor"), "Enter adds to Ann");
  assert.equal(await page.textContent('#sList li.card [data-action="search.add"]'), "+ Ann");
  await page.click('#sList li.card [data-action="search.add"]');
  await page.waitForSelector("#sList li.card.added");
  await page.click("#rotation li.singer:nth-child(2)");
  await page.waitForFunction(
    () => document.querySelector('#sList [data-action="search.add"]')?.textContent === "+ Bob",
  );
  assert.equal(await page.evaluate(() => document.activeElement.id), "sBox");
  await page.fill("#sBox", "song two");
  await page.waitForFunction(() => document.querySelector("#sList li.card b")?.textContent === "Song Two");
  await page.press("#sBox", "Enter");
  await page.waitForSelector("#search", { state: "hidden" });
  await page.waitForFunction(
    () => document.querySelector("#rotation li.singer:nth-child(2) .next")?.textContent === "♪ Song Two",
  );
  assert.equal(await page.textContent("#rotation li.singer:nth-child(1) .next"), "♪ Song One");

  // Load takes the first singer with a song; the deck says what it holds.
  assert.equal(await word(page, "kLoad"), "Load");
  await page.click("#kLoad");
  await deckState(page, "Loaded — press Play");
  assert.equal(await page.textContent("#aSinger"), "Ann");
  assert.equal(await page.textContent("#aSong"), "Song One — Band");
  assert.equal(await page.textContent("#aMsg"), "Song One loaded for Ann. Press Play when they're ready.");
  assert.equal(await word(page, "kLoad"), "Reload");
  assert.equal(await page.getAttribute("#kPlay", "class"), "key play blink");
  await page.waitForSelector("#rotation li.singer.mic:nth-child(1)");

  await page.click("#kPlay");
  await deckState(page, "Playing");
  await tv.waitReport((r) => r.state === "playing", "the TV playing");
  assert.equal(await word(page, "kPlay"), "Pause");
  assert.match(await page.getAttribute("#kPlay", "class"), /\blit\b/);
  for (const [id, w] of [
    ["kStop", "Stop"],
    ["kRestart", "Restart"],
    ["kDone", "Done — next up"],
    ["kSkip", "Skip"],
    ["kLoad", "Reload"],
  ])
    assert.equal(await word(page, id), w + " 🔒");
  // The preview draws the song's lyrics screen (a red one).
  await page.waitForSelector("#pvCanvas:not([hidden])");
  await page.waitForFunction(
    () => document.getElementById("pvCanvas").getContext("2d").getImageData(150, 108, 1, 1).data[0] === 255,
  );
  assert.deepEqual(await previewRGB(page), [255, 0, 0]);
  await page.waitForFunction(() => document.getElementById("aPos").textContent !== "0:00");

  // Stop asks; "Keep singing" has the focus and only closes.
  await page.click("#kStop");
  await page.waitForSelector("#confirmDlg[open]");
  assert.equal(await page.textContent("#confirmDlg h3"), "⚠ Someone is singing");
  assert.match(await page.textContent("#confirmText"), /^Ann is singing “Song One” \(0:\d\d in\)\.$/);
  assert.equal(await page.textContent("#confirmYes"), "Yes — stop the song");
  assert.equal(await page.evaluate(() => document.activeElement.id), "confirmNo");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => !document.getElementById("confirmDlg").open);
  await deckState(page, "Playing");
  await page.click("#kStop");
  await page.click("#confirmYes");
  await deckState(page, "Loaded — press Play");
  await tv.waitReport((r) => r.state === "ready" && r.pos === 0, "the TV stopped");
  assert.equal(await word(page, "kStop"), "Stop");
  assert.deepEqual(page.errors, []);
  await tv.page.close();
  await page.close();
});

test("the lock marks, seeking, the countdown box and Back to back", async () => {
  const [cat] = await freshRotation(["Cat", items["Song One"]], ["Dan", items["Song Two"]]);
  await v.cmd({ cmd: "settings", settings: { autoNext: false, autoPlay: false } });
  const tv = await h.scriptedTV(v, { id: "scripted1" });
  const page = await h.openControl(browser, v);
  const sent = commands(page);
  await page.click("#kLoad");
  await deckState(page, "Loaded — press Play");
  await page.click("#kPlay");
  await deckState(page, "Playing");

  // Paused 1 s in nobody is singing; 3 s in, somebody is.
  await tv.set("paused", 1);
  await deckState(page, "Paused");
  assert.equal(await word(page, "kStop"), "Stop");
  assert.match(await page.getAttribute("#kPlay", "class"), /\bblink\b/);
  await tv.set("paused", 3);
  await page.waitForFunction(() => document.querySelector("#kStop small").textContent === "Stop 🔒");
  await page.click("#kPlay");
  await deckState(page, "Playing");

  // A click on the bar seeks to that fraction of the song.
  const bar = await page.$("#aBar");
  const box = await bar.boundingBox();
  await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
  await h.until(() => tv.deck().find((m) => m.op === "seek"), "the seek");
  const seek = tv.deck().find((m) => m.op === "seek");
  assert.ok(Math.abs(seek.pos - 135) < 2, "seek to " + seek.pos);

  // Back to back turns both settings on, and off again.
  await page.click("#b2b");
  await page.waitForSelector("#b2b.lit");
  assert.equal(await page.textContent("#b2bLine"), "next singer 5 s after a song ends, starts 10 s later");
  let s = (await h.controlView(v)).state.settings;
  assert.equal(s.autoNext && s.autoPlay, true);

  // The song ends: the countdown box counts down, and "Now" ends the turn.
  await tv.set("ended", 180);
  await page.waitForSelector("#cdBox:not([hidden])");
  const first = await page.textContent("#cdText");
  assert.match(first, /^Next singer in [45] s$/);
  await page.waitForFunction((t) => document.getElementById("cdText").textContent !== t, first, { timeout: 30000 });
  assert.match(await page.textContent("#cdText"), /^Next singer in [34] s$/);
  assert.equal(await page.textContent("#aMsg"), "Cat finished Song One.");
  await page.click("#cdNow");
  // The count goes on while a busy machine gets here: any count of Dan's countdown.
  await page.waitForFunction(() => /^Dan starts in \d+ s$/.test(document.getElementById("cdText").textContent));
  assert.deepEqual(sent.at(-1), { cmd: "done" });
  await deckState(page, "Loaded — press Play");
  assert.equal(await page.textContent("#aSinger"), "Dan");
  await page.click("#cdCancel");
  await page.waitForSelector("#cdBox", { state: "hidden" });
  assert.deepEqual(sent.at(-1), { cmd: "cancel" });
  assert.equal((await h.controlView(v)).state.venues[0].singers.at(-1).id, cat, "Cat went to the bottom");

  await page.click("#b2b");
  await page.waitForSelector("#b2b:not(.lit)");
  assert.equal(await page.textContent("#b2bLine"), "off — each song waits for you");
  s = (await h.controlView(v)).state.settings;
  assert.equal(s.autoNext || s.autoPlay, false);
  assert.deepEqual(page.errors, []);
  tv.close();
  await page.close();
});

test("a KaraFun song shows its keys and its bar does not seek", async () => {
  await freshRotation();
  await v.cmd({ cmd: "addSinger", name: "Kay" });
  const kay = await h.singerNamed(v, "Kay");
  await v.cmd({
    cmd: "addSong",
    singerId: kay.id,
    song: { src: "kf", kfId: "4242", title: "Kf Song", artist: "Kf Band" },
  });
  const page = await h.openControl(browser, v);
  const sent = commands(page);
  await page.click("#kLoad");
  await page.waitForSelector("#kfKeys:not([hidden])");
  assert.match(await page.textContent("#aState"), /^KaraFun is getting it ready…/);
  assert.equal(await page.textContent("#kfPitch"), "0");
  assert.equal(await page.textContent("#kfTempo"), "0%");
  assert.equal(await page.textContent("#pvWords"), "KaraFunKayKf Songcard on the TV");
  const before = sent.length;
  await page.click("#aBar");
  await h.sleep(300);
  assert.equal(sent.length, before);
  await page.click("#kfKeyUp");
  await h.until(() => sent.length > before, "the key command");
  assert.deepEqual(sent.at(-1), { cmd: "key", to: 1 });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a preview that arrives after the next load is dropped", async () => {
  const [one, two] = await freshRotation(["Eve", items["Song One"]], ["Fay", items["Song Two"]]);
  const tv = await h.scriptedTV(v, { id: "scripted2" });
  const page = await h.openControl(browser, v);
  // Song One's lyrics take a second and a half to come.
  await page.route(`**/media/${items["Song One"].id}?part=cdg`, async (route) => {
    await h.sleep(1500);
    await route.continue();
  });
  await v.cmd({ cmd: "load", singerId: one, confirm: true });
  await page.waitForFunction(() => document.getElementById("aSinger").textContent === "Eve");
  await v.cmd({ cmd: "load", singerId: two, confirm: true });
  await v.cmd({ cmd: "play" });
  await deckState(page, "Playing");
  await page.waitForSelector("#pvCanvas:not([hidden])");
  await h.sleep(2000);
  assert.deepEqual(await previewRGB(page), [0, 255, 0]);
  assert.deepEqual(page.errors, []);
  tv.close();
  await page.close();
});

test("the Intro key offers a file when the singer has no intro yet", async () => {
  const [gil] = await freshRotation(["Gil", items["Song One"]]);
  const page = await h.openControl(browser, v);
  await page.route("**/api/cmd", async (route) => {
    if (route.request().postDataJSON().cmd !== "introPlay") return route.continue();
    await route.fulfill({
      contentType: "application/json",
      body: JSON.stringify({ ok: false, error: "Gil has no intro yet" }),
    });
  });
  let upload = null;
  await page.route("**/api/intro/upload?*", async (route) => {
    upload = new URL(route.request().url()).searchParams;
    await route.fulfill({ contentType: "application/json", body: '{"ok":true}' });
  });
  const chooser = page.waitForEvent("filechooser");
  await page.click("#kIntro");
  await (await chooser).setFiles({ name: "gil intro.mp3", mimeType: "audio/mpeg", buffer: Buffer.from("ID3") });
  await h.until(() => upload, "the intro upload");
  assert.equal(upload.get("singer"), gil);
  assert.equal(upload.get("name"), "gil intro.mp3");
  assert.deepEqual(page.errors, []);
  await page.close();
});
