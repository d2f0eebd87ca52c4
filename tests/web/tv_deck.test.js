// The TV page's deck against the real program: songs from a karaoke folder of
// real files load, play and end, with the lyrics drawn where the audio is.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");

let v, browser, dir, items, lyrics, lyricBytes;

before(async () => {
  dir = fx.tempDir();
  lyrics = fx.cdg(path.join(dir, "Lyric Band - Lyric Song.cdg"), fx.lyricsScript);
  lyricBytes = fs.readFileSync(path.join(dir, "Lyric Band - Lyric Song.cdg"));
  // Songs long enough that a busy machine pauses them before their end.
  fx.tone(path.join(dir, "Lyric Band - Lyric Song.mp3"), { seconds: 8 });
  const inZip = fx.tempDir();
  fx.cdg(path.join(inZip, "Zip Band - Zip Song.cdg"), fx.lyricsScript);
  fx.tone(path.join(inZip, "Zip Band - Zip Song.mp3"), { seconds: 8 });
  fx.zip(path.join(dir, "Zip Band - Zip Song.zip"), [
    path.join(inZip, "Zip Band - Zip Song.cdg"),
    path.join(inZip, "Zip Band - Zip Song.mp3"),
  ]);
  fs.rmSync(inZip, { recursive: true, force: true });
  fx.video(path.join(dir, "Video Band - Video Song.webm"), { seconds: 4 });
  fx.tone(path.join(dir, "Tone Band - Tone Song.mp3"), { seconds: 4, freq: 660 });
  fx.tone(path.join(dir, "Gone Band - Gone Song.mp3"), { seconds: 2 });
  v = await h.startVelmora();
  browser = await h.launchBrowser();
  await v.cmd({ cmd: "settings", settings: { autoPlay: false, autoNext: false } });
  items = await h.scanKaraoke(v, dir, ["Lyric Song", "Zip Song", "Video Song", "Tone Song", "Gone Song"]);
});

after(async () => {
  await browser?.close();
  await v?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

function sameRGB(got, want) {
  for (let i = 0; i < want.length; i += 3)
    if (got[i] !== want[i] || got[i + 1] !== want[i + 1] || got[i + 2] !== want[i + 2]) {
      const p = i / 3;
      return `pixel (${p % 300}, ${Math.floor(p / 300)}) is ${got.slice(i, i + 3).join(",")}, want ${want.slice(i, i + 3).join(",")}`;
    }
  return "";
}

// The states a token went through, repeats folded.
function statesOf(reports, token) {
  const out = [];
  for (const r of reports) if (r.token === token && out[out.length - 1] !== r.state) out.push(r.state);
  return out;
}

const audioTime = (tv) => tv.page.evaluate(() => document.getElementById("aud").currentTime);

let singers = 0;
async function ready(tv, title) {
  const id = await h.singerWithSong(v, "Singer " + ++singers, items[title]);
  const token = await h.loadSong(v, id);
  await tv.waitReport((r) => r.token === token && r.state === "ready", title + " ready");
  return token;
}

for (const title of ["Lyric Song", "Zip Song"]) {
  test(`${title} plays to its end with the lyrics where the audio is`, async () => {
    const tv = await h.openTV(browser, v);
    try {
      const token = await ready(tv, title);
      assert.equal(await tv.layer(), "card", "the load card waits for Play");

      await v.cmd({ cmd: "play" });
      await tv.page.waitForFunction(() => document.getElementById("aud").currentTime > 1.3);
      await v.cmd({ cmd: "pause" });
      await tv.waitReport((r) => r.token === token && r.state === "paused", "paused");
      assert.equal(await tv.layer(), "cdgwrap");
      // The next display frames draw the paused time; a busy machine may take a while to get to them.
      const t = await audioTime(tv);
      let differs = "";
      await h
        .until(
          async () => (differs = sameRGB(await tv.canvasRGB(), fx.cdgRGBAt(lyricBytes, t))) === "",
          "the paused picture",
        )
        .catch(() => {});
      assert.equal(differs, "", `the picture at ${t} s`);

      // A seek while paused redraws at once.
      await v.cmd({ cmd: "seek", pos: 0.5 });
      await h.until(async () => (await audioTime(tv)) === 0.5, "the seek");
      const early = fx.cdgRGBAt(lyricBytes, 0.5);
      await h.until(async () => sameRGB(await tv.canvasRGB(), early) === "", "the picture at 0.5 s");

      await v.cmd({ cmd: "play" });
      await tv.waitReport((r) => r.token === token && r.state === "ended", "the end");
      assert.deepEqual(statesOf(tv.reports, token), ["loading", "ready", "playing", "paused", "playing", "ended"]);
      assert.equal(sameRGB(await tv.canvasRGB(), fx.checkRGB(lyrics.checks.at(-1))), "", "the last picture stays");
      assert.equal(await tv.layer(), "idle", "the rotation screen after the end");

      // "pause" on an ended song: the player has already stopped.
      const from = tv.reports.length;
      await v.cmd({ cmd: "pause" });
      await tv.waitReport((r) => r.token === token && r.state === "paused", "paused after the end", 5000, from);
    } finally {
      await tv.page.close();
    }
  });
}

for (const { title, layer } of [
  { title: "Video Song", layer: "vidwrap" },
  { title: "Tone Song", layer: "idle" },
]) {
  test(`${title} plays on the ${layer} layer`, async () => {
    const tv = await h.openTV(browser, v);
    try {
      const token = await ready(tv, title);
      assert.equal(await tv.layer(), "card");
      await v.cmd({ cmd: "play" });
      const playing = await tv.waitReport((r) => r.token === token && r.state === "playing" && r.pos > 0.3, "playing");
      assert.equal(playing.dur, 4);
      assert.equal(await tv.layer(), layer);
      if (layer === "idle") {
        // An audio song shows who sings on the rotation screen.
        assert.ok(await tv.page.isVisible("#nowBox"));
        assert.equal(await tv.page.textContent("#nowName"), "Singer " + singers);
      }
      await tv.waitReport((r) => r.token === token && r.state === "ended", "the end");
    } finally {
      await tv.page.close();
    }
  });
}

test("a song whose file has gone reports the missing file", async () => {
  const tv = await h.openTV(browser, v);
  try {
    fs.rmSync(path.join(dir, "Gone Band - Gone Song.mp3"));
    const id = await h.singerWithSong(v, "Gina", items["Gone Song"]);
    const token = await h.loadSong(v, id);
    const r = await tv.waitReport((x) => x.token === token && x.state === "error", "the error");
    assert.equal(r.err, "file not available (404)");
    await h.until(
      async () =>
        (await h.problems(v)).find((p) => p.msg === "Gone Song (audio) would not play: file not available (404)"),
      "the problem",
    );
    assert.equal(await tv.layer(), "idle");
  } finally {
    await tv.page.close();
  }
});

test("play during loading starts the song when it is ready, but not after another load", async () => {
  const tv = await h.openTV(browser, v);
  try {
    // Slow the files down so that the loads take a while.
    await tv.page.route("**/media/**", async (route) => {
      await h.sleep(800);
      await route.continue().catch(() => {});
    });
    const ann = await h.singerWithSong(v, "Lena", items["Tone Song"]);
    const a = await h.loadSong(v, ann);
    await v.cmd({ cmd: "play" });
    await tv.waitReport((r) => r.token === a && r.state === "playing", "the first song playing", 10000);
    assert.deepEqual(statesOf(tv.reports, a), ["loading", "ready", "playing"]);
    await v.cmd({ cmd: "stop", confirm: true });

    const bob = await h.singerWithSong(v, "Moe", items["Lyric Song"]);
    const cy = await h.singerWithSong(v, "Nia", items["Tone Song"]);
    const b = await h.loadSong(v, bob);
    await v.cmd({ cmd: "play" });
    const c = await h.loadSong(v, cy); // before the first has arrived
    await tv.waitReport((r) => r.token === c && r.state === "ready", "the second song ready", 10000);
    await tv.page.waitForTimeout(1500);
    assert.ok(!tv.reports.some((r) => r.token === b && r.state !== "loading"), "the replaced load never got further");
    assert.deepEqual(statesOf(tv.reports, c), ["loading", "ready"], "the new song waits for its own Play");
    assert.equal(await tv.layer(), "card");
  } finally {
    await tv.page.close();
  }
});

test("stop while the song is being read: it waits for Play once it is ready", async () => {
  const tv = await h.openTV(browser, v);
  try {
    await tv.page.route("**/media/**", async (route) => {
      await h.sleep(800);
      await route.continue().catch(() => {});
    });
    const id = await h.singerWithSong(v, "Otto", items["Tone Song"]);
    const token = await h.loadSong(v, id);
    await v.cmd({ cmd: "play" });
    await v.cmd({ cmd: "stop", confirm: true });
    await tv.waitReport((r) => r.token === token && r.state === "ready", "ready", 10000);
    await tv.page.waitForTimeout(600);
    assert.deepEqual(statesOf(tv.reports, token), ["loading", "ready"]);
    assert.equal(await tv.layer(), "card", "the load card, as for any song not yet pressed");
    await v.cmd({ cmd: "play" });
    await tv.waitReport((r) => r.token === token && r.state === "playing", "playing once pressed again");

    // Stop, then Play, both while it is still being read: it starts when ready.
    const again = await h.loadSong(v, id);
    await v.cmd({ cmd: "stop", confirm: true });
    await v.cmd({ cmd: "play" });
    await tv.waitReport((r) => r.token === again && r.state === "playing", "the second load playing", 10000);
    assert.deepEqual(statesOf(tv.reports, again), ["loading", "ready", "playing"]);
  } finally {
    await tv.page.close();
  }
});

test("deck messages for an earlier token are ignored", async () => {
  const tv = await h.openTV(browser, v);
  try {
    const token = await ready(tv, "Tone Song");
    for (const op of ["play", "seek", "stop", "unload"]) await tv.emit("deck", { op, token: token - 1, pos: 1 });
    await tv.page.waitForTimeout(700);
    const last = tv.reports.at(-1);
    assert.equal(last.token, token);
    assert.equal(last.state, "ready");
    assert.equal(last.pos, 0);
    assert.equal(await tv.layer(), "card");
  } finally {
    await tv.page.close();
  }
});

test("a KaraFun song with no remote code set: ready, and Play is an error that says why", async () => {
  const tv = await h.openTV(browser, v);
  try {
    await tv.emit("deck", { op: "load", token: 9000, kind: "kf", title: "Far Song", singer: "Kim", kfId: "12" });
    const r = await tv.waitReport((x) => x.token === 9000, "the report");
    assert.deepEqual(
      [r.state, r.err, r.pos, r.dur, r.kf],
      ["ready", "", 0, 0, { up: false, problem: "no remote code in Settings", pitch: 0, tempo: 0 }],
    );
    assert.equal(await tv.layer(), "card", "the song's card while KaraFun has it");
    await tv.emit("deck", { op: "play", token: 9000 });
    const e = await tv.waitReport((x) => x.state === "error", "Play refused", 5000, tv.reports.indexOf(r));
    assert.equal(e.err, "KaraFun isn't linked - no remote code in Settings");
    await tv.emit("deck", { op: "unload", token: 9000 });
    await tv.waitReport((x) => x.token === 0 && x.state === "idle", "unloaded", 5000, tv.reports.indexOf(r));
  } finally {
    await tv.page.close();
  }
});
