// The sound levels the control screen's meters show: the page samples the
// karaoke and music levels 32 times a second from copies of the players'
// sound (nothing is added to what plays) and posts them 8 times a second in
// batches, not at all while everything stays silent. A failure switches the
// meters off for the page's life, so they never stand in the way of the show.
import { messageOf } from "./players.js";

const QUIET = 0.001;
const ANALYSER_SIZE = 1024;

const cut = (x) => Math.round(x * 1000) / 1000;

// Readings between two posts; take() answers the post's body, or null when
// there is nothing to post (no readings, or silence after silence).
export class LevelBatch {
  constructor() {
    this.ks = [];
    this.ms = [];
    this.quietBefore = false;
  }

  add(k, m) {
    this.ks.push(k);
    this.ms.push(m);
  }

  take() {
    if (this.ks.length === 0) return null;
    const ks = this.ks.map(cut);
    const ms = this.ms.map(cut);
    this.ks = [];
    this.ms = [];
    const k = Math.max(...ks);
    const m = Math.max(...ms);
    const quiet = k < QUIET && m < QUIET;
    const again = quiet && this.quietBefore;
    this.quietBefore = quiet;
    return again ? null : { k, m, ks, ms };
  }
}

// karaokePlayer(): the deck's player while a song from files is loaded, else
// null; musicPlayers: the music deck's two; mixer: the output chain; post:
// sends a batch; pageError: sends a page error.
export function createMeters({ karaokePlayer, musicPlayers, mixer, post, pageError }) {
  const taps = new Map(); // player → { key, stream, node, an, buf }
  const batch = new LevelBatch();
  let off = false;

  function levelOf(el) {
    if (el.paused || el.ended) return 0;
    let tap = taps.get(el);
    const key = el.currentSrc;
    // A new source needs a new capture.
    if (!tap || tap.key !== key) {
      if (tap) {
        if (tap.node) tap.node.disconnect();
        for (const t of tap.stream.getTracks()) t.stop();
      }
      tap = { key, stream: el.captureStream(), node: null, an: null, buf: null };
      taps.set(el, tap);
    }
    if (!tap.an) {
      if (tap.stream.getAudioTracks().length === 0) return 0;
      const ac = mixer.audioContext();
      tap.node = ac.createMediaStreamSource(tap.stream);
      tap.an = ac.createAnalyser();
      tap.an.fftSize = ANALYSER_SIZE;
      tap.buf = new Float32Array(tap.an.fftSize);
      tap.node.connect(tap.an);
    }
    tap.an.getFloatTimeDomainData(tap.buf);
    let sum = 0;
    for (const x of tap.buf) sum += x * x;
    const rms = Math.sqrt(sum / tap.buf.length);
    return rms * (el.muted ? 0 : el.volume) * mixer.outputGain();
  }

  function sample() {
    if (off) return;
    try {
      const deckEl = karaokePlayer();
      const k = deckEl ? levelOf(deckEl) : 0;
      const m = Math.max(...musicPlayers.map(levelOf));
      batch.add(k, m);
    } catch (e) {
      off = true;
      pageError("meters off: " + messageOf(e));
    }
  }

  function flush() {
    if (off) return;
    const body = batch.take();
    if (body) post(body);
  }

  return { sample, flush };
}
