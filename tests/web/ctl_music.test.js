// The control page's mixer strip, deck B and "Up next" against the real
// program, with a stand-in TV that plays what the music deck sends: the deck
// and the queue follow the view, the queue's keys and drags edit it, the Play
// key toggles, the crossfader moves the TV's levels without flooding the
// program, a held control keeps its place while views arrive, Talk, the
// meters and the waveform. Screenshots of both decks busy go to
// $VELMORA_SHOTS.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");

const TRACKS = ["Night Drive", "Blue Hour", "Last Orders", "Slow Dance", "Ferryman"];
const VIDEO = "Harbour Lights";
let v, browser, dir, tv, tracks, song;
before(async () => {
  dir = fx.tempDir();
  const musicDir = path.join(dir, "music");
  const karaokeDir = path.join(dir, "karaoke");
  fs.mkdirSync(musicDir);
  fs.mkdirSync(karaokeDir);
  for (const [i, t] of TRACKS.entries())
    fx.tone(path.join(musicDir, `The Tide - ${t}.mp3`), { seconds: 4, freq: 500 + 50 * i });
  fx.video(path.join(musicDir, "The Tide - Harbour Lights.webm"), { seconds: 20 });
  fx.video(path.join(karaokeDir, "Band - Big Song.webm"), { seconds: 20 });
  v = await h.startVelmora();
  browser = await h.launchBrowser();
  const set = await v.cmd({ cmd: "settings", settings: { musicDirs: [musicDir], karaokeDirs: [karaokeDir] } });
  assert.equal(set.ok, true, set.error);
  await fetch(v.ctl + "/api/rescan");
  tracks = {};
  for (const t of [...TRACKS, VIDEO])
    tracks[t] = await h.until(async () => {
      const res = await fetch(v.ctl + "/api/search?which=music&q=" + encodeURIComponent(t));
      return (res.ok ? await res.json() : []).find((it) => it.title === t);
    }, "the music item " + t);
  song = await h.until(async () => {
    const res = await fetch(v.ctl + "/api/search?q=big%20song");
    return (res.ok ? await res.json() : []).find((it) => it.title === "Big Song");
  }, "the karaoke song");
  tv = await h.scriptedTV(v, { id: "music" });
});
after(async () => {
  tv?.close();
  await browser?.close();
  await v?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const ids = (...titles) => titles.map((t) => tracks[t].id);
// An empty queue and no music sounding, crossfader on music, faders as usual.
async function quiet() {
  await v.cmd({ cmd: "mClear" });
  await v.cmd({ cmd: "mPause" });
  await v.cmd({ cmd: "xf", pos: 1 });
  await v.cmd({ cmd: "talk", to: 0 });
  for (const [mode, to] of [
    ["k", 100],
    ["p", 100],
    ["m", 80],
  ])
    await v.cmd({ cmd: "level", mode, to });
}
async function queue(...titles) {
  const r = await v.cmd({ cmd: "mQueue", ids: ids(...titles) });
  assert.equal(r.ok, true, r.error);
}
const musicView = async () => (await h.controlView(v)).music;
// The commands the page sends.
function commands(page) {
  const sent = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/cmd")) sent.push(r.postDataJSON());
  });
  return sent;
}
const waitRows = (page, titles) =>
  page.waitForFunction(
    (want) => [...document.querySelectorAll("#unList li.track .name")].map((e) => e.textContent).join("|") === want,
    titles.join("|"),
  );
const bState = (page, want) => page.waitForFunction((w) => document.getElementById("bState").textContent === w, want);

test("deck B and Up next follow the view; the queue's keys and drags edit it", async () => {
  await quiet();
  const page = await h.openControl(browser, v);
  const sent = commands(page);
  assert.equal(await page.textContent("#unLine"), "nothing queued");
  assert.equal(
    await page.textContent("#unList .note"),
    "Nothing queued. ＋ Music above, or drag songs here from the search.",
  );
  assert.equal(await page.textContent("#bTitle"), "No music on");
  assert.equal(await page.textContent("#bArtist"), "Pick a playlist: ＋ Music");
  assert.equal(await page.textContent("#pvBWords"), "No music on");
  // No logo route yet: out of sight. KaraFun's volume control says that
  // Linux has no per-application mixer for it to reach.
  assert.equal(await page.isHidden("#logoBox"), true);
  await page.waitForFunction(
    () => document.getElementById("kfVol").textContent === "KaraFun: not available (no session manager)",
  );
  assert.equal(await page.isVisible("#kfVol"), true);

  await queue("Night Drive", "Blue Hour", "Last Orders", "Slow Dance");
  await waitRows(page, ["Night Drive", "Blue Hour", "Last Orders", "Slow Dance"]);
  assert.equal(await page.textContent("#unLine"), "4 waiting");
  assert.deepEqual(await page.$$eval("#unList li.track .place", (els) => els.map((e) => e.textContent)), [
    "1",
    "2",
    "3",
    "4",
  ]);
  assert.equal(await page.textContent("#unList li.track:nth-child(2) .artist"), "The Tide");
  // ↑ on all but the first, ✕ on all.
  assert.equal(
    await page.$$eval("#unList li.track", (els) =>
      els.map((e) => !!e.querySelector('[data-action="queue.earlier"]')).join(),
    ),
    "false,true,true,true",
  );
  assert.equal(await page.$$eval('#unList [data-action="queue.remove"]', (els) => els.length), 4);
  // No cover route yet: every cover fails, and each tile keeps its "♪" without a picture.
  await page.waitForFunction(() =>
    [...document.querySelectorAll("#unList .tile")].every((t) => t.dataset.watched && !t.querySelector("img")),
  );
  assert.deepEqual(await page.$$eval("#unList .tile", (els) => els.map((e) => e.textContent)), ["♪", "♪", "♪", "♪"]);

  // ↑ on the third: it moves before the second.
  await page.click('#unList li.track:nth-child(3) [data-action="queue.earlier"]');
  await waitRows(page, ["Night Drive", "Last Orders", "Blue Hour", "Slow Dance"]);
  assert.deepEqual(sent.at(-1), { cmd: "mMove", id: tracks["Last Orders"].id, from: 2, to: 1 });
  // ✕ on the first.
  await page.click('#unList li.track:nth-child(1) [data-action="queue.remove"]');
  await waitRows(page, ["Last Orders", "Blue Hour", "Slow Dance"]);
  assert.deepEqual(sent.at(-1), { cmd: "mRemove", id: tracks["Night Drive"].id, to: 0 });

  // Dragged onto the last row, the first takes its place.
  const box = async (sel) => (await page.$(sel)).boundingBox();
  const drag = async (from, to) => {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++)
      await page.mouse.move(from.x + ((to.x - from.x) * i) / 8, from.y + ((to.y - from.y) * i) / 8);
    await page.mouse.up();
  };
  const middle = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
  const first = middle(await box("#unList li.track:nth-child(1) .who"));
  await drag(first, middle(await box("#unList li.track:nth-child(3) .who")));
  await waitRows(page, ["Blue Hour", "Slow Dance", "Last Orders"]);
  assert.deepEqual(sent.at(-1), { cmd: "mMove", id: tracks["Last Orders"].id, from: 0, to: 2 });
  // Dragged out of the column (over the rotation), the second goes.
  await drag(middle(await box("#unList li.track:nth-child(2) .who")), middle(await box("#colRot")));
  await waitRows(page, ["Blue Hour", "Last Orders"]);
  assert.deepEqual(sent.at(-1), { cmd: "mRemove", id: tracks["Slow Dance"].id, to: 1 });
  // Dragged onto deck B, it leaves the queue and is mixed in now.
  const deckB = await box("#deckB");
  await drag(middle(await box("#unList li.track:nth-child(2) .who")), { x: deckB.x + 100, y: deckB.y + 200 });
  await waitRows(page, ["Blue Hour"]);
  await page.waitForFunction(() => document.getElementById("bTitle").textContent === "Last Orders");
  assert.deepEqual(sent.slice(-2), [
    { cmd: "mRemove", id: tracks["Last Orders"].id, to: 1 },
    { cmd: "mNow", id: tracks["Last Orders"].id },
  ]);
  // A drag let go where it started sends nothing.
  const count = sent.length;
  const here = middle(await box("#unList li.track:nth-child(1) .who"));
  await drag(here, { x: here.x + 2, y: here.y + 20 });
  await h.sleep(200);
  assert.equal(sent.length, count);

  // "Clear" empties it.
  await page.click("#unClear");
  await page.waitForSelector("#unList .note");
  assert.deepEqual(sent.at(-1), { cmd: "mClear" });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the music search queues a track or plays it at once; a video track plays in the preview", async () => {
  await quiet();
  const page = await h.openControl(browser, v);
  await page.click("#bSearch");
  assert.equal(await page.textContent("#sTitle"), "🎵 Music");
  await page.fill("#sBox", "night drive");
  await page.waitForFunction(() => document.querySelector("#sList li.card b")?.textContent === "Night Drive");
  await page.click('#sList [data-action="search.queue"]');
  await waitRows(page, ["Night Drive"]);
  await page.waitForSelector("#sList li.card.added");
  await page.fill("#sBox", "harbour");
  await page.waitForFunction(() => document.querySelector("#sList li.card b")?.textContent === "Harbour Lights");
  assert.equal(await page.textContent("#sList li.card .tile"), "▶");
  await page.click('#sList [data-action="search.now"]');
  await bState(page, "Playing · video");
  await page.keyboard.press("Escape");
  await page.waitForSelector("#search", { state: "hidden" });
  await bState(page, "Playing · video");
  // The muted preview follows the track.
  await page.waitForSelector("#pvBVideo:not([hidden])");
  assert.equal(await page.getAttribute("#pvBVideo", "src"), "/media/" + tracks[VIDEO].id);
  await page.waitForFunction(() => {
    const el = document.getElementById("pvBVideo");
    return el.muted && !el.paused && el.currentTime > 0;
  });
  await page.click("#mPlay");
  await bState(page, "Paused");
  await page.waitForFunction(() => document.getElementById("pvBVideo").paused);
  // The karaoke search opens as before.
  await page.click("#searchBtn");
  assert.equal(await page.textContent("#sTitle"), "🎤 Karaoke songs");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the view carries at most 100 queued tracks; the rest is one row", async () => {
  await quiet();
  const all = ids(...TRACKS);
  const r = await v.cmd({ cmd: "mQueue", ids: Array.from({ length: 110 }, (_, i) => all[i % all.length]) });
  assert.equal(r.ok, true, r.error);
  const page = await h.openControl(browser, v);
  await page.waitForFunction(() => document.querySelectorAll("#unList li.track").length === 100);
  assert.equal(await page.textContent("#unList li:last-child"), "+ 10 more");
  assert.equal(await page.textContent("#unLine"), "110 waiting");
  // Covers load only near the view, at most two at a time: far rows never ask.
  const asked = await page.evaluate(
    () => performance.getEntriesByType("resource").filter((e) => e.name.includes("/cover/")).length,
  );
  assert.ok(asked < 40, `${asked} covers asked for with 100 rows`);
  await page.close();
  await v.cmd({ cmd: "mClear" });
});

test("deck B plays, pauses and moves on with its keys", async () => {
  await quiet();
  await queue("Blue Hour", "Last Orders", "Ferryman");
  const page = await h.openControl(browser, v);
  const sent = commands(page);
  // A paused track on the deck (from an earlier test) gives way to the queue's first.
  await page.click("#mNext");
  await page.waitForFunction(() => document.getElementById("bTitle").textContent === "Blue Hour");
  await bState(page, "Playing");
  assert.deepEqual(sent[0], { cmd: "mNext" });
  assert.equal(await page.textContent("#bArtist"), "The Tide");
  assert.equal(await page.textContent("#mPlay small"), "Pause");
  assert.equal(await page.textContent("#mPlay b"), "❚❚");
  assert.match(await page.getAttribute("#mPlay", "class"), /\blit\b/);
  await waitRows(page, ["Last Orders", "Ferryman"]);
  assert.equal(await page.textContent("#unLine"), "2 waiting");
  // The preview: a track without a video shows its title and artist over the "♪".
  assert.match(await page.textContent("#pvBWords"), /Blue Hour/);
  await page.waitForFunction(() => document.getElementById("bPos").textContent !== "0:00");
  // Fader start: the crossfader all the way on karaoke holds the music back.
  const sentToTV = tv.events("music").length;
  const tvGot = (op) =>
    h.until(
      () =>
        tv
          .events("music")
          .slice(sentToTV)
          .find((m) => m.op === op),
      "the TV's " + op,
    );
  await v.cmd({ cmd: "xf", pos: 0 });
  await bState(page, "Waiting — crossfader on karaoke");
  assert.match(await page.getAttribute("#mPlay", "class"), /\bblink\b/);
  await tvGot("pause");
  await v.cmd({ cmd: "xf", pos: 1 });
  await tvGot("resume");
  // Played again once the TV says so.
  await h.until(async () => {
    const m = await musicView();
    return m.now.state === "playing" && !m.parked;
  }, "the music playing again");
  await bState(page, "Playing");

  await page.click("#mPlay");
  await bState(page, "Paused");
  assert.deepEqual(sent.at(-1), { cmd: "mPause" });
  assert.equal(await page.textContent("#mPlay small"), "Play");
  assert.match(await page.getAttribute("#mPlay", "class"), /\bblink\b/);
  await page.click("#mPlay");
  await bState(page, "Playing");
  assert.deepEqual(sent.at(-1), { cmd: "mPlay" });

  await page.click("#mStop");
  await bState(page, "Paused");
  assert.deepEqual(sent.at(-1), { cmd: "mPause" });
  await page.click("#mNext");
  await page.waitForFunction(() => document.getElementById("bTitle").textContent === "Last Orders");
  assert.deepEqual(sent.at(-1), { cmd: "mNext" });
  await waitRows(page, ["Ferryman"]);

  // The Mix box: limited to 1..15, 5 when emptied.
  for (const [typed, want] of [
    ["9", 9],
    ["40", 15],
    ["", 5],
  ]) {
    await page.fill("#mixSecs", typed);
    await page.press("#mixSecs", "Tab");
    await h.until(async () => (await h.controlView(v)).state.settings.xfade === want, "xfade " + want);
  }
  // Auto mix and Shuffle switch and light.
  const autoMix = (await h.controlView(v)).state.settings.autoMix;
  await page.click("#swAutoMix");
  await page.waitForFunction((on) => document.getElementById("swAutoMix").classList.contains("lit") === on, !autoMix);
  await page.click("#swShuffle");
  await page.waitForSelector("#swShuffle.lit");
  await page.click("#swShuffle");
  await page.waitForSelector("#swShuffle:not(.lit)");
  await v.cmd({ cmd: "settings", settings: { autoMix } });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("dragging the crossfader moves the TV's levels, a few commands at a time and the last one last", async () => {
  await quiet();
  const page = await h.openControl(browser, v);
  const sent = commands(page);
  await page.waitForFunction(() => document.getElementById("xf").value === "1000");
  const b = await (await page.$("#xf")).boundingBox();
  const y = b.y + b.height / 2;
  const mixesBefore = tv.events("mix").length;
  await page.mouse.move(b.x + b.width - 4, y);
  await page.mouse.down();
  const started = Date.now();
  const moves = 150;
  for (let i = 0; i <= moves; i++) await page.mouse.move(b.x + b.width - 4 - ((b.width - 8) * i) / moves, y);
  await page.mouse.up();
  const took = Date.now() - started;
  await page.waitForFunction(() => document.getElementById("xf").value === "0");
  const xfs = () => sent.filter((c) => c.cmd === "xf");
  await h.until(() => xfs().at(-1)?.pos === 0, "the final position sent");
  await h.sleep(300);
  // At most one command per 40 ms of the drag (and the one left at its end).
  const n = xfs().length;
  assert.ok(n >= 2, `${n} commands`);
  assert.ok(n <= took / 40 + 2, `${n} commands in ${took} ms`);
  assert.equal(xfs().at(-1).pos, 0);
  // The TV hears it: karaoke full, music silent.
  await h.until(() => {
    const m = tv.events("mix").slice(mixesBefore).at(-1);
    return m && m.k === 1 && m.m === 0;
  }, "the TV's levels with the crossfader on karaoke");
  // Double-click: the middle.
  await page.dblclick("#xf");
  await h.until(() => xfs().at(-1)?.pos === 0.5, "the middle");
  await h.until(() => {
    const m = tv.events("mix").at(-1);
    return m.k === 1 && Math.abs(m.m - 0.8) < 1e-9;
  }, "both sides full in the middle");
  assert.equal(await page.inputValue("#xf"), "500");
  // The glide keys.
  await page.click("#xfM");
  assert.deepEqual(sent.at(-1), { cmd: "xfGlide", mode: "m" });
  await page.waitForFunction(() => document.getElementById("xf").value === "1000");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a fader held while the engine changes stays under the pointer, then takes the engine's value", async () => {
  await quiet();
  const page = await h.openControl(browser, v);
  const sent = commands(page);
  await page.waitForFunction(() => document.getElementById("fMusVal").textContent === "80");
  const b = await (await page.$("#fMus")).boundingBox();
  const x = b.x + b.width / 2;
  // The cap sits at 80 % of the slot, measured from the bottom.
  const at = (p) => b.y + b.height - (b.height * p) / 100;
  await page.mouse.move(x, at(80));
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(x, at(80 - 3 * i));
  const held = await page.inputValue("#fMus");
  assert.ok(Number(held) < 60, "moved down to " + held);
  await h.until(() => sent.filter((c) => c.cmd === "level").at(-1)?.to === Number(held), "the held value sent");
  // The engine takes another value meanwhile, and a view follows it.
  const autoMix = (await h.controlView(v)).state.settings.autoMix;
  await v.cmd({ cmd: "level", mode: "m", to: 95 });
  await v.cmd({ cmd: "settings", settings: { autoMix: !autoMix } });
  await page.waitForFunction((on) => document.getElementById("swAutoMix").classList.contains("lit") === on, !autoMix);
  assert.equal(await page.inputValue("#fMus"), held, "the fader stays under the pointer");
  assert.equal(await page.textContent("#fMusVal"), held);
  await page.mouse.up();
  await page.waitForFunction(() => document.getElementById("fMusVal").textContent === "95");
  assert.equal(await page.inputValue("#fMus"), "95");
  // Limited to one command per 60 ms, one at a time: far fewer than the moves.
  assert.ok(sent.filter((c) => c.cmd === "level").length <= 10);
  assert.ok(sent.filter((c) => c.cmd === "level").every((c) => c.mode === "m"));
  await v.cmd({ cmd: "settings", settings: { autoMix } });
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The pad strip's keys share a class name with the pads fader: none of their
// rules may reach the mixer.
test("the three faders stand alike, each with its word and value in view", async () => {
  const page = await h.openControl(browser, v);
  await page.waitForFunction(() => document.getElementById("fMusVal").textContent !== "");
  const faders = await page.$$eval("#mixer .fader", (els) =>
    els.map((el) => {
      const box = (e) => e && e.getBoundingClientRect();
      const slot = box(el.querySelector("input"));
      const word = box(el.querySelector("span"));
      const value = box(el.querySelector("b"));
      const own = box(el);
      // Shown, and not cut off by the fader's own box.
      const inside = (r) =>
        r && r.width > 0 && r.height > 0 && r.left >= own.left && r.right <= own.right && r.bottom <= own.bottom + 0.5;
      return {
        slot: Math.round(slot.height),
        word: inside(word),
        value: inside(value),
        height: Math.round(own.height),
        text: el.textContent.trim(),
      };
    }),
  );
  assert.equal(faders.length, 3, JSON.stringify(faders));
  for (const f of faders) assert.ok(f.word && f.value, "word and value shown: " + JSON.stringify(f));
  assert.equal(new Set(faders.map((f) => f.slot)).size, 1, "slots alike: " + JSON.stringify(faders));
  assert.equal(new Set(faders.map((f) => f.height)).size, 1, "faders alike: " + JSON.stringify(faders));
  await page.close();
});

test("Talk: held on, let go off; let go after the engine turned it off, nothing", async () => {
  await quiet();
  const page = await h.openControl(browser, v);
  const sent = commands(page);
  const talks = () => sent.filter((c) => c.cmd === "talk");
  const b = await (await page.$("#swTalk")).boundingBox();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  await page.waitForSelector("#swTalk.lit");
  // Everything down to a quarter: the music (on the crossfader's music side) at 0.8 × 0.25.
  await h.until(() => Math.abs((tv.events("mix").at(-1)?.m ?? 1) - 0.2) < 1e-9, "the TV's levels down");
  assert.deepEqual(talks(), [{ cmd: "talk", to: 1 }]);
  await page.mouse.up();
  await page.waitForSelector("#swTalk:not(.lit)");
  assert.deepEqual(talks(), [
    { cmd: "talk", to: 1 },
    { cmd: "talk", to: 0 },
  ]);

  // Held, and the engine turns it off itself: letting go sends nothing.
  await page.mouse.down();
  await page.waitForSelector("#swTalk.lit");
  await v.cmd({ cmd: "talk", to: 0 });
  await page.waitForSelector("#swTalk:not(.lit)");
  await page.mouse.up();
  await h.sleep(300);
  assert.equal(talks().length, 3);
  // Leaving the key while it is on lets go too.
  await page.mouse.down();
  await page.waitForSelector("#swTalk.lit");
  await page.mouse.move(b.x + b.width / 2, b.y - 80);
  await page.waitForSelector("#swTalk:not(.lit)");
  await page.mouse.up();
  assert.deepEqual(talks().at(-1), { cmd: "talk", to: 0 });

  // A tap let go before the program answered the press: the lamp never lit,
  // yet Talk must not stay on. The press is held back until after the release.
  let letGo;
  const held = new Promise((r) => (letGo = r));
  await page.route("**/api/cmd", async (route) => {
    const c = route.request().postDataJSON();
    if (c.cmd === "talk" && c.to === 1) await held;
    await route.continue();
  });
  const before = talks().length;
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  await h.until(() => talks().length === before + 1, "the press sent");
  letGo();
  await h.until(() => talks().length === before + 2, "the release sent once the press was answered");
  assert.deepEqual(talks().slice(before), [
    { cmd: "talk", to: 1 },
    { cmd: "talk", to: 0 },
  ]);
  await h.until(async () => (await h.controlView(v)).mix.talk === false, "Talk off in the program");
  await page.unroute("**/api/cmd");
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The TV page's meter readings, as it posts them.
const level = (body) => fetch(v.tv + "/level", { method: "POST", body: JSON.stringify(body) });
const needle = (page, id) => page.evaluate((i) => document.querySelector(`#${i} .needle`).style.transform, id);
// Whether anything is drawn on a canvas.
const inked = (page, id) =>
  page.evaluate((i) => {
    const c = document.getElementById(i);
    if (!c.width || !c.height) return false;
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    for (let k = 3; k < d.length; k += 4) if (d[k]) return true;
    return false;
  }, id);

test("the needles follow the readings; the waveform draws only when chosen", async () => {
  await v.cmd({ cmd: "settings", settings: { meters: "vu" } });
  const page = await h.openControl(browser, v);
  const angle = (x) => (-50 + 100 * Math.min(1, x / 0.177)).toFixed(1);
  await level({ k: 0.125, m: 0.05, ks: [0.1, 0.12, 0.125], ms: [0.04, 0.05] });
  await page.waitForFunction(
    (a) => document.querySelector("#vuA .needle").style.transform === `rotate(${a}deg)`,
    angle(0.125),
  );
  assert.equal(await needle(page, "vuB"), `rotate(${angle(0.05)}deg)`);
  assert.equal(await page.isVisible("#vuA"), true);
  assert.equal(await page.isHidden("#waveA"), true);
  assert.equal(await inked(page, "waveA"), false);
  assert.equal(await inked(page, "waveB"), false);

  await v.cmd({ cmd: "settings", settings: { meters: "wave" } });
  await page.waitForSelector("#waveB:not([hidden])");
  assert.equal(await page.isHidden("#vuB"), true);
  const burst = Array.from({ length: 8 }, (_, i) => 0.05 + 0.02 * i);
  await h.until(async () => {
    await level({ k: 0.1, m: 0.2, ks: burst, ms: burst });
    return (await inked(page, "waveA")) && (await inked(page, "waveB"));
  }, "the waveform drawn");
  // Back to the meters: the waveform is gone.
  await v.cmd({ cmd: "settings", settings: { meters: "vu" } });
  await page.waitForSelector("#waveB[hidden]", { state: "attached" });
  assert.equal(await inked(page, "waveA"), false);
  assert.equal(await inked(page, "waveB"), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("screenshots: both decks busy, in three looks and two sizes", async () => {
  await quiet();
  await v.cmd({ cmd: "settings", settings: { meters: "vu" } });
  const add = await v.cmd({ cmd: "addSinger", name: "Alexandra" });
  assert.equal(add.ok, true, add.error);
  const singer = await h.singerNamed(v, "Alexandra");
  await v.cmd({
    cmd: "addSong",
    singerId: singer.id,
    song: { src: "file", libId: song.id, title: song.title, artist: "Band" },
  });
  await h.loadSong(v, singer.id);
  await v.cmd({ cmd: "play", confirm: true });
  await queue("Slow Dance", "Night Drive", "Blue Hour", "Last Orders", "Ferryman");
  await v.cmd({ cmd: "mNext" });
  await v.cmd({ cmd: "xf", pos: 0.62 });
  await h.until(async () => (await musicView())?.now?.state === "playing", "music playing");
  for (const look of ["gunmetal", "walnut", "neon"]) {
    await v.cmd({ cmd: "settings", settings: { look } });
    for (const [width, height] of [
      [1920, 1080],
      [1366, 768],
    ]) {
      const page = await h.openControl(browser, v, { width, height });
      await bState(page, "Playing");
      await page.waitForFunction(() => document.getElementById("aState").textContent.startsWith("Playing"));
      await level({ k: 0.11, m: 0.08 });
      await page.waitForFunction(() => document.getElementById("bPos").textContent !== "0:00");
      await h.sleep(400);
      await h.shot(page, `music-${look}-${width}x${height}`);
      // Nothing of the mixer, deck B or Up next is cut off.
      const cut = await page.evaluate(() => {
        const out = [];
        for (const id of ["mixer", "deckB", "upNext"]) {
          const panel = document.getElementById(id).getBoundingClientRect();
          for (const el of document.querySelectorAll(`#${id} button, #${id} input, #${id} .fader span`)) {
            const r = el.getBoundingClientRect();
            if (!r.width) continue;
            if (r.right > panel.right + 0.5 || r.bottom > panel.bottom + 0.5 || r.left < panel.left - 0.5)
              out.push(`${id}: ${el.id || el.textContent.trim()}`);
          }
        }
        return out;
      });
      assert.deepEqual(cut, []);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  }
  await v.cmd({ cmd: "settings", settings: { look: "gunmetal" } });
});
