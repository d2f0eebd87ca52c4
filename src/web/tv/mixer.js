// The mixer's levels on the TV and the output chain: the deck's players take
// the karaoke level, the music deck the music level, the pads the pad level,
// and the output boost (0 to 12 dB) runs every player through a gain and a
// limiter. Until a boost is first set the players play straight out.
import { messageOf } from "./players.js";

const MAX_BOOST_DB = 12;
const RESUME_RETRY_MS = 1000;
const GAIN_TIME_CONSTANT = 0.08;

export const amp = (db) => Math.pow(10, db / 20);

// A level in 0..1; a value that is no number keeps the level it had.
export const unit = (x, before) => (Number.isFinite(Number(x)) ? Math.min(1, Math.max(0, Number(x))) : before);

export const clampBoost = (db) => Math.min(MAX_BOOST_DB, Math.max(0, Number(db) || 0));

// deckPlayers: the deck's audio and video players; musicPlayers: the music
// deck's two; padPlayers(): the pads' players as they are now; music: the
// music player, which sets its own players' volumes; pageError: sends a page
// error.
export function createMixer({ deckPlayers, musicPlayers, padPlayers, music, pageError }) {
  const levels = { k: 1, m: 1, p: 1 };
  let actx = null; // shared by the boost and the meters
  const boost = { gain: null, db: 0, broken: false, retry: 0 };
  const routed = new WeakSet();

  function audioContext() {
    if (!actx) actx = new AudioContext();
    return actx;
  }

  // Routes a player through the boost, once; nothing before the chain is built.
  function route(el) {
    if (!boost.gain || routed.has(el)) return;
    audioContext().createMediaElementSource(el).connect(boost.gain);
    routed.add(el);
  }

  function buildChain(ac) {
    const gain = ac.createGain();
    const limiter = ac.createDynamicsCompressor();
    limiter.threshold.value = -1.5;
    limiter.knee.value = 0;
    limiter.ratio.value = 20;
    limiter.attack.value = 0.002;
    limiter.release.value = 0.2;
    gain.connect(limiter).connect(ac.destination);
    return gain;
  }

  function setBoost(db) {
    boost.db = clampBoost(db);
    if (boost.broken || (boost.db === 0 && !boost.gain)) return;
    try {
      const ac = audioContext();
      if (!boost.gain) {
        // A context the browser does not yet let run: ask, and try again shortly.
        if (ac.state !== "running") {
          ac.resume().catch(() => {});
          clearTimeout(boost.retry);
          boost.retry = setTimeout(() => boost.db > 0 && setBoost(boost.db), RESUME_RETRY_MS);
          return;
        }
        boost.gain = buildChain(ac);
      }
      for (const el of [...deckPlayers, ...musicPlayers, ...padPlayers()]) route(el);
      boost.gain.gain.setTargetAtTime(amp(boost.db), ac.currentTime, GAIN_TIME_CONSTANT);
    } catch (e) {
      boost.broken = true;
      pageError("output boost off: " + messageOf(e));
    }
  }

  // A mix message: {k, m, p, b}.
  function apply(m) {
    levels.k = unit(m.k, levels.k);
    levels.m = unit(m.m, levels.m);
    levels.p = unit(m.p, levels.p);
    for (const el of deckPlayers) el.volume = levels.k;
    music.setVol(levels.m);
    for (const el of padPlayers()) el.volume = levels.p;
    setBoost(m.b);
  }

  // What the boost adds to what a player puts out, for the meters.
  const outputGain = () => (boost.gain && boost.db > 0 ? amp(boost.db) : 1);

  return { levels, apply, route, audioContext, outputGain };
}
