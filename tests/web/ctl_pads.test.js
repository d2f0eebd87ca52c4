// The control page's sound pads and intros, heard where they sound: a real
// sound given to a pad through the page's own file input and its menu, pressed
// on the control page and measured at the TV page's output; and a singer's
// intro played from the deck's Intro key before their song.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");
const { measured, LOW, HIGH, HEARD } = require("./sound");

let v, browser, dir, horn, jingle, items;

before(async () => {
  dir = fx.tempDir();
  // Long enough that nothing ends by itself while a test waits on a busy machine.
  horn = path.join(dir, "horn.mp3");
  fx.tone(horn, { seconds: 60, freq: HIGH });
  jingle = path.join(dir, "Walk On.mp3");
  fx.tone(jingle, { seconds: 60, freq: HIGH });
  const songs = path.join(dir, "songs");
  fs.mkdirSync(songs);
  fx.tone(path.join(songs, "Low Band - Low Song.mp3"), { seconds: 60, freq: LOW });
  v = await h.startVelmora();
  browser = await h.launchBrowser();
  await v.cmd({ cmd: "settings", settings: { autoPlay: false, autoNext: false } });
  items = await h.scanKaraoke(v, songs, ["Low Song"]);
});

after(async () => {
  await browser?.close();
  await v?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const padEl = (page, i) => page.locator(`#padGrid .pad[data-i="${i}"]`);
const padClass = (page, i) => padEl(page, i).getAttribute("class");
const until = (fn, label) => h.until(fn, label);
// Picks a file in the chooser the page opens when `open` clicks.
async function pickFile(page, open, file) {
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), open()]);
  await chooser.setFiles(file);
}
const heard = (tone) => (s) => s[tone] > HEARD.some;
// Silent at that tone for the last 5 readings (a quarter of a second).
const quietNow = async (tv, from, tone) => {
  const r = (await tv.since(from)).slice(-5);
  return r.length === 5 && r.every((s) => s[tone] < HEARD.trace);
};

test("a pad given a sound through the page plays on the TV, a second press stops it, and its menu renames and clears it", async () => {
  const tv = await measured(browser, v);
  const page = await h.openControl(browser, v);
  try {
    assert.equal(await page.locator("#pads h2").textContent(), "Sound pads");
    assert.equal(await page.locator("#padHint").textContent(), "right-click a pad to give it a sound");
    assert.equal(await page.locator("#padGrid .pad").count(), 20);
    assert.equal(await padEl(page, 2).getAttribute("title"), "Right-click to give it a sound");
    assert.match(await padClass(page, 2), /\bempty\b/);
    assert.equal(await padEl(page, 2).locator(".num").textContent(), "3");

    // An empty pad asks for a file when clicked.
    await pickFile(page, () => padEl(page, 2).click(), horn);
    await until(async () => !/\bempty\b/.test(await padClass(page, 2)), "pad 3 with its sound");
    assert.equal(await padEl(page, 2).locator(".label").textContent(), "horn");
    assert.equal(await padEl(page, 2).getAttribute("title"), "horn.mp3");

    // Nothing of that tone sounds before the press.
    let from = await tv.mark();
    await h.sleep(300);
    assert.ok(
      (await tv.since(from)).every((s) => s.high < HEARD.trace),
      "silent before the press",
    );

    from = await tv.mark();
    await padEl(page, 2).click();
    await tv.soundUntil(heard("high"), "the pad's tone at the TV's output", from);
    await until(async () => /\blit\b/.test(await padClass(page, 2)), "pad 3 lit while it sounds");

    from = await tv.mark();
    await padEl(page, 2).click();
    await until(() => quietNow(tv, from, "high"), "the pad silent after its second press");
    await until(async () => !/\blit\b/.test(await padClass(page, 2)), "pad 3 no longer lit");

    // "Stop all" stops a sounding pad as well.
    from = await tv.mark();
    await padEl(page, 2).click();
    await tv.soundUntil(heard("high"), "the pad sounding again", from);
    from = await tv.mark();
    await page.click("#padStop");
    await until(() => quietNow(tv, from, "high"), "silent after Stop all");

    // The menu: "Clear" is offered only for a pad with a sound.
    await padEl(page, 5).click({ button: "right" });
    await page.waitForSelector("#padMenu:not([hidden])");
    assert.equal(await page.locator("#padMenuClear").isHidden(), true);
    await page.keyboard.press("Escape");
    await page.waitForSelector("#padMenu", { state: "hidden" });

    await padEl(page, 2).click({ button: "right" });
    assert.deepEqual(await page.locator("#padMenu button:visible").allTextContents(), [
      "Choose a sound…",
      "Rename…",
      "Clear",
    ]);
    await page.click("#padMenu [data-action='pad.rename']");
    await page.waitForSelector("#askDlg[open]");
    assert.equal(await page.locator("#askText").textContent(), "Name of pad 3:");
    assert.equal(await page.inputValue("#askInput"), "horn");
    await page.fill("#askInput", "Air Horn");
    await page.keyboard.press("Enter");
    await until(async () => (await padEl(page, 2).locator(".label").textContent()) === "Air Horn", "the new label");

    // A blank name is not sent: the label stays.
    const sent = [];
    page.on("request", (r) => r.url().endsWith("/api/cmd") && sent.push(r.postDataJSON()));
    await padEl(page, 2).click({ button: "right" });
    await page.click("#padMenu [data-action='pad.rename']");
    await page.fill("#askInput", "   ");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#askDlg", { state: "hidden" });

    await padEl(page, 2).click({ button: "right" });
    await page.click("#padMenu [data-action='pad.clear']");
    await page.waitForSelector("#askDlg[open]");
    assert.equal(await page.locator("#askText").textContent(), "Clear pad 3 (Air Horn)?");
    await page.click("#askYes");
    await until(async () => /\bempty\b/.test(await padClass(page, 2)), "pad 3 empty again");
    assert.deepEqual(
      sent.map((c) => c.cmd),
      ["padClear"],
    );
    assert.equal(await padEl(page, 2).getAttribute("title"), "Right-click to give it a sound");

    // "Choose a sound…" gives a pad its sound; one the program refuses is told.
    await padEl(page, 7).click({ button: "right" });
    const notes = path.join(dir, "notes.txt");
    fs.writeFileSync(notes, "not a sound");
    await pickFile(page, () => page.click("#padMenu [data-action='pad.choose']"), notes);
    await until(
      async () => (await page.locator("#aMsg").textContent()) === "that isn't a sound file (mp3, wav, m4a…)",
      "the refusal flashed",
    );
    assert.match(await padClass(page, 7), /\bempty\b/);

    // A sound file dropped on a pad from outside becomes its sound.
    const bytes = fs.readFileSync(horn).toString("base64");
    await page.evaluate((b64) => {
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([data], "Cheer.mp3", { type: "audio/mpeg" }));
      const pad = document.querySelector('#padGrid .pad[data-i="8"]');
      for (const type of ["dragenter", "dragover", "drop"])
        pad.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, bytes);
    await until(async () => (await padEl(page, 8).locator(".label").textContent()) === "Cheer", "the dropped sound");
    from = await tv.mark();
    await padEl(page, 8).click();
    await tv.soundUntil(heard("high"), "the dropped sound at the TV's output", from);
    await page.click("#padStop");
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await tv.page.close();
  }
});

test("a singer's intro, given through the ♪ on their row, plays from the Intro key before their song", async () => {
  const tv = await measured(browser, v);
  const page = await h.openControl(browser, v);
  try {
    const id = await h.singerWithSong(v, "Ivy", items["Low Song"]);
    const row = page.locator(`li.singer[data-id="${id}"]`);
    await row.waitFor();
    await pickFile(page, () => row.locator("button.intro").click(), jingle);
    await until(async () => /\bhas\b/.test(await row.locator("button.intro").getAttribute("class")), "Ivy's intro");

    // The ♪ of a singer with an intro plays it, and a second click stops it.
    let from = await tv.mark();
    await row.locator("button.intro").click();
    await tv.soundUntil(heard("high"), "the intro from the row's ♪", from);
    from = await tv.mark();
    await row.locator("button.intro").click();
    await until(() => quietNow(tv, from, "high"), "the intro stopped from the row");

    const token = await h.loadSong(v, id);
    await tv.waitReport((r) => r.token === token && r.state === "ready", "the song ready");
    await v.cmd({ cmd: "xf", pos: 0 });

    from = await tv.mark();
    await page.click("#kIntro");
    await tv.soundUntil(heard("high"), "the intro at the TV's output", from);
    const intro = await tv.since(from);
    assert.ok(
      intro.every((s) => s.low < HEARD.trace),
      "the song is not heard while the intro plays: " + JSON.stringify(intro.at(-1)),
    );

    // The intro ends (a second press), then the song plays.
    from = await tv.mark();
    await page.click("#kIntro");
    await until(() => quietNow(tv, from, "high"), "the intro over");
    from = await tv.mark();
    await page.click("#kPlay");
    await tv.soundUntil(heard("low"), "Ivy's song at the TV's output", from);
    assert.ok(
      (await tv.since(from)).slice(-3).every((s) => s.high < HEARD.trace),
      "the intro is not playing",
    );
    await v.cmd({ cmd: "stop", confirm: true });
  } finally {
    await page.close();
    await tv.page.close();
  }
});

test("screenshots: the pad strip with sounds, one sounding, in two looks and two sizes", async () => {
  const tv = await measured(browser, v);
  try {
    const sound = fs.readFileSync(horn);
    const names = ["Air Horn", "Applause", "Rimshot", "Sad Trombone", "Drum Roll", "Crowd Cheer"];
    names.push("Welcome to the Stage Jingle", "Happy Birthday", "Boo", "Last Call Bell");
    for (const [k, name] of names.entries()) {
      const i = k < 7 ? k : k + 3; // a gap of empty pads in the first row, some in the second
      const url = `${v.ctl}/api/pad/upload?i=${i}&name=${encodeURIComponent(name + ".mp3")}`;
      assert.deepEqual(await (await fetch(url, { method: "POST", body: sound })).json(), { ok: true });
    }
    let from = await tv.mark();
    assert.deepEqual(await v.cmd({ cmd: "padPlay", to: 1 }), { ok: true });
    await tv.soundUntil(heard("high"), "Applause sounding", from);
    for (const look of ["gunmetal", "walnut"]) {
      await v.cmd({ cmd: "settings", settings: { look } });
      for (const [width, height] of [
        [1920, 1080],
        [1366, 768],
      ]) {
        const page = await h.openControl(browser, v, { width, height });
        await until(async () => /\blit\b/.test(await padClass(page, 1)), "Applause lit");
        await h.shot(page, `pads-${look}-${width}x${height}`);
        // Every pad whole inside the strip, big enough to hit, its label not cut mid-line.
        const bad = await page.evaluate(() => {
          const out = [];
          const strip = document.getElementById("pads").getBoundingClientRect();
          for (const el of document.querySelectorAll("#pads *")) {
            const px = parseFloat(getComputedStyle(el).fontSize);
            if (el.textContent.trim() && px < 15) out.push("text under 15 px: " + el.textContent + " " + px);
          }
          for (const el of document.querySelectorAll("#padGrid .pad, #padStop")) {
            const r = el.getBoundingClientRect();
            if (r.right > strip.right + 0.5 || r.bottom > strip.bottom + 0.5 || r.left < strip.left - 0.5)
              out.push("outside: " + el.textContent);
            const small = el.id !== "padStop" && (r.width < 40 || r.height < 40);
            if (small) out.push("small: " + el.textContent + " " + r.width + "×" + r.height);
          }
          return out;
        });
        assert.deepEqual(bad, []);
        assert.deepEqual(page.errors, []);
        await page.close();
      }
    }
    await v.cmd({ cmd: "settings", settings: { look: "gunmetal" } });
    await v.cmd({ cmd: "padStopAll" });
  } finally {
    await tv.page.close();
  }
});
