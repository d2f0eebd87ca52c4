// The control page's search panel against the real program with a generated
// library: cards with opening-screen thumbnails and maker logos, version
// groups, the highlight with arrow keys and Enter, the search that is not
// sent again while unchanged, KaraFun's states, music with its playlists, and
// drag and drop onto singers, deck A, deck B and into Up next. Screenshots of
// the open panel go to $VELMORA_SHOTS.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");
const { startKaraFun } = require("../karafun/standin.js");

let v, kf, browser, dir, songs, sc;
before(async () => {
  dir = fx.tempDir();
  const karaoke = path.join(dir, "karaoke");
  const music = path.join(dir, "music");
  for (const d of [karaoke, path.join(music, "Chill"), path.join(music, "Rock")]) fs.mkdirSync(d, { recursive: true });
  // Three versions of one song: with a CD+G opening screen (Sound Choice), a
  // maker with a logo in the brands folder (Sunfly), a maker without one (Zoom).
  const sound = fx.tone(path.join(dir, "tone.mp3"), { seconds: 2 });
  const cdg = path.join(dir, "fx.cdg");
  // A title card: letters over most of the screen, so it is worth a picture.
  const rows = Array.from({ length: 12 }, (_, i) => `text ${3 + i} 2 1 2 TITLE CARD TITLE CARD TITLE CARD`);
  fx.cdg(
    cdg,
    ["colorslow 004 fc4 fff 000 000 000 000 000", "at 0.02", "preset 0", "at 0.2", ...rows, "at 3"].join("\n") + "\n",
  );
  const put = (name, withCdg) => {
    fs.copyFileSync(sound, path.join(karaoke, name + ".mp3"));
    if (withCdg) fs.copyFileSync(cdg, path.join(karaoke, name + ".cdg"));
  };
  put("SC1001-01 - Queen - Bohemian Rhapsody", true);
  put("SF2002-02 - Queen - Bohemian Rhapsody", false);
  put("ZM4004-01 - Queen - Bohemian Rhapsody", false);
  put("Queen - Another One Bites The Dust", false);
  put("Kenny Rogers - The Gambler", false);
  put("Abba - Gimme Gimme Gimme", false);
  for (const [folder, title] of [
    ["Chill", "Night Drive"],
    ["Chill", "Blue Hour"],
    ["Rock", "Loud Song"],
  ])
    fs.copyFileSync(sound, path.join(music, folder, `The Tide - ${title}.mp3`));
  kf = await startKaraFun({ code: "123456" });
  v = await h.startVelmora({ args: ["-kfweb", kf.base, "-kflib", kf.lib] });
  fs.mkdirSync(path.join(v.data, "brands"), { recursive: true });
  fx.picture(path.join(v.data, "brands", "sf.png"), { width: 120, height: 60 });
  const set = await v.cmd({ cmd: "settings", settings: { musicDirs: [music] } });
  assert.equal(set.ok, true, set.error);
  songs = await h.scanKaraoke(v, karaoke, ["Another One Bites The Dust", "The Gambler", "Gimme Gimme Gimme"]);
  // The thumbnail job follows the scan.
  sc = await h.until(async () => {
    const res = await fetch(v.ctl + "/api/search?q=bohemian");
    return (res.ok ? await res.json() : []).find((it) => it.disc === "SC1001-01" && it.thumb);
  }, "the opening-screen thumbnail");
  for (const name of ["Ann", "Bob"]) assert.equal((await v.cmd({ cmd: "addSinger", name })).ok, true);
  browser = await h.launchBrowser();
});
after(async () => {
  await browser?.close();
  await v?.stop();
  await kf?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// The commands and the searches the page sends.
function watch(page) {
  const sent = { cmds: [], urls: [] };
  page.on("request", (r) => {
    if (r.url().endsWith("/api/cmd")) sent.cmds.push(r.postDataJSON());
    else if (r.url().includes("/api/")) sent.urls.push(new URL(r.url()).pathname + new URL(r.url()).search);
  });
  return sent;
}
const titles = (page) => page.$$eval("#sList li.card .cardText b", (els) => els.map((e) => e.textContent));
const waitTitles = (page, want) =>
  page.waitForFunction(
    (w) => [...document.querySelectorAll("#sList li.card .cardText b")].map((e) => e.textContent).join("|") === w,
    want.join("|"),
  );
// A drag with the mouse, in steps, from one element's middle to another's;
// the search panel lets the pointer through once a card is lifted.
async function drag(page, from, to) {
  const middle = async (sel) => {
    const b = await (await page.$(sel)).boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };
  const a = await middle(from);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 10, a.y + 10);
  const b = await middle(to);
  for (let i = 1; i <= 6; i++) await page.mouse.move(a.x + ((b.x - a.x) * i) / 6, a.y + ((b.y - a.y) * i) / 6);
  await page.mouse.up();
}
const note = (page) => page.$$eval("#sList li.note", (els) => els.map((e) => e.textContent));
const singerId = async (name) => (await h.singerNamed(v, name)).id;
const songsOf = async (name) => (await h.singerNamed(v, name)).songs || [];
async function clearSongs() {
  for (const name of ["Ann", "Bob"])
    for (const s of await songsOf(name))
      await v.cmd({ cmd: "removeSong", singerId: await singerId(name), songId: s.id });
}

test("a karaoke search shows thumbnails, maker logos and a group of versions", async () => {
  const page = await h.openControl(browser, v);
  await page.click("#rotation li.singer:nth-child(1)");
  await page.click("#searchBtn");
  assert.equal(await page.textContent("#sTitle"), "🎤 Karaoke songs");
  assert.equal(await page.textContent("#sFor"), "Enter adds to Ann");
  assert.equal(
    await page.getAttribute("#sBox", "placeholder"),
    "Search songs — yours and KaraFun's…  (just start typing)",
  );
  await page.fill("#sBox", "bohemian");
  await waitTitles(page, ["Bohemian Rhapsody"]);
  assert.equal(await page.textContent('#sList [data-action="search.versions"]'), "▸ 2 other versions");
  assert.deepEqual(await note(page), ["KaraFun isn't set up (Settings › KaraFun remote code)"]);
  await page.click('#sList [data-action="search.versions"]');
  await waitTitles(page, ["Bohemian Rhapsody", "Bohemian Rhapsody", "Bohemian Rhapsody"]);
  assert.equal(await page.textContent('#sList [data-action="search.versions"]'), "▾ 2 other versions");
  assert.equal(await page.$$eval("#sList li.card.version", (els) => els.length), 2);
  const lines = await page.$$eval("#sList li.card small", (els) => els.map((e) => e.textContent).sort());
  assert.deepEqual(lines, [
    "Sound Choice · CD+G · SC1001-01",
    "Sunfly · Audio · SF2002-02",
    "Zoom Karaoke · Audio · ZM4004-01",
  ]);
  // The opening screen and the logo are real pictures from the program.
  await page.waitForFunction(() =>
    [...document.querySelectorAll("#sList .tile img")].every((i) => i.complete && i.naturalWidth > 0),
  );
  assert.equal(await page.getAttribute("#sList .tile.thumb img", "src"), "/thumb/" + sc.id);
  assert.equal(await page.textContent("#sList .tile.thumb .mBadge"), "SC");
  assert.equal(await page.getAttribute("#sList .tile.logo img", "src"), "/brandlogo/SF");
  assert.equal(await page.textContent("#sList .tile.maker"), "ZM");
  await h.shot(page, "search-karaoke-1920x1080");
  // Closed again, one card.
  await page.click('#sList [data-action="search.versions"]');
  await waitTitles(page, ["Bohemian Rhapsody"]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("cards are sorted without leading articles; an unchanged search is not sent again", async () => {
  const page = await h.openControl(browser, v);
  const sent = watch(page);
  await page.click("#searchBtn");
  await page.fill("#sBox", "g");
  await page.waitForFunction(() => document.querySelectorAll("#sList li.card").length >= 2);
  // The Gambler under G, so before Gimme; Bohemian Rhapsody under B.
  const shown = await titles(page);
  assert.deepEqual(shown.slice(-2), ["The Gambler", "Gimme Gimme Gimme"]);
  const searches = () => sent.urls.filter((u) => u.startsWith("/api/search")).length;
  const before = searches();
  // A blank added and taken away again asks nothing new.
  await page.type("#sBox", " ");
  await page.press("#sBox", "Backspace");
  await page.type("#sBox", "ambler");
  await waitTitles(page, ["The Gambler"]);
  assert.equal(searches(), before + 1);
  await page.press("#sBox", "End");
  await page.type("#sBox", "  ");
  await h.sleep(600);
  assert.equal(searches(), before + 1, "trailing blanks make the same search");
  assert.deepEqual(await titles(page), ["The Gambler"]);
  await page.fill("#sBox", "nothing like this");
  await page.waitForFunction(() => document.querySelector("#sList li.note")?.textContent === "Nothing found.");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("arrow keys and Enter add the highlighted song for the selected singer", async () => {
  await clearSongs();
  const page = await h.openControl(browser, v);
  const sent = watch(page);
  await page.click("#rotation li.singer:nth-child(2)");
  await page.click("#searchBtn");
  // The empty box tells what Bob has sung before.
  await page.waitForFunction(
    () => document.querySelector("#sList li.note")?.textContent === "Bob hasn't sung here before. Type to search.",
  );
  await page.fill("#sBox", "queen");
  await waitTitles(page, ["Another One Bites The Dust", "Bohemian Rhapsody"]);
  assert.equal(await page.textContent('#sList li.card [data-action="search.add"]'), "+ Bob");
  assert.equal(await page.getAttribute('#sList li.card [data-action="search.add"]', "title"), "Add to Bob");
  const hi = () => page.$eval("#sList li.card.hi .cardText b", (e) => e.textContent);
  assert.equal(await hi(), "Another One Bites The Dust");
  await page.press("#sBox", "ArrowDown");
  assert.equal(await hi(), "Bohemian Rhapsody");
  await page.press("#sBox", "ArrowDown"); // the last card stays highlighted
  assert.equal(await hi(), "Bohemian Rhapsody");
  await page.press("#sBox", "ArrowUp");
  await page.press("#sBox", "ArrowDown");
  await page.press("#sBox", "Enter");
  await page.waitForSelector("#search", { state: "hidden" });
  const add = sent.cmds.find((c) => c.cmd === "addSong");
  assert.equal(add.singerId, await singerId("Bob"));
  assert.equal(add.song.src, "file");
  assert.equal(add.song.title, "Bohemian Rhapsody");
  await h.until(async () => (await songsOf("Bob")).length === 1, "Bob's song");
  // "+ Bob" adds and stays open, the card marked.
  await page.click("#searchBtn");
  await page.fill("#sBox", "another one");
  await waitTitles(page, ["Another One Bites The Dust"]);
  await page.click('#sList [data-action="search.add"]');
  await page.waitForSelector("#sList li.card.added .addedMark");
  assert.equal(await page.isVisible("#search"), true);
  await h.until(async () => (await songsOf("Bob")).length === 2, "Bob's second song");
  // Enter with no cards does nothing.
  await page.fill("#sBox", "nothing like this");
  await page.waitForFunction(() => document.querySelector("#sList li.note")?.textContent === "Nothing found.");
  const n = sent.cmds.length;
  await page.press("#sBox", "Enter");
  await h.sleep(200);
  assert.equal(sent.cmds.length, n);
  assert.equal(await page.isVisible("#search"), true);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a card dragged onto another singer is added for them; onto deck A it is loaded", async () => {
  await clearSongs();
  const page = await h.openControl(browser, v);
  const sent = watch(page);
  await page.click("#rotation li.singer:nth-child(1)");
  await page.click("#searchBtn");
  await page.fill("#sBox", "gambler");
  await waitTitles(page, ["The Gambler"]);
  await drag(page, "#sList li.card", "#rotation li.singer:nth-child(2)");
  await h.until(async () => (await songsOf("Bob")).length === 1, "Bob's dragged song");
  assert.deepEqual(sent.cmds.at(-1), {
    cmd: "addSong",
    singerId: await singerId("Bob"),
    song: { src: "file", libId: songs["The Gambler"].id, title: "The Gambler", artist: "Kenny Rogers" },
  });
  assert.deepEqual(await songsOf("Ann"), []);
  // The panel is solid again once the drag is over.
  assert.equal(await page.$eval("#search", (e) => e.classList.contains("seeThrough")), false);
  // Onto deck A: for the selected singer, then loaded.
  await drag(page, "#sList li.card", "#deckA");
  await page.waitForFunction(() => document.getElementById("aSong").textContent.includes("The Gambler"));
  const annSongs = await songsOf("Ann");
  assert.equal(annSongs.length, 1);
  assert.deepEqual(sent.cmds.at(-1), { cmd: "load", singerId: await singerId("Ann"), songId: annSongs[0].id });
  await v.cmd({ cmd: "unload", confirm: true });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the KaraFun source tells what it needs", async () => {
  const page = await h.openControl(browser, v);
  const sent = watch(page);
  await page.click("#searchBtn");
  await page.click('#sSources [data-source="kf"]');
  await page.fill("#sBox", "queen");
  // No remote code: no cards, no request to KaraFun, the set-up note.
  await page.waitForFunction(
    () =>
      document.querySelector("#sList li.note")?.textContent === "KaraFun isn't set up (Settings › KaraFun remote code)",
  );
  assert.deepEqual(await note(page), ["KaraFun isn't set up (Settings › KaraFun remote code)"]);
  assert.deepEqual(await titles(page), []);
  assert.equal(
    sent.urls.some((u) => u.startsWith("/api/search") || u.startsWith("/api/kfsearch")),
    false,
  );
  // With a code KaraFun is asked, and its answer is shown: here the stand-in
  // KaraFun's refusal of a code that is not live.
  assert.equal((await v.cmd({ cmd: "settings", settings: { kfCode: "654321" } })).ok, true);
  await page.click('#sSources [data-source="all"]');
  await page.waitForFunction(
    () =>
      document.querySelector("#sList li.note:last-child")?.textContent ===
      "KaraFun: KaraFun search didn't answer (KaraFun's web site answered with status 404)",
  );
  assert.deepEqual(await titles(page), ["Another One Bites The Dust", "Bohemian Rhapsody"]);
  assert.equal(sent.urls.filter((u) => u.startsWith("/api/kfsearch")).length, 1);
  // Mine asks only the library.
  await page.click('#sSources [data-source="file"]');
  await page.waitForFunction(() => !document.querySelector("#sList li.note"));
  assert.equal(sent.urls.filter((u) => u.startsWith("/api/kfsearch")).length, 1);
  assert.equal((await v.cmd({ cmd: "settings", settings: { kfCode: "" } })).ok, true);
  await page.click('#sSources [data-source="all"]');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("music: the playlists, a picked playlist with its filter, drags into Up next", async () => {
  await v.cmd({ cmd: "mClear" });
  const lists = await (await fetch(v.ctl + "/api/playlists")).json();
  const chill = lists.find((p) => p.name.endsWith("Chill"));
  assert.ok(chill, JSON.stringify(lists));
  for (const [width, height] of [
    [1920, 1080],
    [1366, 768],
  ]) {
    const page = await h.openControl(browser, v, { width, height });
    await page.click("#bSearch");
    assert.equal(await page.textContent("#sTitle"), "🎵 Music");
    await page.waitForSelector("#plList li[data-pl]:nth-child(3)");
    assert.deepEqual(await page.$$eval("#plList li[data-pl]", (els) => els.map((e) => e.textContent)), [
      "All music3",
      ...lists.map((p) => p.name + p.count),
    ]);
    assert.equal(
      await page.textContent("#sList li.note"),
      "Pick a playlist on the left, or type to search all 3 music tracks.",
    );
    await page.click(`#plList li[data-pl="${chill.id}"]`);
    await page.waitForFunction(() => document.querySelectorAll("#sList li.card").length === 2);
    assert.deepEqual((await titles(page)).sort(), ["Blue Hour", "Night Drive"]);
    assert.equal(await page.getAttribute("#sBox", "placeholder"), `Find in ${chill.name}…`);
    assert.match(await page.textContent("#plHead"), /2 songs/);
    await page.type("#sBox", "night");
    await waitTitles(page, ["Night Drive"]);
    assert.match(await page.textContent("#plHead .plLine"), /^1 of 2 songs$/);
    await h.shot(page, `search-music-${width}x${height}`);
    await page.close();
  }
  // A track on deck B, so what is queued waits in Up next.
  const loud = (await (await fetch(v.ctl + "/api/search?which=music&q=loud")).json())[0];
  assert.equal((await v.cmd({ cmd: "mNow", id: loud.id })).ok, true);
  const page = await h.openControl(browser, v);
  const sent = watch(page);
  await page.click("#unAdd"); // "＋ Music" opens the last picked playlist
  await page.waitForSelector("#plList li.picked");
  await page.fill("#sBox", "night");
  await waitTitles(page, ["Night Drive"]);
  // Enter queues the highlighted track and keeps the search open.
  await page.press("#sBox", "Enter");
  await page.waitForFunction(() => document.querySelectorAll("#unList li.track").length === 1);
  assert.deepEqual(sent.cmds.at(-1).mode, "play");
  assert.equal(await page.isVisible("#search"), true);
  // A card dragged onto the Up next row goes in at that place.
  await page.fill("#sBox", "blue");
  await waitTitles(page, ["Blue Hour"]);
  await drag(page, "#sList li.card", "#unList li.track");
  await page.waitForFunction(() => document.querySelectorAll("#unList li.track").length === 2);
  assert.deepEqual(sent.cmds.at(-1), { cmd: "mQueue", ids: [sent.cmds.at(-1).ids[0]], mode: "at", to: 0 });
  assert.equal(await page.textContent("#unList li.track:first-child .name"), "Blue Hour");
  // A playlist dragged onto Up next: all of it.
  await drag(page, `#plList li[data-pl="${chill.id}"]`, "#upNext");
  await page.waitForFunction(() => document.querySelectorAll("#unList li.track").length === 4);
  assert.deepEqual(sent.cmds.at(-1), { cmd: "mPlaylist", id: chill.id, mode: "add" });
  // A card dragged onto deck B is mixed in now.
  await page.fill("#sBox", "night");
  await waitTitles(page, ["Night Drive"]);
  await drag(page, "#sList li.card", "#deckB");
  await h.until(() => sent.cmds.some((c) => c.cmd === "mNow"), "the mNow");
  assert.deepEqual(sent.cmds.at(-1), { cmd: "mNow", id: sent.cmds.find((c) => c.cmd === "mQueue").ids[0] });
  // The playlist filter box: Enter picks the first it shows.
  await page.fill("#plBox", "rock");
  await page.press("#plBox", "Enter");
  await waitTitles(page, ["Loud Song"]);
  await page.keyboard.press("Escape");
  await page.waitForSelector("#search", { state: "hidden" });
  await v.cmd({ cmd: "mClear" });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("singers, their next songs and the selected singer's songs are put in order by dragging", async () => {
  await clearSongs();
  const ann = await singerId("Ann");
  for (const title of ["The Gambler", "Gimme Gimme Gimme"]) {
    const it = songs[title];
    const r = await v.cmd({
      cmd: "addSong",
      singerId: ann,
      song: { src: "file", libId: it.id, title, artist: it.artist },
    });
    assert.equal(r.ok, true, r.error);
  }
  const page = await h.openControl(browser, v);
  const sent = watch(page);
  const order = async () => (await songsOf("Ann")).map((s) => s.title).join("|");
  // The selected singer's list: the second onto the first.
  await page.click("#rotation li.singer:nth-child(1)");
  await page.waitForSelector("#songs li[data-song]:nth-child(2)");
  await drag(page, "#songs li[data-song]:nth-child(2)", "#songs li[data-song]:nth-child(1)");
  await h.until(async () => (await order()) === "Gimme Gimme Gimme|The Gambler", "the songs' new order");
  const moved = sent.cmds.at(-1);
  assert.deepEqual({ ...moved, songId: "" }, { cmd: "moveSong", singerId: ann, songId: "", to: 0 });
  // The row's opened next songs: the second onto the first again.
  await page.click('#rotation li.singer:nth-child(1) [data-action="singer.nexts"]');
  await page.waitForSelector("#rotation li[data-next]:nth-child(2)");
  await drag(page, "#rotation li[data-next]:nth-child(2)", "#rotation li[data-next]:nth-child(1)");
  await h.until(async () => (await order()) === "The Gambler|Gimme Gimme Gimme", "the next songs' new order");
  assert.equal(sent.cmds.at(-1).to, 0);
  // A singer's row onto another's: that place.
  await drag(page, "#rotation li.singer:nth-child(2)", "#rotation li.singer:nth-child(1)");
  await page.waitForFunction(() => document.querySelector("#rotation li.singer .name").textContent.startsWith("Bob"));
  assert.deepEqual(sent.cmds.at(-1), { cmd: "moveSinger", id: await singerId("Bob"), to: 0 });
  // Onto itself: nothing.
  const n = sent.cmds.length;
  await drag(page, "#rotation li.singer:nth-child(1)", "#rotation li.singer:nth-child(1) .name");
  await h.sleep(200);
  assert.equal(sent.cmds.length, n);
  await v.cmd({ cmd: "moveSinger", id: ann, to: 0 });
  assert.deepEqual(page.errors, []);
  await page.close();
});
