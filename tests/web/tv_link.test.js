// The TV page's link to the program: one TV at a time, a newer one taking
// over the song in progress, script errors reaching the problem list, and the
// page keeping on when the program goes away.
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
  fx.tone(path.join(dir, "Long Band - Long Song.mp3"), { seconds: 12 });
  v = await h.startVelmora();
  browser = await h.launchBrowser();
  await v.cmd({ cmd: "settings", settings: { autoPlay: false, autoNext: false } });
  items = await h.scanKaraoke(v, dir, ["Long Song"]);
});

after(async () => {
  await browser?.close();
  await v?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test("a second TV page retires the first and picks the song up where it was", async () => {
  const first = await h.openTV(browser, v);
  let second;
  try {
    const id = await h.singerWithSong(v, "Ann", items["Long Song"]);
    const token = await h.loadSong(v, id);
    await v.cmd({ cmd: "play" });
    await first.waitReport((r) => r.token === token && r.state === "playing" && r.pos >= 2, "two seconds in", 10000);

    second = await h.openTV(browser, v);
    await first.page.waitForSelector("#retired");
    assert.equal(
      await first.page.textContent("#retired"),
      "This TV window was replaced by a newer one — you can close it.",
    );
    const resumed = await second.waitReport(
      (r) => r.token === token && r.state === "playing",
      "the second page playing",
      10000,
    );
    assert.ok(resumed.pos >= 2, `the second page starts at ${resumed.pos} s, not from the top`);

    // The retired page sends nothing more, whatever it is told (unless it
    // managed to close its window).
    const sent = first.posts.length;
    if (!first.page.isClosed()) {
      await first.page
        .evaluate(() => {
          window.__tvEvents.dispatchEvent(new MessageEvent("refresh", { data: "{}" }));
          document.body.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
          setTimeout(() => {
            throw new Error("after retiring");
          });
        })
        .catch(() => {});
    }
    await h.sleep(1200);
    assert.deepEqual(first.posts.slice(sent), []);

    // A retire that names this page itself is not for it.
    const own = second.reports.at(-1).id;
    assert.match(own, /^[0-9a-z]{8}$/);
    await second.emit("retire", { keep: own });
    await second.page.waitForTimeout(300);
    assert.equal(await second.page.$("#retired"), null);
    assert.equal(second.reports.at(-1).state, "playing");

    // "f" flips the browser's own full screen, and asks the program nothing.
    const full = () => second.page.evaluate(() => document.fullscreenElement !== null);
    const before = second.posts.length;
    await second.page.keyboard.press("f");
    await h.until(full, "full screen");
    await second.page.keyboard.press("F");
    await h.until(async () => !(await full()), "full screen left");
    assert.deepEqual(
      second.posts.slice(before).filter((p) => p !== "/report" && p !== "/level"),
      [],
    );

    // The live page asks the program to flip the window on a double-click.
    await second.page.dblclick("#stage");
    await h.until(() => second.posts.includes("/fullscreen"), "the full-screen request");
    await v.cmd({ cmd: "done", confirm: true });
  } finally {
    await first.page.close();
    await second?.page.close();
  }
});

test("the page opens its stream with its own id and the key it was served with", async () => {
  const tv = await h.openTV(browser, v);
  try {
    const { url, key } = await tv.page.evaluate(() => ({
      url: window.__tvEvents.url,
      key: document.querySelector('meta[name="velmora-page-key"]').content,
    }));
    const { id } = await tv.waitReport(() => true, "a report");
    const asked = new URL(url);
    assert.equal(asked.pathname, "/events");
    assert.ok(key, "the page carries a key");
    assert.deepEqual([asked.searchParams.get("id"), asked.searchParams.get("key")], [id, key]);
  } finally {
    await tv.page.close();
  }
});

test("refresh reloads the page, which comes back as the TV", async () => {
  const tv = await h.openTV(browser, v);
  try {
    const before = (await tv.waitReport(() => true, "a report")).id;
    await tv.emit("refresh", { mb: 400 });
    const after = await tv.waitReport((r) => r.id !== before, "a report from the reloaded page");
    assert.match(after.id, /^[0-9a-z]{8}$/);
    assert.equal(after.state, "idle");
  } finally {
    await tv.page.close();
  }
});

test("script errors reach the problem list, at most 20 from one page load", async () => {
  const tv = await h.openTV(browser, v);
  try {
    const mine = async () => (await h.problems(v)).filter((p) => p.area === "TV page");
    await tv.page.evaluate(() => {
      Promise.reject(new Error("nobody caught me"));
    });
    await h.until(async () => (await mine()).length === 1, "the rejection");
    assert.match((await mine())[0].msg, /^error in the page: unhandled: nobody caught me \(.*:\d+\)$/);
    await tv.page.evaluate(() => {
      for (let i = 1; i <= 30; i++)
        setTimeout(() => {
          throw new Error("boom " + i);
        });
    });
    await h.until(async () => (await mine()).length >= 20, "twenty problems");
    await tv.page.waitForTimeout(500);
    const list = await mine();
    assert.equal(list.length, 20);
    assert.ok(
      list.some((p) => /^error in the page: Uncaught Error: boom 1 \(.*:\d+\)$/.test(p.msg)),
      JSON.stringify(list[1]),
    );
  } finally {
    await tv.page.close();
  }
});

// Last: it stops the program.
test("without the program the page shows reconnecting… and the song plays on", async () => {
  const tv = await h.openTV(browser, v);
  try {
    const id = await h.singerWithSong(v, "Bea", items["Long Song"]);
    const token = await h.loadSong(v, id);
    await v.cmd({ cmd: "play" });
    await tv.waitReport((r) => r.token === token && r.state === "playing", "playing", 10000);
    assert.equal(await tv.page.isVisible("#lost"), false);
    await v.stop();
    await tv.page.waitForSelector("#lost.on");
    assert.equal(await tv.page.textContent("#lost"), "reconnecting…");
    const t = await tv.page.evaluate(() => document.getElementById("aud").currentTime);
    await tv.page.waitForTimeout(600);
    assert.ok((await tv.page.evaluate(() => document.getElementById("aud").currentTime)) > t);
  } finally {
    await tv.page.close();
  }
});

// A TV page keeps the key of the run that served it; after a restart the
// program refuses that key, and the page must load itself afresh rather than
// knock on a closed door all night.
test("a TV page left open across a restart of the program takes up the new run", async () => {
  const data = fx.tempDir();
  let first = await h.startVelmora({ data });
  let again;
  try {
    const tv = await h.openTV(browser, first);
    const key = () => tv.page.evaluate(() => document.querySelector('meta[name="velmora-page-key"]').content);
    const before = await key();
    await h.until(async () => (await h.controlView(first)).tv.up, "the TV page answering");
    await first.stop();
    again = await h.startVelmora({ data, port: first.port, tvport: first.tvport });
    await h.until(async () => (await key().catch(() => before)) !== before, "the page loaded with the new key");
    await h.until(async () => (await h.controlView(again)).tv.up, "the TV page answering the new run");
    await tv.page.close();
  } finally {
    await again?.stop();
    fs.rmSync(data, { recursive: true, force: true });
  }
});
