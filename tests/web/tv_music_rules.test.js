"use strict";
// The music player's arithmetic under Node: its fades, its players' volume
// and the report it gives the page. What it does with real tracks runs in
// Chromium in tv_music.test.js.
const test = require("node:test");
const assert = require("node:assert/strict");

const { fadeAt, musicReport, volumeOf } = require("../../src/web/tv/music.js");

test("a fade is linear in gain, over at its length, and a zero length is over at once", () => {
  const cases = [
    // [start, target, elapsed ms, secs, gain, done]
    [0, 1, 0, 2, 0, false],
    [0, 1, 500, 2, 0.25, false],
    [0, 1, 1000, 2, 0.5, false],
    [0, 1, 2000, 2, 1, true],
    [0, 1, 5000, 2, 1, true],
    [1, 0, 300, 1.5, 0.8, false],
    [0.6, 0, 1500, 1.5, 0, true],
    // Overtaken halfway: the next fade goes on from where the gain stands.
    [0.5, 1, 500, 1, 0.75, false],
    [0, 1, 0, 0, 0, false],
    [0, 1, 1, 0, 1, true],
    [0, 1, -40, 1, 0, false],
  ];
  for (const [start, target, ms, secs, gain, done] of cases) {
    const got = fadeAt(start, target, ms, secs);
    assert.ok(Math.abs(got.gain - gain) < 1e-12 && got.done === done, JSON.stringify({ start, target, ms, secs, got }));
  }
});

test("a player's volume is the music level times its fade gain, within 0..1", () => {
  for (const [vol, gain, want] of [
    [0.8, 1, 0.8],
    [0.8, 0.5, 0.4],
    [1, 0, 0],
    [1.5, 1, 1],
    [0.5, -0.2, 0],
  ])
    assert.equal(volumeOf(vol, gain), want, JSON.stringify({ vol, gain }));
});

test("the report gives the position only of the player that holds the current track", () => {
  const el = { currentTime: 12.345, duration: 201.06 };
  const playing = { token: 3, state: "playing", err: "" };
  assert.deepEqual(musicReport(playing, { token: 3, el }), {
    token: 3,
    state: "playing",
    pos: 12.3,
    dur: 201.1,
    err: "",
  });
  // A mix that has not started yet: the active player still holds the old track.
  assert.deepEqual(musicReport({ ...playing, state: "loading" }, { token: 2, el }), {
    token: 3,
    state: "loading",
    pos: 0,
    dur: 0,
    err: "",
  });
  // A video whose length is not known yet.
  assert.equal(musicReport(playing, { token: 3, el: { currentTime: 1, duration: Infinity } }).dur, 0);
  assert.deepEqual(musicReport({ token: 0, state: "idle", err: "" }, { token: 0, el }), {
    token: 0,
    state: "idle",
    pos: 0,
    dur: 0,
    err: "",
  });
  const broken = { token: 4, state: "error", err: "file not available (404)" };
  assert.equal(
    musicReport(broken, { token: 4, el: { currentTime: 0, duration: NaN } }).err,
    "file not available (404)",
  );
  assert.equal(
    musicReport({ ...broken, state: "loading" }, { token: 4, el }).err,
    "",
    "no error text outside the error state",
  );
});
