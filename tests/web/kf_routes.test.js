// The KaraFun routes of the real program against the stand-in KaraFun: the
// TV server's /kf/session, /kf/fresh, /kf/durs, /kf/lib.js and /kflog, and
// the control server's /api/kfsearch, with the stand-in answering well,
// slowly, with garbage, with an error status, for a code that is not live
// and with no code at all.
"use strict";
const { test, before, after, beforeEach } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const { startKaraFun } = require("../karafun/standin.js");

const notLive = "that remote code isn't live - is Remote control on in KaraFun, and is the code right?";

let kf, v;

async function getJSON(url) {
  const res = await fetch(url);
  return { status: res.status, body: await res.json() };
}
const session = () => getJSON(v.tv + "/kf/session");
const fresh = (hash) => getJSON(v.tv + "/kf/fresh?hash=" + encodeURIComponent(hash));
const durs = (ids) => getJSON(v.tv + "/kf/durs?ids=" + ids);
const search = (q, offset = "0") =>
  getJSON(v.ctl + "/api/kfsearch?q=" + encodeURIComponent(q) + "&offset=" + encodeURIComponent(offset));
const hitsOf = (type) => kf.state().hits.filter((hit) => (hit.query.type || "") === type);

async function setCode(code) {
  assert.deepEqual(await v.cmd({ cmd: "settings", settings: { kfCode: code } }), { ok: true });
}

before(async () => {
  kf = await startKaraFun({ code: "123456" });
  v = await h.startVelmora({ args: ["-kfweb", kf.base, "-kflib", kf.lib] });
  // Typed the way a host may copy it off the screen: only the digits count.
  await setCode("123 456");
});

after(async () => {
  await v?.stop();
  await kf?.close();
});

beforeEach(async () => {
  kf.reset();
  await setCode("123-456");
});

test("the session of a live code: its address with plain slashes and its hash", async () => {
  const { status, body } = await session();
  assert.equal(status, 200);
  assert.match(body.kcsUrl, /^ws:\/\/127\.0\.0\.1:\d+\/kcs\/\S+$/);
  assert.match(body.hash, /^[0-9a-f]+$/);
  assert.deepEqual(Object.keys(body), ["kcsUrl", "hash"]);
  assert.equal(kf.state().hits.at(-1).path, "/123456/");

  kf.cue({ noHash: true });
  const bare = await session();
  assert.equal(bare.status, 200);
  assert.deepEqual(Object.keys(bare.body), ["kcsUrl"]);
});

test("no session: a dead code, a code that is not live, garbage, an error status", async () => {
  kf.cue({ dead: true });
  assert.deepEqual(await session(), { status: 502, body: { error: notLive } });
  kf.reset();
  await setCode("654321");
  assert.deepEqual(await session(), { status: 502, body: { error: notLive } });
  assert.deepEqual(await fresh("abc"), { status: 502, body: { error: notLive } });
  await setCode(kf.code);
  kf.cue({ garbage: "session" });
  assert.deepEqual(await session(), { status: 502, body: { error: notLive } });
  kf.cue({ garbage: "", status: 500 });
  const broken = await session();
  assert.equal(broken.status, 502);
  assert.match(broken.body.error, /^can't reach KaraFun's web site \(.*500.*\)$/);
});

test("no code: every route says so or answers with nothing, and KaraFun is not asked", async () => {
  for (const code of ["", "no digits"]) {
    await setCode(code);
    const before = kf.state().hits.length;
    assert.deepEqual(await session(), { status: 502, body: { error: "no KaraFun remote code in Settings" } });
    assert.deepEqual(await fresh("abc"), { status: 502, body: { error: "no KaraFun remote code in Settings" } });
    assert.deepEqual(await search("queen"), {
      status: 200,
      body: { error: "put KaraFun's remote code in Settings to search KaraFun", items: [] },
    });
    assert.deepEqual(await durs("12001"), { status: 200, body: {} });
    assert.equal(kf.state().hits.length, before);
  }
});

test("a fresh address through session_info, and by the page again without a hash", async () => {
  const { hash } = (await session()).body;
  const got = await fresh(hash);
  assert.equal(got.status, 200);
  assert.match(got.body.kcs_url, /^ws:\/\/127\.0\.0\.1:\d+\/kcs\//);
  assert.equal(hitsOf("session_info").at(-1).query.hash, hash);

  const asked = hitsOf("session_info").length;
  const again = await fresh("");
  assert.equal(again.status, 200);
  assert.match(again.body.kcs_url, /^ws:\/\//);
  assert.equal(hitsOf("session_info").length, asked);

  // session_info answering garbage: the page's address instead.
  kf.cue({ garbage: "fresh" });
  const fallback = await fresh(hash);
  assert.equal(fallback.status, 200);
  assert.equal(fallback.body.kcs_url, (await session()).body.kcsUrl);
});

test("search: KaraFun's songs as kfSong records, a page at a time", async () => {
  const one = await search("  killer queen ");
  assert.deepEqual(one, {
    status: 200,
    body: { items: [{ id: "12010", title: "Killer Queen", artist: "Queen", year: "1974", dur: 181 }] },
  });
  assert.equal(hitsOf("song_list").at(-1).query.filter, "sc_killer queen");
  const first = await search("queen");
  const second = await search("queen", "5");
  assert.equal(first.body.items.length, 5);
  assert.equal(second.body.items.length, 1);
  for (const s of [...first.body.items, ...second.body.items]) {
    assert.match(s.id, /^\d+$/);
    assert.ok(s.title.length > 0);
  }
  // An object id, an object artist, a song without a year or a duration.
  const caroline = (await search("caroline")).body.items;
  assert.deepEqual(caroline, [{ id: "12003", title: "Sweet Caroline", artist: "Neil Diamond", year: "1969" }]);
  const dancing = (await search("dancing")).body.items;
  assert.deepEqual(dancing, [{ id: "12002", title: "Dancing Queen", artist: "ABBA", year: "1976", dur: 231 }]);
  // An offset that is not a whole number counts as 0.
  await search("queen", "-3");
  assert.equal(hitsOf("song_list").at(-1).query.offset, "0");
  await search("queen", "two");
  assert.equal(hitsOf("song_list").at(-1).query.offset, "0");
});

test("search: answers of other shapes, garbage and an error status", async () => {
  kf.cue({ searchAnswer: { songs: { id: 1 }, items: [{ songId: 12.0, name: " Hey ", artist: { name: "B" } }] } });
  assert.deepEqual((await search("x")).body, { items: [{ id: "12", title: "Hey", artist: "B" }] });
  kf.cue({ searchAnswer: { nothing: [] } });
  assert.deepEqual(await search("x"), { status: 200, body: { items: [] } });
  kf.reset();
  kf.cue({ garbage: "search" });
  assert.deepEqual((await search("x")).body, {
    error: "KaraFun search answered with something unexpected - is the remote code right?",
    items: [],
  });
  kf.cue({ garbage: "", status: 500 });
  const broken = await search("x");
  assert.equal(broken.status, 200);
  assert.match(broken.body.error, /^KaraFun search didn't answer \(.*500.*\)$/);
  assert.deepEqual(broken.body.items, []);
});

test("durations: each id asked once, only the digits, garbage asked again", async () => {
  const first = await durs("12001,abc,12002");
  assert.deepEqual(first, { status: 200, body: { 12001: 30, 12002: 30 } });
  const posts = hitsOf("queueData");
  assert.equal(posts.length, 1);
  assert.deepEqual(posts[0].fields, { songIds: "12001,12002", quizIds: "", communityIds: "" });
  assert.deepEqual((await durs("12001,12002")).body, { 12001: 30, 12002: 30 });
  assert.equal(hitsOf("queueData").length, 1);

  kf.cue({ garbage: "durs" });
  assert.deepEqual((await durs("12001,12004")).body, { 12001: 30 });
  kf.reset();
  assert.deepEqual((await durs("12001,12004")).body, { 12001: 30, 12004: 30 });
  assert.deepEqual(
    hitsOf("queueData").map((hit) => hit.fields.songIds),
    ["12001,12002", "12004", "12004"],
  );
});

test("a slow KaraFun is waited for", async () => {
  kf.cue({ slow: 300 });
  assert.equal((await session()).status, 200);
  assert.equal((await search("queen")).body.items.length, 5);
  assert.deepEqual((await durs("12005")).body, { 12005: 30 });
});

test("a KaraFun slower than the time limit is an error, not a wait without end", async () => {
  kf.cue({ slow: 15000 });
  const [s, found, d] = await Promise.all([session(), search("queen"), durs("12006")]);
  assert.equal(s.status, 502);
  assert.match(s.body.error, /^can't reach KaraFun's web site \(.+\)$/);
  assert.match(found.body.error, /^KaraFun search didn't answer \(.+\)$/);
  assert.deepEqual(d.body, {});
});

test("/kflog writes the bridge's note to the log, trimmed and cut", async () => {
  const post = (body, headers = {}) => fetch(v.tv + "/kflog", { method: "POST", body, headers });
  assert.equal((await post("  linked to KaraFun  ")).status, 204);
  assert.equal((await post("   ")).status, 204);
  assert.equal((await post("x".repeat(1000) + "END")).status, 204);
  assert.equal((await post("two\nlines")).status, 204);
  await h.until(() => v.log().includes("kf: two lines"), "the last note in the log");
  assert.match(v.log(), /kf: linked to KaraFun\n/);
  assert.ok(v.log().includes("kf: " + "x".repeat(400) + "\n"));
  assert.ok(!v.log().includes("END"));
  // Another web site's page may not write to the log.
  const foreign = await post("from elsewhere", { Origin: "http://elsewhere.test" });
  assert.equal(foreign.status, 403);
  assert.ok(!v.log().includes("from elsewhere"));
});

test("/kf/lib.js: fetched, cached in the data folder, a short copy refused", async () => {
  const w = await h.startVelmora({ args: ["-kfweb", kf.base, "-kflib", kf.lib] });
  try {
    const cacheFile = path.join(w.data, "cache", "webkcs.min.js");
    const lib = () => fetch(w.tv + "/kf/lib.js");
    const libHits = () => kf.state().hits.filter((hit) => hit.path === "/lib/webkcs.min.js").length;

    kf.cue({ libBytes: 80 });
    const short = await lib();
    assert.equal(short.status, 502);
    assert.equal(await short.text(), "no library");
    assert.ok(!fs.existsSync(cacheFile));
    const { problems } = await (await fetch(w.ctl + "/api/problems")).json();
    assert.equal(problems.length, 1);
    assert.equal(problems[0].area, "karafun");
    assert.match(problems[0].msg, /^can't fetch KaraFun's remote library: /);

    kf.reset();
    const good = await lib();
    assert.equal(good.status, 200);
    assert.equal(good.headers.get("content-type"), "application/javascript");
    assert.equal(good.headers.get("cache-control"), "no-store");
    const script = await good.text();
    assert.match(script, /WebKCS/);
    assert.equal(fs.readFileSync(cacheFile, "utf8"), script);
    assert.ok(!fs.existsSync(cacheFile + ".tmp"));

    // Fresh for days: the next request does not ask, even when KaraFun is down.
    const asked = libHits();
    kf.cue({ status: 500 });
    const again = await lib();
    assert.equal(again.status, 200);
    assert.equal(await again.text(), script);
    assert.equal(libHits(), asked);
  } finally {
    await w.stop();
  }
});
