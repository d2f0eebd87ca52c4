// Measuring what a TV page puts out: an init script that listens where the
// page's output chain meets the speakers, and reads the strengths of the two
// test tones there 20 times a second into window.__out. It also counts the
// object URLs the page holds (window.__urls).
"use strict";
const h = require("./harness");

// The two tones of the music tests, far enough apart that neither leaks into
// the other's reading.
const LOW = 440;
const HIGH = 1320;

// Tone strengths (a sine's amplitude; ffmpeg's tones are 1/8) and the RMS of silence.
const HEARD = { full: 0.125, some: 0.02, trace: 0.005 };
const SILENT = 0.002;

// Runs in the page before its own scripts.
function tap() {
  const FFT = 4096;
  const freqs = [440, 1320]; // LOW and HIGH: the page cannot see them
  // A tone's amplitude in a window of samples (a Hann-windowed DFT at one frequency).
  const strength = (buf, rate, f) => {
    let re = 0;
    let im = 0;
    const w = (2 * Math.PI * f) / rate;
    for (let i = 0; i < buf.length; i++) {
      const x = buf[i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (buf.length - 1)));
      re += x * Math.cos(w * i);
      im -= x * Math.sin(w * i);
    }
    return (4 * Math.hypot(re, im)) / buf.length;
  };
  window.__out = [];
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (dest, ...rest) {
    const answer = connect.call(this, dest, ...rest);
    if (dest instanceof AudioDestinationNode && !window.__outTap) {
      const an = this.context.createAnalyser();
      an.fftSize = FFT;
      an.smoothingTimeConstant = 0;
      connect.call(this, an);
      window.__outTap = an;
      const buf = new Float32Array(FFT);
      setInterval(() => {
        an.getFloatTimeDomainData(buf);
        let sum = 0;
        for (const x of buf) sum += x * x;
        const [low, high] = freqs.map((f) => strength(buf, an.context.sampleRate, f));
        window.__out.push({ t: performance.now(), low, high, rms: Math.sqrt(sum / buf.length) });
      }, 50);
    }
    return answer;
  };
  window.__urls = { made: 0, live: 0, most: 0 };
  const make = URL.createObjectURL;
  const revoke = URL.revokeObjectURL;
  URL.createObjectURL = (obj) => {
    const u = window.__urls;
    u.made++;
    u.live++;
    u.most = Math.max(u.most, u.live);
    return make(obj);
  };
  URL.revokeObjectURL = (url) => {
    window.__urls.live--;
    return revoke(url);
  };
}

// Opens a TV page whose output is measured. The output chain is built by a
// boost and stays, at a gain of 1, when the boost goes back to 0 dB. Adds to
// openTV's answer: mark() (where the readings stand), since(mark) (the
// readings from there on), soundUntil(pred, label, mark) and musicIs(pred,
// label, from) (the first report after `from` whose music member matches).
async function measured(browser, v) {
  const tv = await h.openTV(browser, v, { init: tap });
  await tv.emit("mix", { k: 1, m: 1, p: 1, b: 3 });
  await tv.emit("mix", { k: 1, m: 1, p: 1, b: 0 });
  await h.until(() => tv.page.evaluate(() => !!window.__outTap), "the output tap");
  tv.musicIs = (pred, label, from = 0) => tv.waitReport((r) => r.music && pred(r.music), label, 60000, from);
  tv.mark = () => tv.page.evaluate(() => window.__out.length);
  tv.since = (from) => tv.page.evaluate((n) => window.__out.slice(n), from);
  tv.soundUntil = (pred, label, from) => h.until(async () => (await tv.since(from)).some(pred), label);
  return tv;
}

const isState = (token, state) => (m) => m.token === token && m.state === state;

module.exports = { measured, isState, LOW, HIGH, HEARD, SILENT };
