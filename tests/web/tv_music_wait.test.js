// A music track that does not come: the page gives up after its 30 s and
// says so. Alone in its file, so that the wait runs beside the other tests.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");

let v, browser, dir, items;

before(async () => {
  dir = fx.tempDir();
  fx.tone(path.join(dir, "Slow Band - Slow Tone.mp3"), { seconds: 5 });
  fx.video(path.join(dir, "Slow Band - Slow Video.webm"), { seconds: 5 });
  v = await h.startVelmora();
  browser = await h.launchBrowser();
  items = await h.scanMusic(v, dir, ["Slow Tone", "Slow Video"]);
});

after(async () => {
  await browser?.close();
  await v?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test("a track or video that does not open within 30 s is an error that says so", async () => {
  const tv = await h.openTV(browser, v);
  try {
    // The program's answers never reach the page.
    await tv.page.route("**/media/**", () => {});
    let token = 0;
    for (const title of ["Slow Tone", "Slow Video"]) {
      const it = items[title];
      const from = tv.reports.length;
      token++;
      await tv.emit("music", { op: "load", token, media: "/media/" + it.id, kind: it.kind, play: true, fade: 1 });
      await tv.waitReport(
        (r) => r.music.token === token && r.music.state === "loading",
        title + " loading",
        60000,
        from,
      );
      const failed = await tv.waitReport(
        (r) => r.music.token === token && r.music.state === "error",
        title + " given up",
        120000,
        from,
      );
      assert.equal(failed.music.err, "the track did not open within 30 s", title);
    }
  } finally {
    await tv.page.close();
  }
});
