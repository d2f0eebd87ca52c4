// The TV page's music player against the real program serving real tracks:
// the music deck's messages are put into the live page's event stream, and
// what the page plays is judged at its output, by the two tones' strengths.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");
const { measured, isState, LOW, HIGH, HEARD, SILENT } = require("./sound");

let v, browser, dir, karaokeDir, media, song;

before(async () => {
  dir = fx.tempDir();
  fx.tone(path.join(dir, "Low Band - Low Tone.mp3"), { seconds: 40, freq: LOW });
  fx.tone(path.join(dir, "High Band - High Tone.mp3"), { seconds: 40, freq: HIGH });
  fx.tone(path.join(dir, "Short Band - Short Tone.mp3"), { seconds: 2, freq: LOW });
  fx.video(path.join(dir, "Video Band - Music Video.webm"), { seconds: 20 });
  fs.writeFileSync(path.join(dir, "Broken Band - Broken Tone.mp3"), Buffer.alloc(20000, "not a sound "));
  karaokeDir = fx.tempDir();
  fx.video(path.join(karaokeDir, "Kara Band - Kara Video.webm"), { seconds: 10 });
  v = await h.startVelmora();
  browser = await h.launchBrowser();
  // The mixer stays where the tests put it: no automatic fade when a song plays.
  const settings = { autoPlay: false, autoNext: false, duck: false, faderStart: false, musicVol: 100 };
  await v.cmd({ cmd: "settings", settings });
  song = (await h.scanKaraoke(v, karaokeDir, ["Kara Video"]))["Kara Video"];
  const items = await h.scanMusic(v, dir, ["Low Tone", "High Tone", "Short Tone", "Music Video", "Broken Tone"]);
  media = Object.fromEntries(Object.entries(items).map(([t, it]) => [t, { media: "/media/" + it.id, kind: it.kind }]));
});

after(async () => {
  await browser?.close();
  await v?.stop();
  for (const d of [dir, karaokeDir]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

// A TV page whose output is measured, with the music deck's messages at hand.
async function measuredTV() {
  const tv = await measured(browser, v);
  tv.music = (op, token, more = {}) => tv.emit("music", { op, token, ...more });
  tv.play = (op, token, title, more = {}) =>
    tv.music(op, token, { ...media[title], title, artist: "", vol: 100, ...more });
  return tv;
}

test('"load" without play waits silent; "resume" fades it in', async () => {
  const tv = await measuredTV();
  try {
    const r0 = tv.reports.length;
    await tv.play("load", 1, "Low Tone", { play: false, fade: 1.5 });
    await tv.musicIs(isState(1, "paused"), "paused", r0);
    const quiet = await tv.mark();
    await h.sleep(1000);
    assert.ok(
      (await tv.since(quiet)).every((s) => s.rms < SILENT),
      "nothing sounds while it waits",
    );

    // A long fade, so that some readings fall inside it on a busy machine.
    const from = await tv.mark();
    await tv.music("resume", 1, { fade: 4 });
    await tv.musicIs(isState(1, "playing"), "playing", r0);
    await tv.soundUntil((s) => s.low > 0.9 * HEARD.full, "the track at full level", from);
    const got = await tv.since(from);
    assert.ok(
      got.some((s) => s.low > 0.15 * HEARD.full && s.low < 0.75 * HEARD.full),
      "on its way up: " + JSON.stringify(got.map((s) => s.low.toFixed(3))),
    );
    assert.ok(
      got.every((s) => s.high < HEARD.trace),
      "only the one tone sounds",
    );
    const rep = tv.reports.at(-1).music;
    assert.ok(rep.pos > 0 && Math.abs(rep.dur - 40) < 0.5 && rep.err === "", JSON.stringify(rep));
  } finally {
    await tv.page.close();
  }
});

test('"xfade" sounds both tracks for the mix time, then only the new one', async () => {
  const tv = await measuredTV();
  try {
    const r0 = tv.reports.length;
    await tv.play("load", 1, "Low Tone", { play: true, fade: 0.2 });
    await tv.musicIs(isState(1, "playing"), "the first track playing", r0);
    const from = await tv.mark();
    await tv.soundUntil((s) => s.low > 0.9 * HEARD.full, "the first track at full level", from);

    const mixFrom = await tv.mark();
    await tv.play("xfade", 2, "High Tone", { secs: 4 });
    await tv.musicIs(isState(2, "playing"), "the new token playing", r0);
    await tv.soundUntil(
      (s) => s.high > 0.9 * HEARD.full && s.low < HEARD.trace,
      "the new track alone at full level",
      mixFrom,
    );
    const mix = await tv.since(mixFrom);
    assert.ok(
      mix.some((s) => s.low > HEARD.some && s.high > HEARD.some),
      "both at once during the mix",
    );
    // From the first reading of the new track to the last of the old one, the
    // output never goes quiet.
    const first = mix.findIndex((s) => s.high > HEARD.trace);
    const last = mix.findLastIndex((s) => s.low > HEARD.trace);
    assert.ok(first >= 0 && last > first, "the mix overlaps");
    assert.ok(
      mix.slice(first, last + 1).every((s) => s.rms > SILENT),
      "no gap in the mix",
    );

    // The old player is emptied as its fade ends; the new one holds the track.
    const held = () =>
      tv.page.evaluate(() => ["mA", "mB"].filter((id) => document.getElementById(id).hasAttribute("src")).length);
    await h.until(async () => (await held()) === 1, "the old player emptied");
    const rep = tv.reports.at(-1).music;
    assert.equal(rep.token, 2);
    assert.equal(rep.state, "playing");
  } finally {
    await tv.page.close();
  }
});

test('"pause" during a mix fades both out and empties the old player', async () => {
  const tv = await measuredTV();
  try {
    const r0 = tv.reports.length;
    await tv.play("load", 1, "Low Tone", { play: true, fade: 0.2 });
    await tv.musicIs(isState(1, "playing"), "the first track playing", r0);
    const mixFrom = await tv.mark();
    await tv.play("xfade", 2, "High Tone", { secs: 30 });
    await tv.soundUntil((s) => s.low > HEARD.some && s.high > HEARD.some, "both tracks sounding", mixFrom);

    const pauseFrom = await tv.mark();
    const r1 = tv.reports.length;
    await tv.music("pause", 2, { fade: 1 });
    await tv.musicIs(isState(2, "paused"), "paused", r1);
    await tv.soundUntil((s) => s.rms < SILENT, "silence", pauseFrom);
    const quiet = await tv.mark();
    await h.sleep(1000);
    assert.ok(
      (await tv.since(quiet)).every((s) => s.rms < SILENT),
      "it stays silent",
    );
    const players = await tv.page.evaluate(() =>
      ["mA", "mB"].map((id) => {
        const el = document.getElementById(id);
        return { src: el.hasAttribute("src"), paused: el.paused };
      }),
    );
    assert.deepEqual(
      players.filter((p) => p.src),
      [{ src: true, paused: true }],
      "the new track waits, paused; the old one is gone",
    );

    // "resume" brings the new track back alone.
    const back = await tv.mark();
    await tv.music("resume", 2, { fade: 0.3 });
    await tv.soundUntil((s) => s.high > 0.9 * HEARD.full, "the new track again", back);
    assert.ok(
      (await tv.since(back)).every((s) => s.low < HEARD.trace),
      "the old one stays gone",
    );
  } finally {
    await tv.page.close();
  }
});

test("messages for an older token, and a resume after the end, change nothing", async () => {
  const tv = await measuredTV();
  try {
    const r0 = tv.reports.length;
    await tv.play("load", 1, "Short Tone", { play: true, fade: 0.1 });
    await tv.musicIs(isState(1, "ended"), "the short track ended", r0);
    // What was on its way to the speakers at the end has played out.
    await tv.soundUntil((s) => s.rms < SILENT, "silence after the end", await tv.mark());
    const quiet = await tv.mark();
    await tv.music("resume", 1, { fade: 0.1 });
    await h.sleep(1000);
    const after = await tv.since(quiet);
    assert.ok(
      after.every((s) => s.rms < SILENT),
      "no sound after the end " + JSON.stringify(after),
    );
    assert.equal(tv.reports.at(-1).music.state, "ended");

    // A load that picks a track up where it was (a reopened TV page's greeting).
    await tv.play("load", 2, "Low Tone", { play: true, fade: 0.1, at: 10 });
    const picked = await tv.musicIs(isState(2, "playing"), "the track picked up", r0);
    assert.ok(picked.music.pos >= 10, JSON.stringify(picked.music));
    await tv.play("xfade", 3, "High Tone", { secs: 1 });
    await tv.musicIs(isState(3, "playing"), "the mixed-in track playing", r0);
    await tv.music("seek", 3, { at: 20 });
    await tv.musicIs((m) => m.token === 3 && m.pos >= 20, "the seek of the current token", tv.reports.length);
    // The previous token's seek and pause are not for this track.
    await tv.music("seek", 2, { at: 0 });
    await tv.music("pause", 2, { fade: 0.1 });
    const r1 = tv.reports.length;
    await h.sleep(1000);
    await tv.musicIs(() => true, "a report after them", r1);
    const rep = tv.reports.at(-1).music;
    assert.ok(rep.token === 3 && rep.state === "playing" && rep.pos >= 20, JSON.stringify(rep));
  } finally {
    await tv.page.close();
  }
});

test("a missing or broken file is an error; a download overtaken by a newer load is dropped", async () => {
  const tv = await measuredTV();
  try {
    const r0 = tv.reports.length;
    await tv.music("load", 1, { media: "/media/m000000000000", kind: "audio", play: true, fade: 1 });
    const bad = await tv.musicIs((m) => m.token === 1 && m.state === "error", "the error", r0);
    assert.equal(bad.music.err, "file not available (404)");
    await tv.play("load", 2, "Broken Tone", { play: true, fade: 1 });
    const broken = await tv.musicIs((m) => m.token === 2 && m.state === "error", "the unplayable track", r0);
    assert.equal(broken.music.err, "this track can't be played");

    // The first track's answer is held back until a newer load has come.
    let release;
    const held = new Promise((r) => (release = r));
    await tv.page.route("**" + media["Low Tone"].media, async (route) => {
      await held;
      await route.fulfill({ status: 404, body: "" }).catch(() => {});
    });
    const r1 = tv.reports.length;
    await tv.play("load", 3, "Low Tone", { play: true, fade: 0.1 });
    await tv.musicIs(isState(3, "loading"), "the held load", r1);
    await tv.play("load", 4, "High Tone", { play: true, fade: 0.1 });
    release();
    await tv.musicIs(isState(4, "playing"), "the newer track playing", r1);
    await h.sleep(1000);
    const states = tv.reports.slice(r1).map((r) => r.music.state);
    assert.ok(!states.includes("error"), JSON.stringify(states));
    assert.equal(tv.reports.at(-1).music.token, 4);
  } finally {
    await tv.page.close();
  }
});

test("a music video shows on its layer, and never more than two tracks are held", async () => {
  const tv = await measuredTV();
  try {
    const r0 = tv.reports.length;
    await tv.play("load", 1, "Music Video", { play: true, fade: 0.2 });
    await tv.musicIs(isState(1, "playing"), "the video playing", r0);
    await h.until(async () => (await tv.layer()) === "mvid", "the music-video layer");
    const shown = await tv.page.evaluate(() =>
      ["mA", "mB"].filter((id) => document.getElementById(id).classList.contains("on")),
    );
    assert.equal(shown.length, 1);

    // A video mixed into a video: the first stays on while the next opens
    // (held back a while here), then the pictures cross over the mix's time.
    const again = (url) => url.search === "?again";
    await tv.page.route(again, async (route) => {
      await h.sleep(1500);
      await route.continue().catch(() => {});
    });
    const r1 = tv.reports.length;
    await tv.play("xfade", 2, "Music Video", { secs: 2, media: media["Music Video"].media + "?again" });
    await tv.musicIs(isState(2, "loading"), "the second video opening", r1);
    const layers = new Set();
    await h.until(async () => {
      layers.add(await tv.layer());
      return tv.reports.slice(r1).some((r) => r.music.token === 2 && r.music.state === "playing");
    }, "the second video playing");
    assert.deepEqual([...layers], ["mvid"], "the music-video layer all along");
    const looks = await tv.page.evaluate(() =>
      ["mA", "mB"].map((id) => {
        const el = document.getElementById(id);
        return { on: el.classList.contains("on"), fade: getComputedStyle(el).transitionDuration };
      }),
    );
    assert.deepEqual(looks.map((l) => l.on).sort(), [false, true], JSON.stringify(looks));
    assert.ok(
      looks.every((l) => l.fade === "2s"),
      JSON.stringify(looks),
    );
    assert.equal(shown[0] === "mA", looks[1].on, "the other player shows the new video");

    // Audio tracks back to back and mixed: the page holds at most two in memory.
    for (let token = 3; token <= 6; token++) {
      const title = token % 2 ? "Low Tone" : "High Tone";
      await tv.play(token === 3 ? "load" : "xfade", token, title, { play: true, fade: 0.1, secs: 1 });
      await tv.musicIs(isState(token, "playing"), "track " + token, r0);
    }
    await h.until(async () => (await tv.layer()) === "idle", "the rotation screen without a video");
    const urls = await tv.page.evaluate(() => window.__urls);
    assert.ok(urls.made >= 4 && urls.most <= 2, JSON.stringify(urls));
    await h.until(
      async () => (await tv.page.evaluate(() => window.__urls.live)) <= 1,
      "one track held after the mixes",
    );

    await tv.music("stop", 0);
    await tv.musicIs((m) => m.token === 0 && m.state === "idle", "stopped", tv.reports.length);
    assert.equal(await tv.page.evaluate(() => window.__urls.live), 0);
  } finally {
    await tv.page.close();
  }
});

test("the mixer's music level sets what the music puts out, and the meters follow it", async () => {
  const tv = await measuredTV();
  const ctl = await h.eventStream(v.ctl + "/events");
  try {
    const r0 = tv.reports.length;
    const near = (x, want) => Math.abs(x - want) < want * 0.2;
    const level = async (want, label) => {
      const from = await tv.mark();
      await tv.soundUntil((s) => near(s.low, want), label + " at the output", from);
      const seen = ctl.events.length;
      // ffmpeg's sine has an RMS of about 0.088 at full level.
      await ctl.waitFor(
        (e) => ctl.events.indexOf(e) >= seen && e.name === "lvl" && near(e.data.m, (0.088 * want) / HEARD.full),
        label + " on the meters",
      );
    };
    await tv.play("load", 1, "Low Tone", { play: true, fade: 0.1 });
    await tv.musicIs(isState(1, "playing"), "playing", r0);
    await level(HEARD.full, "full level");
    await tv.emit("mix", { k: 1, m: 0.5, p: 1, b: 0 });
    await level(HEARD.full / 2, "half level");
    // The deck's own level message.
    await tv.music("vol", 1, { vol: 25 });
    await level(HEARD.full / 4, "a quarter");
    // A second track in the same player is measured too.
    await tv.play("load", 2, "High Tone", { play: true, fade: 0.1, vol: 100 });
    await tv.musicIs(isState(2, "playing"), "the next track playing", r0);
    const from = await tv.mark();
    await tv.soundUntil((s) => near(s.high, HEARD.full), "the next track at the output", from);
    const seen = ctl.events.length;
    await ctl.waitFor(
      (e) => ctl.events.indexOf(e) >= seen && e.name === "lvl" && near(e.data.m, 0.088),
      "the next track on the meters",
    );
  } finally {
    ctl.close();
    await tv.page.close();
  }
});

test("malformed music messages change nothing and raise no page error", async () => {
  const tv = await measuredTV();
  try {
    const r0 = tv.reports.length;
    await tv.play("load", 1, "Low Tone", { play: true, fade: 0.1 });
    await tv.musicIs(isState(1, "playing"), "playing", r0);
    const raw = (text) =>
      tv.page.evaluate((t) => window.__tvEvents.dispatchEvent(new MessageEvent("music", { data: t })), text);
    for (const text of [
      "null",
      "[]",
      '{"op":"seek","token":1,"at":1e400}',
      '{"op":"seek","token":1,"at":"soon"}',
      '{"op":"resume","token":1,"fade":1e400}',
      '{"op":"pause","token":"1"}',
      '{"op":"dance","token":1}',
    ])
      await raw(text);
    await h.sleep(1000);
    const rep = tv.reports.at(-1).music;
    assert.ok(rep.token === 1 && rep.state === "playing" && rep.pos > 0, JSON.stringify(rep));
    assert.ok(!tv.posts.includes("/jserr"), "no page error");
  } finally {
    await tv.page.close();
  }
});

test("a karaoke song waiting for Play leaves the music video on under the Up next banner", async () => {
  const tv = await measuredTV();
  try {
    const p = tv.page;
    const r0 = tv.reports.length;
    await tv.play("load", 1, "Music Video", { play: true, fade: 0.2 });
    await tv.musicIs(isState(1, "playing"), "the video playing", r0);
    await h.until(async () => (await tv.layer()) === "mvid", "the music-video layer");

    const singer = await h.singerWithSong(v, "Ann", song);
    const token = await h.loadSong(v, singer);
    await tv.waitReport((r) => r.token === token && r.state === "ready", "the song ready");
    assert.equal(await tv.layer(), "mvid");
    await p.waitForSelector("#upnext.on");
    assert.equal(await p.textContent("#uSinger"), "Ann");

    await v.cmd({ cmd: "play" });
    await tv.waitReport((r) => r.token === token && r.state === "playing", "the song playing");
    await h.until(async () => (await tv.layer()) === "vidwrap", "the song's video layer");
    assert.equal(await p.isVisible("#upnext"), false);

    await v.cmd({ cmd: "stop", confirm: true });
    await p.waitForSelector("#upnext.on");
    assert.equal(await tv.layer(), "mvid");
    await v.cmd({ cmd: "done", confirm: true });
  } finally {
    await tv.page.close();
  }
});

test("a pause while the track is read leaves it waiting, in a load and in a mix", async () => {
  const tv = await measuredTV();
  try {
    const p = tv.page;
    // Holds back the answer for a track until let go.
    const holdBack = async (title) => {
      let letGo;
      const held = new Promise((r) => (letGo = r));
      const url = "**" + media[title].media;
      await p.route(url, async (route) => {
        await held;
        await route.continue().catch(() => {});
      });
      return async () => {
        letGo();
        await p.unroute(url);
      };
    };
    const quietFor = async (ms, label) => {
      const from = await tv.mark();
      await h.sleep(ms);
      const got = await tv.since(from);
      assert.ok(got.length > 0 && got.every((x) => x.rms < SILENT), label);
    };

    let r = tv.reports.length;
    let letGo = await holdBack("Low Tone");
    await tv.play("load", 1, "Low Tone", { play: true, fade: 0.1 });
    await tv.musicIs(isState(1, "loading"), "loading", r);
    await tv.music("pause", 1, { fade: 0.2 });
    await letGo();
    await tv.musicIs(isState(1, "paused"), "waiting once it is in", r);
    await quietFor(800, "it waits silent");
    let from = await tv.mark();
    await tv.music("resume", 1, { fade: 0.1 });
    await tv.musicIs(isState(1, "playing"), "playing on resume", r);
    await tv.soundUntil((x) => x.low > 0.9 * HEARD.full, "the track sounding", from);

    // The same in a mix: the old track fades out at once, the new one waits.
    r = tv.reports.length;
    letGo = await holdBack("High Tone");
    await tv.play("xfade", 2, "High Tone", { secs: 1 });
    await tv.musicIs(isState(2, "loading"), "the mix loading", r);
    from = await tv.mark();
    await tv.music("pause", 2, { fade: 0.2 });
    await tv.soundUntil((x) => x.rms < SILENT, "the old track faded out", from);
    await letGo();
    await tv.musicIs(isState(2, "paused"), "the new track waiting", r);
    await quietFor(800, "both silent");
    const held = await p.evaluate(() => ["mA", "mB"].filter((id) => document.getElementById(id).hasAttribute("src")));
    assert.equal(held.length, 1, "the old track is let go");
    from = await tv.mark();
    await tv.music("resume", 2, { fade: 0.1 });
    await tv.soundUntil((x) => x.high > 0.9 * HEARD.full, "the new track on resume", from);
    assert.ok(
      (await tv.since(from)).every((x) => x.low < HEARD.trace),
      "the old track stays gone",
    );
  } finally {
    await tv.page.close();
  }
});
