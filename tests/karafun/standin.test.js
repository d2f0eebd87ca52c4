// The stand-in KaraFun itself: its site, its session service driven through
// the very script it serves (run in a vm context over the ws client), its cues,
// and its command-line form.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const path = require("node:path");
const readline = require("node:readline");
const vm = require("node:vm");
const { WebSocket } = require("ws");
const { startKaraFun } = require("./standin.js");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits for fn() to give something truthy; a minute is only for a hang.
async function until(fn, label) {
  for (let i = 0; i < 3000; i++) {
    const got = fn();
    if (got) return got;
    await sleep(20);
  }
  throw new Error("never saw " + label);
}

async function site(kf, rel, init) {
  const res = await fetch(kf.base + rel, init);
  return { status: res.status, type: res.headers.get("content-type"), text: await res.text() };
}

function form(fields) {
  const fd = new FormData();
  for (const [k, v] of Object.entries(fields)) fd.append(k, v);
  return { method: "POST", body: fd };
}

// The served script in a context of its own, with ws standing in for the
// browser's WebSocket.
async function loadScript(kf) {
  const { text } = await site(kf, "lib/webkcs.min.js");
  const ctx = { WebSocket, setTimeout, clearTimeout, console };
  ctx.window = ctx;
  vm.createContext(ctx);
  vm.runInContext(text, ctx);
  return ctx.WebKCS;
}

async function sessionUrl(kf) {
  const { text } = await site(kf, kf.code + "/");
  return JSON.parse('"' + /"kcs_url":"([^"]+)"/.exec(text)[1] + '"');
}

// A remote joined to the session, keeping all it hears.
async function join(kf, WebKCS) {
  const client = WebKCS.Client.fromAddress(await sessionUrl(kf));
  const r = { client, events: [], closes: [], readies: 0, lost: 0 };
  client.addEventHandler((type, data) => r.events.push({ type, data }));
  client.addCloseHandler((e) => r.closes.push(e.code));
  client.addReadyHandler(() => r.readies++);
  client.setLostConnectionHandler(() => r.lost++);
  client.setUrlProvider(() => sessionUrl(kf));
  await until(() => r.readies === 1, "ready");
  // Answers are the context's objects; a copy makes them this realm's, for deepEqual.
  r.ask = async (type, payload) => JSON.parse(JSON.stringify((await client.send(type, payload)).content));
  r.refusal = (type, payload) =>
    client.send(type, payload).then(
      () => assert.fail(type + " was not refused"),
      (e) => ({ code: e.getErrorCode(), message: e.getMessage() }),
    );
  r.lastStatus = () => r.events.findLast((e) => e.type === "remote.StatusEvent")?.data;
  return r;
}

test("the site of a remote code", async (t) => {
  const kf = await startKaraFun({ code: "123456" });
  t.after(() => kf.close());

  await t.test("the session page, its hash and session_info", async () => {
    const page = await site(kf, "123456/");
    assert.equal(page.status, 200);
    const url = /"kcs_url":"(ws:\\\/\\\/127\.0\.0\.1:\d+\\\/kcs\\\/[0-9a-f]+)"/.exec(page.text);
    assert.ok(url, "escaped kcs_url in " + page.text);
    const hash = /"hash":"([0-9a-f]+)"/.exec(page.text)[1];
    const info = await site(kf, "123456/?type=session_info&hash=" + hash);
    assert.deepEqual(JSON.parse(info.text), { kcs_url: url[1].replace(/\\\//g, "/") });
    assert.equal((await site(kf, "123456/?type=session_info&hash=abc")).status, 404);
    const other = await site(kf, "654321/");
    assert.equal(other.status, 200);
    assert.doesNotMatch(other.text, /kcs_url/);
  });

  await t.test("song_list matches title or artist and pages by 5", async () => {
    const list = async (q) => JSON.parse((await site(kf, "123456/?type=song_list&filter=sc_" + q)).text);
    const first = await list("QUEEN&offset=0");
    const second = await list("queen&offset=5");
    assert.equal(first.length, 5);
    assert.equal(second.length, 1);
    const titles = [...first, ...second].map((s) => s.title);
    assert.ok(titles.includes("Dancing Queen") && titles.includes("Bohemian Rhapsody"));
    assert.deepEqual(
      (await list("killer+queen")).map((s) => s.title),
      ["Killer Queen"],
    );
    assert.deepEqual(await list("no such song"), []);
    assert.equal((await list("&offset=-3")).length, 5, "a bad offset counts as 0");
  });

  await t.test("queueData answers the ids it knows with the songs' length", async () => {
    kf.cue({ songSeconds: 42 });
    const res = await site(
      kf,
      "123456/?type=queueData",
      form({ songIds: "12001,77,abc,12003", quizIds: "", communityIds: "" }),
    );
    kf.reset();
    assert.deepEqual(JSON.parse(res.text), [
      { songId: 12001, duration: 42 },
      { songId: 12003, duration: 42 },
    ]);
    const hit = kf.state().hits.at(-1);
    assert.equal(hit.method, "POST");
    assert.equal(hit.fields.songIds, "12001,77,abc,12003");
  });

  await t.test("the remote-control script", async () => {
    const lib = await site(kf, "lib/webkcs.min.js");
    assert.equal(lib.type, "application/javascript");
    assert.ok(lib.text.length > 100);
    assert.equal(typeof (await loadScript(kf)).Client.fromAddress, "function");
  });

  await t.test("cues", async () => {
    const cases = [
      [{ garbage: "search" }, "123456/?type=song_list&filter=sc_a", (r) => assert.throws(() => JSON.parse(r.text))],
      [{ garbage: "session" }, "123456/", (r) => assert.doesNotMatch(r.text, /kcs_url/)],
      [{ garbage: "all" }, "lib/webkcs.min.js", (r) => assert.doesNotMatch(r.text, /WebKCS/)],
      [{ status: 500 }, "123456/", (r) => assert.equal(r.status, 500)],
      [{ dead: true }, "123456/", (r) => assert.doesNotMatch(r.text, /kcs_url/)],
      [{ noHash: true }, "123456/", (r) => assert.match(r.text, /kcs_url/) && assert.doesNotMatch(r.text, /hash/)],
      [{ libBytes: 80 }, "lib/webkcs.min.js", (r) => assert.equal(Buffer.byteLength(r.text), 80)],
      [
        { searchAnswer: { songs: {}, items: [1] } },
        "123456/?type=song_list&filter=sc_x",
        (r) => assert.equal(r.text, '{"songs":{},"items":[1]}'),
      ],
      [{ slow: 50 }, "123456/", (r) => assert.match(r.text, /kcs_url/)],
    ];
    for (const [cue, rel, check] of cases) {
      kf.reset();
      kf.cue(cue);
      kf.cue({});
      check(await site(kf, rel));
    }
    kf.reset();
    assert.match((await site(kf, "123456/")).text, /"hash"/);
  });

  await t.test("an oversized body is refused and the site goes on", async () => {
    const big = "x".repeat(70 * 1024);
    const res = await site(kf, "123456/?type=queueData", { method: "POST", body: big });
    assert.equal(res.status, 413);
    assert.equal((await site(kf, "123456/")).status, 200);
  });
});

test("the session through the served script", async (t) => {
  const kf = await startKaraFun({ code: "123456" });
  t.after(() => kf.close());
  const WebKCS = await loadScript(kf);

  await t.test("names, queue, play, status events, pitch and the end of a song", async () => {
    const a = await join(kf, WebKCS);
    const b = await join(kf, WebKCS);
    const song = { song: { type: 1, id: 12004 }, options: { singer: "Ann" } };
    assert.match((await a.refusal("remote.AddToQueueRequest", song)).message, /username/);
    assert.deepEqual(await a.ask("remote.UpdateUsernameRequest", { username: "Velmora" }), { username: "Velmora" });
    assert.match((await b.refusal("remote.UpdateUsernameRequest", { username: "Velmora" })).message, /username/);
    assert.deepEqual(await a.ask("remote.GetPermissionsRequest"), {
      permissions: { addToQueue: true, managePlayback: true, manageQueue: true },
    });
    assert.equal((await a.ask("remote.GetConfigurationRequest")).configuration.pitchMin, -12);

    const { item } = await a.ask("remote.AddToQueueRequest", song);
    assert.deepEqual(item.song, {
      id: 12004,
      title: "Livin' on a Prayer",
      artist: "Bon Jovi",
      options: { singer: "Ann" },
    });
    await until(() => b.events.some((e) => e.type === "remote.QueueEvent" && e.data.length === 1), "queue event");
    assert.deepEqual((await a.ask("remote.QueueRequest")).queue.items, [item]);

    await a.ask("remote.PlayRequest");
    await until(() => a.events.some((e) => e.type === "remote.StatusEvent" && e.data.state === 2), "loading");
    await until(() => a.lastStatus()?.state === 4 && a.lastStatus().position > 0, "playing on");
    assert.equal(a.lastStatus().current.id, item.id);
    assert.deepEqual(kf.state().queue, []);

    await a.ask("remote.PitchRequest", { pitch: 3 });
    await a.ask("remote.TempoRequest", { tempo: -80 });
    const st = (await a.ask("remote.StatusRequest")).status;
    assert.equal(st.pitch, 3);
    assert.equal(st.tempo, -50, "kept within the configuration");
    assert.equal((await a.refusal("remote.PitchRequest", { pitch: "up" })).code, 2);

    await a.ask("remote.PauseRequest");
    assert.equal(kf.state().status.state, 5);
    await a.ask("remote.PlayRequest");
    assert.equal(kf.state().status.state, 4);

    kf.app("endSong");
    await until(() => a.lastStatus()?.state === 0 && a.lastStatus().current === null, "idle after the end");
    assert.deepEqual(kf.state().remotes, ["Velmora"]);
    assert.equal(kf.state().clients, 2);
    a.client.close(1000, "bye");
    b.client.close(1000, "bye");
    await until(() => kf.state().clients === 0, "both gone");
  });

  await t.test("next, remove and a song stuck at its start", async () => {
    const a = await join(kf, WebKCS);
    await a.ask("remote.UpdateUsernameRequest", { username: "Velmora" });
    kf.cue({ stuckAtStart: true });
    const one = (await a.ask("remote.AddToQueueRequest", { song: { type: 1, id: 12001 } })).item;
    const two = (await a.ask("remote.AddToQueueRequest", { song: { type: 1, id: 12002 } })).item;
    const three = (await a.ask("remote.AddToQueueRequest", { song: { type: 1, id: 99999 } })).item;
    assert.equal(three.song.title, "Song 99999");
    await a.ask("remote.RemoveFromQueueRequest", { queueItemId: three.id });
    assert.equal((await a.refusal("remote.RemoveFromQueueRequest", { queueItemId: "nope" })).code, 2);
    await a.ask("remote.PlayRequest");
    await until(() => a.lastStatus()?.state === 3, "ready");
    await a.ask("remote.PlayRequest");
    assert.equal(kf.state().status.state, 3, "still at its start");
    assert.equal(kf.state().current.id, one.id);
    kf.reset();
    await a.ask("remote.NextRequest");
    await until(() => a.lastStatus()?.state === 4 && a.lastStatus().current.id === two.id, "the next one plays");
    await a.ask("remote.NextRequest");
    assert.equal(kf.state().current, null);
    assert.equal(kf.state().status.state, 0);
    a.client.close(1000, "bye");
  });

  await t.test("refusals, permissions and a name held elsewhere", async () => {
    const a = await join(kf, WebKCS);
    kf.cue({ nameTaken: true });
    assert.match((await a.refusal("remote.UpdateUsernameRequest", { username: "Velmora" })).message, /username/);
    await a.ask("remote.UpdateUsernameRequest", { username: "Velmora X7Q" });
    for (const code of [3, 5, 7]) {
      kf.cue({ refuse: code });
      assert.deepEqual(await a.refusal("remote.StatusRequest"), { code, message: `refused (code ${code})` });
    }
    kf.reset();
    kf.cue({ refuse: 5, refuseTypes: ["remote.PlayRequest"] });
    assert.equal((await a.refusal("remote.PlayRequest")).code, 5);
    await a.ask("remote.StatusRequest");
    kf.reset();
    kf.cue({ permissions: { managePlayback: false }, configuration: { pitchMax: 2 } });
    await until(() => a.events.some((e) => e.type === "remote.PermissionsUpdateEvent"), "permissions event");
    const conf = a.events.find((e) => e.type === "remote.ConfigurationUpdateEvent").data;
    assert.equal(conf.pitchMax, 2);
    assert.equal(conf.pitchMin, -12);
    assert.equal((await a.refusal("remote.PauseRequest")).code, 3);
    kf.reset();
    a.client.close(1000, "bye");
  });

  await t.test("malformed messages are answered with an error", async () => {
    const ws = new WebSocket(await sessionUrl(kf));
    const got = [];
    ws.on("message", (d) => got.push(JSON.parse(d.toString())));
    await until(() => got.some((m) => m.ready), "ready");
    for (const bad of ["not json", "[1,2]", '{"id":1}', '{"type":"remote.StatusRequest"}']) ws.send(bad);
    ws.send(JSON.stringify({ id: 9, type: "remote.NoSuchRequest" }));
    ws.send(JSON.stringify({ id: 10, type: "remote.StatusRequest" }));
    await until(() => got.some((m) => m.id === 10), "the good request's answer");
    assert.equal(got.filter((m) => m.error && m.error.code === 2).length, 5);
    ws.close();
  });
});

test("what the app does closes the session with its code", async (t) => {
  const kf = await startKaraFun({ code: "123456" });
  t.after(() => kf.close());
  const WebKCS = await loadScript(kf);

  await t.test("KaraFun closed and open again", async () => {
    const a = await join(kf, WebKCS);
    kf.app("close");
    await until(() => a.closes.length === 1, "close");
    assert.deepEqual(a.closes, [4220]);
    assert.ok(a.events.some((e) => e.type === "remote.AppLeftEvent"));
    a.client.reconnect();
    await until(() => a.closes.length === 2, "closed again while KaraFun is away");
    assert.equal(a.closes[1], 4220);
    kf.app("open");
    a.client.reconnect();
    await until(() => a.readies === 2, "ready again");
    a.client.close(1000, "bye");
  });

  await t.test("a connection that breaks is made again by the client", async () => {
    const a = await join(kf, WebKCS);
    kf.app("drop");
    await until(() => a.readies === 2, "ready after the break");
    assert.equal(a.lost, 1);
    assert.deepEqual(a.closes, []);
    a.client.close(1000, "bye");
  });

  await t.test("Remote control off, a remote removed, the code changed", async () => {
    for (const [action, code] of [
      ["remoteOff", 4210],
      ["kick", 4403],
      ["codeChanged", 4221],
    ]) {
      kf.app("open");
      const a = await join(kf, WebKCS);
      const old = kf.code;
      kf.app(action);
      await until(() => a.closes.length === 1, action);
      assert.deepEqual(a.closes, [code], action);
      if (action === "codeChanged") {
        assert.notEqual(kf.code, old);
        assert.doesNotMatch((await site(kf, old + "/")).text, /kcs_url/);
        assert.match((await site(kf, kf.code + "/")).text, /kcs_url/);
      }
    }
  });
});

test("the command-line form", async (t) => {
  const proc = spawn(process.execPath, [path.join(__dirname, "standin.js"), "--code", "246810"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const exited = new Promise((r) => proc.on("exit", (code) => r(code)));
  t.after(() => proc.exitCode === null && proc.kill("SIGKILL"));
  const line = await new Promise((r) => readline.createInterface({ input: proc.stdout }).once("line", r));
  const m = /^KARAFUN (http:\/\/127\.0\.0\.1:\d+\/)$/.exec(line);
  assert.ok(m, line);
  const base = m[1];
  const post = (rel, body) => fetch(base + rel, { method: "POST", body: JSON.stringify(body) });
  assert.equal((await post("_cue", { dead: true })).status, 200);
  assert.doesNotMatch(await (await fetch(base + "246810/")).text(), /kcs_url/);
  assert.equal((await post("_reset", {})).status, 200);
  assert.equal((await post("_app", { action: "endSong" })).status, 200);
  assert.equal((await post("_app", { action: "fly" })).status, 400);
  const state = await (await fetch(base + "_state")).json();
  assert.deepEqual(
    state.hits.map((h) => h.path),
    ["/246810/"],
  );
  assert.equal(state.code, "246810");
  proc.stdin.end();
  assert.equal(await exited, 0);
});
