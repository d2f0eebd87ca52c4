// The karaoke deck on the TV: songs from files (audio with CD+G lyrics, or a
// video) and, through the KaraFun bridge, KaraFun songs. Files are
// read whole into memory before they play, so a drive that falls asleep
// cannot stall a song midway; videos stream. The state rules are in
// deck_state.js; this module owns the players, the fetches and the canvas.
import { CDG } from "../shared/cdg.js";
import { DeckState, OPEN_TIMEOUT, cannotPlay, fileMissing, refused } from "./deck_state.js";
import { messageOf, notRefused, releasePlayer } from "./players.js";

const LOAD_LIMIT_MS = 30000;
const PLAY_CHECK_MS = 100;

async function fetchWhole(url, signal) {
  const res = await fetch(url, {
    cache: "no-store",
    signal: AbortSignal.any([signal, AbortSignal.timeout(LOAD_LIMIT_MS)]),
  });
  if (!res.ok) throw new Error(fileMissing(res.status));
  return res.blob();
}

const playerError = (el) => cannotPlay(el.error && el.error.code);

function whenPlayable(el) {
  return new Promise((resolve, reject) => {
    if (el.error) return reject(new Error(playerError(el)));
    if (el.readyState >= HTMLMediaElement.HAVE_FUTURE_DATA) return resolve();
    let timer = 0;
    const done = (settle) => {
      clearTimeout(timer);
      el.removeEventListener("canplay", ok);
      el.removeEventListener("error", bad);
      settle();
    };
    const ok = () => done(resolve);
    const bad = () => done(() => reject(new Error(playerError(el))));
    timer = setTimeout(() => done(() => reject(new Error(OPEN_TIMEOUT))), LOAD_LIMIT_MS);
    el.addEventListener("canplay", ok);
    el.addEventListener("error", bad);
  });
}

// aud, vid: the deck's players; canvas: the lyrics; card: the load card's
// { title, artist, by, singer } elements; bridge: the KaraFun bridge;
// changed: repaint and report; repaint: repaint only.
export function createDeck({ aud, vid, canvas, card, bridge, changed, repaint }) {
  const ctx = canvas.getContext("2d");
  const deck = new DeckState();
  let cdg = null; // the loaded song's decoder
  let urls = []; // object URLs of the loaded song's files, released on the next load
  let abort = null; // cancels the fetches of the current load

  const player = () => (deck.kind === "video" ? vid : aud);
  const setState = (state, err) => deck.set(state, err) && changed();

  function fillCard() {
    card.title.textContent = deck.title;
    card.artist.textContent = deck.artist;
    card.singer.textContent = deck.singer;
    card.by.classList.toggle("hidden", !deck.singer);
  }

  function clearMedia() {
    if (abort) abort.abort();
    abort = null;
    releasePlayer(aud);
    releasePlayer(vid);
    for (const u of urls) URL.revokeObjectURL(u);
    urls = [];
    cdg = null;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
  }

  function seekTo(pos) {
    player().currentTime = pos;
    if (cdg) {
      cdg.seek(pos);
      cdg.draw(ctx);
    }
  }

  async function openSong(m, seq) {
    const media = m.media || {};
    const stop = new AbortController();
    abort = stop;
    const el = player();
    try {
      const work = [];
      if (media.audio)
        work.push(
          fetchWhole(media.audio, stop.signal).then((blob) => {
            if (!deck.current(seq)) return;
            const url = URL.createObjectURL(blob);
            urls.push(url);
            aud.src = url;
          }),
        );
      if (media.cdg)
        work.push(
          fetchWhole(media.cdg, stop.signal)
            .then((blob) => blob.arrayBuffer())
            .then((buf) => {
              if (deck.current(seq)) cdg = new CDG(new Uint8Array(buf));
            }),
        );
      if (media.video) vid.src = media.video;
      await Promise.all(work);
      if (!deck.current(seq)) return;
      await whenPlayable(el);
      if (!deck.current(seq)) return;
      const at = Number(m.at) || 0;
      if (at > 0) el.currentTime = at;
      if (cdg) {
        cdg.seek(at);
        cdg.draw(ctx);
      }
      setState("ready");
      if (m.play && deck.pressed) play();
    } catch (e) {
      if (deck.current(seq)) setState("error", messageOf(e));
    } finally {
      if (abort === stop) abort = null;
    }
  }

  function play() {
    deck.pressed = true;
    if (deck.state === "loading") return repaint(); // it starts once it is ready
    const el = player();
    if (deck.state === "ended") {
      el.currentTime = 0;
      if (cdg) cdg.seek(0);
    }
    const seq = deck.seq;
    repaint();
    el.play().catch((e) => {
      if (deck.current(seq) && !notRefused(e)) setState("error", refused(messageOf(e)));
    });
  }

  // Play while the song is still being read: it starts the moment it is
  // ready, unless another song was loaded in the meantime.
  function playWhenReady() {
    deck.pressed = true;
    repaint();
    const token = deck.token;
    const check = setInterval(() => {
      if (deck.token !== token) return clearInterval(check);
      if (deck.state === "ready") {
        clearInterval(check);
        if (deck.pressed) play();
      } else if (deck.state !== "loading") clearInterval(check);
    }, PLAY_CHECK_MS);
  }

  function load(m) {
    if (deck.relinks(m)) {
      bridge.deckLoad(m);
      return;
    }
    if (deck.kind === "kf") bridge.deckUnload();
    const seq = deck.load(m);
    clearMedia();
    fillCard();
    if (deck.kind === "kf") {
      bridge.deckLoad(m);
      deck.adopt(bridge.deckReport());
      return changed();
    }
    changed();
    openSong(m, seq);
  }

  function unload() {
    deck.unload();
    clearMedia();
    changed();
  }

  function karaFunOp(m) {
    switch (m.op) {
      case "play":
        deck.pressed = true;
        bridge.deckPlay();
        return repaint();
      case "pause":
        bridge.deckPause();
        return;
      case "stop":
        deck.pressed = false;
        bridge.deckStop();
        return repaint();
      case "restart":
        bridge.deckRestart();
        return;
      case "key":
        bridge.deckKey(m.by);
        return;
      case "tempo":
        bridge.deckTempo(m.by);
        return;
      case "unload":
        bridge.deckUnload();
        return unload();
    }
  }

  function fileOp(m) {
    const el = player();
    switch (m.op) {
      case "play":
        return deck.state === "loading" ? playWhenReady() : play();
      case "pause":
        el.pause();
        return deck.pause() && changed();
      case "stop":
        el.pause();
        seekTo(0);
        return deck.stop() ? changed() : repaint();
      case "seek":
        return seekTo(Number(m.pos) || 0);
      case "unload":
        return unload();
    }
  }

  function onMessage(m) {
    if (m.op === "load") return load(m);
    if (!deck.accepts(m)) return;
    if (deck.kind === "kf") return karaFunOp(m);
    fileOp(m);
  }

  // The bridge signalled a change: a KaraFun song takes its state.
  function bridgeChanged() {
    if (deck.token && deck.kind === "kf" && deck.adopt(bridge.deckReport())) repaint();
  }

  // Every display frame: the lyrics follow the audio clock; they never run on their own.
  function frame() {
    if (cdg && deck.drawsLyrics()) {
      cdg.seek(aud.currentTime);
      cdg.draw(ctx);
    }
  }

  // The deck's players say how the song goes.
  for (const el of [aud, vid]) {
    const mine = () => deck.fromFiles() && el === player() && el.hasAttribute("src");
    el.addEventListener("playing", () => mine() && deck.started() && changed());
    el.addEventListener("pause", () => mine() && deck.halted(el.ended) && changed());
    el.addEventListener("ended", () => mine() && deck.finished() && changed());
    el.addEventListener("error", () => mine() && deck.broke(playerError(el)) && changed());
  }

  return { record: deck, player, onMessage, bridgeChanged, frame, unload };
}
