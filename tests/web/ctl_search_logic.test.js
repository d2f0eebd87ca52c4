// The search panel's decisions that need no DOM, under Node: the search key
// that keeps an unchanged search from being sent again, the grouping and
// order of versions, the highlight's movement, and the cards' small lines.
"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const root = path.resolve(__dirname, "../..");
const logic = () => import(path.join(root, "src/web/control/logic.js"));

test("the search key changes only with what the search asks", async () => {
  const { searchKey } = await logic();
  const k = (s) => searchKey({ mode: "k", source: "all", query: "", singer: "", playlist: "", ...s });
  assert.equal(k({ query: "  abba " }), "all:abba:");
  assert.equal(k({ query: "abba" }), k({ query: " abba  " }), "blanks around the query change nothing");
  assert.notEqual(k({ query: "abba", singer: "s1" }), k({ query: "abba", singer: "s2" }), "another singer");
  assert.notEqual(k({ query: "abba", source: "file" }), k({ query: "abba" }), "another source");
  assert.equal(k({ query: "abba", playlist: "p1" }), k({ query: "abba" }), "playlists are music's");
  const m = (s) => searchKey({ mode: "m", source: "all", query: "", singer: "s1", playlist: "", ...s });
  assert.equal(m({ query: " x ", playlist: "p1" }), "m:p1:x");
  assert.equal(m({ query: "x", singer: "s2" }), m({ query: "x" }), "music is for no singer");
  assert.notEqual(m({ query: "x" }), k({ query: "x" }));
});

test("versions of one song are one group, sorted without leading articles", async () => {
  const { groupFinds, shownCards, kfItems } = await logic();
  const lib = [
    { id: "1", title: "Sweet Caroline", artist: "Neil Diamond" },
    { id: "2", title: "The Gambler", artist: "Kenny Rogers" },
    { id: "3", title: "sweet  caroline!", artist: "NEIL DIAMOND" },
    { id: "4", title: "Help", artist: "The Beatles" },
    { id: "5", title: "Help", artist: "Beach Boys" },
    { id: "6", title: "A Horse", artist: "Zed" },
  ];
  const kf = kfItems([{ id: 99, title: "Sweet Caroline", artist: "Neil Diamond" }]);
  assert.deepEqual(kf, [{ id: "kf99", kfId: "99", title: "Sweet Caroline", artist: "Neil Diamond", kind: "kf" }]);
  const groups = groupFinds([...lib, ...kf]);
  // The Gambler under G, A Horse under H; Help by Beach Boys before Help by
  // (The) Beatles; the Sweet Caroline group keeps its arrival order.
  assert.deepEqual(
    groups.map((g) => g.items.map((it) => it.id)),
    [["2"], ["5"], ["4"], ["6"], ["1", "3", "kf99"]],
  );
  const closed = shownCards(groups, new Set());
  assert.equal(closed.length, 5);
  const sweet = groups[4];
  const open = shownCards(groups, new Set([sweet.key]));
  assert.deepEqual(
    open.map((c) => [c.it.id, c.version]),
    [
      ["2", false],
      ["5", false],
      ["4", false],
      ["6", false],
      ["1", false],
      ["3", true],
      ["kf99", true],
    ],
  );
});

test("the highlight moves by a card, or by a row with Alt, and stays on the cards", async () => {
  const { moveHighlight } = await logic();
  const cases = [
    [0, 5, true, undefined, 1],
    [4, 5, true, undefined, 4],
    [0, 5, false, undefined, 0],
    [3, 5, false, undefined, 2],
    [0, 10, true, 1040, 4], // four cards to a row
    [0, 10, true, 1170, 5], // 4.5 rounds up
    [9, 10, false, 1040, 5],
    [0, 10, true, 100, 1], // a narrow panel still moves one
    [7, 10, true, 1040, 9],
    [0, 0, true, undefined, 0], // no cards
  ];
  for (const [hi, n, down, width, want] of cases)
    assert.equal(moveHighlight(hi, n, down, width), want, JSON.stringify([hi, n, down, width]));
});

test("a card's line says what the song is", async () => {
  const { whatLine } = await logic();
  const cases = [
    [{ kind: "kf" }, "KaraFun"],
    [
      { kind: "zip", disc: "SC8125-04", maker: { code: "SC", name: "Sound Choice" } },
      "Sound Choice · CD+G · SC8125-04",
    ],
    [{ kind: "cdg", maker: { code: "BLINK" } }, "BLINK · CD+G"],
    [{ kind: "video" }, "Video"],
    [{ kind: "audio", disc: "X1" }, "Audio · X1"],
  ];
  for (const [it, want] of cases) assert.equal(whatLine(it), want);
});

test("a singer's history: most sung first, then the latest, forty at most", async () => {
  const { historyItems, songOf } = await logic();
  const sang = [
    { title: "Once", artist: "A", src: "file", libId: "L1", times: 1, last: 500 },
    { title: "Often", artist: "B", src: "file", libId: "L2", times: 5, last: 100 },
    { title: "Lately", artist: "C", src: "file", times: 1, last: 900 },
    { title: "Online", artist: "D", src: "kf", kfId: "777", times: 2, last: 50 },
  ];
  const items = historyItems(sang);
  assert.deepEqual(
    items.map((x) => x.title),
    ["Often", "Online", "Lately", "Once"],
  );
  assert.deepEqual(songOf(items[1]), { src: "kf", kfId: "777", title: "Online", artist: "D" });
  // No library id: it is still added, by its title.
  assert.deepEqual(songOf(items[2]), { src: "file", libId: "", title: "Lately", artist: "C" });
  const many = Array.from({ length: 60 }, (_, i) => ({ title: "S" + i, times: i }));
  assert.equal(historyItems(many).length, 40);
  assert.equal(historyItems(many)[0].title, "S59");
  assert.deepEqual(historyItems(undefined), []);
});

test("playlists are found by their normalised name", async () => {
  const { playlistsMatching } = await logic();
  const list = [{ name: "Rock 'n' Roll" }, { name: "Chill-Out" }, { name: "rock classics" }];
  assert.deepEqual(
    playlistsMatching(list, "ROCK").map((p) => p.name),
    ["Rock 'n' Roll", "rock classics"],
  );
  assert.deepEqual(
    playlistsMatching(list, "chill out").map((p) => p.name),
    ["Chill-Out"],
  );
  assert.equal(playlistsMatching(list, "").length, 3);
  assert.deepEqual(playlistsMatching(null, "x"), []);
});
