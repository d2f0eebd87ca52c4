// Phone requests end to end: the real program linked to the real velmora-relay,
// guests played by scripted phones on the relay's websocket, the host by
// /api/cmd, what the host sees read from the control view's `requests`.
"use strict";
const { test, before, after } = require("node:test");
const http = require("node:http");
const WebSocket = require("ws");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const fx = require("./fixtures");
const { phone, phoneId } = require("./phone");
const { startRelay, selfSigned, tcpProxy } = require("./relay");

// The latest control view of a stream, and waiting for one that matches.
const lastView = (s) => s.events.findLast((e) => e.name === "view")?.data;
const waitView = (s, pred, label, ms) =>
  h.until(
    () => {
      const view = lastView(s);
      return view && pred(view) && view;
    },
    label,
    ms,
  );
// Every status text the stream's views showed, in order, repeats folded.
const statusesSeen = (s) =>
  s.events
    .filter((e) => e.name === "view")
    .map((e) => e.data.requests?.status)
    .filter((t, i, all) => t !== undefined && t !== all[i - 1]);
const waitStatusSeen = (s, pred, label, ms) => h.until(() => statusesSeen(s).find(pred), label, ms);

// The room code in the phones' address of the view.
function roomOf(view, base) {
  const m = /^(.*)\/\?k=([A-HJ-NP-Z2-9]{6})$/.exec(view.requests.url);
  assert.ok(m, "the phones' address " + view.requests.url);
  assert.equal(m[1], base);
  return m[2];
}

// A program whose requests go to relayUrl: started, set up, its view followed.
async function linkedProgram(relayUrl, options = {}) {
  const v = await h.startVelmora(options);
  const s = await h.eventStream(v.ctl + "/events");
  const r = await v.cmd({ cmd: "settings", settings: { reqOn: true, relayUrl } });
  assert.ok(r.ok, r.error);
  return {
    v,
    s,
    stop: async () => {
      s.close();
      await v.stop();
    },
  };
}

let dir, relay, proxy, app, view, room, songs;
const itemOf = (title) => ({
  src: "file",
  id: songs[title].id,
  title,
  artist: songs[title].artist,
});

before(async () => {
  dir = fx.tempDir();
  fx.cdg(path.join(dir, "Lyric Band - Lyric Song.cdg"), fx.lyricsScript);
  fx.tone(path.join(dir, "Lyric Band - Lyric Song.mp3"), { seconds: 3 });
  for (const other of ["Another Band - Another Song", "Zither Trio - Zoo Song"]) {
    fs.copyFileSync(path.join(dir, "Lyric Band - Lyric Song.cdg"), path.join(dir, other + ".cdg"));
    fs.copyFileSync(path.join(dir, "Lyric Band - Lyric Song.mp3"), path.join(dir, other + ".mp3"));
  }
  relay = await startRelay();
  // The program reaches the relay through a pass-through the tests can cut,
  // as a dropped network would; the phones go to the relay itself.
  proxy = await tcpProxy(relay.port);
  app = await linkedProgram(proxy.base);
  songs = await h.scanKaraoke(app.v, dir, ["Lyric Song", "Another Song", "Zoo Song"]);
  view = await waitView(app.s, (x) => x.requests?.status === "online", "the link online");
  room = roomOf(view, proxy.base);
});

after(async () => {
  await app?.stop();
  await proxy?.close();
  await relay?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

async function cmd(c) {
  const r = await app.v.cmd(c);
  assert.ok(r.ok, c.cmd + ": " + r.error);
}

// Declines whatever waits and clears the answered ones: the next test starts
// with an empty list.
async function clearRequests() {
  const waiting = (await h.controlView(app.v)).requests.waiting;
  for (const q of waiting) await cmd({ cmd: "reqDecline", id: q.id });
  await cmd({ cmd: "reqClear" });
  await waitView(app.s, (x) => x.requests.waiting.length === 0, "no request waiting");
}

const venueOf = (x) => x.state.venues[x.state.active || 0];

// The screen message a TV page that connects now receives.
async function tvScreen(v) {
  const page = await (await fetch(v.tv + "/tv")).text();
  const key = /name="velmora-page-key" content="([0-9a-f]+)"/.exec(page)[1];
  const tv = await h.eventStream(`${v.tv}/events?id=screencheck&key=${key}`);
  try {
    return (await tv.waitFor((e) => e.name === "screen", "the TV's screen")).data;
  } finally {
    tv.close();
  }
}

test("a guest searches, asks, and hears the host's answers", async () => {
  const ann = await phone(relay.base, room, phoneId());
  const bob = await phone(relay.base, room, phoneId());
  try {
    // Joining, a phone hears the room's state, never its code or the token.
    const st = await ann.waitState((x) => x.open === true);
    assert.equal(st.venue, "My Venue");
    assert.equal(st.key, undefined);
    assert.equal(st.token, undefined);
    assert.ok(!JSON.stringify(ann.states).includes(room), "the room code stays with the laptop");

    const found = await ann.search("  song ");
    const titles = found.items.map((it) => it.title);
    assert.deepEqual(titles, ["Another Song", "Lyric Song", "Zoo Song"], "sorted by title");
    assert.deepEqual(found.items[1], itemOf("Lyric Song"));
    assert.deepEqual((await ann.search("no such words here")).items, []);

    const asked = await ann.request("Ann", itemOf("Lyric Song"));
    assert.equal(asked.ok, true, asked.error);
    assert.match(asked.rid, /^[0-9a-f]{12}$/);
    let x = await waitView(app.s, (y) => y.requests.waiting.some((q) => q.id === asked.rid), "Ann's request");
    const q = x.requests.waiting.find((w) => w.id === asked.rid);
    assert.equal(q.name, "Ann");
    assert.equal(q.phone, ann.id);
    assert.equal(q.status, "waiting");
    assert.equal(q.song.src, "file");
    assert.equal(q.song.libId, songs["Lyric Song"].id);
    assert.equal(q.song.title, "Lyric Song");
    assert.equal(q.song.artist, "Lyric Band");
    assert.equal(x.msg, "Request: Ann - Lyric Song");
    assert.equal(venueOf(x).singers.length, 0, "nobody is in the rotation before the host says so");

    const other = await bob.request("Bob", itemOf("Zoo Song"));
    assert.equal(other.ok, true, other.error);
    x = await waitView(app.s, (y) => y.requests.waiting.length === 2, "two waiting");
    assert.deepEqual(
      x.requests.waiting.map((w) => w.name),
      ["Ann", "Bob"],
      "in the order they came",
    );

    await cmd({ cmd: "reqApprove", id: asked.rid });
    const yes = await ann.waitStatus(asked.rid);
    assert.deepEqual(yes, {
      t: "status",
      rid: asked.rid,
      s: "approved",
      text: "You're in the rotation - #1 in line",
    });
    x = await waitView(app.s, (y) => venueOf(y).singers.length === 1, "Ann in the rotation");
    const singer = venueOf(x).singers[0];
    assert.equal(singer.name, "Ann");
    assert.deepEqual(
      singer.songs.map((s) => [s.src, s.libId, s.title]),
      [["file", songs["Lyric Song"].id, "Lyric Song"]],
    );

    await cmd({ cmd: "reqDecline", id: other.rid });
    const no = await bob.waitStatus(other.rid);
    assert.deepEqual(no, {
      t: "status",
      rid: other.rid,
      s: "declined",
      text: "The KJ couldn't take this one tonight",
    });
    x = await waitView(app.s, (y) => y.requests.waiting.length === 0, "nothing waiting");
    assert.deepEqual(
      venueOf(x).singers.map((s) => s.name),
      ["Ann"],
    );

    // Each phone heard only about its own request.
    assert.deepEqual(
      ann.statuses.map((s) => s.rid),
      [asked.rid],
    );
    assert.deepEqual(
      bob.statuses.map((s) => s.rid),
      [other.rid],
    );

    // The host's second answer, and an answer to nothing.
    for (const [c, id, error] of [
      ["reqApprove", asked.rid, "already answered"],
      ["reqDecline", asked.rid, "already answered"],
      ["reqApprove", other.rid, "already answered"],
      ["reqApprove", "000000000000", "no such request"],
    ]) {
      const r = await app.v.cmd({ cmd: c, id });
      assert.deepEqual(r, { ok: false, error }, `${c} ${id}`);
    }
  } finally {
    await ann.close();
    await bob.close();
    await clearRequests();
  }
});

test("what a guest gets wrong is answered to the phone, and nothing is added", async () => {
  const p = await phone(relay.base, room, phoneId());
  const singers = venueOf(lastView(app.s)).singers.length;
  try {
    const lyric = itemOf("Lyric Song");
    for (const [name, item, error] of [
      ["", lyric, "Type your name first."],
      ["   \t ", lyric, "Type your name first."],
      ["<<>>\u0007\u009f", lyric, "Type your name first."],
      ["F U C K", lyric, "That name would go up on the TV - pick another."],
      ["$ k 4 n k!", lyric, "That name would go up on the TV - pick another."],
      ["Dee", { ...lyric, id: "no-such-id" }, "That song isn't in the library any more - search again."],
      [
        "Dee",
        { src: "kf", kfId: "12345", title: "A KaraFun Song", artist: "X" },
        "That song can't be requested right now.",
      ],
    ]) {
      const r = await p.request(name, item);
      assert.deepEqual(r, { error }, JSON.stringify(name));
    }
    // A name is cleaned and cut to 24 characters before it is kept.
    const long = "<b>Émile\u0001</b> " + "x".repeat(30);
    const r = await p.request(long, lyric);
    assert.equal(r.ok, true, r.error);
    const x = await waitView(app.s, (y) => y.requests.waiting.length === 1, "the long name's request");
    assert.equal(x.requests.waiting[0].name, ("bÉmile/b " + "x".repeat(30)).slice(0, 24));
    assert.equal(venueOf(x).singers.length, singers, "nobody joined the rotation");
  } finally {
    await p.close();
    await clearRequests();
  }
});

test("two requests for the same song: one per guest while it waits", async () => {
  const p = await phone(relay.base, room, phoneId());
  const q = await phone(relay.base, room, phoneId());
  try {
    const first = await p.request("Cat", itemOf("Another Song"));
    assert.equal(first.ok, true, first.error);
    // The same guest in other letters, even from another phone: the KJ has it.
    assert.deepEqual(await q.request("cAT", itemOf("Another Song")), {
      error: "You've already asked for that one - the KJ has it.",
    });
    // Another guest asking for that song, or Cat for another: taken.
    const dan = await q.request("Dan", itemOf("Another Song"));
    assert.equal(dan.ok, true, dan.error);
    const zoo = await p.request("Cat", itemOf("Zoo Song"));
    assert.equal(zoo.ok, true, zoo.error);
    await cmd({ cmd: "reqApprove", id: first.rid });
    await p.waitStatus(first.rid);
    // Once answered, asking again is a new request.
    const again = await q.request("CAT", itemOf("Another Song"));
    assert.equal(again.ok, true, again.error);

    // Approving a guest already in the rotation (other letters, blanks): the
    // song goes to that singer, and the place is theirs.
    const annAgain = await q.request("  aNN ", itemOf("Zoo Song"));
    assert.equal(annAgain.ok, true, annAgain.error);
    await cmd({ cmd: "reqApprove", id: annAgain.rid });
    const st = await q.waitStatus(annAgain.rid);
    assert.equal(st.text, "You're in the rotation - #1 in line");
    await cmd({ cmd: "reqApprove", id: again.rid });
    assert.equal((await q.waitStatus(again.rid)).text, "You're in the rotation - #2 in line");
    const x = await waitView(
      app.s,
      (y) => venueOf(y).singers.find((s) => s.name === "Cat")?.songs.length === 2,
      "Cat's two songs",
    );
    const names = venueOf(x).singers.map((s) => s.name);
    assert.deepEqual(names, ["Ann", "Cat"]);
    assert.deepEqual(
      venueOf(x).singers[0].songs.map((s) => s.title),
      ["Lyric Song", "Zoo Song"],
    );
  } finally {
    await p.close();
    await q.close();
    await clearRequests();
  }
});

test("at most 3 waiting from one phone and 60 in all, however fast they come", async () => {
  const phones = [];
  const lyric = itemOf("Lyric Song");
  try {
    const one = await phone(relay.base, room, phoneId());
    phones.push(one);
    for (const name of ["P1 a", "P1 b"]) assert.equal((await one.request(name, lyric)).ok, true);
    assert.equal((await one.request("P1 c", lyric)).ok, true, "the third, with 2 waiting, is taken");
    assert.deepEqual(await one.request("P1 d", lyric), {
      error: "You have 3 requests waiting - give the KJ a moment.",
    });
    // Once the host answers one, the phone may ask again.
    const w = (await waitView(app.s, (y) => y.requests.waiting.length === 3, "three waiting")).requests.waiting;
    await cmd({ cmd: "reqDecline", id: w[0].id });
    await one.waitStatus(w[0].id);
    assert.equal((await one.request("P1 d", lyric)).ok, true);

    // 21 phones asking 4 times each at once: 60 waiting in all, no phone over 3.
    const crowd = [];
    for (let i = 0; i < 21; i++) crowd.push(await phone(relay.base, room, phoneId()));
    phones.push(...crowd);
    const answers = await Promise.all(
      crowd.map((p, i) => Promise.all([0, 1, 2, 3].map((k) => p.request(`G${i} ${k}`, lyric)))),
    );
    const taken = answers.flat().filter((a) => a.ok).length;
    assert.equal(taken, 60 - 3, "the crowd fills up what the first phone left");
    for (const [i, mine] of answers.entries()) {
      assert.ok(mine.filter((a) => a.ok).length <= 3, "phone " + i);
      for (const a of mine.filter((b) => !b.ok))
        assert.ok(
          [
            "You have 3 requests waiting - give the KJ a moment.",
            "The KJ has a lot of requests waiting - try again in a bit.",
          ].includes(a.error),
          a.error,
        );
    }
    const x = await waitView(app.s, (y) => y.requests.waiting.length === 60, "60 waiting");
    assert.equal(new Set(x.requests.waiting.map((q) => q.id)).size, 60);
    const late = await phone(relay.base, room, phoneId());
    phones.push(late);
    assert.deepEqual(await late.request("Late Guest", lyric), {
      error: "The KJ has a lot of requests waiting - try again in a bit.",
    });
  } finally {
    for (const p of phones) await p.close();
    await clearRequests();
  }
});

test("after the link drops the answers are sent again, and a restarted relay is found again", async () => {
  const p = await phone(relay.base, room, phoneId());
  try {
    const yes = await p.request("Eve", itemOf("Lyric Song"));
    const no = await p.request("Eve", itemOf("Zoo Song"));
    const waits = await p.request("Eve", itemOf("Another Song"));
    await cmd({ cmd: "reqApprove", id: yes.rid });
    await cmd({ cmd: "reqDecline", id: no.rid });
    await p.waitStatus(yes.rid);
    await p.waitStatus(no.rid);
    const links = proxy.connections();

    // The program's connection drops; the phone stays on the relay.
    const from = app.s.events.length;
    proxy.cut();
    await h.until(() => proxy.connections() > links, "the program connecting again");
    await p.waitStatus(yes.rid, (s) => s.text === "You're in the rotation");
    assert.deepEqual(p.statuses.filter((s) => s.rid === yes.rid).at(-1), {
      t: "status",
      rid: yes.rid,
      s: "approved",
      text: "You're in the rotation",
    });
    await h.until(() => p.statuses.filter((s) => s.rid === no.rid).length === 2, "the decline sent again");
    assert.deepEqual(
      p.statuses.filter((s) => s.rid === no.rid)[1],
      p.statuses.find((s) => s.rid === no.rid),
    );
    assert.equal(p.statuses.filter((s) => s.rid === waits.rid).length, 0, "a waiting request has nothing to send");
    const seen = app.s.events
      .slice(from)
      .filter((e) => e.name === "view")
      .map((e) => e.data.requests.status);
    assert.ok(seen.includes("reconnecting"), seen.join(", "));
    await waitView(app.s, (x) => x.requests.status === "online", "online again");

    // The relay itself goes away and comes back on the same port.
    await relay.stop();
    await waitStatusSeen(app.s, (t) => t.startsWith("can't reach the relay: "), "the relay unreachable");
    relay = await startRelay({ port: relay.port });
    await waitView(app.s, (x) => x.requests.status === "online", "online with the new relay", 120000);
    // The room is open again under the same code: a new phone is answered.
    const back = await phone(relay.base, room, phoneId());
    try {
      await back.waitState((x) => x.open === true);
      assert.deepEqual(
        (await back.search("zoo")).items.map((it) => it.title),
        ["Zoo Song"],
      );
    } finally {
      await back.close();
    }
  } finally {
    await p.close();
    await clearRequests();
  }
});

test("the relay token stays in the state file, which only its owner reads", async () => {
  const file = path.join(app.v.data, "tarnwick-state.json");
  const token = await h.until(() => {
    const saved = JSON.parse(fs.readFileSync(file, "utf8"));
    return saved.settings.relayToken;
  }, "the token saved");
  assert.match(token, /^[0-9a-f]{48}$/);
  assert.equal(fs.statSync(file).mode & 0o077, 0, "no one but the owner reads the state file");
  const page = await (await fetch(app.v.tv + "/tv")).text();
  const key = /name="velmora-page-key" content="([0-9a-f]+)"/.exec(page)[1];
  const tv = await h.eventStream(`${app.v.tv}/events?id=tokencheck&key=${key}`);
  try {
    const screen = (await tv.waitFor((e) => e.name === "screen" && e.data.reqUrl, "the TV's request address")).data;
    assert.equal(screen.reqUrl, `${proxy.base}/?k=${room}`);
    const control = JSON.stringify(await h.controlView(app.v));
    assert.ok(control.includes(room), "the room code is the host's to see");
    for (const [where, text] of [
      ["the control view", control],
      ["the TV's messages", JSON.stringify(tv.events)],
      ["the log", app.v.log()],
    ])
      assert.ok(!text.includes(token), "the token in " + where);
  } finally {
    tv.close();
  }
});

test("requests turned off: the room says closed, the link stays, a guest is told", async () => {
  const p = await phone(relay.base, room, phoneId());
  try {
    await p.waitState((x) => x.open === true);
    const links = proxy.connections();
    await cmd({ cmd: "settings", settings: { reqOn: false, reqWelcome: "Sing up!" } });
    const st = await p.waitState((x) => x.open === false);
    assert.equal(st.welcome, "Sing up!");
    assert.deepEqual(await p.request("Fay", itemOf("Lyric Song")), { error: "Requests are closed right now." });
    const x = await waitView(app.s, (y) => y.requests.on === false, "requests off");
    assert.equal(x.requests.status, "online", "the live connection stays");
    assert.equal(x.requests.url, "", "no phones' address while off");
    assert.equal(proxy.connections(), links);
    await cmd({ cmd: "settings", settings: { reqOn: true } });
    await p.waitState((y) => y.open === true);
  } finally {
    await p.close();
  }
});

// A relay that misbehaves, on the loopback: each websocket the program opens
// is handed to on(socket); firsts keeps the first message of each connection.
async function wsRelay(on) {
  const srv = http.createServer();
  const wss = new WebSocket.WebSocketServer({ server: srv, maxPayload: 1 << 20 });
  const got = { paths: [], firsts: [] };
  wss.on("connection", (sock, req) => {
    got.paths.push(req.url);
    sock.once("message", (d) => got.firsts.push(JSON.parse(String(d))));
    on(sock);
  });
  await new Promise((r) => srv.listen(0, "127.0.0.1", r));
  got.base = "http://127.0.0.1:" + srv.address().port;
  got.close = () => {
    for (const c of wss.clients) c.terminate();
    wss.close();
    return new Promise((r) => srv.close(r));
  };
  return got;
}

// A server that answers the upgrade with the raw HTTP text given.
async function rawRelay(answer) {
  const srv = http.createServer();
  srv.on("upgrade", (req, sock) => {
    sock.on("error", () => {});
    sock.end(answer);
  });
  await new Promise((r) => srv.listen(0, "127.0.0.1", r));
  return {
    base: "http://127.0.0.1:" + srv.address().port,
    close: () => {
      srv.closeAllConnections?.();
      return new Promise((r) => srv.close(r));
    },
  };
}

// Waits for the link to have reconnected count times; answers what it saw.
async function reconnects(on, count = 2) {
  const fake = await wsRelay(on);
  const prog = await linkedProgram(fake.base, { args: ["-relayidle", "2"] });
  try {
    await h.until(() => fake.firsts.length >= count, `${count} connections`);
    const seen = statusesSeen(prog.s);
    const room = roomOf(lastView(prog.s), fake.base);
    return { fake, seen, room };
  } finally {
    await prog.stop();
    await fake.close();
  }
}

for (const [what, on] of [
  ["goes silent", () => {}],
  ["closes the connection", (sock) => sock.once("message", () => sock.close(1000, "bye"))],
  ["sends a frame over 4 MiB", (sock) => sock.once("message", () => sock.send(Buffer.alloc(4194305, 0x61)))],
]) {
  test(`a relay that ${what}: "reconnecting", then connected again`, async () => {
    const { fake, seen, room } = await reconnects(on);
    assert.ok(seen.includes("online"), seen.join(", "));
    assert.ok(seen.includes("reconnecting"), seen.join(", "));
    for (const p of fake.paths) assert.match(p, /^\/laptop\?token=[0-9a-f]{48}$/);
    assert.equal(new Set(fake.paths).size, 1, "the same token each time");
    // Every connection starts from scratch with the room's state.
    for (const m of fake.firsts.slice(0, 2)) {
      assert.equal(m.t, "state");
      assert.equal(m.key, room);
      assert.equal(m.open, true);
      assert.deepEqual(Object.keys(m), ["key", "next", "open", "t", "venue", "welcome"]);
    }
  });
}

const long = "x".repeat(300);
for (const [what, answer, want] of [
  [
    "answers the upgrade with a page",
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 20\r\n\r\n  no websockets here",
    "can't reach the relay: the relay said 200 no websockets here",
  ],
  [
    "refuses the upgrade with a long page",
    `HTTP/1.1 403 Forbidden\r\nContent-Length: ${long.length}\r\n\r\n${long}`,
    "can't reach the relay: " + ("the relay said 403 " + long).slice(0, 90) + "…",
  ],
  [
    "answers with a wrong accept key",
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
      "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
    "can't reach the relay: the relay's answer wasn't a websocket",
  ],
]) {
  test(`a relay that ${what}: the status says why`, async () => {
    const fake = await rawRelay(answer);
    const prog = await linkedProgram(fake.base);
    try {
      const got = await waitStatusSeen(prog.s, (t) => t.startsWith("can't reach the relay: "), "the failure");
      assert.equal(got, want);
      assert.ok(!statusesSeen(prog.s).includes("online"));
      assert.match(prog.v.log(), /requests: can't reach the relay: /);
    } finally {
      await prog.stop();
      await fake.close();
    }
  });
}

test("off until asked, then a relay that isn't there: the status says so", async () => {
  const port = await h.freePort();
  const v = await h.startVelmora();
  const s = await h.eventStream(v.ctl + "/events");
  try {
    const off = await waitView(s, (x) => x.requests?.status === "off", "the link off");
    assert.equal(off.requests.on, false);
    assert.equal(off.requests.url, "");
    // Requests on without an address: still off.
    assert.ok((await v.cmd({ cmd: "settings", settings: { reqOn: true } })).ok);
    await waitView(s, (x) => x.requests.on === true, "requests on");
    assert.equal(lastView(s).requests.status, "off");
    assert.ok((await v.cmd({ cmd: "settings", settings: { relayUrl: "http://127.0.0.1:" + port } })).ok);
    const got = await waitStatusSeen(s, (t) => t.startsWith("can't reach the relay: "), "the failure");
    assert.ok(got.length > "can't reach the relay: ".length, got);
    // The phones' address stands in the view; the TV shows it only while online.
    roomOf(lastView(s), "http://127.0.0.1:" + port);
    assert.equal((await tvScreen(v)).reqUrl, undefined, "no QR code on the TV while the relay is out of reach");
  } finally {
    s.close();
    await v.stop();
  }
});

test("a relay on TLS: online when its certificate is trusted, refused when not", async () => {
  const cert = selfSigned();
  const tls = await startRelay({ cert: cert.cert, key: cert.key });
  let trusting, doubting;
  try {
    assert.match(tls.base, /^https:\/\/127\.0\.0\.1:\d+$/);
    trusting = await linkedProgram(tls.base, { env: { SSL_CERT_FILE: cert.cert } });
    const x = await waitView(trusting.s, (y) => y.requests.status === "online", "online over TLS");
    const code = roomOf(x, tls.base);
    const p = await phone(tls.base, code, phoneId(), { ca: cert.pem });
    try {
      await p.waitState((s) => s.open === true);
      assert.deepEqual(await p.search("anything"), { items: [] });
    } finally {
      await p.close();
    }

    doubting = await linkedProgram(tls.base);
    const got = await waitStatusSeen(doubting.s, (t) => t.startsWith("can't reach the relay: "), "the refusal");
    assert.ok(got.length > "can't reach the relay: ".length, got);
    assert.ok(!statusesSeen(doubting.s).includes("online"));
  } finally {
    await trusting?.stop();
    await doubting?.stop();
    await tls.stop();
    cert.remove();
  }
});

test("the relay's own answers: too fast, too long, a full room, no laptop", async () => {
  const small = await startRelay({ args: ["-phones", "2", "-rate", "3", "-phonemsg", "1"] });
  let prog;
  const phones = [];
  try {
    prog = await linkedProgram(small.base);
    const x = await waitView(prog.s, (y) => y.requests.status === "online", "online");
    const code = roomOf(x, small.base);
    const a = await phone(small.base, code, phoneId());
    const b = await phone(small.base, code, phoneId());
    phones.push(a, b);
    for (let i = 0; i < 3; i++) assert.deepEqual(await a.search("song"), { items: [] });
    assert.deepEqual(await a.search("song"), { error: "Slow down a little - try again in a minute." });
    assert.deepEqual(await b.search("x".repeat(2000)), { error: "That message is too long." });
    // A third phone in a room of two is let in and closed at once.
    const c = await phone(small.base, code, phoneId());
    phones.push(c);
    assert.deepEqual(await c.waitClosed(), { code: 1013, reason: "room full" });
    await prog.stop();
    prog = null;
    await h.until(() => b.others.some((m) => m.t === "laptop" && m.online === false), "the laptop gone");
    assert.deepEqual(await b.search("song"), { error: "The KJ's laptop isn't connected right now." });
  } finally {
    for (const p of phones) await p.close();
    await prog?.stop();
    await small.stop();
  }
});
