// The control screen's rotation against the real program: adding singers by
// hand and from the venue's regulars, moving, renaming, stepping out, removing,
// and a singer's next songs.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const h = require("./harness");

const regular = (name, nights, last, songs = 0) => ({
  name,
  nights,
  last,
  sang: Array.from({ length: songs }, (_, i) => ({ title: "Song " + i, src: "file", times: 1, last: 1767000000 })),
});

let v, browser, data;
before(async () => {
  data = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-ctl-"));
  h.writeState(data, {
    version: 1,
    active: 0,
    venues: [
      {
        id: "0000000venue",
        name: "The Anchor",
        singers: [],
        regulars: [
          regular("Majo", 10, "2026-01-12"),
          regular("Jodie", 2, "2025-12-01"),
          regular("Jo-Ann", 4, "2026-01-10", 2),
          regular("Joe", 2, "2026-01-05", 1),
          regular("Zoë", 1, ""),
        ],
      },
    ],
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

const names = (page) => page.$$eval("#rotation li.singer .name", (els) => els.map((e) => e.firstChild.textContent));
const selectedName = (page) => page.$eval("#rotation li.sel .name", (e) => e.firstChild.textContent).catch(() => null);
const waitNames = (page, want) =>
  page.waitForFunction(
    (w) =>
      JSON.stringify(
        [...document.querySelectorAll("#rotation li.singer .name")].map((e) => e.firstChild.textContent),
      ) === w,
    JSON.stringify(want),
    { timeout: 30000 },
  );
async function clearRotation() {
  const view = await h.controlView(v);
  for (const s of view.state.venues[view.state.active].singers)
    await v.cmd({ cmd: "removeSinger", id: s.id, confirm: true });
}

test("singers are added by the form and from the regulars", async () => {
  await clearRotation();
  const page = await h.openControl(browser, v);
  await page.fill("#addName", "Carla");
  await page.press("#addName", "Enter");
  await waitNames(page, ["Carla"]);
  // The box empties once the program has answered, which may come after the view.
  await page.waitForFunction(() => document.querySelector("#addName").value === "");
  await page.waitForFunction(
    () => document.querySelector("#rotation li.sel .name")?.firstChild.textContent === "Carla",
  );

  // Names that begin with the typed text first, then more nights, then the later night.
  await page.type("#addName", "jo");
  await page.waitForSelector("#regList:not([hidden])");
  const rows = await page.$$eval("#regList li", (els) => els.map((e) => e.querySelector("b").textContent));
  assert.deepEqual(rows, ["Jo-Ann", "Joe", "Jodie", "Majo"]);
  assert.equal(await page.textContent("#regList li:first-child small"), "4 nights · last 2026-01-10 · 2 songs");
  assert.equal(await page.textContent("#regList li:nth-child(2) small"), "2 nights · last 2026-01-05 · 1 song");
  // "jo" with Jo-Ann highlighted adds Jo-Ann under her stored name.
  await page.press("#addName", "Enter");
  await waitNames(page, ["Carla", "Jo-Ann"]);
  await page.waitForFunction(
    () => document.querySelector("#rotation li.sel .name")?.firstChild.textContent === "Jo-Ann",
  );
  await page.waitForFunction(() => document.querySelector("#addName").value === "");

  // Jo-Ann is in the rotation now, so she is no longer offered.
  await page.type("#addName", "jo");
  await page.waitForSelector("#regList:not([hidden])");
  assert.deepEqual(await page.$$eval("#regList li b", (els) => els.map((e) => e.textContent)), [
    "Joe",
    "Jodie",
    "Majo",
  ]);
  await page.press("#addName", "ArrowDown");
  assert.equal(await page.textContent("#regList li.hi b"), "Jodie");
  await page.press("#addName", "Escape");
  assert.equal(await page.isHidden("#regList"), true);
  // With the list closed, Enter adds the name as typed.
  await page.press("#addName", "Enter");
  await waitNames(page, ["Carla", "Jo-Ann", "jo"]);
  await page.waitForFunction(() => document.querySelector("#addName").value === "");

  // Text that no regular begins with is added as typed, even with the list open.
  await page.type("#addName", "maj");
  await page.waitForSelector("#regList:not([hidden])");
  await page.fill("#addName", "Zed");
  await page.press("#addName", "Enter");
  await waitNames(page, ["Carla", "Jo-Ann", "jo", "Zed"]);
  await page.waitForFunction(() => document.querySelector("#addName").value === "");

  // ▾ shows every regular not yet in the rotation; a click adds one.
  await page.click("#regBtn");
  await page.waitForSelector("#regList:not([hidden])");
  assert.deepEqual(await page.$$eval("#regList li b", (els) => els.map((e) => e.textContent)), [
    "Majo",
    "Joe",
    "Jodie",
    "Zoë",
  ]);
  await page.click("#regList li:nth-child(4)");
  await waitNames(page, ["Carla", "Jo-Ann", "jo", "Zed", "Zoë"]);
  // An empty name is not sent at all.
  await page.fill("#addName", "   ");
  await page.press("#addName", "Enter");
  await h.sleep(200);
  assert.equal((await names(page)).length, 5);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("singers move, get renamed, step out and are removed with two clicks", async () => {
  await clearRotation();
  for (const n of ["Ann", "Bob", "Cy"]) await v.cmd({ cmd: "addSinger", name: n });
  const page = await h.openControl(browser, v);
  await waitNames(page, ["Ann", "Bob", "Cy"]);
  assert.equal(await selectedName(page), "Ann");
  await page.click("#rotation li.singer:nth-child(2) .name");
  assert.equal(await selectedName(page), "Bob");
  assert.equal(await page.textContent("#songs h3"), "Bob's songs");
  assert.equal(await page.textContent("#songs p"), "No songs yet — search below.");
  assert.equal(await page.$eval("#songsFor", (s) => s.selectedOptions[0].textContent), "Bob");

  await page.click('#rotation li.sel [data-action="singer.up"]');
  await waitNames(page, ["Bob", "Ann", "Cy"]);
  await page.click('#rotation li.sel [data-action="singer.down"]');
  await waitNames(page, ["Ann", "Bob", "Cy"]);

  await page.click('#rotation li.sel [data-action="singer.away"]');
  await page.waitForSelector("#rotation li.sel.away");
  assert.equal(await page.textContent('#rotation li.sel [data-action="singer.away"]'), "back");
  await page.click('#rotation li.sel [data-action="singer.away"]');
  await page.waitForSelector("#rotation li.sel:not(.away)");

  // The right-click menu renames, with the current name filled in.
  await page.click("#rotation li.sel", { button: "right" });
  await page.waitForSelector("#menu:not([hidden])");
  await page.click('#menu [data-action="singer.rename"]');
  await page.waitForSelector("#askDlg[open]");
  assert.equal(await page.textContent("#askText"), "New name for Bob:");
  assert.equal(await page.inputValue("#askInput"), "Bob");
  await page.fill("#askInput", "  Bea ");
  await page.press("#askInput", "Enter");
  await waitNames(page, ["Ann", "Bea", "Cy"]);

  // One click arms ✕ for 3 s, then it goes back by itself.
  const rm = '#rotation li.sel [data-action="singer.remove"]';
  await page.click(rm);
  assert.equal(await page.textContent(rm), "Remove?");
  assert.equal(await page.getAttribute(rm, "title"), "Click again to remove Bea");
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "✕", rm, { timeout: 30000 });
  assert.deepEqual(await names(page), ["Ann", "Bea", "Cy"]);
  // Two clicks remove; the first singer is selected then.
  await page.click(rm);
  await page.click(rm);
  await waitNames(page, ["Ann", "Cy"]);
  assert.equal(await selectedName(page), "Ann");

  // "Remove from the rotation" in the menu needs no second click.
  await page.click("#rotation li.singer:nth-child(2)", { button: "right" });
  await page.click('#menu [data-action="singer.removeNow"]');
  await waitNames(page, ["Ann"]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a singer's next songs open under the name and can be sung sooner", async () => {
  await clearRotation();
  await v.cmd({ cmd: "addSinger", name: "Dee" });
  const dee = await h.singerNamed(v, "Dee");
  for (const title of ["First", "Second"])
    await v.cmd({ cmd: "addSong", singerId: dee.id, song: { src: "file", title, artist: "Band" } });
  await v.cmd({ cmd: "addSong", singerId: dee.id, song: { src: "kf", kfId: "123", title: "Third" } });
  const page = await h.openControl(browser, v);
  const row = "#rotation li.singer";
  await page.waitForSelector(`${row} [data-action="singer.nexts"]`);
  assert.equal(await page.textContent(`${row} .next`), "♪ First");
  assert.equal(await page.textContent(`${row} [data-action="singer.nexts"]`), "▸ 3");
  assert.equal(await page.getAttribute(`${row} [data-action="singer.nexts"]`, "title"), "Show Dee's next songs");
  await page.click(`${row} [data-action="singer.nexts"]`);
  const items = await page.$$eval(`${row} .nexts li`, (els) => els.map((e) => e.textContent));
  assert.deepEqual(items, ["1. First — Band", "2. Second — Band↑", "3. Third KF↑"]);
  assert.equal(await page.getAttribute(`${row} [data-action="singer.nexts"]`, "title"), "Hide Dee's next songs");
  // ↑ on the second song puts it before the first.
  await page.click(`${row} .nexts li:nth-child(2) [data-action="singer.songUp"]`);
  await page.waitForFunction(() => document.querySelector("#rotation .nexts li")?.textContent === "1. Second — Band");
  // The selected singer's list has every song with Load and ✕.
  assert.deepEqual(await page.$$eval("#songs .songList .title", (els) => els.map((e) => e.textContent)), [
    "Second",
    "First",
    "Third",
  ]);
  assert.equal(await page.textContent("#songs .songList li:nth-child(3) .tag"), "KaraFun");
  await page.click('#songs .songList li:nth-child(3) [data-action="song.remove"]');
  await page.waitForFunction(() => document.querySelectorAll("#songs .songList li").length === 2);
  assert.equal(await page.textContent(`${row} [data-action="singer.nexts"]`), "▾ 2");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("waiting phone requests show in the box, new ones pulse, and a pressed key is off at once", async () => {
  await clearRotation();
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  // The requests arrive with a later part of the program; this page gets them in a view of its own.
  await page.addInitScript(() => {
    const Real = window.EventSource;
    window.EventSource = class extends Real {
      constructor(...args) {
        super(...args);
        window.__events = this;
      }
    };
  });
  await page.goto(v.ctl + "/");
  await page.waitForSelector("body.live");
  const sent = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/cmd")) sent.push(r.postDataJSON());
  });
  const now = Math.floor(Date.now() / 1000);
  const view = await h.controlView(v);
  view.requests = {
    on: true,
    status: "online",
    url: "http://127.0.0.1:9/?k=abc",
    waiting: [
      { id: "r1", name: "Kim", song: { src: "file", title: "Hello", artist: "Adele" }, at: now - 5, status: "waiting" },
      { id: "r2", name: "Lou <b>", song: { src: "kf", kfId: "9", title: "Africa" }, at: now - 610, status: "waiting" },
    ],
  };
  await page.evaluate(
    (d) => window.__events.dispatchEvent(new MessageEvent("view", { data: JSON.stringify(d) })),
    view,
  );
  await page.waitForSelector("#reqBox:not([hidden])");
  assert.equal(await page.textContent("#reqBox .reqHead"), "📱 Requests2 waiting");
  const rows = await page.$$eval("#reqList li", (els) =>
    els.map((e) => [e.querySelector(".reqWho").textContent, e.querySelector(".reqSong").textContent, e.className]),
  );
  assert.deepEqual(rows, [
    ["Kim just now", "Hello — Adele", "req pulse"],
    ["Lou <b> 10 min ago", "Africa KF", "req pulse"],
  ]);
  assert.equal(
    await page.getAttribute('#reqList li:first-child [data-action="request.approve"]', "title"),
    "Add Kim to the rotation with this song",
  );
  assert.equal(await page.textContent("#chipReq"), "2 requests");
  assert.equal(
    await page.getAttribute("#chipReq", "title"),
    "Phones can request (QR code on the TV)\nhttp://127.0.0.1:9/?k=abc",
  );
  // Seen after 4 s: drawn again without the pulse.
  await page.waitForFunction(() => !document.querySelector("#reqList li.pulse"), null, { timeout: 30000 });
  const offAtOnce = await page.evaluate(() => {
    const key = document.querySelector('#reqList li:nth-child(2) [data-action="request.decline"]');
    key.click();
    return key.disabled;
  });
  assert.equal(offAtOnce, true);
  await h.until(() => sent.length, "the answer to the request");
  assert.deepEqual(sent, [{ cmd: "reqDecline", id: "r2" }]);
  // The program has no phone requests yet, so it refuses: the key comes back for another try.
  await page.waitForFunction(
    () => !document.querySelector('#reqList li:nth-child(2) [data-action="request.decline"]').disabled,
  );
  await page.close();
});
