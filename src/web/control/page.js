// What the page knows between views: the latest view and the few things the
// host picked here. Panels read it; only the event handlers in main.js and the
// host's own picks change it.
export const page = {
  view: null, // the latest view record; nothing is drawn before the first one
  selected: "", // the singer the host picked
  kpos: { pos: 0, dur: 0, at: 0 }, // the karaoke position and when it arrived
  mpos: { token: 0, pos: 0, dur: 0, at: 0 }, // the music position and when it arrived
  slide: "", // the slide picture on the TV, for deck B's preview
  mix: null, // the latest mix message
  midi: null, // the latest controller state
  padsOn: [], // the pads sounding on the TV, from the latest view or pads event
  appUp: false, // the event stream is open
};

export const venueOf = (v) => v.state.venues[v.state.active] || v.state.venues[0];
export const settings = () => page.view.state.settings;
export const singersNow = () => (page.view ? venueOf(page.view).singers : []);
export const singerById = (id) => singersNow().find((s) => s.id === id);
export const unplayed = (s) => (s.songs || []).filter((x) => !x.played);
export const isKfSong = (c) => !!c && (c.kind === "kf" || c.song?.src === "kf");
export const curState = () => page.view?.cur?.state || "";

// The karaoke position, moved on by the clock while the song plays.
export function estPos() {
  const k = page.kpos;
  let p = k.pos;
  if (curState() === "playing") p += (performance.now() - k.at) / 1000;
  if (k.dur > 0 && p > k.dur) p = k.dur;
  return Math.max(0, p);
}

// Someone is singing: cutting them off asks first (the engine decides; the marks warn).
export function performing() {
  const st = curState();
  return st === "playing" || (st === "paused" && page.kpos.pos > 2);
}

// ---- the music deck ----
export const music = () => page.view?.music || {};
export const musicNow = () => music().now || null;

// The music position, moved on by the clock while the track plays and is not
// held back by the fader start.
export function musicPos() {
  const m = music();
  const p = page.mpos;
  let pos = p.pos;
  const plays = m.now?.state === "playing" && m.want && !m.parked;
  if (plays) pos += (performance.now() - p.at) / 1000;
  if (p.dur > 0 && pos > p.dur) pos = p.dur;
  return Math.max(0, pos);
}
