"use strict";
// The KaraFun bridge's rules under Node: the page's own module, driven by a
// fake remote-control library, a fake KaraFun behind it and a fake clock, so
// every wait is counted, never timed.
const test = require("node:test");
const assert = require("node:assert/strict");

const { createKaraFun, explain } = require("../../src/web/tv/kf.js");

// Lets the bridge's promises run between the clock's steps.
async function settle() {
  for (let i = 0; i < 8; i++) await new Promise((r) => setImmediate(r));
}

function fakeClock() {
  let t = 10000;
  let seq = 0;
  const timers = new Map();
  const add = (fn, ms, every) => {
    const id = ++seq;
    timers.set(id, { at: t + Math.max(0, Number(ms) || 0), fn, every });
    return id;
  };
  return {
    now: () => t,
    setTimeout: (fn, ms) => add(fn, ms, 0),
    setInterval: (fn, ms) => add(fn, ms, Math.max(1, ms)),
    clearTimeout: (id) => timers.delete(id),
    clearInterval: (id) => timers.delete(id),
    // Runs every timer due within ms, in time order, the promises between them.
    async advance(ms) {
      const end = t + ms;
      for (;;) {
        await settle();
        let next = null;
        for (const [id, tm] of timers) if (tm.at <= end && (!next || tm.at < next[1].at)) next = [id, tm];
        if (!next) break;
        const [id, tm] = next;
        t = tm.at;
        if (tm.every) tm.at += tm.every;
        else timers.delete(id);
        tm.fn();
      }
      t = end;
      await settle();
    },
  };
}

// An error the way the library gives a refusal.
const refusal = (code, message) => ({ getErrorCode: () => code, getMessage: () => message });

// A KaraFun application behind a fake library: a queue, a player state and
// the names held. Each client records what it was sent.
function fakeKaraFun({ taken = [], conf = {}, perms = {} } = {}) {
  const app = {
    clients: [],
    names: new Map(taken.map((n) => [n, "another remote"])), // name → the remote holding it
    status: { state: 1, current: null, pitch: 0, tempo: 0 },
    queue: [],
    conf,
    perms,
    items: 0,
    onPlay: null, // what a PlayRequest does; by default the first waiting item plays
    get client() {
      return this.clients[this.clients.length - 1];
    },
    sent(type) {
      return this.clients.flatMap((c) => c.sent.filter((s) => s.type === type));
    },
    emit(type, data) {
      const c = this.client;
      if (c && c.onEvent) c.onEvent(type, data);
    },
    setStatus(s) {
      Object.assign(this.status, s);
      this.emit("remote.StatusEvent", { ...this.status });
    },
    setQueue(items) {
      this.queue = items;
      this.emit("remote.QueueEvent", [...items]);
    },
    item(songId, singer) {
      return {
        id: "item-" + ++this.items,
        song: { id: songId, title: "Song " + songId, artist: "Band", options: { singer } },
      };
    },
    answer(type, p, client) {
      switch (type) {
        case "remote.GetPermissionsRequest":
          return { content: { permissions: this.perms } };
        case "remote.GetConfigurationRequest":
          return { content: { configuration: this.conf } };
        case "remote.StatusRequest":
          return { content: { status: { ...this.status } } };
        case "remote.QueueRequest":
          return { content: { queue: { items: [...this.queue] } } };
        case "remote.UpdateUsernameRequest":
          if (this.names.has(p.username) && this.names.get(p.username) !== client)
            throw refusal(0, "that username is taken");
          this.names.set(p.username, client);
          return {};
        case "remote.AddToQueueRequest":
          this.setQueue([...this.queue, this.item(p.song.id, p.options && p.options.singer)]);
          return {};
        case "remote.RemoveFromQueueRequest":
          this.setQueue(this.queue.filter((i) => i.id !== p.queueItemId));
          return {};
        case "remote.PlayRequest":
          if (this.onPlay) this.onPlay();
          else if (!this.status.current && this.queue.length) {
            const [first, ...rest] = this.queue;
            this.setQueue(rest);
            this.setStatus({ state: 4, current: first });
          }
          return {};
        case "remote.NextRequest": {
          const [first, ...rest] = this.queue;
          this.setQueue(rest);
          this.setStatus({ state: first ? 2 : 1, current: first || null });
          return {};
        }
      }
      return {};
    },
  };
  const lib = {
    Client: {
      fromAddress(url) {
        const c = {
          url,
          sent: [],
          reconnects: 0,
          closedWith: null,
          addReadyHandler: (f) => (c.onReady = f),
          addCloseHandler: (f) => (c.onClose = f),
          addEventHandler: (f) => (c.onEvent = f),
          setUrlProvider: (f) => (c.urls = f),
          send(type, payload) {
            c.sent.push({ type, payload });
            try {
              return Promise.resolve(app.answer(type, payload, c));
            } catch (e) {
              return Promise.reject(e);
            }
          },
          close: (code, reason) => (c.closedWith = { code, reason }),
          reconnect: () => c.reconnects++,
        };
        app.clients.push(c);
        return c;
      },
    },
  };
  const answers = {
    "/kf/session": { kcsUrl: "ws://127.0.0.1:9/kcs/one", hash: "ab12" },
    "/kf/fresh?hash=ab12": { kcs_url: "ws://127.0.0.1:9/kcs/two" },
  };
  app.fetched = [];
  app.fetch = async (path) => {
    app.fetched.push(path);
    const m = /^\/kf\/durs\?ids=(\d+)$/.exec(path);
    const body = m ? { [m[1]]: 200 } : answers[path];
    return { ok: !!body, status: body ? 200 : 404, text: async () => JSON.stringify(body || {}) };
  };
  app.lib = lib;
  return app;
}

// A bridge with the code set and the client ready, unless told otherwise.
async function bridgeWith(opts = {}) {
  const clock = fakeClock();
  const app = fakeKaraFun(opts);
  const logged = [];
  const posted = [];
  const kf = createKaraFun({
    fetch: app.fetch,
    loadLibrary: async () => app.lib,
    ...clock,
    random: opts.random || Math.random,
    log: (t) => logged.push(t),
    post: (t) => posted.push(t),
    stuckMs: () => opts.stuckMs,
  });
  kf.onChange = () => {};
  if (opts.code !== "") {
    kf.setCode("123456");
    await clock.advance(0);
    if (opts.ready !== false) {
      app.client.onReady();
      await clock.advance(0);
    }
  }
  return { clock, app, kf, logged, posted };
}

// A KaraFun song loaded for Ann and played until it shows as playing.
async function playing(opts) {
  const b = await bridgeWith(opts);
  b.kf.deckLoad({ op: "load", token: 1, kfId: "12", singer: "Ann" });
  b.kf.deckPlay();
  await b.clock.advance(1000);
  assert.equal(b.kf.deckReport().state, "playing");
  return b;
}

test("a name held by another page of the program: the next attempt is Velmora and three characters", async () => {
  const { app, kf } = await bridgeWith({ taken: ["Velmora"] });
  const names = app.sent("remote.UpdateUsernameRequest").map((s) => s.payload.username);
  assert.equal(names.length, 2);
  assert.equal(names[0], "Velmora");
  assert.match(names[1], /^Velmora [0-9A-Z]{3}$/);
  assert.equal(kf.link().name, names[1]);
  assert.equal(kf.link().problem, undefined);
});

test("twelve refused names: no more attempts and the problem says so", async () => {
  // random 0 always gives "Velmora 000".
  const b = await bridgeWith({ taken: ["Velmora", "Velmora 000"], random: () => 0 });
  assert.equal(b.app.sent("remote.UpdateUsernameRequest").length, 12);
  assert.equal(
    b.kf.link().problem,
    "KaraFun hasn't accepted a name for this remote - restart Remote control in KaraFun",
  );
  assert.equal(b.kf.link().name, undefined);
  assert.ok(b.logged.includes("[kf] KaraFun would not accept a name"));
});

test("each close code: its text, and the reconnect or a new link after its wait", async () => {
  for (const [code, text, ms, how] of [
    [4220, "KaraFun was closed - waiting for it", 3000, "reconnect"],
    [4210, "Remote control is switched off in KaraFun", 10000, "connect"],
    [4221, "that remote code is no longer valid - check the code in KaraFun", 15000, "connect"],
    [4403, "that remote code is no longer valid - check the code in KaraFun", 15000, "connect"],
    [1006, "link closed (1006)", 4000, "connect"],
  ]) {
    const { app, kf, clock, logged } = await bridgeWith();
    const first = app.client;
    first.onClose({ code });
    const l = kf.link();
    assert.equal(l.up, false, String(code));
    assert.equal(l.problem, text, String(code));
    assert.ok(logged.includes("[kf] closed " + code + " - " + text), String(code));
    await clock.advance(ms - 1);
    assert.deepEqual([app.clients.length, first.reconnects], [1, 0], code + ": not before its wait");
    await clock.advance(1);
    if (how === "reconnect") assert.deepEqual([app.clients.length, first.reconnects], [1, 1], String(code));
    else {
      assert.equal(app.clients.length, 2, code + ": a new client");
      assert.deepEqual(first.closedWith, { code: 1000, reason: "bye" });
    }
  }
});

test("KaraFun closed while linked: the client asks to reconnect every 3 s until it is back", async () => {
  const { app, kf, clock } = await bridgeWith();
  const c = app.client;
  c.onClose({ code: 4220 });
  for (let i = 1; i <= 3; i++) {
    await clock.advance(3000);
    assert.equal(c.reconnects, i);
    c.onClose({ code: 4220 }); // still closed
  }
  await clock.advance(3000);
  c.onReady();
  await clock.advance(0);
  assert.equal(kf.link().up, true);
  assert.equal(kf.link().problem, undefined);
  assert.equal(app.sent("remote.UpdateUsernameRequest").length, 2, "named again on the way back");
  assert.equal(c.urls && (await c.urls()), "ws://127.0.0.1:9/kcs/two", "a fresh address from /kf/fresh");
});

test("play while another song is up: ours is cued, the other skipped, loading until ours held playing 0.7 s", async () => {
  const { app, kf, clock } = await bridgeWith();
  const other = app.item(99, "Bob");
  const waiting = app.item(98, "Cy");
  app.setQueue([waiting]);
  app.setStatus({ state: 4, current: other });
  kf.deckLoad({ op: "load", token: 1, kfId: "12", singer: "Ann" });
  assert.equal(kf.deckReport().state, "ready");
  app.onPlay = () => {};
  kf.deckPlay();
  await clock.advance(200);
  assert.deepEqual(app.sent("remote.RemoveFromQueueRequest")[0].payload, { queueItemId: waiting.id });
  assert.deepEqual(app.sent("remote.AddToQueueRequest")[0].payload, {
    song: { type: 1, id: 12 },
    options: { singer: "Ann" },
  });
  assert.equal(app.sent("remote.NextRequest").length, 1);
  assert.equal(app.sent("remote.PlayRequest").length, 0);
  assert.equal(kf.deckReport().state, "loading", "the other song still plays");
  // KaraFun says "playing" at once while ours loads: it does not count yet.
  app.setStatus({ state: 4 });
  await clock.advance(500);
  assert.equal(kf.deckReport().state, "loading");
  await clock.advance(500);
  assert.equal(kf.deckReport().state, "playing");
  await clock.advance(2000);
  const r = kf.deckReport();
  assert.ok(r.pos >= 2 && r.pos <= 2.5, "the position moves with what was played: " + r.pos);
  assert.equal(r.dur, 200, "from /kf/durs");
  assert.equal(app.sent("remote.NextRequest").length, 1, "one skip only");
});

test("stuck at the start of the song: six play requests at most, then the error", async () => {
  for (const [stuckMs, wait, asked] of [
    [undefined, 45000, 6],
    [5000, 5000, 1],
  ]) {
    const { app, kf, clock, logged } = await playing({ stuckMs });
    const plays = app.sent("remote.PlayRequest").length;
    app.onPlay = () => {}; // KaraFun stays at the start whatever is asked
    app.setStatus({ state: 3 });
    assert.equal(kf.deckReport().state, "loading");
    assert.ok(logged.includes("[kf] KaraFun went back to the start of the song - waiting"));
    await clock.advance(wait - 300);
    assert.equal(kf.deckReport().state, "loading");
    await clock.advance(600);
    assert.equal(app.sent("remote.PlayRequest").length - plays, asked);
    const text = "KaraFun stopped at the start of the song and wouldn't play (asked " + asked + " times)";
    assert.deepEqual([kf.deckReport().state, kf.deckReport().err], ["error", text]);
    await clock.advance(60000);
    assert.equal(app.sent("remote.PlayRequest").length - plays, asked, "nothing more is asked");
  }
});

test("a song missing from KaraFun's status for 1 s and back: no change of phase", async () => {
  const { app, kf, clock, logged } = await playing();
  const ours = app.status.current;
  app.setStatus({ state: 1, current: null });
  assert.equal(kf.deckReport().state, "playing", "gone shows as playing while it is decided");
  await clock.advance(1000);
  app.setStatus({ state: 4, current: ours });
  await clock.advance(3000);
  assert.equal(kf.deckReport().state, "playing");
  assert.ok(!logged.some((l) => l.includes("song left KaraFun")));
});

test("a song that leaves KaraFun: ended after 4 s played, ready before", async () => {
  for (const [seconds, want] of [
    [3, "ready"],
    [5, "ended"],
  ]) {
    const { app, kf, clock, logged } = await playing();
    // playing() played 0.3 s beyond the 0.7 s hold.
    await clock.advance(seconds * 1000 - 300);
    app.setStatus({ state: 1, current: null });
    await clock.advance(1000);
    assert.equal(kf.deckReport().state, "playing", seconds + " s: still deciding");
    await clock.advance(500);
    assert.equal(kf.deckReport().state, want, seconds + " s");
    assert.ok(logged.includes("[kf] song left KaraFun after " + seconds + " s played"), seconds + " s");
  }
});

test("key and tempo are kept inside KaraFun's configuration", async () => {
  for (const [conf, status, op, by, type, want] of [
    [{ pitchMax: 2 }, { pitch: 0 }, "deckKey", 3, "remote.PitchRequest", { pitch: 2 }],
    [{}, { pitch: 11 }, "deckKey", 3, "remote.PitchRequest", { pitch: 12 }],
    [{ pitchMin: -1 }, { pitch: 0 }, "deckKey", -3, "remote.PitchRequest", { pitch: -1 }],
    [{}, { pitch: -2 }, "deckKey", 1, "remote.PitchRequest", { pitch: -1 }],
    [{}, { tempo: 0 }, "deckTempo", 1, "remote.TempoRequest", { tempo: 10 }],
    [{ tempoStep: 3 }, { tempo: 0 }, "deckTempo", 1, "remote.TempoRequest", { tempo: 5 }],
    [{ tempoMax: 15 }, { tempo: 10 }, "deckTempo", 2, "remote.TempoRequest", { tempo: 15 }],
    [{}, { tempo: -45 }, "deckTempo", -1, "remote.TempoRequest", { tempo: -50 }],
  ]) {
    const { app, kf, clock } = await bridgeWith({ conf });
    app.setStatus(status);
    kf[op](by);
    await clock.advance(0);
    assert.deepEqual(app.sent(type).at(-1).payload, want, JSON.stringify([conf, status, op, by]));
  }
});

test("a refused key change becomes the deck's error", async () => {
  const { app, kf, clock } = await playing();
  app.answer = () => {
    throw refusal(3, "not allowed");
  };
  kf.deckKey(1);
  await clock.advance(0);
  assert.equal(kf.deckReport().state, "error");
  assert.match(kf.deckReport().err, /^KaraFun won't let this remote do that/);
});

test("notes: the first 60 in a minute reach the log, cut to 300 characters; the next minute starts afresh", async () => {
  const { app, clock, logged, posted } = await bridgeWith();
  for (let i = 0; i < 70; i++) app.setStatus({ current: app.item(i, "x".repeat(400)) });
  await clock.advance(0);
  assert.equal(posted.length, 60);
  assert.ok(logged.length > 70, "the console has them all");
  assert.ok(logged.every((l) => l.startsWith("[kf] ")));
  assert.ok(posted.some((p) => p.length === 300) && posted.every((p) => p.length <= 300));
  await clock.advance(61000);
  app.setStatus({ current: app.item(100, "Zed") });
  await clock.advance(0);
  assert.equal(posted.length, 61);
  assert.match(posted[60], /^KaraFun: idle “Song 100” #m-\d\d for Zed$/);
});

test("explain: the message about a name comes first, then the codes, then the message", () => {
  const cases = [
    [refusal(3, "Username required"), "KaraFun hadn't accepted a name for this remote yet - press Play again"],
    [
      refusal(3, "no"),
      "KaraFun won't let this remote do that - in KaraFun's Remote control panel allow guests to manage playback and the queue, or make \"Velmora\" an Admin",
    ],
    [{ type: 7, message: "late" }, "KaraFun didn't answer in time"],
    [refusal(5, "down"), "KaraFun isn't reachable right now"],
    [refusal(9, "refused (code 9)"), "refused (code 9)"],
    [new Error("boom"), "boom"],
    [{}, "KaraFun refused"],
    [null, "KaraFun refused"],
  ];
  for (const [e, want] of cases) assert.equal(explain(e), want, JSON.stringify(e));
});

test("the link's problem, first match wins", async () => {
  const none = await bridgeWith({ code: "" });
  assert.equal(none.kf.link().problem, "no remote code in Settings");
  assert.equal(none.app.clients.length, 0);

  const connecting = await bridgeWith({ ready: false });
  assert.equal(connecting.kf.link().problem, "connecting…");

  const { app, kf, clock } = await bridgeWith({ perms: { addToQueue: true, managePlayback: false } });
  assert.match(kf.link().problem, /^KaraFun won't let this remote add songs or control playback/);
  app.emit("remote.PermissionsUpdateEvent", { addToQueue: true, managePlayback: true, manageQueue: true });
  assert.equal(kf.link().problem, undefined);
  app.emit("remote.AppLeftEvent", {});
  assert.equal(kf.link().problem, "KaraFun was closed - waiting for it", "an error text while up");
  app.emit("remote.AppJoinEvent", {});
  await clock.advance(0);
  assert.equal(kf.link().problem, undefined);
  app.client.onClose({ code: 4210 });
  assert.equal(kf.link().problem, "Remote control is switched off in KaraFun", "not up: the error");
  kf.setCode("");
  assert.equal(kf.link().problem, "no remote code in Settings");
});

test("play without a link says why; the session's failure is retried after 8 s", async () => {
  const b = await bridgeWith({ ready: false });
  b.kf.deckLoad({ op: "load", token: 3, kfId: "12", singer: "Ann" });
  await b.clock.advance(0);
  b.kf.deckPlay();
  assert.deepEqual(b.kf.deckReport(), {
    state: "error",
    pos: 0,
    dur: 200,
    err: "KaraFun isn't linked - connecting…",
  });

  const clock = fakeClock();
  let sessions = 0;
  const kf = createKaraFun({
    ...clock,
    fetch: async () => {
      sessions++;
      return { ok: false, status: 502, text: async () => JSON.stringify({ error: "that remote code isn't live" }) };
    },
    loadLibrary: async () => b.app.lib,
    random: Math.random,
    log: () => {},
    post: () => {},
  });
  kf.setCode("1");
  await clock.advance(0);
  assert.equal(kf.link().problem, "that remote code isn't live");
  await clock.advance(7999);
  assert.equal(sessions, 1);
  await clock.advance(1);
  assert.equal(sessions, 2);
});

test("KaraFun's status in the link: names, the title while a song is up, whole key and tempo", async () => {
  const { app, kf } = await bridgeWith();
  const song = app.item(5, "Ann");
  for (const [status, want] of [
    [{ state: 0, current: null }, { state: "idle" }],
    [
      { state: 2, current: song },
      { state: "loading", title: "Song 5 - Band" },
    ],
    [{ state: 3 }, { state: "ready", title: "Song 5 - Band" }],
    [
      { state: 4, pitch: 2.4, tempo: -10 },
      { state: "playing", title: "Song 5 - Band", pitch: 2, tempo: -10 },
    ],
    [
      { state: 5, pitch: 0, tempo: 0 },
      { state: "paused", title: "Song 5 - Band" },
    ],
    [{ state: 9 }, { state: "idle", title: "Song 5 - Band" }],
    [{ state: 1 }, { state: "idle" }],
  ]) {
    app.setStatus(status);
    const { up, name, ...rest } = kf.link();
    assert.deepEqual([up, name], [true, "Velmora"]);
    assert.deepEqual(rest, { pitch: 0, tempo: 0, ...want }, JSON.stringify(status));
  }
});

test("stop while ours plays: the rest of KaraFun's queue goes and ours is skipped; retire leaves KaraFun alone", async () => {
  const { app, kf, clock, posted } = await playing();
  app.setQueue([app.item(40, "Dee")]);
  kf.deckStop();
  await clock.advance(0);
  assert.equal(kf.deckReport().state, "ready");
  assert.equal(app.sent("remote.RemoveFromQueueRequest").length, 1);
  assert.equal(app.sent("remote.NextRequest").length, 1);
  kf.deckPlay();
  await clock.advance(2000);
  assert.equal(kf.deckReport().state, "playing");
  const sent = app.client.sent.length;
  const notes = posted.length;
  kf.retire();
  await clock.advance(10000);
  assert.equal(app.client.sent.length, sent, "nothing sent to KaraFun");
  assert.equal(posted.length, notes, "nothing posted after retire");
  assert.deepEqual(app.client.closedWith, { code: 1000, reason: "bye" });
  assert.deepEqual([kf.code, kf.up, kf.deckReport().state], ["-", false, "idle"]);
});

test("the page's library: a script for /kf/lib.js that must leave WebKCS with its Client", async () => {
  const { pageLibrary, LIB_EMPTY, LIB_MISSING } = require("../../src/web/tv/kf.js");
  for (const [how, want] of [
    ["defines", null],
    ["empty", LIB_EMPTY],
    ["fails", LIB_MISSING],
  ]) {
    const added = [];
    const win = {
      document: {
        createElement: (tag) => ({ tag }),
        head: {
          appendChild(el) {
            added.push(el);
            setImmediate(() => {
              if (how === "defines") win.WebKCS = { Client: {} };
              if (how === "fails") el.onerror();
              else el.onload();
            });
          },
        },
      },
    };
    const load = pageLibrary(win);
    const first = await load().then(
      (lib) => lib,
      (e) => e.message,
    );
    assert.deepEqual(
      added.map((el) => [el.tag, el.src]),
      [["script", "/kf/lib.js"]],
      how,
    );
    if (want) assert.equal(first, want, how);
    else assert.equal(first, win.WebKCS, how);
    await load().catch(() => {});
    assert.equal(added.length, want ? 2 : 1, how + ": a failed load is tried afresh, a good one kept");
  }
});
