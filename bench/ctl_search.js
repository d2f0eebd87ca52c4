"use strict";
// VELMORA_BIN=build/src/app/velmora node bench/ctl_search.js [SAMPLES]
// The control page's search over a library of 100,000 karaoke items (50,000
// mp3 + cdg pairs and 50,000 videos, empty files with realistic names of ten
// makers, kept under /tmp between runs), in headless Chromium at 1920×1080:
// 1. SAMPLES (200) single keystrokes that change the query: from the key to
//    the cards drawn (the next frame after the list is written), and the
//    part of it from the request to the cards (the page's own "search"
//    measure); the first includes the deliberate pause after typing;
// 2. fast typists: ten keystrokes 60 ms apart, and ten with two 250 ms
//    hesitations: how many searches were sent, and whether the cards shown
//    at the end are those of the final query.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const h = require("../tests/web/harness");

const samples = Number(process.argv[2]) || 200;
const MAKERS = ["SC", "SF", "ZM", "DK", "PI", "CB", "MM", "SGB", "LG", "NT"];
const WORDS = (
  "love night heart fire rain summer dance blue gold road river dream light girl boy money time wild " +
  "home baby angel city star moon sun shadow storm sweet crazy lonely forever broken young free sky"
).split(" ");
const word = (i) => WORDS[i % WORDS.length];
const cap = (w) => w[0].toUpperCase() + w.slice(1);

// 100,000 karaoke items in 1,000 disc folders.
function makeTree(root) {
  const marker = path.join(root, "made-100000");
  if (fs.existsSync(marker)) return;
  fs.rmSync(root, { recursive: true, force: true });
  for (let i = 0; i < 100000; i++) {
    const folder = path.join(root, "disc" + (i % 1000));
    if (i < 1000) fs.mkdirSync(folder, { recursive: true });
    const maker = MAKERS[i % MAKERS.length];
    const artist = `${cap(word(i * 7))} ${cap(word(i * 13 + 3))} ${i % 997}`;
    const title = `${cap(word(i * 3))} ${cap(word(i * 11 + 5))} ${cap(word(i * 17 + 1))}`;
    const name = `${maker}${1000 + (i % 9000)}-${String(i % 20).padStart(2, "0")} - ${artist} - ${title}`;
    if (i % 2 === 0) {
      fs.writeFileSync(path.join(folder, name + ".mp3"), "");
      fs.writeFileSync(path.join(folder, name + ".cdg"), "");
    } else fs.writeFileSync(path.join(folder, name + ".mp4"), "");
  }
  fs.writeFileSync(marker, "");
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95), max: s[s.length - 1] };
};
const ms = (x) => x.toFixed(1) + " ms";

(async () => {
  const tree = path.join(os.tmpdir(), "velmora-bench-search-100k");
  const t0 = Date.now();
  makeTree(tree);
  console.log(`library tree ready in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  const v = await h.startVelmora();
  const browser = await h.launchBrowser();
  try {
    await v.cmd({ cmd: "settings", settings: { karaokeDirs: [tree] } });
    await fetch(v.ctl + "/api/rescan");
    await h.until(async () => (await h.controlView(v)).library?.karaoke === 100000, "the scan", 300000, 500);
    await v.cmd({ cmd: "addSinger", name: "Bench Singer" });
    const page = await h.openControl(browser, v);
    const searches = [];
    page.on("request", (r) => {
      if (r.url().includes("/api/search")) searches.push(new URL(r.url()).searchParams.get("q"));
    });
    await page.click("#searchBtn");
    // One keystroke at a time: the box holds the query but its last letter,
    // unsent, and the letter is typed.
    const one = async (query) => {
      await page.evaluate(
        (q) => {
          const box = document.getElementById("sBox");
          box.value = q;
          performance.clearMeasures("search");
          window.took = null;
          const list = document.getElementById("sList");
          box.addEventListener("keydown", () => (window.keyAt = performance.now()), { capture: true, once: true });
          const seen = new MutationObserver(() => {
            const m = performance.getEntriesByName("search")[0];
            if (!m || m.detail !== box.value.trim()) return;
            seen.disconnect();
            requestAnimationFrame(() => {
              const drawn = performance.now();
              window.took = { key: drawn - window.keyAt, request: drawn - m.startTime };
            });
          });
          seen.observe(list, { childList: true });
        },
        query.slice(0, -1),
      );
      await page.keyboard.type(query.slice(-1));
      return h.until(() => page.evaluate(() => window.took), "the cards of " + query, 30000, 5);
    };
    const queries = [];
    // Words of the songs' own names, so every query finds cards: one word
    // (many answers), two title words, an artist's word and number (few).
    for (let i = 0; queries.length < samples + 10; i += 37) {
      const kind = queries.length % 3;
      if (kind === 0) queries.push(word(i * 3 + queries.length));
      else if (kind === 1) queries.push(`${word(i * 3)} ${word(i * 11 + 5)}`);
      else queries.push(`${word(i * 7)} ${i % 997}`);
    }
    for (const q of queries.slice(0, 10)) await one(q); // warm up
    const key = [];
    const request = [];
    for (const q of queries.slice(10)) {
      const t = await one(q);
      key.push(t.key);
      request.push(t.request);
    }
    const k = stats(key);
    const r = stats(request);
    console.log(`keystroke to cards drawn (${k.n}): median ${ms(k.median)}, p95 ${ms(k.p95)}, max ${ms(k.max)}`);
    console.log(`request to cards drawn (${r.n}): median ${ms(r.median)}, p95 ${ms(r.p95)}, max ${ms(r.max)}`);

    // Fast typists: what was sent, and whether the last cards are the last query's.
    const typist = async (text, pauses) => {
      await page.fill("#sBox", "");
      await h.sleep(400);
      searches.length = 0;
      for (const [i, ch] of [...text].entries()) {
        await page.keyboard.type(ch);
        await h.sleep(pauses.includes(i) ? 250 : 60);
      }
      await h.sleep(1500);
      const shown = await page.$$eval("#sList li.card", (els) =>
        els.map((e) => e.querySelector("b").textContent + " " + e.querySelector("span").textContent),
      );
      const words = text.toLowerCase().split(" ");
      const stale = shown.filter((s) => !words.every((w) => s.toLowerCase().includes(w))).length;
      return { sent: searches.length, queries: searches.join(" | "), cards: shown.length, stale };
    };
    for (const [label, text, pauses] of [
      ["ten keys at 60 ms", "love night", []],
      ["ten keys, two 250 ms pauses", "love summe", [2, 5]],
    ]) {
      const t = await typist(text, pauses);
      console.log(
        `${label}: ${t.sent} searches sent (${t.queries}); ${t.cards} cards, ${t.stale} not of the final query`,
      );
    }
    console.log(`script errors: ${page.errors.length}`);
  } finally {
    await browser.close();
    await v.stop();
  }
})();
