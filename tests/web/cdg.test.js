"use strict";
// The page's CD+G decoder against the shared vectors (the same files the
// server's interpreter is tested with) and its own seek and draw rules.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const { CDG } = require("../../src/web/shared/cdg.js");

const W = 300;
const H = 216;
const vectors = path.join(__dirname, "..", "vectors", "cdg");

// Rows of "i:n" runs with "*k" repeats, groups separated by commas (see src/artwork/cdg_writer.hpp).
function decodeRows(text) {
  const out = new Uint8Array(W * H);
  let at = 0;
  for (const group of text.split(",")) {
    const star = group.lastIndexOf("*");
    const times = Number(group.slice(star + 1));
    const row = [];
    for (const run of group.slice(0, star).split(" ")) {
      const [i, n] = run.split(":");
      for (let k = 0; k < Number(n); k++) row.push(parseInt(i, 16));
    }
    assert.equal(row.length, W, "a row of the expected picture");
    for (let t = 0; t < times; t++) out.set(row, (at += W) - W);
  }
  assert.equal(at, W * H, "the expected picture's size");
  return out;
}

function paletteHex(pal) {
  const parts = [];
  for (let i = 0; i < 16; i++) parts.push([0, 1, 2].map((c) => pal[i * 3 + c].toString(16).padStart(2, "0")).join(""));
  return parts.join(" ");
}

function firstDifference(got, want) {
  for (let i = 0; i < want.length; i++)
    if (got[i] !== want[i]) return `pixel (${i % W}, ${Math.floor(i / W)}) is ${got[i]}, want ${want[i]}`;
  return "";
}

// The time that lands exactly on a packet index.
const timeOf = (packet) => (packet + 0.5) / 300;

function fakeContext() {
  return {
    puts: 0,
    createImageData(w, h) {
      return { width: w, height: h, data: new Uint8ClampedArray(w * h * 4) };
    },
    putImageData(image, x, y) {
      assert.equal(x, 0);
      assert.equal(y, 0);
      this.puts++;
      this.last = image;
    },
  };
}

function graphics(instruction, data) {
  const p = new Uint8Array(24);
  p[0] = 9;
  p[1] = instruction;
  p.set(data, 4);
  return p;
}

function stream(...packets) {
  const out = new Uint8Array(packets.length * 24);
  packets.forEach((p, i) => out.set(p, i * 24));
  return out;
}

const vectorNames = fs
  .readdirSync(vectors)
  .filter((f) => f.endsWith(".json"))
  .map((f) => f.slice(0, -5));

test("the shared vectors are there", () => {
  assert.ok(vectorNames.length >= 5, vectorNames.join(" "));
});

for (const name of vectorNames) {
  test(`vector ${name}`, () => {
    const want = JSON.parse(fs.readFileSync(path.join(vectors, name + ".json"), "utf8"));
    const cdg = new CDG(fs.readFileSync(path.join(vectors, name + ".cdg")));
    assert.equal(cdg.count, want.packets);
    const compare = (check, how) => {
      cdg.seek(timeOf(check.at));
      assert.equal(cdg.position, check.at);
      const diff = firstDifference(cdg.pixels, decodeRows(check.pixels));
      assert.equal(diff, "", `${name}: "${check.name}" ${how}`);
      assert.equal(paletteHex(cdg.palette), check.palette, `${name}: "${check.name}" ${how}: palette`);
    };
    for (const check of want.checks) compare(check, "playing forward");
    // Going back replays from the start and must land on the same pictures.
    for (const check of [...want.checks].reverse()) compare(check, "after seeking back");
  });
}

test("seek brings the position to the time, within the whole packets", () => {
  const bytes = new Uint8Array(600 * 24 + 13); // a trailing partial packet
  const cdg = new CDG(bytes);
  const cases = [
    [1.0, 300],
    [0.999, 299],
    [0, 0],
    [-3, 0],
    [1.5, 450],
    [2.0, 600],
    [1e9, 600],
    [Infinity, 600],
    [-Infinity, 0],
  ];
  for (const [t, want] of cases) {
    cdg.seek(t);
    assert.equal(cdg.position, want, `seek(${t})`);
  }
  cdg.seek(1);
  cdg.seek(NaN);
  assert.equal(cdg.position, 300, "a time that is not a number changes nothing");
});

test("draw paints only when the picture changed, opaque through the palette", () => {
  const colors = new Uint8Array(16);
  colors[0] = 0x3c; // colour 0: red 15
  colors[1] = 0x00;
  colors[2] = 0x01; // colour 1: green 4 (2 bits high, 2 bits low), blue 5
  colors[3] = 0x05;
  const cdg = new CDG(
    stream(
      graphics(30, colors),
      graphics(6, [0, 1, 0, 0, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f]),
      graphics(24, [0, 0x07, 0x0f]), // a scroll that moves nowhere
      new Uint8Array(24), // not graphics
    ),
  );
  const ctx = fakeContext();
  assert.equal(cdg.draw(ctx), true, "the first draw paints");
  assert.deepEqual([...ctx.last.data.slice(0, 4)], [0, 0, 0, 255], "before any colour table every colour is black");
  assert.equal(cdg.draw(ctx), false, "nothing changed");

  cdg.seek(timeOf(1));
  assert.equal(cdg.draw(ctx), true, "a colour table changes the picture");
  assert.deepEqual([...ctx.last.data.slice(0, 4)], [255, 0, 0, 255]);

  cdg.seek(timeOf(2));
  assert.equal(cdg.draw(ctx), true);
  assert.deepEqual([...ctx.last.data.slice(0, 4)], [0, 68, 85, 255], "the tile's colour 1");
  const before = cdg.pixels.slice();

  cdg.seek(timeOf(3));
  assert.deepEqual(cdg.pixels, before, "a scroll without a direction moves no pixel");
  assert.equal(cdg.hOffset, 7);
  assert.equal(cdg.vOffset, 15);
  assert.equal(cdg.draw(ctx), true, "but the next draw paints");

  cdg.seek(timeOf(4));
  assert.equal(cdg.draw(ctx), false, "a packet that is not graphics changes nothing");
  assert.equal(ctx.puts, 4);
});

test("reset clears the picture, the palette, the border and the offsets", () => {
  const cdg = new CDG(
    stream(graphics(30, new Array(16).fill(0xff)), graphics(2, [0x2b]), graphics(20, [0, 0x15, 0x2a])),
  );
  cdg.seek(1);
  assert.equal(cdg.border, 11, "the border colour is remembered");
  assert.equal(cdg.hOffset, 5);
  assert.equal(cdg.vOffset, 10);
  cdg.draw(fakeContext());
  cdg.reset();
  assert.equal(cdg.position, 0);
  assert.equal(cdg.border, 0);
  assert.equal(cdg.hOffset + cdg.vOffset, 0);
  assert.ok(cdg.pixels.every((p) => p === 0));
  assert.ok(cdg.palette.every((p) => p === 0));
  assert.equal(cdg.changed, true);
});

test("bad files neither throw nor hang", () => {
  let seed = 12345;
  const random = new Uint8Array(72000 * 24 + 7);
  for (let i = 0; i < random.length; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    random[i] = seed >>> 24;
  }
  const huge = new Uint8Array(48 << 20);
  const cases = [
    ["random bytes", random],
    ["zero length", new Uint8Array(0)],
    ["shorter than a packet", new Uint8Array(23).fill(9)],
    ["odd length", random.subarray(3, 24 * 500 + 3)],
    ["an ArrayBuffer", random.buffer.slice(0, 24 * 100)],
    ["huge", huge],
    ["not bytes at all", null],
  ];
  for (const [what, bytes] of cases) {
    const cdg = new CDG(bytes);
    cdg.seek(1e7);
    cdg.seek(30);
    cdg.seek(240);
    const ctx = fakeContext();
    assert.equal(cdg.draw(ctx), true, what);
    assert.ok(
      cdg.pixels.every((p) => p < 16),
      `${what}: every pixel is a colour index`,
    );
  }
});
