// Song files for the page tests, made at test time with real tools: tones and
// videos with ffmpeg, lyrics streams with tools/cdgwrite, zips with zip.
"use strict";
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { binary } = require("./harness");

// cdgwrite sits in the tools folder of the same build as the program.
const cdgwriteBin = process.env.VELMORA_CDGWRITE || path.resolve(path.dirname(binary), "../../tools/cdgwrite");

function run(cmd, args, cwd) {
  execFileSync(cmd, args, { cwd, stdio: ["ignore", "ignore", "pipe"] });
}

function tempDir(prefix = "velmora-songs-") {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// ffmpeg with no questions and only its errors, writing file from the inputs
// and options given; the first input is one of ffmpeg's own sources.
function ffmpeg(source, rest, file) {
  run("ffmpeg", ["-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", source, ...rest, file]);
  return file;
}

// An MP3 (or any ffmpeg-known extension) of a sine tone.
function tone(file, { seconds = 3, freq = 440 } = {}) {
  return ffmpeg(`sine=frequency=${freq}:duration=${seconds}`, [], file);
}

// A small WebM karaoke video (VP8 test picture with a tone).
function video(file, { seconds = 3 } = {}) {
  const sound = ["-f", "lavfi", "-i", `sine=frequency=330:duration=${seconds}`];
  const codecs = ["-c:v", "libvpx", "-b:v", "300k", "-c:a", "libopus", "-shortest"];
  return ffmpeg(`testsrc=size=320x240:rate=25:duration=${seconds}`, [...sound, ...codecs], file);
}

// A still picture (PNG) of ffmpeg's test pattern.
function picture(file, { width = 640, height = 360 } = {}) {
  return ffmpeg(`testsrc=size=${width}x${height}`, ["-frames:v", "1"], file);
}

// Writes the CD+G stream a cdgwrite script describes; answers the frames its
// "check" lines expect ({packets, checks: [{name, at, palette, pixels}]}).
function cdg(file, script) {
  const dir = tempDir("velmora-cdg-");
  try {
    const src = path.join(dir, "script.txt");
    const want = path.join(dir, "want.json");
    fs.writeFileSync(src, script);
    run(cdgwriteBin, [src, file, want]);
    return JSON.parse(fs.readFileSync(want, "utf8"));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A zip holding the given files under their base names.
function zip(file, members) {
  run("zip", ["-q", "-j", file, ...members]);
  return file;
}

// Lyrics for a 3-second song: a line at 0.1 s, a second line at 1 s, the
// second line lit at 2 s, and under them a bar that grows by one tile every
// tenth of a second from 0.25 s, so that a picture drawn for the wrong time
// shows. The last picture is checked at 2.9 s.
const lyricsScript = (() => {
  const steps = [
    [0.02, "preset 0", "border 0"],
    [0.1, "text 4 8 0 1 FIRST LINE"],
    [1.05, "text 9 6 0 2 SECOND LINE"],
    [2.05, "xortext 9 6 0 3 SECOND"],
  ];
  for (let i = 0; i < 24; i++) steps.push([0.25 + i / 10, `xor 16 ${2 + i} 0 3 ${"3f".repeat(12)}`]);
  steps.sort((a, b) => a[0] - b[0]);
  const lines = ["colorslow 000 fc4 fff 48f 000 000 000 000"];
  for (const [t, ...cmds] of steps) lines.push(`at ${t.toFixed(2)}`, ...cmds);
  lines.push("at 2.9", "check the end");
  return lines.join("\n") + "\n";
})();
const W = 300;
const H = 216;

// The colour indices of a run-length picture (see src/artwork/cdg_writer.hpp).
function decodeRuns(text) {
  const out = new Uint8Array(W * H);
  let at = 0;
  for (const group of text.split(",")) {
    const star = group.lastIndexOf("*");
    const row = [];
    for (const runText of group.slice(0, star).split(" ")) {
      const [i, n] = runText.split(":");
      for (let k = 0; k < Number(n); k++) row.push(parseInt(i, 16));
    }
    for (let t = 0; t < Number(group.slice(star + 1)); t++, at += W) out.set(row, at);
  }
  return out;
}

// The RGB bytes (300×216×3) a check's picture shows on the canvas.
function checkRGB(check) {
  const pal = check.palette.split(" ").map((h) => [0, 2, 4].map((o) => parseInt(h.slice(o, o + 2), 16)));
  const idx = decodeRuns(check.pixels);
  const rgb = new Uint8Array(W * H * 3);
  idx.forEach((c, i) => rgb.set(pal[c], i * 3));
  return rgb;
}

// The RGB bytes the page's decoder shows for a stream at a time of the song
// (the decoder itself is checked against the shared vectors in cdg.test.js).
function cdgRGBAt(bytes, seconds) {
  const { CDG } = require("../../src/web/shared/cdg.js");
  const d = new CDG(new Uint8Array(bytes));
  d.seek(seconds);
  const rgb = new Uint8Array(W * H * 3);
  d.pixels.forEach((c, i) => rgb.set(d.palette.subarray(c * 3, c * 3 + 3), i * 3));
  return rgb;
}

module.exports = { tempDir, tone, video, picture, cdg, zip, lyricsScript, checkRGB, cdgRGBAt, cdgwriteBin };
