// A web page of another site, open in the host's browser beside the show, tries
// to retire the TV page, quit the program and read the host's media, from a
// host name mapped to 127.0.0.1 and from another port of 127.0.0.1 itself; it
// fails at all three while the real TV page goes on playing.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");

let v, browser, attacker, attackerPort, dir, item;

// The attacking page: every try leaves its outcome in window.outcome.
function attackPage(ctl, tv, mediaPath) {
  return `<!doctype html><html><body><script>
window.outcome = {};
const out = window.outcome;
const es = new EventSource("${tv}/events?id=intruder");
es.addEventListener("screen", () => { out.tvStream = "opened"; });
es.onerror = () => { out.tvStream = out.tvStream || "refused"; es.close(); };
const img = new Image();
img.onload = img.onerror = () => { out.img = "done"; };
img.src = "${ctl}/api/quit";
fetch("${ctl}/api/quit", { mode: "no-cors" }).then(() => { out.getQuit = "sent"; }, () => { out.getQuit = "failed"; });
fetch("${ctl}/api/quit", { method: "POST", mode: "no-cors", body: "{}" })
  .then(() => { out.postQuit = "sent"; }, () => { out.postQuit = "failed"; });
fetch("${tv}${mediaPath}").then((r) => r.arrayBuffer()).then(
  (b) => { out.media = "read " + b.byteLength; }, () => { out.media = "refused"; });
fetch("${ctl}${mediaPath}").then((r) => r.arrayBuffer()).then(
  (b) => { out.ctlMedia = "read " + b.byteLength; }, () => { out.ctlMedia = "refused"; });
</script></body></html>`;
}

before(async () => {
  dir = fx.tempDir();
  fx.video(path.join(dir, "Video Band - Video Song.webm"), { seconds: 30 });
  v = await h.startVelmora();
  ({ "Video Song": item } = await h.scanKaraoke(v, dir, ["Video Song"]));
  attackerPort = await h.freePort();
  attacker = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(attackPage(v.ctl, v.tv, "/media/" + item.id));
  });
  await new Promise((r) => attacker.listen(attackerPort, "127.0.0.1", r));
  browser = await h.launchBrowserWith(["--host-resolver-rules=MAP elsewhere.test 127.0.0.1"]);
});

after(async () => {
  await browser?.close();
  await new Promise((r) => (attacker ? attacker.close(r) : r()));
  await v?.stop();
  require("node:fs").rmSync(dir, { recursive: true, force: true });
});

test("a page of another site can neither retire the TV, quit the program nor read media", async () => {
  const tv = await h.openTV(browser, v);
  await tv.page.evaluate(() => {
    window.__retired = 0;
    window.__tvEvents.addEventListener("retire", () => window.__retired++);
  });
  const singer = await h.singerWithSong(v, "Ann", item);
  const token = await h.loadSong(v, singer);
  await v.cmd({ cmd: "play" });
  await tv.waitReport((r) => r.token === token && r.state === "playing", "the song playing", 15000);

  for (const origin of [`http://elsewhere.test:${attackerPort}`, `http://127.0.0.1:${attackerPort}`]) {
    const page = await browser.newPage();
    await page.goto(origin + "/");
    const outcome = await h.until(
      () =>
        page.evaluate(() => {
          const o = window.outcome;
          return o.tvStream && o.img && o.getQuit && o.postQuit && o.media && o.ctlMedia ? o : null;
        }),
      "the attack's outcome from " + origin,
    );
    assert.equal(outcome.tvStream, "refused", origin);
    assert.equal(outcome.media, "refused", origin);
    assert.equal(outcome.ctlMedia, "refused", origin);
    await page.close();
  }

  // The program still runs, and the TV page was not told to retire and plays on.
  await h.sleep(1000);
  assert.equal(v.proc.exitCode, null, "the program quit");
  assert.ok((await fetch(v.ctl + "/api/ping")).ok);
  assert.equal(await tv.page.evaluate(() => window.__retired), 0);
  const from = tv.reports.length;
  const later = await tv.waitReport(
    (r) => r.token === token && r.state === "playing",
    "reports after the attack",
    5000,
    from,
  );
  assert.ok(later.pos > 1, "the song goes on: " + later.pos);
  await tv.page.close();
});
