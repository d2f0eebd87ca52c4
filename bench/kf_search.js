"use strict";
// VELMORA_BIN=build/src/app/velmora node bench/kf_search.js [SAMPLES]
// /api/kfsearch's own cost over the stand-in KaraFun's answer time, both
// measured in the same run: each sample asks the stand-in's song_list
// directly (what KaraFun itself takes) and then the program's /api/kfsearch
// for the same query (KaraFun's time plus the program's: the request through
// libcurl, parsing, normalising, the answer). The difference is the
// program's share (goal: at most 5 ms). Samples alternate, so both sides see
// the same load on the machine.
const h = require("../tests/web/harness");
const { startKaraFun } = require("../tests/karafun/standin.js");

const samples = Number(process.argv[2]) || 300;

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p90: at(0.9), max: s[s.length - 1] };
};
const ms = (x) => x.toFixed(2);

async function timed(url) {
  const t0 = performance.now();
  const res = await fetch(url);
  await res.arrayBuffer();
  if (!res.ok) throw new Error(url + " answered " + res.status);
  return performance.now() - t0;
}

// A page of n catalogue songs in the shapes a real answer mixes.
function bigPage(n) {
  return Array.from({ length: n }, (_, i) => ({
    id: i % 3 ? 20000 + i : { type: 1, id: 20000 + i },
    title: `Song number ${i} with a title of some length`,
    artist: i % 2 ? `Artist ${i}` : { name: `Artist ${i}` },
    year: 1960 + (i % 60),
    duration: 180 + i,
  }));
}

async function main() {
  const kf = await startKaraFun({ code: "123456" });
  const v = await h.startVelmora({ args: ["-kfweb", kf.base, "-kflib", kf.lib] });
  try {
    await v.cmd({ cmd: "settings", settings: { kfCode: kf.code } });
    const cases = [
      { name: 'q "queen", 5 songs', q: "queen", cue: {} },
      { name: 'q "zzz", no songs', q: "zzz", cue: {} },
      { name: "a page of 100 songs (searchAnswer)", q: "big", cue: { searchAnswer: bigPage(100) } },
    ];
    console.log(`${samples} samples each; times in ms (median / p90 / max)`);
    for (const c of cases) {
      kf.reset();
      kf.cue(c.cue);
      const direct = `${kf.base}${kf.code}/?type=song_list&filter=sc_${encodeURIComponent(c.q)}&offset=0`;
      const program = `${v.ctl}/api/kfsearch?q=${encodeURIComponent(c.q)}&offset=0`;
      for (let i = 0; i < 20; i++) {
        await timed(direct);
        await timed(program);
      }
      const a = [];
      const b = [];
      const d = [];
      for (let i = 0; i < samples; i++) {
        const ta = await timed(direct);
        const tb = await timed(program);
        a.push(ta);
        b.push(tb);
        d.push(tb - ta);
      }
      const [sa, sb, sd] = [stats(a), stats(b), stats(d)];
      console.log(
        `${c.name}: stand-in ${ms(sa.median)} / ${ms(sa.p90)} / ${ms(sa.max)}; ` +
          `/api/kfsearch ${ms(sb.median)} / ${ms(sb.p90)} / ${ms(sb.max)}; ` +
          `own share ${ms(sd.median)} / ${ms(sd.p90)}; ratio of medians ${(sb.median / sa.median).toFixed(2)}`,
      );
    }
  } finally {
    await v.stop();
    await kf.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
