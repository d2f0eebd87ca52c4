// What the TV page does with sound besides the song: sound pads, the mixer's
// levels, the output boost and the meters it posts for the control screen.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");

let v, browser, dir, items, padUrl;

before(async () => {
  dir = fx.tempDir();
  fx.tone(path.join(dir, "Pad Band - Pad Sound.mp3"), { seconds: 4, freq: 880 });
  fx.tone(path.join(dir, "Meter Band - Meter Song.mp3"), { seconds: 8 });
  v = await h.startVelmora();
  browser = await h.launchBrowser();
  await v.cmd({ cmd: "settings", settings: { autoPlay: false, autoNext: false } });
  items = await h.scanKaraoke(v, dir, ["Pad Sound", "Meter Song"]);
  padUrl = "/media/" + items["Pad Sound"].id;
});

after(async () => {
  await browser?.close();
  await v?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Keeps the pad players the page makes, what it routes into the boost and
// the gains it aims for, so the test can look at them.
function spy() {
  const RealAudio = window.Audio;
  window.__audios = [];
  window.Audio = function (...args) {
    const el = new RealAudio(...args);
    window.__audios.push(el);
    return el;
  };
  window.__routed = [];
  const route = AudioContext.prototype.createMediaElementSource;
  AudioContext.prototype.createMediaElementSource = function (el) {
    window.__routed.push(el.id || "pad");
    return route.call(this, el);
  };
  window.__gains = [];
  const target = AudioParam.prototype.setTargetAtTime;
  AudioParam.prototype.setTargetAtTime = function (value, at, tc) {
    window.__gains.push([value, tc]);
    return target.call(this, value, at, tc);
  };
}

const seen = (tv, name) => tv.page.evaluate((n) => window[n], name);

test("a pad plays, a second press stops it, and the reports list the sounding pads", async () => {
  const tv = await h.openTV(browser, v, { init: spy });
  const ctl = await h.eventStream(v.ctl + "/events");
  try {
    const press = (i, label = "Horn", url = padUrl) => tv.emit("pad", { op: "play", i, url, label });
    const padsAre = (want, label) =>
      tv.waitReport((r) => JSON.stringify(r.pads) === JSON.stringify(want), label, 5000, tv.reports.length);

    await press(3);
    await padsAre([3], "pad 3 sounding");
    await ctl.waitFor((e) => e.name === "pads" && JSON.stringify(e.data.on) === "[3]", "the control screen told");
    await press(3);
    await padsAre([], "pad 3 stopped by its second press");
    await ctl.waitFor((e) => e.name === "pads" && e.data.on.length === 0, "the control screen told again");

    // Pressed twice in a row: the second press stops it before it is heard.
    await press(1);
    await press(1);
    await tv.page.waitForTimeout(600);
    assert.deepEqual(tv.reports.at(-1).pads, []);

    await press(7);
    await press(0);
    await padsAre([0, 7], "two pads, in order");
    await tv.emit("pad", { op: "stopall" });
    await padsAre([], "all stopped");

    // A clip that is not there: a page error naming the pad.
    await press(4, "Air horn", "/media/k000000000000");
    await h.until(
      async () =>
        (await h.problems(v)).find((p) => p.msg.startsWith("error in the page: pad 5 (Air horn) would not play (")),
      "the pad's problem",
    );
    const problems = (await h.problems(v)).filter((p) => p.area === "TV page");
    assert.equal(problems.length, 1, JSON.stringify(problems));
  } finally {
    ctl.close();
    await tv.page.close();
  }
});

test("the mixer's levels and the output boost", async () => {
  const tv = await h.openTV(browser, v, { init: spy });
  try {
    const p = tv.page;
    await tv.emit("mix", { k: 0.5, m: 0.25, p: 0.3, b: 0 });
    assert.equal(await p.evaluate(() => document.getElementById("aud").volume), 0.5);
    assert.equal(await p.evaluate(() => document.getElementById("vid").volume), 0.5);
    await tv.emit("pad", { op: "play", i: 0, url: padUrl, label: "Horn" });
    await tv.waitReport((r) => r.pads.length === 1, "the pad sounding");
    assert.equal(await p.evaluate(() => window.__audios[0].volume), 0.3);
    assert.deepEqual(await seen(tv, "__routed"), [], "no boost: the players play straight out");

    await tv.emit("mix", { k: 0.5, m: 0.25, p: 0.6, b: 6 });
    assert.equal(await p.evaluate(() => window.__audios[0].volume), 0.6);
    await h.until(async () => (await seen(tv, "__routed")).length > 0, "the boost chain");
    assert.deepEqual((await seen(tv, "__routed")).sort(), ["aud", "mA", "mB", "pad", "vid"]);
    const gain = (await seen(tv, "__gains")).at(-1);
    assert.ok(Math.abs(gain[0] - Math.pow(10, 6 / 20)) < 1e-9 && gain[1] === 0.08, JSON.stringify(gain));

    // Back to 0 dB keeps the routing at a gain of 1; above 12 dB is 12 dB.
    await tv.emit("mix", { k: 0.5, m: 0.25, p: 0.6, b: 0 });
    assert.deepEqual((await seen(tv, "__gains")).at(-1), [1, 0.08]);
    await tv.emit("mix", { k: 0.5, m: 0.25, p: 0.6, b: 40 });
    assert.ok(Math.abs((await seen(tv, "__gains")).at(-1)[0] - Math.pow(10, 12 / 20)) < 1e-9);

    // A pad made after the chain is routed into it at once.
    await tv.emit("pad", { op: "play", i: 9, url: padUrl, label: "Bell" });
    assert.equal((await seen(tv, "__routed")).length, 6);
    await tv.waitReport((r) => r.pads.includes(9), "the new pad sounding through the boost");
    await tv.emit("pad", { op: "stopall" });
  } finally {
    await tv.page.close();
  }
});

test("the meters post the karaoke level while a song sounds, and go quiet after", async () => {
  const tv = await h.openTV(browser, v);
  const ctl = await h.eventStream(v.ctl + "/events");
  try {
    const id = await h.singerWithSong(v, "Ann", items["Meter Song"]);
    const token = await h.loadSong(v, id);
    await tv.waitReport((r) => r.token === token && r.state === "ready", "ready");
    // The crossfader on karaoke first: Play's automatic fade is then one
    // step, over before the answer, and no glide's levels cross the stand-in
    // levels below.
    await v.cmd({ cmd: "xf", pos: 0 });
    await v.cmd({ cmd: "play" });
    // ffmpeg's sine has an amplitude of 1/8: an RMS of about 0.088.
    const loud = await ctl.waitFor((e) => e.name === "lvl" && e.data.k > 0.05, "a karaoke level", 10000);
    assert.ok(loud.data.k < 0.1, JSON.stringify(loud.data));
    assert.equal(loud.data.m, 0);
    assert.ok(
      loud.data.ks.length >= 2 && loud.data.ks.every((x) => x <= loud.data.k && Math.round(x * 1000) === x * 1000),
    );

    await tv.emit("mix", { k: 0.5, m: 1, p: 1, b: 0 });
    const from = ctl.events.length;
    const half = await h.until(
      () => ctl.events.slice(from + 2).find((e) => e.name === "lvl" && e.data.k > 0),
      "a level at half volume",
    );
    assert.ok(half.data.k > 0.03 && half.data.k < 0.05, JSON.stringify(half.data));

    // Counted before the command: the quiet post may come before its answer.
    const stopped = ctl.events.length;
    await v.cmd({ cmd: "stop", confirm: true });
    await h.until(() => ctl.events.slice(stopped).find((e) => e.name === "lvl" && e.data.k === 0), "a quiet post");
    const after = ctl.events.length;
    await h.sleep(1000);
    assert.equal(ctl.events.slice(after).filter((e) => e.name === "lvl").length, 0, "nothing while all is silent");
  } finally {
    ctl.close();
    await tv.page.close();
  }
});
