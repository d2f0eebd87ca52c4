// The one way to the program: only a request that got no answer at all says
// "The app isn't answering."; any answer, a 404 or a 500, is shown as what it is.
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

const message = (page) =>
  page.evaluate(() => [document.getElementById("aMsg").textContent, document.getElementById("aMsg").className]);

test("an answer that is an error is shown as what it is, never as not answering", async () => {
  await v.cmd({ cmd: "addSinger", name: "Ann" });
  const page = await h.openControl(browser, v);
  await page.waitForSelector("#rotation li.singer");

  // The program refuses an intro that is not a sound: the page says what it said.
  const chooser = page.waitForEvent("filechooser");
  await page.click('#rotation li.singer [data-action="singer.intro"]');
  await (await chooser).setFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("not a sound") });
  await page.waitForFunction(() => document.getElementById("aMsg").textContent.startsWith("that isn't"));
  assert.deepEqual(await message(page), ["that isn't a sound file (mp3, wav, m4a…)", "msg bad"]);

  // Answers the program could give, by way of the page's own requests.
  await page.route("**/api/tv", (route) =>
    route.fulfill({ status: 404, contentType: "text/plain", body: "no TV route" }),
  );
  await page.click("#tvBtn");
  await page.waitForFunction(() => document.getElementById("aMsg").textContent === "HTTP 404: no TV route");
  await page.route("**/api/cmd", (route) => route.fulfill({ status: 500, contentType: "text/plain", body: "" }));
  await page.click("#kSkip");
  await page.waitForFunction(() => document.getElementById("aMsg").textContent === "HTTP 500");
  await page.route("**/api/problems", (route) =>
    route.fulfill({ status: 500, contentType: "application/json", body: '{"ok":false,"error":"the list is busy"}' }),
  );
  await page.click("#chipProb");
  await page.waitForFunction(() => document.getElementById("probHealth").textContent === "the list is busy");
  await page.click("#probClear");
  await page.waitForFunction(() => document.getElementById("probNote").textContent === "the list is busy");
  await page.click("#probClose");
  assert.notEqual((await message(page))[0], "The app isn't answering.");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a program that has stopped gives the one signal: not answering, and a red App chip", async () => {
  const gone = await h.startVelmora();
  const page = await h.openControl(browser, gone);
  await page.waitForFunction(() => document.getElementById("chipApp").classList.contains("ok"));
  await gone.stop();
  await page.waitForFunction(() => document.getElementById("chipApp").classList.contains("bad"));
  await page.click("#kSkip");
  await page.waitForFunction(() => document.getElementById("aMsg").textContent === "The app isn't answering.");
  assert.equal((await message(page))[1], "msg bad");
  // The search says it too, rather than "Nothing found.".
  await page.click("#searchBtn");
  await page.fill("#sBox", "anything");
  await page.waitForFunction(() => document.querySelector("#sList .note")?.textContent === "The app isn't answering.");
  assert.deepEqual(page.errors, []);
  await page.close();
});
