// The control page's music and mixer decisions that need no DOM, under Node:
// deck B's texts, the "Up next" line, the Mix box, the sender that limits a
// moving control, and the waveform's queue and scroll rules.
"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const root = path.resolve(__dirname, "../..");
const logic = () => import(path.join(root, "src/web/control/logic.js"));

test("deck B's state text", async () => {
  const { musicStateText, musicPlays } = await logic();
  const now = (state, more) => ({ token: 1, state, kind: "audio", ...more });
  const cases = [
    [{}, ""],
    [{ now: null }, ""],
    [{ now: now("loading") }, "Loading…"],
    [{ now: now("playing"), want: true }, "Playing"],
    [{ now: now("playing", { kind: "video" }), want: true }, "Playing · video"],
    [{ now: now("paused") }, "Paused"],
    [{ now: now("ended") }, "Finished"],
    [{ now: now("error", { err: "no such file" }) }, "Would not play: no such file"],
    [{ now: now("stalled") }, "stalled"],
    [{ now: now("playing"), parked: true, want: true }, "Waiting — crossfader on karaoke"],
    [{ now: now("paused"), parked: true, want: false }, "Paused"],
    // Parked with want and nothing on the deck yet still says why it is silent.
    [{ now: null, parked: true, want: true }, "Waiting — crossfader on karaoke"],
  ];
  for (const [m, want] of cases) assert.equal(musicStateText(m), want, JSON.stringify(m));
  assert.equal(musicPlays({ now: now("playing"), want: true }), true);
  assert.equal(musicPlays({ now: now("playing"), want: false }), false);
  assert.equal(musicPlays({ now: now("paused"), want: true }), false);
  assert.equal(musicPlays({}), false);
});

test("the Up next line and the last row", async () => {
  const { upNextLine, moreLine } = await logic();
  const cases = [
    [{ queueLen: 0, playlist: "" }, "nothing queued"],
    [{ queueLen: 3, playlist: "" }, "3 waiting"],
    [{ queueLen: 3, playlist: "Dinner", shuffle: false }, "3 waiting · then Dinner"],
    [{ queueLen: 2, playlist: "Dinner", shuffle: true }, "2 waiting · then Dinner (shuffled)"],
    [{ queueLen: 0, playlist: "Dinner", shuffle: false }, "from Dinner"],
    [{ queueLen: 0, playlist: "Dinner", shuffle: true }, "from Dinner (shuffled)"],
    [{}, "nothing queued"],
  ];
  for (const [m, want] of cases) assert.equal(upNextLine(m), want, JSON.stringify(m));
  const queue = (n) => Array.from({ length: n }, (_, i) => ({ id: "m" + i }));
  assert.equal(moreLine({ queueLen: 30, queue: queue(20) }), "+ 10 more");
  assert.equal(moreLine({ queueLen: 120, queue: queue(100) }), "+ 20 more");
  assert.equal(moreLine({ queueLen: 5, queue: queue(5) }), "");
  assert.equal(moreLine({}), "");
});

test("the Mix box's seconds", async () => {
  const { mixSeconds } = await logic();
  for (const [typed, want] of [
    ["", 5],
    ["0", 5],
    ["abc", 5],
    ["1", 1],
    ["7", 7],
    ["15", 15],
    ["16", 15],
    ["99", 15],
    ["-3", 1],
    ["2.6", 3],
  ])
    assert.equal(mixSeconds(typed), want, typed);
});

// A clock that moves only when told, with the timers due by then.
function fakeClock() {
  let t = 0;
  let timers = [];
  return {
    now: () => t,
    setTimeout: (fn, ms) => {
      const id = Symbol();
      timers.push({ id, at: t + ms, fn });
      return id;
    },
    async advance(ms) {
      const end = t + ms;
      for (;;) {
        await new Promise((r) => setImmediate(r));
        const due = timers.filter((x) => x.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((x) => x !== due);
        t = due.at;
        due.fn();
      }
      t = end;
      await new Promise((r) => setImmediate(r));
    },
  };
}

test("a moving control sends at most one value per gap, one at a time, and the latest last", async () => {
  const { createLimiter } = await logic();
  const clock = fakeClock();
  const sent = [];
  let answer = null; // the program's answer to the command on its way
  const limiter = createLimiter(
    40,
    (v) => {
      sent.push({ v, at: clock.now() });
      return new Promise((r) => (answer = r));
    },
    clock,
  );
  // A drag of one second: a new value every 5 ms, each command answered within 10 ms.
  for (let i = 1; i <= 200; i++) {
    limiter.push(i);
    await clock.advance(5);
    if (answer && i % 2 === 0) {
      answer({ ok: true });
      answer = null;
    }
  }
  answer?.({ ok: true });
  answer = null;
  await clock.advance(100);
  answer?.({ ok: true });
  await clock.advance(100);
  assert.equal(sent[0].v, 1, "the first value goes at once");
  assert.equal(sent[sent.length - 1].v, 200, "the final value is the last one sent");
  assert.ok(sent.length <= 27, `${sent.length} commands in one second`);
  assert.ok(sent.length >= 20, `${sent.length} commands: the control keeps the program up to date`);
  for (let i = 1; i < sent.length; i++) assert.ok(sent[i].at - sent[i - 1].at >= 40, "40 ms apart");
  assert.equal(limiter.active(), false);
});

test("a slow answer holds the next value back; the latest goes when it comes", async () => {
  const { createLimiter } = await logic();
  const clock = fakeClock();
  const sent = [];
  let answer = null;
  const limiter = createLimiter(60, (v) => (sent.push(v), new Promise((r) => (answer = r))), clock);
  limiter.push(1);
  await clock.advance(10);
  for (let v = 2; v <= 5; v++) {
    limiter.push(v);
    await clock.advance(100);
  }
  assert.deepEqual(sent, [1], "nothing more while the first is on its way");
  answer({ ok: true });
  await clock.advance(1);
  assert.deepEqual(sent, [1, 5]);
  // A refused or failed send does not stop the control.
  answer(Promise.reject(new Error("gone")));
  limiter.push(6);
  await clock.advance(100);
  assert.deepEqual(sent, [1, 5, 6]);
});

test("the VU needle's angle", async () => {
  const { vuAngle } = await logic();
  assert.equal(vuAngle(0), -50);
  assert.equal(vuAngle(-1), -50);
  assert.equal(vuAngle(0.177), 50);
  assert.equal(vuAngle(1), 50);
  assert.ok(Math.abs(vuAngle(0.125) - (-50 + 100 * (0.125 / 0.177))) < 1e-9);
  assert.ok(Math.abs((vuAngle(0.125) + 50) / 100 - 0.71) < 0.01, "0 VU at 71 % of the scale");
  assert.equal(vuAngle(undefined), -50);
});

test("the waveform's queues: readings join, a queue that fell behind keeps its last 8", async () => {
  const { readingsOf, joinQueue } = await logic();
  assert.deepEqual(readingsOf([0.1, 0.2], 0.5), [0.1, 0.2]);
  assert.deepEqual(readingsOf(undefined, 0.5), [0.5]);
  assert.deepEqual(readingsOf([], 0.5), [0.5]);
  assert.deepEqual(readingsOf(undefined, undefined), []);
  const q = [];
  joinQueue(q, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]);
  assert.equal(q.length, 16, "16 waiting is not behind");
  joinQueue(q, [17]);
  assert.deepEqual(q, [10, 11, 12, 13, 14, 15, 16, 17]);
});

test("the waveform scrolls 32 readings a second while both decks have readings", async () => {
  const { waveStep, WAVE_KEEP } = await logic();
  const w = { queues: [[], []], hist: [[], []], pos: 0 };
  const fill = (n) => {
    for (let i = 0; i < n; i++) {
      w.queues[0].push(i);
      w.queues[1].push(-i);
    }
  };
  fill(6);
  waveStep(w, 0); // the first frame
  assert.equal(w.hist[0].length, 0);
  waveStep(w, 1 / 16); // two readings' worth
  assert.deepEqual(w.hist[0], [0, 1]);
  assert.deepEqual(w.hist[1], [-0, -1]);
  // A long stall moves at most 0.1 s on.
  waveStep(w, 5);
  assert.equal(w.hist[0].length, 5);
  // Dry: the position stays below 1 and nothing more moves.
  waveStep(w, 0.1);
  waveStep(w, 0.1);
  assert.equal(w.hist[0].length, 6);
  assert.ok(w.pos < 1);
  // More than 6 waiting: a quarter faster.
  w.pos = 0;
  fill(12);
  waveStep(w, 0.1);
  assert.equal(w.hist[0].length, 6 + 4, "0.1 × 32 × 1.25 = 4 readings");
  // One deck dry holds both.
  w.queues[1] = [];
  const before = w.hist[0].length;
  waveStep(w, 0.1);
  assert.equal(w.hist[0].length, before);
  // At most 900 kept.
  for (let i = 0; i < 400; i++) {
    fill(4);
    waveStep(w, 0.1);
  }
  assert.equal(w.hist[0].length, WAVE_KEEP);
  assert.equal(w.hist[1].length, WAVE_KEEP);
});

test("the envelope: smoothing with the neighbours and the height law", async () => {
  const { smoothed, waveHeight } = await logic();
  const h = [0, 1, 0, 0.5];
  assert.equal(smoothed(h, 1), 0.5);
  assert.equal(smoothed(h, 0), 0.25, "the first reading counts itself for its missing neighbour");
  assert.equal(smoothed(h, 3), 0.375);
  assert.equal(waveHeight(0.25, 23), 20);
  assert.equal(waveHeight(1, 23), 20, "never beyond the box");
  assert.equal(waveHeight(0.0625, 23), 10);
  assert.equal(waveHeight(-1, 23), 0);
});

test("deck B's estimated position moves on only while the track plays and is not held back", async () => {
  const { page, musicPos } = await import(path.join(root, "src/web/control/page.js"));
  const now = (state) => ({ token: 4, state, pos: 10, dur: 200 });
  const cases = [
    [{ now: now("playing"), want: true, parked: false }, 15],
    [{ now: now("playing"), want: true, parked: true }, 10],
    [{ now: now("playing"), want: false, parked: false }, 10],
    [{ now: now("paused"), want: true, parked: false }, 10],
    [{ now: now("loading"), want: true, parked: false }, 10],
  ];
  for (const [music, want] of cases) {
    page.view = { music };
    page.mpos = { token: 4, pos: 10, dur: 200, at: performance.now() - 5000 }; // 5 s ago
    assert.ok(Math.abs(musicPos() - want) < 0.5, JSON.stringify(music) + " → " + musicPos());
  }
  // Never beyond the end.
  page.view = { music: { now: now("playing"), want: true } };
  page.mpos = { token: 4, pos: 198, dur: 200, at: performance.now() - 5000 };
  assert.equal(musicPos(), 200);
  page.view = null;
});
