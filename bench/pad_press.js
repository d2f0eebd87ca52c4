"use strict";
// VELMORA_BIN=build/src/app/velmora node bench/pad_press.js [ROUNDS] [wav|mp3]
// A pad press on the control page to its sound at the TV page's output,
// against the real program: the control page clicks pad 1, the program sends
// the TV its "pad" message, the TV page plays the clip. The TV side listens
// where the page's output chain meets the speakers with an audio worklet and
// takes the first sample of the tone; the audio clock is turned into the
// page's clock with getOutputTimestamp, so the figure is when the sound is at
// the output. Both pages stamp with timeOrigin + performance.now() (the
// system's clock, sub-millisecond). The first press is the clip's first
// hearing (fetched and decoded); ROUNDS (30) presses follow, each stopped by
// a second press before the next.
const fs = require("node:fs");
const path = require("node:path");
const h = require("../tests/web/harness");
const fx = require("../tests/web/fixtures");

const rounds = Number(process.argv[2]) || 30;
const format = process.argv[3] === "mp3" ? "mp3" : "wav";
const THRESHOLD = 0.01; // a sample this loud is the tone (ffmpeg's tones are 1/8 at the pad level)

// Runs in the TV page before its scripts: remembers what the page connects to
// the speakers, so the worklet can listen there.
function tapInit() {
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (dest, ...rest) {
    if (dest instanceof AudioDestinationNode) window.__toSpeakers = this;
    return connect.call(this, dest, ...rest);
  };
}

// Runs in the TV page once the chain is there: an onset detector on the
// audio thread, armed by a message and answering the onset's audio time.
async function listen(threshold) {
  const src = `registerProcessor("onset", class extends AudioWorkletProcessor {
      constructor() { super(); this.armed = false; this.port.onmessage = () => (this.armed = true); }
      process(inputs) {
        const ch = inputs[0] && inputs[0][0];
        if (this.armed && ch) for (let i = 0; i < ch.length; i++) if (Math.abs(ch[i]) > ${threshold}) {
          this.armed = false;
          this.port.postMessage(currentTime + i / sampleRate);
          break;
        }
        return true;
      }
    });`;
  const node = window.__toSpeakers;
  const ac = node.context;
  await ac.audioWorklet.addModule(URL.createObjectURL(new Blob([src], { type: "text/javascript" })));
  const w = new AudioWorkletNode(ac, "onset");
  const mute = ac.createGain();
  mute.gain.value = 0;
  node.connect(w).connect(mute).connect(ac.destination);
  window.__onsets = [];
  w.port.onmessage = (e) => {
    const arrived = performance.timeOrigin + performance.now();
    const ts = ac.getOutputTimestamp();
    const atOutput =
      ts.performanceTime > 0 ? performance.timeOrigin + ts.performanceTime + (e.data - ts.contextTime) * 1000 : 0;
    window.__onsets.push({ atOutput, arrived, outputLatency: ac.outputLatency, baseLatency: ac.baseLatency });
  };
  window.__arm = () => w.port.postMessage(1);
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

(async () => {
  const dir = fx.tempDir("velmora-bench-pad-");
  let v, browser;
  try {
    const clip = path.join(dir, "horn." + format);
    fx.tone(clip, { seconds: 20, freq: 1000 });
    v = await h.startVelmora();
    const up = await fetch(`${v.ctl}/api/pad/upload?i=0&name=horn.${format}`, {
      method: "POST",
      body: fs.readFileSync(clip),
    });
    if (!(await up.json()).ok) throw new Error("the upload was refused");
    browser = await h.launchBrowser();
    const tv = await h.openTV(browser, v, { init: tapInit });
    // A boost builds the output chain; back at 0 dB it stays, at a gain of 1.
    await tv.emit("mix", { k: 1, m: 1, p: 1, b: 3 });
    await tv.emit("mix", { k: 1, m: 1, p: 1, b: 0 });
    await h.until(() => tv.page.evaluate(() => !!window.__toSpeakers), "the output chain");
    await tv.page.evaluate(listen, THRESHOLD);
    const ctl = await h.openControl(browser, v);
    await ctl.evaluate(() => {
      window.__presses = [];
      const grid = document.getElementById("padGrid");
      grid.addEventListener("click", () => window.__presses.push(performance.timeOrigin + performance.now()), true);
    });
    const pad = ctl.locator('#padGrid .pad[data-i="0"]');
    await h.until(async () => !/\bempty\b/.test(await pad.getAttribute("class")), "pad 1 with its sound");

    const lit = async (on) =>
      h.until(async () => /\blit\b/.test(await pad.getAttribute("class")) === on, on ? "pad lit" : "pad dark");
    async function press() {
      await tv.page.evaluate(() => window.__arm());
      const n = await tv.page.evaluate(() => window.__onsets.length);
      await pad.click();
      const onset = await h.until(
        () => tv.page.evaluate((k) => window.__onsets[k], n),
        "the tone at the output",
        30000,
        5,
      );
      const at = (await ctl.evaluate(() => window.__presses)).at(-1);
      await lit(true);
      await pad.click(); // stops it
      await lit(false);
      await h.sleep(200);
      return {
        output: onset.atOutput ? onset.atOutput - at : NaN,
        arrived: onset.arrived - at,
        outputLatency: onset.outputLatency,
      };
    }

    const first = await press();
    const rows = [];
    for (let i = 0; i < rounds; i++) rows.push(await press());
    const out = rows.map((r) => r.output).filter((x) => Number.isFinite(x));
    const arr = rows.map((r) => r.arrived);
    const f = (x) => x.toFixed(1);
    console.log(`clip: ${format}, 20 s tone; rounds: ${rounds}`);
    console.log(`first press (clip never heard): at output ${f(first.output)} ms, detected ${f(first.arrived)} ms`);
    if (out.length)
      console.log(
        `again (heard once): at output median ${f(pct(out, 50))} ms, p95 ${f(pct(out, 95))} ms, ` +
          `min ${f(Math.min(...out))}, max ${f(Math.max(...out))} (${out.length} with an output timestamp)`,
      );
    console.log(
      `again, detected on the audio thread: median ${f(pct(arr, 50))} ms, p95 ${f(pct(arr, 95))} ms, ` +
        `max ${f(Math.max(...arr))}`,
    );
    console.log(`the context's outputLatency: ${f((rows[0].outputLatency || 0) * 1000)} ms`);
  } finally {
    await browser?.close();
    await v?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
