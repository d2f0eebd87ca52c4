"use strict";
// The TV deck's state rules and the report built from them, under Node: the
// same modules the page loads, without a page.
const test = require("node:test");
const assert = require("node:assert/strict");

const { DeckState } = require("../../src/web/tv/deck_state.js");
const { buildReport } = require("../../src/web/tv/report.js");

// A deck with a song of that kind loaded and brought to a state.
function deckIn(state, kind = "cdg", extra = {}) {
  const d = new DeckState();
  d.load({ op: "load", token: 7, kind, ...extra });
  d.state = state;
  return d;
}

test("a load takes the song and starts loading; the kind and Play are read from the message", () => {
  for (const [kind, want] of [
    ["zip", "cdg"],
    ["cdg", "cdg"],
    ["video", "video"],
    ["audio", "audio"],
    ["kf", "kf"],
    [undefined, ""],
  ]) {
    const d = deckIn("error", "cdg");
    d.err = "an old error";
    const seq = d.seq;
    const got = d.load({ op: "load", token: 9, kind, title: "T", artist: "A" });
    assert.equal(d.kind, want, String(kind));
    assert.equal(got, seq + 1, "a load is a new sequence");
    assert.equal(d.current(seq), false, "work of the earlier load is dropped");
    assert.deepEqual([d.token, d.state, d.err, d.title, d.artist, d.singer], [9, "loading", "", "T", "A", ""]);
  }
  for (const [m, pressed] of [
    [{}, false],
    [{ play: true }, true],
    [{ pressed: true }, true],
  ])
    assert.equal(deckIn("idle", "cdg", m).pressed, pressed, JSON.stringify(m));
});

test("messages other than a load must name the loaded song", () => {
  const d = new DeckState();
  assert.equal(d.accepts({ op: "play", token: 0 }), false, "nothing loaded");
  d.load({ op: "load", token: 5, kind: "cdg" });
  assert.equal(d.accepts({ op: "play", token: 5 }), true);
  assert.equal(d.accepts({ op: "play", token: 4 }), false, "an earlier token");
  d.unload();
  assert.deepEqual([d.token, d.kind, d.state, d.pressed], [0, "", "idle", false]);
  assert.equal(d.accepts({ op: "play", token: 5 }), false, "after the unload");
});

test("the same KaraFun song again is only a new link, any other load is a load", () => {
  const d = deckIn("playing", "kf");
  assert.equal(d.relinks({ op: "load", token: 7, kind: "kf" }), true);
  assert.equal(d.relinks({ op: "load", token: 8, kind: "kf" }), false);
  assert.equal(d.relinks({ op: "load", token: 7, kind: "cdg" }), false);
  assert.equal(deckIn("playing", "cdg").relinks({ op: "load", token: 7, kind: "kf" }), false);
});

test("each event moves the state as the deck's table says, and says whether it changed", () => {
  const cases = [
    // [from, event, to, changed]
    ["playing", (d) => d.pause(), "paused", true],
    ["ended", (d) => d.pause(), "paused", true], // the player has already stopped
    ["error", (d) => d.pause(), "error", false],
    ["paused", (d) => d.pause(), "paused", false],
    ["loading", (d) => d.stop(), "ready", true],
    ["playing", (d) => d.stop(), "ready", true],
    ["ended", (d) => d.stop(), "ready", true],
    ["ready", (d) => d.stop(), "ready", false],
    ["error", (d) => d.stop(), "error", false],
    ["ready", (d) => d.started(), "playing", true],
    ["playing", (d) => d.started(), "playing", false],
    ["playing", (d) => d.halted(false), "paused", true],
    ["playing", (d) => d.halted(true), "playing", false], // a pause at the end is the end
    ["ready", (d) => d.halted(false), "ready", false],
    ["playing", (d) => d.finished(), "ended", true],
    ["loading", (d) => d.broke("this file can't be played (4)"), "loading", false], // the load reports it
    ["playing", (d) => d.broke("this file can't be played (3)"), "error", true],
  ];
  for (const [from, event, to, changed] of cases) {
    const d = deckIn(from, "cdg", { play: true });
    const label = `${from} → ${event.toString()}`;
    assert.equal(event(d), changed, label);
    assert.equal(d.state, to, label);
  }
  const stopped = deckIn("playing", "cdg", { play: true });
  stopped.stop();
  assert.equal(stopped.pressed, false, "a stop waits for Play again");
});

test("a change to the same state counts only with a new error", () => {
  const d = deckIn("error");
  d.err = "file not available (404)";
  assert.equal(d.set("error"), false);
  assert.equal(d.set("error", "file not available (404)"), false);
  assert.equal(d.set("error", "file not available (500)"), true);
  assert.equal(d.err, "file not available (500)");
  assert.equal(d.set("ready"), true);
  assert.equal(d.err, "file not available (500)", "the last error stays in the reports");
});

test("a KaraFun song takes the bridge's state and error", () => {
  const d = deckIn("loading", "kf");
  assert.equal(d.adopt({ state: "", err: "" }), false, "a report without a state keeps it");
  assert.equal(d.adopt({ state: "playing" }), true);
  assert.equal(d.adopt({ state: "playing", err: "the song stopped" }), true, "an error alone is a change");
  assert.deepEqual([d.state, d.err], ["playing", "the song stopped"]);
  assert.equal(d.adopt({ state: "playing" }), true, "the error clears");
  assert.equal(d.err, "");
});

test("the lyrics are drawn only for a CD+G song that is playing or paused", () => {
  for (const [kind, state, want] of [
    ["cdg", "playing", true],
    ["cdg", "paused", true],
    ["cdg", "ready", false],
    ["cdg", "ended", false],
    ["video", "playing", false],
    ["audio", "playing", false],
  ])
    assert.equal(deckIn(state, kind).drawsLyrics(), want, `${kind} ${state}`);
});

test("the report carries the song's position, the page's id and the sounding pads in order", () => {
  const base = { bridge: null, music: null, pads: [], id: "abcd1234", memory: undefined };
  const playing = deckIn("playing", "cdg");
  const r = buildReport({
    ...base,
    deck: playing,
    player: { currentTime: 12.345, duration: 180.04 },
    pads: [10, 2, 7],
  });
  assert.deepEqual(r, {
    token: 7,
    state: "playing",
    pos: 12.3,
    dur: 180,
    err: "",
    kf: null,
    id: "abcd1234",
    heap: 0,
    music: null,
    pads: [2, 7, 10],
  });
  assert.deepEqual(Object.keys(r), ["token", "state", "pos", "dur", "err", "kf", "id", "heap", "music", "pads"]);

  for (const duration of [Infinity, NaN]) {
    const streaming = buildReport({ ...base, deck: playing, player: { currentTime: 1, duration } });
    assert.equal(streaming.dur, 0, `a duration of ${duration}`);
  }
  const empty = buildReport({ ...base, deck: new DeckState(), player: { currentTime: 3, duration: 9 } });
  assert.deepEqual([empty.token, empty.state, empty.pos, empty.dur], [0, "idle", 0, 0], "no song: no position");

  const heap = buildReport({ ...base, deck: playing, player: {}, memory: { usedJSHeapSize: 52.6 * 1048576 } });
  assert.equal(heap.heap, 53);
});

test("a KaraFun song's position and link come from the bridge", () => {
  const bridge = { deckReport: () => ({ pos: 61.26, dur: 200.01, state: "playing" }), link: () => ({ up: true }) };
  const music = { report: () => ({ token: 3 }) };
  const kf = deckIn("playing", "kf");
  const r = buildReport({ deck: kf, player: { currentTime: 99 }, bridge, music, pads: [], id: "x" });
  assert.deepEqual([r.pos, r.dur, r.kf, r.music], [61.3, 200, { up: true }, { token: 3 }]);
  const alone = buildReport({ deck: kf, player: { currentTime: 99 }, bridge: null, music: null, pads: [], id: "x" });
  assert.deepEqual([alone.pos, alone.dur, alone.kf], [0, 0, null], "without the bridge");
});
