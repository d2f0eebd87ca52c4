// Sound pads and intros through the real program: a sound uploaded to a pad
// and to a singer, played on the TV page from the clip store.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");

let v, browser, dir, sound;

before(async () => {
  dir = fx.tempDir();
  const file = path.join(dir, "horn.mp3");
  fx.tone(file, { seconds: 4, freq: 660 });
  sound = fs.readFileSync(file);
  v = await h.startVelmora();
  browser = await h.launchBrowser();
});

after(async () => {
  await browser?.close();
  await v?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Keeps the players the page makes, so the test can see them play.
function spy() {
  const RealAudio = window.Audio;
  window.__audios = [];
  window.Audio = function (...args) {
    const el = new RealAudio(...args);
    window.__audios.push(el);
    return el;
  };
}

const upload = async (route, body) => (await fetch(v.ctl + route, { method: "POST", body })).json();

// The player of a clip has played past `seconds` of it: the clip was fetched
// and decoded, not only started.
const played = (tv, clip, seconds) =>
  h.until(
    () =>
      tv.page.evaluate(
        ([c, s]) => window.__audios.some((a) => a.src.endsWith("/clip/" + c) && a.currentTime > s),
        [clip, seconds],
      ),
    "the clip " + clip + " playing",
  );

test("an uploaded pad sound and a singer's intro play on the TV", async () => {
  const tv = await h.openTV(browser, v, { init: spy });
  try {
    assert.deepEqual(await upload("/api/pad/upload?i=2&name=" + encodeURIComponent("Air Horn.mp3"), sound), {
      ok: true,
    });
    const view = await h.controlView(v);
    assert.equal(view.pads.length, 20);
    const pad = view.pads[2];
    assert.equal(pad.label, "Air Horn");
    assert.match(pad.clip, /^c[0-9a-f]{12}$/);

    let from = tv.reports.length;
    assert.deepEqual(await v.cmd({ cmd: "padPlay", to: 2 }), { ok: true });
    await tv.waitReport((r) => r.pads.includes(2), "pad 3 sounding", 30000, from);
    await played(tv, pad.clip, 0.3);
    from = tv.reports.length;
    assert.deepEqual(await v.cmd({ cmd: "padPlay", to: 2 }), { ok: true });
    await tv.waitReport((r) => !r.pads.includes(2), "pad 3 stopped by its second press", 30000, from);

    assert.deepEqual(await v.cmd({ cmd: "addSinger", name: "Gil" }), { ok: true });
    const gil = await h.singerNamed(v, "Gil");
    assert.deepEqual(await v.cmd({ cmd: "introPlay", id: gil.id }), {
      ok: false,
      error: "Gil has no intro yet - click ♪ on their row to give them one",
    });
    assert.deepEqual(await upload(`/api/intro/upload?singer=${gil.id}&name=gil.mp3`, sound), { ok: true });
    const intro = (await h.singerNamed(v, "Gil")).intro;
    from = tv.reports.length;
    // Gil is the one who is up: the deck's Intro key sends no id.
    assert.deepEqual(await v.cmd({ cmd: "introPlay" }), { ok: true });
    await tv.waitReport((r) => r.pads.includes(100), "the intro sounding as pad 100", 30000, from);
    await played(tv, intro, 0.3);
    from = tv.reports.length;
    assert.deepEqual(await v.cmd({ cmd: "padStopAll" }), { ok: true });
    await tv.waitReport((r) => r.pads.length === 0, "all stopped", 30000, from);
  } finally {
    await tv.page.close();
  }
});
