"use strict";
// VELMORA_BIN=build/src/app/velmora node bench/request_view.js [ROUNDS]
// A guest's request to the control view: a scripted phone sends "req" to the
// real velmora-relay, the relay hands it to the real program over the link,
// the program takes it, and the control view on the event stream carries it.
// The time runs from the phone's send to the view event holding the request's
// id, both in this process (one clock). ROUNDS (200) requests, one at a time,
// each declined and cleared before the next so the list stays short; the
// first 10 are a warm-up and not counted.
const path = require("node:path");
const fs = require("node:fs");
const h = require("../tests/web/harness");
const fx = require("../tests/web/fixtures");
const { phone, phoneId } = require("../tests/web/phone");
const { startRelay } = require("../tests/web/relay");

const rounds = Number(process.argv[2]) || 200;
const warmup = 10;

async function main() {
  const dir = fx.tempDir();
  fx.cdg(path.join(dir, "Lyric Band - Lyric Song.cdg"), fx.lyricsScript);
  fx.tone(path.join(dir, "Lyric Band - Lyric Song.mp3"), { seconds: 3 });
  // One phone asks far more often than a guest may: the relay lets it.
  const relay = await startRelay({ args: ["-rate", "1000000"] });
  const v = await h.startVelmora();
  const stream = await h.eventStream(v.ctl + "/events");
  let p;
  try {
    const song = (await h.scanKaraoke(v, dir, ["Lyric Song"]))["Lyric Song"];
    const set = await v.cmd({ cmd: "settings", settings: { reqOn: true, relayUrl: relay.base } });
    if (!set.ok) throw new Error("settings: " + set.error);
    const url = await h.until(() => {
      const view = stream.events.findLast((e) => e.name === "view")?.data;
      return view?.requests?.status === "online" && view.requests.url;
    }, "the link online");
    const room = /\?k=([A-Z0-9]{6})$/.exec(url)[1];
    p = await phone(relay.base, room, phoneId());
    const item = { src: "file", id: song.id, title: song.title, artist: song.artist };

    // Stamps the arrival of each view on the stream as it is parsed.
    const seenAt = new Map(); // request id → when a view first held it
    const push = stream.events.push.bind(stream.events);
    stream.events.push = (e) => {
      const t = performance.now();
      for (const q of e.data?.requests?.waiting || []) if (!seenAt.has(q.id)) seenAt.set(q.id, t);
      return push(e);
    };

    const times = [];
    const replies = []; // the same send to the phone's reply, for comparison
    for (let i = 0; i < rounds + warmup; i++) {
      const sent = performance.now();
      const answer = p.request("Guest " + (i % 50), item);
      const body = await answer;
      const replied = performance.now();
      if (!body.ok) throw new Error("request: " + body.error);
      await h.until(() => seenAt.has(body.rid), "the request in the view", 60000, 1);
      if (i >= warmup) {
        times.push(seenAt.get(body.rid) - sent);
        replies.push(replied - sent);
      }
      const no = await v.cmd({ cmd: "reqDecline", id: body.rid });
      if (!no.ok) throw new Error("reqDecline: " + no.error);
      await v.cmd({ cmd: "reqClear" });
      // Stream events pile up otherwise: keep the last few.
      stream.events.splice(0, Math.max(0, stream.events.length - 4));
    }
    const report = (label, xs) => {
      xs.sort((a, b) => a - b);
      const at = (q) => xs[Math.min(xs.length - 1, Math.floor(q * xs.length))].toFixed(1);
      console.log(
        `${label}, ${xs.length} requests: median ${at(0.5)} ms, p90 ${at(0.9)} ms, ` +
          `p99 ${at(0.99)} ms, max ${xs.at(-1).toFixed(1)} ms`,
      );
    };
    report("request → control view (goal: median ≤ 20 ms)", times);
    report("request → the phone's reply", replies);
  } finally {
    await p?.close();
    stream.close();
    await v.stop();
    await relay.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
