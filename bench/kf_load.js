"use strict";
// VELMORA_BIN=build/src/app/velmora node bench/kf_load.js [RUNS]
// A KaraFun song's load to "ready" on deck A, against the real program, one
// TV page in headless Chromium (linked to the stand-in KaraFun) and the
// stand-in: from the "load" command sent in Node to the control view that
// shows the song "ready" (the engine has the TV page's report of it), and the
// command's answer. KaraFun is not asked anything before "ready": the page
// asks /kf/durs beside it, which the program passes to KaraFun's queueData
// the first time per song; that answer of the stand-in is timed from Node on
// its own, so what is left of the figure is the program's and page's share.
const h = require("../tests/web/harness");
const { startKaraFun } = require("../tests/karafun/standin.js");

const runs = Number(process.argv[2]) || 30;
const IDS = Array.from({ length: 12 }, (_, i) => 12001 + i); // the stand-in's catalogue

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95), min: s[0], max: s[s.length - 1] };
}

(async () => {
  let kf, v, browser, view;
  try {
    kf = await startKaraFun({ code: "123456" });
    v = await h.startVelmora({ args: ["-kfweb", kf.base, "-kflib", kf.lib] });
    await v.cmd({ cmd: "settings", settings: { kfCode: kf.code, autoPlay: false, autoNext: false } });
    await v.cmd({ cmd: "addSinger", name: "Ann" });
    const ann = await h.singerNamed(v, "Ann");
    browser = await h.launchBrowser();
    const tv = await h.openTV(browser, v);
    await tv.waitReport((x) => x.kf && x.kf.up && x.kf.name, "the TV linked to KaraFun");
    view = await h.eventStream(v.ctl + "/events");
    const views = [];
    const seen = () => {
      for (; views.length < view.events.length;) views.push({ at: performance.now(), e: view.events[views.length] });
    };
    const poll = setInterval(seen, 1);

    // One run: a fresh song on Ann's list, loaded; the times after the send.
    async function run(i) {
      const id = IDS[i % IDS.length];
      await v.cmd({
        cmd: "addSong",
        singerId: ann.id,
        song: { src: "kf", kfId: String(id), title: "Bench " + id, artist: "Stand-in" },
      });
      const hits = kf.state().hits.length;
      const fromView = views.length;
      const sent = performance.now();
      const answer = await v.cmd({ cmd: "load", singerId: ann.id, confirm: true });
      const answered = performance.now();
      if (!answer.ok) throw new Error("load: " + answer.error);
      const ready = await h.until(
        () =>
          views
            .slice(fromView)
            .find(
              (x) =>
                x.e.name === "view" && x.e.data.cur && x.e.data.cur.state === "ready" && x.e.data.cur.kind === "kf",
            ),
        "the song ready in the control view",
        20000,
        1,
      );
      // Done: the song leaves the list and the deck, for the next run.
      await v.cmd({ cmd: "done" });
      await h.until(() => tv.reports.at(-1).token === 0, "the deck emptied", 20000, 5);
      const asked = kf
        .state()
        .hits.slice(hits)
        .filter((x) => x.method === "POST").length;
      return { ready: ready.at - sent, answer: answered - sent, asked };
    }

    // The stand-in's own answer to the durations question, timed from Node.
    async function standinQueueData(id) {
      const form = new FormData();
      form.append("songIds", String(id));
      form.append("quizIds", "");
      form.append("communityIds", "");
      const t = performance.now();
      const res = await fetch(kf.base + kf.code + "/?type=queueData", { method: "POST", body: form });
      await res.text();
      return performance.now() - t;
    }

    await run(0); // warm-up: the page's first KaraFun load
    const rows = [];
    for (let i = 1; i <= runs; i++) rows.push(await run(i));
    const direct = [];
    for (let i = 0; i < 30; i++) direct.push(await standinQueueData(IDS[i % IDS.length]));
    clearInterval(poll);

    const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : "-");
    const line = (name, xs) => {
      const s = stats(xs.filter(Number.isFinite));
      console.log(
        `  ${name.padEnd(44)} median ${f(s.median)} ms, p95 ${f(s.p95)} ms, min ${f(s.min)}, max ${f(s.max)} (${s.n})`,
      );
    };
    console.log(`${browser.version()} (headless); ${rows.length} loads after one warm-up`);
    line(
      'load command to "ready" in the control view',
      rows.map((r) => r.ready),
    );
    line(
      "load command's answer",
      rows.map((r) => r.answer),
    );
    line("the stand-in's queueData answer, from Node", direct);
    console.log(
      `  loads that asked KaraFun for a duration: ${rows.filter((r) => r.asked).length} of ${rows.length} (each id once per run of the program)`,
    );
  } finally {
    view?.close();
    await browser?.close();
    await v?.stop();
    await kf?.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
