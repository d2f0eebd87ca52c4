// The control page's modules that need no DOM, under Node: the name rule
// against the cases the engine is tested with too, the page's decisions, the
// row diffing, the action table, the gateway's wording and the looks table.
"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const root = path.resolve(__dirname, "../..");
const web = (file) => import(path.join(root, "src/web", file));

test("normName follows the engine's rule on every shared case", async () => {
  const { normName } = await web("shared/names.js");
  const { cases } = JSON.parse(fs.readFileSync(path.join(root, "tests/vectors/names.json"), "utf8"));
  assert.ok(cases.length > 10);
  for (const c of cases) assert.equal(normName(c.in), c.out, JSON.stringify(c.in));
  // What a page may hand it that is not text.
  for (const odd of [null, undefined]) assert.equal(normName(odd), "");
  assert.equal(normName(42), "42");
});

test("the regulars offered: not in the rotation, beginning first, then nights, last night and name", async () => {
  const { regularMatches, enterTakes, regularLine } = await web("control/logic.js");
  const regulars = [
    { name: "Ann", nights: 1 },
    { name: "Joanne", nights: 2, last: "2026-01-02" },
    { name: "Jo-Ann", nights: 2, last: "2026-01-05" },
    { name: "Big Jo", nights: 9 },
    { name: "Zoë", nights: 1 },
    { name: "José", nights: 1 },
  ];
  const names = (typed, singers = [], all = false) => regularMatches(regulars, singers, typed, all).map((r) => r.name);
  assert.deepEqual(names("jo"), ["Jo-Ann", "Joanne", "José", "Big Jo"]);
  assert.deepEqual(names("JO ANN"), ["Jo-Ann"]);
  assert.deepEqual(names("", [{ name: "ann" }, { name: "big-jo" }]), ["Jo-Ann", "Joanne", "José", "Zoë"]);
  assert.deepEqual(names("zoë"), ["Zoë"]); // a letter past ASCII is a letter
  assert.equal(
    regularMatches(
      Array.from({ length: 60 }, (_, i) => ({ name: "R" + i })),
      [],
      "",
      true,
    ).length,
    40,
  );
  assert.equal(enterTakes({ name: "Jo-Ann" }, "jo"), true);
  assert.equal(enterTakes({ name: "Big Jo" }, "jo"), false);
  assert.equal(enterTakes({ name: "Jo-Ann" }, "  "), false);
  assert.equal(enterTakes(null, "jo"), false);
  assert.equal(regularLine({ nights: 1 }), "1 night");
  assert.equal(regularLine({ nights: 3, last: "2026-01-02", sang: [{}, {}] }), "3 nights · last 2026-01-02 · 2 songs");
});

test("deck A's state text and the countdown's Now", async () => {
  const { deckStateText, countdownNow } = await web("control/logic.js");
  const file = { state: "", song: { src: "file" } };
  const kf = { kind: "kf", song: { src: "kf" } };
  const cases = [
    [{ ...file, state: "loading" }, 0, "Loading…"],
    [{ ...kf, state: "loading" }, 0, "KaraFun is getting it ready…"],
    [{ ...file, state: "ready" }, 0, "Loaded — press Play"],
    [{ ...file, state: "ready", pressed: true }, 0, "Starting…"],
    [{ ...file, state: "playing" }, 0.5, "Playing"],
    [{ ...file, state: "playing" }, 1, "Playing · silent: the crossfader is on music"],
    [{ ...kf, state: "paused" }, 1, "Paused on KaraFun"],
    [{ ...file, state: "error", err: "no such file" }, 0, "Would not play: no such file"],
    [{ ...file, state: "ended" }, 0, "Finished"],
    [{ ...file, state: "odd" }, 0, "odd"],
  ];
  for (const [c, xf, want] of cases) assert.equal(deckStateText(c, xf), want);
  assert.deepEqual(["next", "skip", "play", undefined].map(countdownNow), ["done", "skipBad", "play", "play"]);
});

test("folder lists: lines trimmed, blanks dropped, order matters", async () => {
  const { linesOf, listsDiffer } = await web("control/logic.js");
  assert.deepEqual(linesOf("  /a \n\n\n/b   \n"), ["/a", "/b"]);
  assert.equal(listsDiffer(["/a", "/b"], ["/a", "/b"]), false);
  assert.equal(listsDiffer(["/a", "/b"], ["/b", "/a"]), true);
  assert.equal(listsDiffer(["/a"], ["/a", "/b"]), true);
});

test("rows to write: none for the same rows, the changed ones, or all when the count changed", async () => {
  const { rowsToWrite } = await web("control/diff.js");
  assert.equal(rowsToWrite(["a", "b"], ["a", "b"]), null);
  assert.deepEqual(rowsToWrite(["a", "b", "c"], ["a", "B", "c"]), [1]);
  assert.equal(rowsToWrite(["a", "b"], ["a", "b", "c"]), "all");
  assert.equal(rowsToWrite(null, ["a"]), "all");
  assert.equal(rowsToWrite(null, []), "all");
});

test("the action table: named once, sealed, with labels and enabled state", async () => {
  const { createActions } = await web("control/actions.js");
  const a = createActions();
  let ran = 0;
  let on = false;
  a.define("play", { label: () => (on ? "Pause" : "Play"), enabled: () => on, run: () => ran++ });
  a.define("stop", { label: "Stop", run: () => ran++ });
  assert.throws(() => a.define("play", { label: "x", run() {} }), /twice/);
  assert.throws(() => a.define("nothing", { label: "x" }), /without run/);
  assert.equal(a.label("play"), "Play");
  assert.equal(a.enabled("play"), false);
  assert.equal(a.run("play"), false);
  on = true;
  assert.equal(a.label("play"), "Pause");
  assert.equal(a.run("play"), true);
  assert.equal(ran, 1);
  a.key((e) => e.key === "x", "stop");
  a.seal();
  assert.throws(() => a.define("late", { label: "x", run() {} }), /sealed/);
  assert.throws(() => a.key(() => true, "stop"), /sealed/);
  assert.throws(() => a.run("nosuch"), /no such action/);
  assert.deepEqual(a.names(), ["play", "stop"]);
  // A key naming an action that does not exist fails when the table is sealed.
  const b = createActions();
  b.key(() => true, "ghost");
  assert.throws(() => b.seal(), /no such action: ghost/);
});

test("the gateway tells an answer as what it is, and reads the confirmation question", async () => {
  const { answerError, confirmParts, NOT_ANSWERING } = await web("control/gateway.js");
  assert.equal(NOT_ANSWERING, "The app isn't answering.");
  const cases = [
    [404, "", "HTTP 404"],
    [404, "Not Found", "HTTP 404: Not Found"],
    [500, '{"ok":false,"error":"the disk is full"}', "the disk is full"],
    [502, "<html><body><h1>Bad  gateway</h1></body></html>", "HTTP 502: Bad gateway"],
    [413, "x".repeat(500), "HTTP 413: " + "x".repeat(160)],
  ];
  for (const [status, body, want] of cases) assert.equal(answerError(status, body), want);
  assert.deepEqual(confirmParts("Ann is singing “Hello” (1:05 in). Load another song over it?"), {
    message: "Ann is singing “Hello” (1:05 in).",
    yes: "Yes — load another song over it",
  });
  assert.deepEqual(confirmParts("something is going on"), { message: "something is going on", yes: "Yes — do it" });
});

test("the looks table: every look the style sheet names is in it, and the program's list is made from it", async () => {
  const { checkLooks, parseLook, findLook } = await web("shared/looks.js");
  const raw = JSON.parse(fs.readFileSync(path.join(root, "src/web/shared/looks.json"), "utf8"));
  const table = checkLooks(raw);
  assert.equal(table.looks.length, raw.looks.length, "every entry is a whole look");
  assert.equal(table.lamps.length, raw.lamps.length, "every entry is a whole lamp");
  const names = table.looks.map((l) => l.name);
  assert.equal(new Set(names).size, names.length);
  assert.ok(findLook(table, table.usual.look));
  for (const l of table.looks) {
    assert.ok(["metal", "flat"].includes(l.finish), l.name);
    assert.ok(["dark", "light"].includes(l.tone), l.name);
    assert.ok(l.label, l.name);
  }
  const css = fs.readFileSync(path.join(root, "src/web/control/app.css"), "utf8");
  for (const [, name] of css.matchAll(/\[data-look="([^"]+)"\]/g))
    assert.ok(names.includes(name), "app.css names " + name);
  assert.doesNotMatch(css, /\[data-lamp=/, "lamp colours come from the table");
  // The program's list, made at build time beside the program these tests run.
  const made = path.resolve(require("./harness").binary, "../../show/generated/show/looks_table.hpp");
  if (fs.existsSync(made)) {
    const header = fs.readFileSync(made, "utf8");
    assert.ok(header.includes(names.map((n) => `"${n}"`).join(", ")), header);
    assert.ok(header.includes(table.lamps.map((l) => `"${l.name}"`).join(", ")), header);
  }
  assert.deepEqual(parseLook("", table.usual), { look: "gunmetal", lamp: "amber" });
  assert.deepEqual(parseLook("silver|green", table.usual), { look: "silver", lamp: "green" });
  // Whatever comes from outside keeps only whole entries.
  assert.deepEqual(
    checkLooks({ looks: [{ name: "x" }, { name: "ok", swatch: ["#000000", "#ffffff"] }] }).looks.length,
    1,
  );
  assert.deepEqual(checkLooks(null), { looks: [], lamps: [], usual: {} });
});
