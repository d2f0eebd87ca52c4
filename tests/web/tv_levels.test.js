"use strict";
// The mixer's level rules and the meters' batching on the TV page, under
// Node. The measuring itself (captured streams, analysers) runs in Chromium
// in tv_sound.test.js.
const test = require("node:test");
const assert = require("node:assert/strict");

const { LevelBatch } = require("../../src/web/tv/meters.js");
const { amp, clampBoost, unit } = require("../../src/web/tv/mixer.js");

test("a batch posts its readings cut to three decimals, with the loudest of each", () => {
  const b = new LevelBatch();
  assert.equal(b.take(), null, "no readings, no post");
  b.add(0.08849, 0);
  b.add(0.0871, 0.25049);
  b.add(0.0004, 0.1);
  assert.deepEqual(b.take(), { k: 0.088, m: 0.25, ks: [0.088, 0.087, 0], ms: [0, 0.25, 0.1] });
  assert.equal(b.take(), null, "the readings went with the post");
});

test("silence is posted once, then not again until there is sound", () => {
  const b = new LevelBatch();
  const round = (k, m) => {
    b.add(k, m);
    return b.take() !== null;
  };
  // 0.0009 is cut to 0.001 before the test for silence: it counts as sound.
  assert.deepEqual(
    [round(0.05, 0), round(0, 0), round(0.0004, 0.0004), round(0, 0), round(0, 0.0009), round(0, 0)],
    [true, true, false, false, true, true],
  );
});

test("levels stay in 0..1, and what is no number keeps the level", () => {
  for (const [x, want] of [
    [0.5, 0.5],
    ["0.25", 0.25],
    [-1, 0],
    [3, 1],
    [undefined, 0.7],
    ["loud", 0.7],
  ])
    assert.equal(unit(x, 0.7), want, String(x));
});

test("the output boost is 0 to 12 dB", () => {
  for (const [db, want] of [
    [6, 6],
    [40, 12],
    [-3, 0],
    [undefined, 0],
    ["x", 0],
  ])
    assert.equal(clampBoost(db), want, String(db));
  assert.ok(Math.abs(amp(6) - 1.9953) < 1e-4);
  assert.equal(amp(0), 1);
});
