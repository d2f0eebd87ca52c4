"use strict";
// Which layer the TV shows and how the foot strip shares the screen, under
// Node: the rules the page runs, over plain records.
const test = require("node:test");
const assert = require("node:assert/strict");

const { chooseLayer, footStrip, songText, upNext } = require("../../src/web/tv/layers.js");

const nothing = { musicVideo: false, slide: false };
const slide = { musicVideo: false, slide: true };
const musicVideo = { musicVideo: true, slide: true };

test("one layer for every deck, with the Up next banner only over a song that waits", () => {
  const empty = { token: 0, kind: "", state: "idle", pressed: false };
  const song = (kind, state, pressed = false) => ({ token: 4, kind, state, pressed });
  const cases = [
    // [deck, behind, layer, banner]
    [empty, nothing, "idle", false],
    [empty, slide, "slides", false],
    [empty, musicVideo, "mvid", false],
    [song("cdg", "loading"), nothing, "card", false],
    [song("cdg", "ready"), nothing, "card", false],
    [song("cdg", "ready"), slide, "slides", true],
    [song("video", "ready"), musicVideo, "mvid", true],
    // Asked to play while it is read: the slideshow stays, without the banner, until it starts.
    [song("cdg", "loading", true), slide, "slides", false],
    [song("cdg", "loading", true), nothing, "cdgwrap", false],
    [song("cdg", "playing", true), slide, "cdgwrap", false],
    [song("cdg", "paused", true), nothing, "cdgwrap", false],
    [song("video", "playing", true), slide, "vidwrap", false],
    // An audio song sings over the rotation screen, or whatever is behind it.
    [song("audio", "playing", true), nothing, "idle", false],
    [song("audio", "playing", true), slide, "slides", false],
    [song("cdg", "ended", true), nothing, "idle", false],
    [song("cdg", "ended", true), slide, "slides", false],
    [song("cdg", "error"), nothing, "idle", false],
    // KaraFun plays on its own screen: the card stands in until the song is over.
    [song("kf", "playing", true), slide, "card", false],
    [song("kf", "loading"), nothing, "card", false],
    [song("kf", "ready"), slide, "slides", true],
    [song("kf", "ended", true), nothing, "idle", false],
    [song("kf", "error", true), slide, "slides", false],
  ];
  for (const [deck, behind, layer, banner] of cases)
    assert.deepEqual(chooseLayer(deck, behind), { layer, banner }, JSON.stringify({ deck, behind }));
});

test("the song's line names the artist only when there is one", () => {
  assert.equal(songText("Lyric Song", "Lyric Band"), "Lyric Song — Lyric Band");
  assert.equal(songText("Lyric Song", ""), "Lyric Song");
});

test("the up-next list is the first six names", () => {
  assert.deepEqual(upNext({ next: ["a", "b", "c", "d", "e", "f", "g", "h"] }), ["a", "b", "c", "d", "e", "f"]);
  assert.deepEqual(upNext({}), []);
  assert.deepEqual(upNext({ next: "Ann" }), [], "not a list");
});

test("the foot strip shows with names or a QR code, and takes its height from the stage", () => {
  const names = ["Ann", "Bob", "Cy", "Dee"];
  const cases = [
    // [screen, next, hasQR, want]
    [{ footNames: 2 }, names, false, { text: "Ann   ·   Bob", count: 2, shown: true, height: "10vh" }],
    [{ footNames: 0 }, names, false, { text: "Ann   ·   Bob   ·   Cy", count: 3, shown: true, height: "10vh" }],
    [{}, names, true, { text: "Ann   ·   Bob   ·   Cy", count: 3, shown: true, height: "14vh" }],
    [
      { footNames: 9 },
      names,
      false,
      { text: "Ann   ·   Bob   ·   Cy   ·   Dee", count: 4, shown: true, height: "10vh" },
    ],
    // Nobody up next: the QR box alone still shows.
    [{ foot: true }, [], true, { text: "", count: 0, shown: true, height: "14vh" }],
    [{ foot: true }, [], false, { text: "", count: 0, shown: false, height: "0px" }],
    [{ foot: false }, names, true, { text: "Ann   ·   Bob   ·   Cy", count: 3, shown: false, height: "0px" }],
  ];
  for (const [screen, next, hasQR, want] of cases)
    assert.deepEqual(footStrip(screen, next, hasQR), want, JSON.stringify({ screen, next, hasQR }));
});
