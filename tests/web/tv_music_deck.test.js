// The music deck and the mixer heard on the TV page: commands go to the real
// program, which drives the page, and the page's output is measured by the
// strengths of the two music tracks' tones. Each case runs its own program,
// so one case's music does not carry over into the next.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");
const { measured, isState, LOW, HIGH, HEARD, SILENT } = require("./sound");

let browser, musicDir, karaokeDir;

before(async () => {
  musicDir = fx.tempDir();
  karaokeDir = fx.tempDir();
  fx.tone(path.join(musicDir, "Low Band - Low Tone.mp3"), { seconds: 40, freq: LOW });
  fx.tone(path.join(musicDir, "High Band - High Tone.mp3"), { seconds: 40, freq: HIGH });
  // The karaoke song's tone is neither of the music's.
  fx.tone(path.join(karaokeDir, "Sing Band - Sing Song.mp3"), { seconds: 5, freq: 660 });
  browser = await h.launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const d of [musicDir, karaokeDir]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

// A program with both folders scanned and the given settings, and a measured
// TV page on it; stop() ends both.
async function show(settings) {
  const v = await h.startVelmora();
  const ok = await v.cmd({
    cmd: "settings",
    settings: { autoPlay: false, autoNext: false, musicVol: 100, karLevel: 100, ...settings },
  });
  assert.ok(ok.ok, JSON.stringify(ok));
  const karaoke = await h.scanKaraoke(v, karaokeDir, ["Sing Song"]);
  const music = await h.scanMusic(v, musicDir, ["Low Tone", "High Tone"]);
  const tv = await measured(browser, v);
  const cmd = async (body) => {
    const r = await v.cmd(body);
    assert.ok(r.ok, JSON.stringify(body) + ": " + JSON.stringify(r));
  };
  const stop = async () => {
    await tv.page.close();
    await v.stop();
  };
  return { v, tv, cmd, stop, karaoke, music };
}

const near = (x, want) => Math.abs(x - want) < want * 0.2;

test('"mNow" plays the track on the TV page, and the deck hears it plays', async () => {
  const s = await show({ faderStart: false, duck: false });
  try {
    const { tv } = s;
    const from = await tv.mark();
    await s.cmd({ cmd: "mNow", id: s.music["Low Tone"].id });
    const playing = await tv.musicIs((m) => m.state === "playing", "the track playing");
    await tv.soundUntil((x) => near(x.low, HEARD.full), "the track at the output", from);
    const token = playing.music.token;
    await h.until(async () => {
      const now = (await h.controlView(s.v)).music.now;
      return now && now.token === token && now.state === "playing" && now.pos > 0;
    }, "the control view's track playing");
  } finally {
    await s.stop();
  }
});

test("the crossfader sets what the music puts out", async () => {
  const s = await show({ faderStart: false, duck: false });
  try {
    const { tv } = s;
    await s.cmd({ cmd: "mNow", id: s.music["Low Tone"].id });
    await tv.musicIs((m) => m.state === "playing", "the track playing");
    // The music's share of the crossfader: full from the middle up, half at a quarter.
    for (const [pos, want] of [
      [0.25, HEARD.full / 2],
      [0.5, HEARD.full],
      [0.1, HEARD.full / 5],
      [1, HEARD.full],
    ]) {
      const from = await tv.mark();
      await s.cmd({ cmd: "xf", pos });
      await tv.soundUntil((x) => near(x.low, want), "the music at crossfader " + pos, from);
    }
    const from = await tv.mark();
    await s.cmd({ cmd: "xf", pos: 0 });
    await tv.soundUntil((x) => x.low < HEARD.trace, "no music with the crossfader on karaoke", from);
    assert.equal(tv.reports.at(-1).music.state, "playing", "without fader start it plays on, unheard");
  } finally {
    await s.stop();
  }
});

test("near its end a track mixes into the next, with overlap and no gap", async () => {
  // A mix window far longer than opening the next track takes, even on a
  // busy machine: the no-gap rule is about the mix, not the machine.
  const s = await show({ faderStart: false, duck: false, autoMix: true, xfade: 8 });
  try {
    const { tv } = s;
    await s.cmd({ cmd: "mQueue", ids: [s.music["Low Tone"].id, s.music["High Tone"].id], mode: "play" });
    const first = await tv.musicIs((m) => m.state === "playing", "the first track playing");
    const token = first.music.token;
    // Close to its end, so that the mix comes soon. The position jumps at
    // once but the sound comes back only when the seek is done (later on a
    // busy machine): a second played after it means the track sounds again.
    await s.cmd({ cmd: "mSeek", pos: 27 });
    await tv.musicIs((m) => m.token === token && m.pos >= 28, "the first track near its end");
    const from = await tv.mark();
    await tv.musicIs((m) => m.token === token + 1 && m.state === "playing", "the next track mixed in");
    await tv.soundUntil((x) => near(x.high, HEARD.full) && x.low < HEARD.trace, "the next track alone", from);
    const mix = await tv.since(from);
    assert.ok(
      mix.some((x) => x.low > HEARD.some && x.high > HEARD.some),
      "both tracks at once",
    );
    const start = mix.findIndex((x) => x.high > HEARD.trace);
    const end = mix.findLastIndex((x) => x.low > HEARD.trace);
    assert.ok(start >= 0 && end > start, "the tracks overlap");
    assert.ok(
      mix.slice(start, end + 1).every((x) => x.rms > SILENT),
      "no silence in the mix",
    );
    assert.ok(
      mix.slice(0, start).every((x) => x.low > HEARD.some),
      "the first track sounds until the next comes in",
    );
  } finally {
    await s.stop();
  }
});

test("the music fades down when a singer starts and comes back when the host asks for it", async () => {
  const s = await show({ faderStart: true, duck: true });
  try {
    const { tv } = s;
    await s.cmd({ cmd: "mNow", id: s.music["Low Tone"].id });
    const playing = await tv.musicIs((m) => m.state === "playing", "the music playing");
    const token = playing.music.token;
    const before = await tv.mark();
    await tv.soundUntil((x) => near(x.low, HEARD.full), "the music at full level", before);

    const singer = await h.singerWithSong(s.v, "Ann", s.karaoke["Sing Song"]);
    const song = await h.loadSong(s.v, singer);
    await tv.waitReport((r) => r.token === song && r.state === "ready", "the song ready");
    const sung = await tv.mark();
    await s.cmd({ cmd: "play" });
    await tv.waitReport((r) => r.token === song && r.state === "playing", "the song playing");
    // The crossfader glides to karaoke; fader start then lets the music wait.
    await tv.musicIs(isState(token, "paused"), "the music waiting");
    await tv.soundUntil((x) => x.low < HEARD.trace && x.rms > SILENT, "the song alone", sung);
    const view = await h.controlView(s.v);
    assert.ok(view.mix.xf < 0.001 && view.music.parked, JSON.stringify({ mix: view.mix, parked: view.music.parked }));

    await tv.waitReport((r) => r.token === song && r.state === "ended", "the song over");
    const after = await tv.mark();
    await h.sleep(500);
    assert.ok(
      (await tv.since(after)).every((x) => x.low < HEARD.trace),
      "nothing moves back by itself",
    );
    const back = await tv.mark();
    await s.cmd({ cmd: "mPlay" });
    await tv.musicIs(isState(token, "playing"), "the music playing again");
    await tv.soundUntil((x) => near(x.low, HEARD.full), "the music back at full level", back);
    await h.until(async () => (await h.controlView(s.v)).mix.xf > 0.999, "the crossfader on music");
  } finally {
    await s.stop();
  }
});

test("a TV page that opens while music plays picks the track up where it was", async () => {
  const s = await show({ faderStart: false, duck: false });
  let second;
  try {
    await s.cmd({ cmd: "mNow", id: s.music["Low Tone"].id });
    await s.tv.musicIs((m) => m.state === "playing" && m.pos >= 3, "the track some seconds in");
    const token = s.tv.reports.at(-1).music.token;
    second = await measured(browser, s.v);
    const picked = await second.musicIs((m) => m.token === token && m.state === "playing", "the new page playing");
    assert.ok(picked.music.pos >= 3, JSON.stringify(picked.music));
    const from = await second.mark();
    await second.soundUntil((x) => near(x.low, HEARD.full), "the track on the new page", from);
  } finally {
    await second?.page.close();
    await s.stop();
  }
});
