"use strict";
// node bench/cdg_decoder.js SONG.cdg
// Make the song with: cdgwrite --song 240 SONG.cdg (a 4-minute song, 72,000 packets).
// Draws into an ImageData-like buffer: the conversion through the palette is
// measured, the canvas's own putImageData is not (see cdg_browser.js for that).
const fs = require("node:fs");
const path = require("node:path");
const { CDG } = require(path.join(__dirname, "..", "src", "web", "shared", "cdg.js"));
const measure = require(path.join(__dirname, "cdg_measure.js"));

const song = fs.readFileSync(process.argv[2] || "/tmp/velmora-song240.cdg");
const ctx = {
  createImageData: (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
  putImageData() {},
};
const now = () => performance.now();
const results = measure(CDG, song, ctx, now);
console.log(`node ${process.version}, ${song.length / 24} packets`);
measure.report(results, 3);
