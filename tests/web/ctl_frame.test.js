// The control screen's frame against the real program: the command sender and
// its confirmation dialog, the settings dialog, looks and lamps, remembered
// sizes, the top bar's chips and the problems dialog.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

let v, browser;
before(async () => {
  v = await h.startVelmora();
  browser = await h.launchBrowser();
});
after(async () => {
  await browser?.close();
  await v?.stop();
});

const settingsNow = async () => (await h.controlView(v)).state.settings;
const json = (body) => ({ contentType: "application/json", body: JSON.stringify(body) });

test("a refused command asks, names the question on its button and is sent again", async () => {
  const page = await h.openControl(browser, v);
  const cases = [
    [
      "confirm: Ann is singing “Hello” (1:05 in). Load another song over it?",
      "Ann is singing “Hello” (1:05 in).",
      "Yes — load another song over it",
    ],
    ["confirm: something is going on", "something is going on", "Yes — do it"],
  ];
  for (const [error, text, button] of cases) {
    const seen = [];
    await page.route("**/api/cmd", async (route) => {
      const body = route.request().postDataJSON();
      seen.push(body);
      await route.fulfill(json(body.confirm ? { ok: true } : { ok: false, error }));
    });
    await page.click("#kLoad");
    await page.waitForSelector("#confirmDlg[open]");
    assert.equal(await page.textContent("#confirmText"), text);
    assert.equal(await page.textContent("#confirmYes"), button);
    await page.click("#confirmYes");
    await h.until(() => seen.length === 2, "the confirmed command");
    assert.deepEqual(seen, [{ cmd: "load" }, { cmd: "load", confirm: true }]);
    await page.unroute("**/api/cmd");
  }
  // Other errors flash in red; no answer at all says so.
  await page.click("#kSkip");
  await page.waitForFunction(() => document.getElementById("aMsg").textContent === "nobody to skip");
  assert.equal(await page.getAttribute("#aMsg", "class"), "msg bad");
  await page.route("**/api/cmd", (route) => route.abort());
  await page.click("#kSkip");
  await page.waitForFunction(() => document.getElementById("aMsg").textContent === "The app isn't answering.");
  await page.unroute("**/api/cmd");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the settings dialog saves every field, and a rescan follows only changed folder lists", async () => {
  const page = await h.openControl(browser, v);
  const rescans = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/rescan")) rescans.push(r.method());
  });
  const save = async (fill) => {
    await page.click("#settingsBtn");
    await page.waitForSelector("#settingsDlg[open]");
    await fill();
    await page.click("#setSave");
    await page
      .waitForFunction(() => !document.getElementById("settingsDlg").open, null, { timeout: 30000 })
      .catch(async (e) => {
        throw new Error("the dialog stayed open: " + (await page.textContent("#setNote")) + " " + e.message);
      });
    await h.sleep(300);
  };
  await save(async () => {
    await page.fill("#setKDirs", "/songs/a\n/songs/b");
    await page.fill("#setMDirs", " /music \n\n");
    await page.fill("#setAutoNextSecs", "");
    await page.fill("#setAutoPlaySecs", "0");
    await page.fill("#setFootNames", "5");
    await page.fill("#setKfCode", "12 34x");
    await page.selectOption("#setBoost", "6");
    await page.uncheck("#setKfVol");
    await page.fill("#setSlideSecs", "500");
    await page.fill("#setReqWelcome", "  Hello phones  ");
    await page.click("#setLogoVelmora");
  });
  let s = await settingsNow();
  assert.deepEqual(s.karaokeDirs, ["/songs/a", "/songs/b"]);
  assert.deepEqual(s.musicDirs, ["/music"]);
  assert.equal(s.autoNextSecs, 5);
  assert.equal(s.autoPlaySecs, 10);
  assert.equal(s.footNames, 5);
  assert.equal(s.kfCode, "1234");
  assert.equal(s.boost, 6);
  assert.equal(s.kfVolOff, true);
  assert.equal(s.slideSecs, 120);
  assert.equal(s.reqWelcome, "Hello phones");
  assert.equal(s.logo, "Velmora");
  assert.equal(rescans.length, 1);

  // The dialog opens with what is saved; spaces and blank lines are no change.
  await save(async () => {
    assert.equal(await page.inputValue("#setKDirs"), "/songs/a\n/songs/b");
    assert.equal(await page.inputValue("#setKfCode"), "1234");
    assert.equal(await page.isChecked("#setKfVol"), false);
    await page.fill("#setKDirs", "  /songs/a \n\n\n/songs/b   \n");
  });
  assert.equal(rescans.length, 1);
  // The same folders in another order are a change.
  await save(() => page.fill("#setKDirs", "/songs/b\n/songs/a"));
  assert.equal(rescans.length, 2);
  assert.deepEqual((await settingsNow()).karaokeDirs, ["/songs/b", "/songs/a"]);

  // Cancel sends nothing.
  await page.click("#settingsBtn");
  await page.fill("#setKDirs", "/elsewhere");
  await page.click("#setCancel");
  await h.sleep(200);
  assert.deepEqual((await settingsNow()).karaokeDirs, ["/songs/b", "/songs/a"]);
  assert.equal(rescans.length, 2);
  await v.cmd({ cmd: "settings", settings: { karaokeDirs: [], musicDirs: [] } });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("looks and lamps change at once and stay, in this window and a new one", async () => {
  const page = await h.openControl(browser, v);
  const look = () =>
    page.evaluate(() => [document.documentElement.dataset.look, document.documentElement.dataset.lamp]);
  assert.deepEqual(await look(), ["gunmetal", "amber"]);
  await page.click("#settingsBtn");
  // Silver is applied before the program has answered.
  await page.route("**/api/cmd", async (route) => {
    await h.sleep(500);
    await route.continue();
  });
  await page.click('#setLooks [data-look="silver"]');
  assert.deepEqual(await look(), ["silver", "amber"]);
  await page.click('#setLamps [data-lamp="green"]');
  assert.deepEqual(await look(), ["silver", "green"]);
  assert.equal(await page.getAttribute('#setLooks [data-look="silver"]', "class"), "swatch on");
  await h.until(async () => (await settingsNow()).lamp === "green", "the lamp in the show");
  assert.equal((await settingsNow()).look, "silver");
  await page.click("#setCancel");
  const bg = await page.evaluate(() => getComputedStyle(document.querySelector(".panel")).borderTopColor);
  await page.reload();
  // The window remembers the look before any view arrives.
  assert.deepEqual(await look(), ["silver", "green"]);
  await page.waitForSelector("body.live");
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".panel")).borderTopColor), bg);
  // A fresh window takes the show's look from its first view.
  const other = await browser.newContext();
  const page2 = await h.openControl(other, v);
  assert.deepEqual(
    await page2.evaluate(() => [document.documentElement.dataset.look, document.documentElement.dataset.lamp]),
    ["silver", "green"],
  );
  await other.close();
  await v.cmd({ cmd: "settings", settings: { look: "gunmetal", lamp: "amber" } });
  await page.waitForFunction(() => document.documentElement.dataset.look === "gunmetal");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("sizes are remembered by the window and the show", async () => {
  const ctxA = await browser.newContext();
  const page = await h.openControl(ctxA, v);
  const zoomOf = (p) => p.evaluate(() => document.documentElement.style.zoom || "1");
  for (let i = 0; i < 8; i++) await page.click("#zoomIn");
  assert.equal(await zoomOf(page), "1.6");
  await page.click("#zoomIn");
  assert.equal(await zoomOf(page), "1.6");
  for (let i = 0; i < 4; i++) await page.click("#zoomOut");
  assert.equal(await zoomOf(page), "1.2");
  // Dragging the divider after the rotation widens it by the pointer's movement over the zoom.
  const d = await (await page.$('.divider[data-size="c1"]')).boundingBox();
  await page.mouse.move(d.x + d.width / 2, d.y + 200);
  await page.mouse.down();
  await page.mouse.move(d.x + d.width / 2 + 120, d.y + 200, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("rpCols"))), { c1: 340 });
  const layout = await h.until(
    async () => {
      const l = (await settingsNow()).layout;
      return l && l.rpZoom && l.rpCols ? l : null;
    },
    "the sizes in the show",
    4000,
  );
  assert.deepEqual(layout, { rpCols: '{"c1":340}', rpZoom: "1.2" });

  // A new window takes the show's sizes.
  const ctxB = await browser.newContext();
  const page2 = await h.openControl(ctxB, v);
  await page2.waitForFunction(() => document.documentElement.style.zoom === "1.2");
  assert.equal(
    await page2.evaluate(() => Math.round(document.getElementById("colRot").getBoundingClientRect().width / 1.2)),
    340,
  );
  await ctxB.close();

  // "⟲ Sizes" forgets them all, the zoom too, and tells the show.
  await page.click("#sizesBtn");
  assert.equal(await page.textContent("#aMsg"), "Sizes back to the usual");
  assert.equal(await page.getAttribute("#aMsg", "class"), "msg good");
  assert.equal(await zoomOf(page), "1");
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem("rpZoom"), localStorage.getItem("rpCols")]), [
    null,
    null,
  ]);
  await h.until(async () => Object.keys((await settingsNow()).layout || {}).length === 0, "the show's sizes gone");
  await ctxA.close();

  // A window with sizes of its own meets a show with none: the show takes the window's.
  const ctxC = await browser.newContext();
  await ctxC.addInitScript(() => localStorage.setItem("rpZoom", "0.8"));
  const page3 = await h.openControl(ctxC, v);
  assert.equal(await zoomOf(page3), "0.8");
  await h.until(async () => (await settingsNow()).layout?.rpZoom === "0.8", "the window's sizes in the show");
  await page3.click("#sizesBtn");
  await h.until(async () => Object.keys((await settingsNow()).layout || {}).length === 0, "the sizes forgotten");
  await ctxC.close();
});

test("the chips tell the state, and the problems chip turns amber until the list is seen", async () => {
  const page = await h.openControl(browser, v);
  const chip = (id) =>
    page.evaluate((i) => {
      const el = document.getElementById(i);
      return [el.className.replace("chip", "").trim(), el.textContent, el.title];
    }, id);
  assert.deepEqual(await chip("chipApp"), ["ok", "App", "The app (red: this screen has lost it)"]);
  assert.deepEqual((await chip("chipTV")).slice(0, 2), ["bad", "TV not open"]);
  assert.deepEqual((await chip("chipLib")).slice(0, 2), ["warn", "0 songs"]);
  assert.deepEqual((await chip("chipReq")).slice(0, 3), ["off", "Requests off", "Phone requests are off (Settings)"]);
  assert.deepEqual(await chip("chipCtl"), [
    "off",
    "No controller",
    "Plug in a DJ controller (DDJ-FLX4, DJ2GO2 Touch, DJControl Starlight…)",
  ]);
  await v.cmd({ cmd: "settings", settings: { kfCode: "" } });
  await page.waitForFunction(() => document.getElementById("chipKF").textContent === "KaraFun not set up");
  assert.deepEqual(await chip("chipKF"), ["off", "KaraFun not set up", "Put KaraFun's remote code in Settings"]);
  await v.cmd({ cmd: "settings", settings: { kfCode: "5678" } });
  await page.waitForFunction(() => document.getElementById("chipKF").textContent === "KaraFun not linked");
  const tv = await h.scriptedTV(v, { id: "chips" });
  await page.waitForFunction(() => document.getElementById("chipTV").textContent === "TV");
  assert.equal((await chip("chipTV"))[0], "ok");
  tv.close();
  // The page goes: the chip turns red again once its reports stop.
  await page.waitForFunction(() => document.getElementById("chipTV").textContent === "TV not open");
  assert.equal((await chip("chipTV"))[0], "bad");

  await fetch(v.ctl + "/api/problems", { method: "POST" });
  await page.waitForFunction(() => document.getElementById("chipProb").textContent === "No problems");
  assert.equal((await chip("chipProb"))[0], "ok");
  const oops = (msg) =>
    fetch(v.ctl + "/api/jserr", { method: "POST", body: JSON.stringify({ msg, src: "http://x/app.js", line: 7 }) });
  await oops("first oops");
  await page.waitForFunction(() => document.getElementById("chipProb").textContent === "1 problem");
  assert.deepEqual(await chip("chipProb"), ["warn", "1 problem", "Latest: error in the page: first oops (app.js:7)"]);
  await page.click("#chipProb");
  await page.waitForSelector("#probDlg[open]");
  await page.waitForSelector("#probList li .what");
  assert.equal(await page.textContent("#probList li .area"), "control page");
  assert.equal(await page.textContent("#probList li .what"), "error in the page: first oops (app.js:7)");
  assert.match(await page.textContent("#probHealth"), /^Running 0 h \d+ min · 0 songs played/); // a busy machine may pass a minute
  assert.equal((await chip("chipProb"))[0], "plain");
  await page.click("#probClose");
  // A later problem is news again (the list's times are whole seconds).
  await h.sleep(1100);
  await oops("second oops");
  await page.waitForFunction(() => document.getElementById("chipProb").title.includes("second oops"));
  assert.equal((await chip("chipProb"))[0], "warn");
  await page.click("#chipProb");
  await page.waitForFunction(
    () => document.querySelector("#probList li .what")?.textContent === "error in the page: second oops (app.js:7)",
  );
  await page.click("#probClear");
  await page.waitForFunction(() => document.getElementById("probList").textContent === "Nothing has gone wrong.");
  await page.click("#probClose");
  await page.waitForFunction(() => document.getElementById("chipProb").textContent === "No problems");

  // Without an answer from /api/midi the controller dialog says there is none.
  await page.click("#chipCtl");
  await page.waitForSelector("#midiDlg[open]");
  await page.waitForFunction(() => document.getElementById("midiBody").textContent === "No controller connected");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("midiDlg").open), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("venues are made and picked, and Quit asks first", async () => {
  const page = await h.openControl(browser, v);
  // "+ New venue…" asks for a name; cancelling puts the picker back.
  await page.selectOption("#venuePick", "+");
  await page.waitForSelector("#askDlg[open]");
  assert.equal(await page.textContent("#askText"), "Name of the new venue:");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.getElementById("venuePick").selectedOptions[0].textContent === "My Venue");
  await page.selectOption("#venuePick", "+");
  await page.fill("#askInput", "The Crown");
  await page.press("#askInput", "Enter");
  await page.waitForFunction(() => document.getElementById("venue").textContent === "The Crown");
  assert.deepEqual(await page.$$eval("#venuePick option", (o) => o.map((x) => x.textContent)), [
    "My Venue",
    "The Crown",
    "+ New venue…",
  ]);
  const first = await page.$eval("#venuePick option", (o) => o.value);
  await page.selectOption("#venuePick", first);
  await page.waitForFunction(() => document.getElementById("venue").textContent === "My Venue");

  // Quit asks first; only yes posts /api/quit.
  const quits = [];
  await page.route("**/api/quit", (route) => {
    quits.push(1);
    return route.fulfill(json({ ok: true }));
  });
  await page.click("#quitBtn");
  await page.waitForSelector("#askDlg[open]");
  assert.equal(await page.textContent("#askText"), "Close Velmora? The TV closes too.");
  await page.click("#askNo");
  await h.sleep(200);
  assert.equal(quits.length, 0);
  await page.click("#quitBtn");
  await page.click("#askYes");
  await h.until(() => quits.length === 1, "the quit");
  assert.deepEqual(page.errors, []);
  if (!page.isClosed()) await page.close();
});

test("a letter typed anywhere opens the search, but not while a dialog is open", async () => {
  const page = await h.openControl(browser, v);
  await page.click("#deckA .readout");
  await page.keyboard.type("qu");
  assert.equal(await page.isVisible("#search"), true);
  assert.equal(await page.inputValue("#sBox"), "qu");
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#search"), false);
  await page.click("#settingsBtn");
  await page.keyboard.type("x");
  assert.equal(await page.isVisible("#search"), false);
  await page.keyboard.press("Escape");
  assert.deepEqual(page.errors, []);
  await page.close();
});
