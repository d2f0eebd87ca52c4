// The break music on the TV: two players, so that one track can mix into the
// next. A track's loudness is the music level the mixer sets times its
// player's own fade gain. Audio tracks are read whole into memory before they
// play, so a drive that falls asleep cannot cut a song off; music videos
// stream and show on their own layer between singers. The player carries out
// the music deck's messages and tells the page what it does through onChange;
// it sends nothing to the program itself.
import { fileMissing, refused } from "./deck_state.js";
import { messageOf, notRefused, releasePlayer } from "./players.js";
import { unit } from "./mixer.js";
import { tenth } from "./report.js";

const FADE_TICK_MS = 40;
const LOAD_LIMIT_MS = 30000;
const NOT_OPENED = "the track did not open within 30 s";
const UNPLAYABLE = "this track can't be played";
// A fill overtaken by a newer one: never shown.
const STALE = "stale";
const DEFAULT_MIX_SECS = 5;

// The gain a fade from `start` to `target` over `secs` seconds has reached
// after `elapsedMs`, linear in gain, and whether it is over.
export function fadeAt(start, target, elapsedMs, secs) {
  const k = Math.min(1, Math.max(0, elapsedMs) / Math.max(1, secs * 1000));
  return { gain: start + (target - start) * k, done: k >= 1 };
}

// An element's volume: the music level times the player's fade gain, in 0..1.
export const volumeOf = (vol, gain) => unit(vol * gain, 0);

// Seconds from a message: what is no finite number, or below 0, gives the default.
const secondsOf = (x, fallback) => (Number.isFinite(x) && x >= 0 ? x : fallback);

// The music member of the page's report. music: { token, state, err };
// active: the active player's { token, el }. The position and length are
// the active player's only while it holds the current track.
export function musicReport(music, active) {
  const mine = music.token !== 0 && active.token === music.token;
  return {
    token: music.token,
    state: music.state,
    pos: mine ? tenth(active.el.currentTime) : 0,
    dur: mine ? tenth(active.el.duration) : 0,
    err: music.state === "error" ? music.err : "",
  };
}

// players: the two video elements of the music-video layer (audio tracks
// play in them too). The page sets onChange on the answer.
export function createMusic({ players }) {
  const p = players.map((el) => ({ el, gain: 0, ramp: 0, url: "", token: 0, kind: "", seq: 0, abort: null }));
  // want: the current track is to sound once it is in (its load's `play`, then pause and resume).
  const m = { cur: 0, token: 0, state: "idle", err: "", vol: 0.8, want: false };

  const active = () => p[m.cur];
  const other = () => p[1 - m.cur];
  const current = (token) => token === m.token;
  const apply = (pl) => {
    pl.el.volume = volumeOf(m.vol, pl.gain);
  };

  // Every change of the state, and every error, is the page's to show and report.
  function set(state, err = "") {
    if (state === m.state && err === m.err) return;
    m.state = state;
    m.err = err;
    if (music.onChange) music.onChange();
  }

  function stopFade(pl) {
    clearInterval(pl.ramp);
    pl.ramp = 0;
  }

  // Fades a player to `target` over `secs` seconds, then runs `then`.
  function fade(pl, target, secs, then) {
    stopFade(pl);
    const start = pl.gain;
    const began = performance.now();
    pl.ramp = setInterval(() => {
      const step = fadeAt(start, target, performance.now() - began, secs);
      pl.gain = step.gain;
      apply(pl);
      if (!step.done) return;
      stopFade(pl);
      if (then) then();
    }, FADE_TICK_MS);
  }

  // Lets go of the player's track: the download, the fade, the element's
  // source and the in-memory copy of the file.
  function empty(pl) {
    pl.seq++;
    if (pl.abort) pl.abort.abort();
    pl.abort = null;
    stopFade(pl);
    releasePlayer(pl.el);
    if (pl.url) URL.revokeObjectURL(pl.url);
    pl.url = "";
    pl.token = 0;
    pl.kind = "";
    pl.gain = 0;
    apply(pl);
    pl.el.classList.remove("on");
  }

  const holdsTrack = (pl) => pl.token !== 0 && pl.el.hasAttribute("src");

  // The element has data for where it stands, or fails: at most 30 s.
  function opened(pl, seq) {
    const el = pl.el;
    return new Promise((resolve, reject) => {
      if (el.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA) return resolve();
      let timer = 0;
      const done = (settle) => {
        clearTimeout(timer);
        for (const [t, f] of handlers) el.removeEventListener(t, f);
        settle();
      };
      const handlers = [
        ["canplay", () => done(resolve)],
        ["error", () => done(() => reject(new Error(pl.seq === seq ? UNPLAYABLE : STALE)))],
        ["emptied", () => pl.seq !== seq && done(() => reject(new Error(STALE)))],
      ];
      for (const [t, f] of handlers) el.addEventListener(t, f);
      timer = setTimeout(() => done(() => reject(new Error(NOT_OPENED))), LOAD_LIMIT_MS);
    });
  }

  // Reads a track whole, bypassing the browser's cache; emptying the player
  // cancels it. A track that does not come within 30 s did not open, as one
  // that the element cannot open in that time.
  async function download(pl, url) {
    const stop = new AbortController();
    pl.abort = stop;
    try {
      const res = await fetch(url, {
        cache: "no-store",
        signal: AbortSignal.any([stop.signal, AbortSignal.timeout(LOAD_LIMIT_MS)]),
      });
      if (!res.ok) throw new Error(fileMissing(res.status));
      return await res.blob();
    } catch (e) {
      throw e && e.name === "TimeoutError" ? new Error(NOT_OPENED) : e;
    } finally {
      if (pl.abort === stop) pl.abort = null;
    }
  }

  // Puts the message's track into a player; resolves once it can play.
  async function fill(pl, msg) {
    empty(pl);
    const seq = pl.seq;
    pl.token = msg.token;
    pl.kind = msg.kind || "";
    if (pl.kind === "video") pl.el.src = msg.media;
    else {
      const blob = await download(pl, msg.media);
      if (pl.seq !== seq) throw new Error(STALE);
      pl.url = URL.createObjectURL(blob);
      pl.el.src = pl.url;
    }
    await opened(pl, seq);
    if (pl.seq !== seq) throw new Error(STALE);
    const at = secondsOf(msg.at, 0);
    if (at > 0) pl.el.currentTime = at;
  }

  function failed(token, e) {
    const text = messageOf(e);
    if (current(token) && text !== STALE) set("error", text);
  }

  // Starts a player and fades it in once it plays; a refusal is an error.
  function start(pl, secs) {
    const token = pl.token;
    pl.el.play().then(
      () => {
        if (current(token) && pl.token === token) fade(pl, 1, secs);
      },
      (e) => {
        if (current(token) && pl.token === token && !notRefused(e)) set("error", refused(messageOf(e)));
      },
    );
  }

  function takeVol(msg) {
    if (msg.vol !== undefined && msg.vol !== null) m.vol = unit(Number(msg.vol) / 100, m.vol);
  }

  function load(msg) {
    takeVol(msg);
    empty(other());
    m.token = msg.token;
    m.want = !!msg.play;
    set("loading");
    const pl = active();
    pl.el.style.transitionDuration = "";
    fill(pl, msg).then(
      () => {
        if (!current(msg.token)) return;
        pl.gain = 0;
        apply(pl);
        pl.el.classList.add("on");
        // A pause that came while the track was read leaves it waiting.
        if (m.want) start(pl, secondsOf(msg.fade, 1));
        else set("paused");
      },
      (e) => failed(msg.token, e),
    );
  }

  function xfade(msg) {
    takeVol(msg);
    const secs = Math.max(0, secondsOf(msg.secs, DEFAULT_MIX_SECS));
    const old = active();
    const next = other();
    m.token = msg.token;
    m.want = true;
    set("loading");
    fill(next, msg).then(
      () => {
        if (!current(msg.token)) return;
        next.gain = 0;
        apply(next);
        // Paused while it was read: the new track waits in place of the old.
        if (!m.want) {
          m.cur = p.indexOf(next);
          next.el.classList.add("on");
          empty(old);
          return set("paused");
        }
        next.el.play().then(
          () => {
            if (!current(msg.token) || next.token !== msg.token) return;
            m.cur = p.indexOf(next);
            for (const pl of p) pl.el.style.transitionDuration = secs + "s";
            next.el.classList.add("on");
            old.el.classList.remove("on");
            set("playing");
            fade(next, 1, secs);
            fade(old, 0, secs, () => {
              if (old !== active()) empty(old);
            });
          },
          (e) => {
            if (current(msg.token) && next.token === msg.token && !notRefused(e)) set("error", messageOf(e));
          },
        );
      },
      (e) => failed(msg.token, e),
    );
  }

  function pause(msg) {
    const secs = secondsOf(msg.fade, 1.5);
    m.want = false;
    // A track still being read waits, faded out, once it is in; what sounds
    // meanwhile (the track a mix would replace) fades out now.
    const reading = m.state === "loading";
    const pl = active();
    const token = m.token;
    fade(pl, 0, secs, () => {
      pl.el.pause();
      if (current(token) && m.state !== "loading") set("paused");
    });
    // A mix under way: the track on its way out goes with it.
    const out = other();
    if (!reading && holdsTrack(out)) fade(out, 0, secs, () => out !== active() && empty(out));
  }

  function resume(msg) {
    const pl = active();
    if (m.state === "ended") return;
    m.want = true;
    // Still being read: it starts once it is in.
    if (m.state === "loading") return stopFade(pl);
    if (pl.token === m.token && holdsTrack(pl)) start(pl, secondsOf(msg.fade, 1.5));
  }

  function stopAll() {
    for (const pl of p) {
      empty(pl);
      pl.el.style.transitionDuration = "";
    }
    m.token = 0;
    m.state = "idle";
    m.err = "";
    m.want = false;
  }

  function op(msg) {
    if (!msg) return;
    switch (msg.op) {
      case "load":
        return load(msg);
      case "xfade":
        return xfade(msg);
      case "vol":
        return setVol(Number(msg.vol) / 100 || 0);
      case "stop":
        stopAll();
        if (music.onChange) music.onChange();
        return;
    }
    if (m.token === 0 || !current(msg.token)) return;
    if (msg.op === "pause") pause(msg);
    else if (msg.op === "resume") resume(msg);
    else if (msg.op === "seek" && active().token === m.token) active().el.currentTime = secondsOf(msg.at, 0);
  }

  function setVol(v) {
    m.vol = unit(v, m.vol);
    for (const pl of p) apply(pl);
  }

  // The elements tell how the track goes; what an older track's element says is dropped.
  for (const pl of p) {
    const el = pl.el;
    const mine = () => pl.token !== 0 && current(pl.token);
    el.addEventListener("playing", () => mine() && pl === active() && set("playing"));
    el.addEventListener("pause", () => {
      if (mine() && pl === active() && m.state === "playing" && !el.ended && !pl.ramp) set("paused");
    });
    el.addEventListener("ended", () => mine() && set("ended"));
  }

  const music = {
    op,
    report: () => musicReport(m, active()),
    // A music video is showing or opening. While a mix opens the next track
    // the video still playing is showing, so the layer does not drop out
    // between two videos.
    videoOn: () => {
      const pl = active();
      if (m.token === 0 || pl.kind !== "video") return false;
      if (pl.token === m.token) return m.state === "playing" || m.state === "loading";
      return m.state === "loading" && !pl.el.paused;
    },
    setVol,
    videoEl: () => {
      const pl = active();
      return pl.token === m.token && m.token !== 0 && pl.kind === "video" && !pl.el.paused ? pl.el : null;
    },
    stopAll,
    onChange: null,
  };
  return music;
}
