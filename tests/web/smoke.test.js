// The two pages load from their two servers and each receives its first event.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startVelmora, launchBrowser } = require("./harness");

let v, browser;
before(async () => {
  v = await startVelmora();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await v?.stop();
});

test("the control page loads and receives the view", async () => {
  const page = await browser.newPage();
  await page.goto(v.ctl + "/");
  await page.waitForSelector("body[data-version]");
  assert.equal(await page.textContent("#venue"), "My Venue");
  await v.cmd({ cmd: "addSinger", name: "Ann" });
  await page.waitForFunction(() => document.querySelector("#rotation").textContent.includes("Ann"));
  await page.close();
});

test("the TV page loads and receives the screen", async () => {
  const page = await browser.newPage();
  await page.goto(v.tv + "/tv");
  assert.equal(await page.title(), "Velmora — TV");
  await page.waitForSelector("body[data-screens]");
  assert.equal(await page.textContent("#venue"), "My Venue");
  await page.close();
});
