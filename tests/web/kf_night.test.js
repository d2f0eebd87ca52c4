// A KaraFun night end to end: the real program, its control screen and TV page
// in headless Chromium, and the stand-in KaraFun. The TV links; the KJ finds a
// KaraFun song in the search panel, queues it for a singer, loads and plays
// it; key and tempo reach KaraFun; pause, the song's end and the turn's end;
// KaraFun closing and coming back. Screenshots go to $VELMORA_SHOTS.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { startKaraFun } = require("../karafun/standin.js");

let kf, v, browser, tv, page;
before(async () => {
  // Songs long enough to pause in and short enough that the end comes.
  kf = await startKaraFun({ code: "123456" });
  kf.cue({ songSeconds: 120 });
  v = await h.startVelmora({ args: ["-kfweb", kf.base, "-kflib", kf.lib] });
  assert.equal((await v.cmd({ cmd: "settings", settings: { kfCode: kf.code } })).ok, true);
  assert.equal((await v.cmd({ cmd: "addSinger", name: "Ann" })).ok, true);
  browser = await h.launchBrowser();
  tv = await h.openTV(browser, v);
  page = await h.openControl(browser, v);
});
after(async () => {
  await browser?.close();
  await v?.stop();
  await kf?.close();
});

const last = () => tv.reports.at(-1) || {};
const requests = (type) => kf.state().requests.filter((r) => r.type === type);
const chipText = () => page.textContent("#chipKF");
const deckText = () => page.textContent("#aState");
const waitDeck = (re, label) =>
  page
    .waitForFunction((src) => new RegExp(src).test(document.getElementById("aState").textContent), re.source, {
      timeout: 60000,
    })
    .catch(async (e) => {
      throw new Error(label + ": " + (await deckText()) + " — " + e.message);
    });

test("the TV links to KaraFun and the control screen says so", async () => {
  const r = await tv.waitReport((x) => x.kf && x.kf.up && x.kf.name && x.kf.state, "a linked report");
  assert.deepEqual(r.kf, { up: true, name: "Velmora", state: "idle", pitch: 0, tempo: 0 });
  assert.deepEqual(kf.state().remotes, ["Velmora"]);
  await h.until(async () => (await chipText()) === "KaraFun", "the KaraFun chip");
  assert.equal(await page.getAttribute("#chipKF", "title"), "Linked as Velmora");
  // The bridge's notes reach the program's log.
  await h.until(() => v.log().includes("kf: named Velmora"), "the naming note in the log");
});

test("a KaraFun song from the search panel plays through KaraFun, with key, tempo and pause", async () => {
  await page.click("#rotation li.singer:nth-child(1)");
  await page.click("#searchBtn");
  await page.click('#sSources [data-source="kf"]');
  await page.fill("#sBox", "killer queen");
  await page.waitForFunction(
    () => [...document.querySelectorAll("#sList li.card .cardText b")].some((b) => b.textContent === "Killer Queen"),
    null,
    { timeout: 60000 },
  );
  await page.keyboard.press("ArrowDown");
  await h.shot(page, "kf-control-search");
  await page.keyboard.press("Enter");
  const ann = await h.until(async () => {
    const s = await h.singerNamed(v, "Ann");
    return (s.songs || []).length && s;
  }, "the KaraFun song in Ann's list");
  assert.deepEqual([ann.songs[0].src, ann.songs[0].kfId, ann.songs[0].title], ["kf", "12010", "Killer Queen"]);
  await page.keyboard.press("Escape");

  await page.click("#kLoad");
  const loaded = await tv.waitReport((x) => x.token && x.state === "ready", "the KaraFun song ready on the TV");
  await waitDeck(/^Loaded — press Play/, "loaded");
  await h.until(() => last().dur === 120, "the song's length from /kf/durs");

  await page.click("#kPlay");
  const playing = await tv.waitReport((x) => x.token === loaded.token && x.state === "playing", "playing");
  const st = kf.state();
  assert.equal(st.status.state, 4, "KaraFun plays");
  assert.equal(st.current.song.id, 12010);
  assert.equal(st.current.song.options.singer, "Ann");
  await waitDeck(/^Playing on KaraFun/, "playing on the control screen");
  await h.until(() => last().pos > playing.pos + 1, "a moving position");
  await h.until(
    () => tv.reports.some((x) => x.kf && x.kf.title === "Killer Queen - Queen"),
    "KaraFun's title in the report",
  );
  await h.shot(tv.page, "kf-tv-playing");

  await page.click("#kfKeyUp");
  await h.until(() => requests("remote.PitchRequest").length === 1, "the pitch request");
  assert.deepEqual(requests("remote.PitchRequest")[0].payload, { pitch: 1 });
  await page.waitForFunction(() => document.getElementById("kfPitch").textContent === "+1", null, { timeout: 60000 });
  await page.click("#kfTempoUp");
  await h.until(() => requests("remote.TempoRequest").length === 1, "the tempo request");
  assert.deepEqual(requests("remote.TempoRequest")[0].payload, { tempo: 10 });
  await page.waitForFunction(() => document.getElementById("kfTempo").textContent === "+10%", null, {
    timeout: 60000,
  });
  await h.shot(page, "kf-control-playing");

  await page.click("#kPlay");
  await tv.waitReport((x) => x.state === "paused", "paused on the TV", 60000, tv.reports.length);
  assert.equal(kf.state().status.state, 5, "KaraFun paused");
  await waitDeck(/^Paused on KaraFun/, "paused on the control screen");

  await page.click("#kPlay");
  const again = await tv.waitReport((x) => x.state === "playing", "playing again", 60000, tv.reports.length);
  // At least 4 s played: KaraFun's end is the song's end.
  await h.until(() => last().pos >= again.pos + 4.5, "4 s played");
  await kf.app("endSong");
  await tv.waitReport((x) => x.state === "ended", "ended", 60000, tv.reports.length);
  await waitDeck(/^Finished/, "finished on the control screen");

  // The turn's end: Done takes the next singer's turn and leaves KaraFun alone.
  const sent = kf.state().requests.length;
  await page.click("#kDone");
  await tv.waitReport((x) => x.token === 0 && x.state === "idle", "the deck emptied", 60000, tv.reports.length);
  const sung = await h.singerNamed(v, "Ann");
  assert.equal((sung.songs || []).length, 0, "the song left Ann's list");
  assert.deepEqual(
    kf
      .state()
      .requests.slice(sent)
      .map((r) => r.type)
      .filter((t) => t !== "remote.StatusRequest"),
    [],
  );
  assert.deepEqual(page.errors, []);
});

test("KaraFun closing drops the link, and it comes back when KaraFun opens again", async () => {
  await kf.app("close");
  await tv.waitReport(
    (x) => x.kf && !x.kf.up && x.kf.problem === "KaraFun was closed - waiting for it",
    "the link down",
    60000,
    tv.reports.length,
  );
  await h.until(async () => (await chipText()) === "KaraFun not linked", "the chip showing the link down");
  assert.match(await page.getAttribute("#chipKF", "title"), /^KaraFun was closed - waiting for it/);
  await h.shot(page, "kf-control-closed", { clip: { x: 0, y: 0, width: 1920, height: 60 } });
  await kf.app("open");
  await tv.waitReport((x) => x.kf && x.kf.up && x.kf.name === "Velmora", "the link back", 60000, tv.reports.length);
  await h.until(async () => (await chipText()) === "KaraFun", "the chip linked again");
  assert.deepEqual(page.errors, []);
});
