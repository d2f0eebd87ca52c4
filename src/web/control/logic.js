// The page's decisions that need no DOM, so they are tested under Node.
import { normName } from "../shared/names.js";
import { count } from "../shared/format.js";

// The regulars to offer for the typed text: those not in the rotation whose
// name holds the text (all with `all`); names that begin with it first, then
// more nights, then the later last night, then by name; at most 40.
export function regularMatches(regulars, singers, typedText, all) {
  const typed = normName(typedText);
  const inRotation = new Set(singers.map((s) => normName(s.name)));
  const found = (regulars || [])
    .map((r) => ({ r, n: normName(r.name) }))
    .filter(({ n }) => !inRotation.has(n) && (all || n.includes(typed)));
  found.sort((a, b) => {
    const pa = typed && a.n.startsWith(typed) ? 0 : 1;
    const pb = typed && b.n.startsWith(typed) ? 0 : 1;
    if (pa !== pb) return pa - pb;
    if ((b.r.nights || 0) !== (a.r.nights || 0)) return (b.r.nights || 0) - (a.r.nights || 0);
    const la = a.r.last || "";
    const lb = b.r.last || "";
    if (la !== lb) return la < lb ? 1 : -1;
    return a.r.name < b.r.name ? -1 : a.r.name > b.r.name ? 1 : 0;
  });
  return found.slice(0, 40).map((x) => x.r);
}

// Enter takes the highlighted regular only when the typed text begins their name.
export function enterTakes(regular, typedText) {
  const typed = normName(typedText);
  return !!regular && !!typed && normName(regular.name).startsWith(typed);
}

// The small line under a regular: nights, the last night, songs sung.
export function regularLine(r) {
  const songs = (r.sang || []).length;
  return (
    count(r.nights || 0, "night", "nights") +
    (r.last ? " · last " + r.last : "") +
    (songs ? " · " + count(songs, "song", "songs") : "")
  );
}

// Deck A's state text for the loaded song; xf is the crossfader.
export function deckStateText(c, xf) {
  const kf = c.kind === "kf" || c.song?.src === "kf";
  let t;
  switch (c.state) {
    case "loading":
      t = kf ? "KaraFun is getting it ready…" : "Loading…";
      break;
    case "ready":
      t = c.pressed ? "Starting…" : "Loaded — press Play";
      break;
    case "playing":
      t = "Playing" + (kf ? " on KaraFun" : "");
      break;
    case "paused":
      t = "Paused" + (kf ? " on KaraFun" : "");
      break;
    case "ended":
      t = "Finished";
      break;
    case "error":
      t = "Would not play: " + (c.err || "");
      break;
    default:
      t = c.state || "";
  }
  if ((c.state === "playing" || c.state === "loading") && xf > 0.99) t += " · silent: the crossfader is on music";
  return t;
}

// What "Now" in the countdown box sends for a countdown of this kind.
export const countdownNow = (what) => (what === "next" ? "done" : what === "skip" ? "skipBad" : "play");

// Whether two folder lists differ, line by line.
export const listsDiffer = (a, b) => a.length !== b.length || a.some((x, i) => x !== b[i]);

// The lines of a text box, trimmed, empty ones dropped.
export const linesOf = (s) =>
  s
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean);

// ---- the music deck and the mixer ----

// Music plays when the track on deck B plays and the host wants it.
export const musicPlays = (m) => !!m?.now && m.now.state === "playing" && !!m.want;

// Deck B's state text, from the view's music part.
export function musicStateText(m) {
  if (m?.parked && m.want) return "Waiting — crossfader on karaoke";
  const n = m?.now;
  if (!n) return "";
  switch (n.state) {
    case "loading":
      return "Loading…";
    case "playing":
      return n.kind === "video" ? "Playing · video" : "Playing";
    case "paused":
      return "Paused";
    case "ended":
      return "Finished";
    case "error":
      return "Would not play: " + (n.err || "");
    default:
      return n.state || "";
  }
}

// The small text beside "Up next": what waits, then the playlist that follows.
export function upNextLine(m) {
  const n = m?.queueLen || 0;
  let t = n > 0 ? n + " waiting" : "";
  if (m?.playlist) t += (n > 0 ? " · then " : "from ") + m.playlist + (m.shuffle ? " (shuffled)" : "");
  else if (n === 0) t = "nothing queued";
  return t;
}

// The "+ N more" row when the view carries fewer tracks than wait, else "".
export function moreLine(m) {
  const rest = (m?.queueLen || 0) - (m?.queue || []).length;
  return rest > 0 ? "+ " + rest + " more" : "";
}

// The "Mix" box's seconds: 1..15, 5 when empty or 0.
export function mixSeconds(typed) {
  const n = Math.round(Number(typed) || 0);
  return n === 0 ? 5 : Math.min(15, Math.max(1, n));
}

// A sender for one control that is moved faster than the program should be
// told: at most one value every `gap` ms and one command on its way at a time,
// so the commands arrive in order and the latest value is always the last
// one sent. send(value) answers a promise; the clock is passed in for tests.
const realClock = { now: () => performance.now(), setTimeout: (fn, ms) => setTimeout(fn, ms) };
export function createLimiter(gap, send, clock = realClock) {
  let last = -Infinity;
  let pending = null; // { value } waiting for its turn
  let busy = false;
  let timer = 0;
  function pump() {
    if (busy || !pending || timer) return;
    const wait = last + gap - clock.now();
    if (wait > 0) {
      timer = clock.setTimeout(() => {
        timer = 0;
        pump();
      }, wait);
      return;
    }
    const { value } = pending;
    pending = null;
    last = clock.now();
    busy = true;
    Promise.resolve()
      .then(() => send(value))
      .catch(() => {})
      .finally(() => {
        busy = false;
        pump();
      });
  }
  return {
    push(value) {
      pending = { value };
      pump();
    },
    // Whether a value is still to be sent or on its way.
    active: () => busy || !!pending,
  };
}

// ---- the sound displays ----

// The VU needle's angle in degrees for an RMS level: 0 VU (0.125) at 71 %.
export const VU_FULL = 0.177;
export const vuAngle = (v) => -50 + 100 * Math.min(1, Math.max(0, Number(v) || 0) / VU_FULL);

// The waveform's readings of one lvl event for one deck: the list, or the
// single level alone.
export function readingsOf(list, one) {
  if (Array.isArray(list) && list.length) return list.map((x) => Number(x) || 0);
  return one === undefined || one === null ? [] : [Number(one) || 0];
}

// New readings join a deck's queue; a queue that fell behind (more than 16
// waiting) keeps only its last 8, so the picture catches up at once.
export function joinQueue(queue, readings) {
  queue.push(...readings);
  if (queue.length > 16) queue.splice(0, queue.length - 8);
  return queue;
}

export const WAVE_RATE = 32; // readings a second
export const WAVE_KEEP = 900; // readings kept per deck

// One display frame of the waveform: dt seconds since the last frame. While
// both queues hold readings the scroll position moves on (faster when more
// than 6 wait) and each whole step moves one reading of each deck into its
// history. With a queue dry the position stays below 1. Answers the position.
export function waveStep(w, dt) {
  const [qa, qb] = w.queues;
  if (qa.length && qb.length) {
    const fast = qa.length > 6 || qb.length > 6 ? 1.25 : 1;
    w.pos += Math.min(0.1, Math.max(0, dt)) * WAVE_RATE * fast;
    while (w.pos >= 1 && qa.length && qb.length) {
      w.pos -= 1;
      for (let d = 0; d < 2; d++) {
        w.hist[d].push(w.queues[d].shift());
        if (w.hist[d].length > WAVE_KEEP) w.hist[d].splice(0, w.hist[d].length - WAVE_KEEP);
      }
    }
  }
  if (!qa.length || !qb.length) w.pos = Math.min(w.pos, 0.999);
  return w.pos;
}

// A reading smoothed with its neighbours, as the envelope draws it.
export function smoothed(h, i) {
  const v = h[i];
  const a = i > 0 ? h[i - 1] : v;
  const b = i < h.length - 1 ? h[i + 1] : v;
  return 0.25 * a + 0.5 * v + 0.25 * b;
}

// The envelope's half height for a reading in a box of half height `half`.
export const waveHeight = (v, half) => Math.min(1, Math.sqrt(Math.max(0, v) / 0.25)) * (half - 3);

// ---- the search ----

// What a search asks, as one text: a search whose key is unchanged is not
// sent again. Karaoke: the source, the query and the singer it is for (their
// history differs); music: the picked playlist and the query.
export function searchKey(s) {
  const q = String(s.query || "").trim();
  return s.mode === "m" ? ["m", s.playlist || "", q].join(":") : [s.source, q, s.singer || ""].join(":");
}

// A KaraFun catalogue answer as search items.
export const kfItems = (items) =>
  (Array.isArray(items) ? items : []).map((x) => ({
    id: "kf" + x.id,
    kfId: String(x.id),
    title: String(x.title || ""),
    artist: String(x.artist || ""),
    kind: "kf",
  }));

const titleOrder = (t) => normName(t).replace(/^(the|a|an) /, "");
const artistOrder = (a) => normName(a).replace(/^the /, "");
const plainCompare = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

// The answers as groups of versions of one song (same artist and title once
// normalised), members in arrival order, groups by title then artist with
// the leading articles set aside, so "The Gambler" sorts under G.
export function groupFinds(items) {
  const byKey = new Map();
  for (const it of items) {
    const k = normName(it.artist) + "\n" + normName(it.title);
    if (!byKey.has(k)) byKey.set(k, { key: k, items: [] });
    byKey.get(k).items.push(it);
  }
  const groups = [...byKey.values()];
  const order = (g) => [titleOrder(g.items[0].title), artistOrder(g.items[0].artist)];
  groups.sort((a, b) => {
    const [ta, aa] = order(a);
    const [tb, ab] = order(b);
    return plainCompare(ta, tb) || plainCompare(aa, ab);
  });
  return groups;
}

// The cards in display order: each group's first member, then its other
// versions while the group is opened.
export function shownCards(groups, opened) {
  const cards = [];
  for (const g of groups) {
    cards.push({ it: g.items[0], group: g, version: false });
    if (opened.has(g.key)) for (const it of g.items.slice(1)) cards.push({ it, group: g, version: true });
  }
  return cards;
}

// Music answers by normalised title.
export const byTitle = (items) => [...items].sort((a, b) => plainCompare(normName(a.title), normName(b.title)));

// The highlight after an arrow key: by one card, or by one row of cards
// (the panel's width over 260, rounded, at least 1); kept on the cards.
export function moveHighlight(hi, count, down, rowWidth) {
  if (count <= 0) return 0;
  const step = rowWidth === undefined ? 1 : Math.max(1, Math.round(rowWidth / 260));
  return Math.min(count - 1, Math.max(0, hi + (down ? step : -step)));
}

// The small line of a karaoke card saying what it is.
export function whatLine(it) {
  if (it.kind === "kf") return "KaraFun";
  const m = it.maker;
  const maker = m ? (m.name || m.code) + " · " : "";
  const kind = it.kind === "video" ? "Video" : it.kind === "audio" ? "Audio" : "CD+G";
  return maker + kind + (it.disc ? " · " + it.disc : "");
}

// What a regular has sung here, as search items: most often first, then the
// latest; at most 40. A library entry keeps its id when it has one.
export function historyItems(sang) {
  const list = [...(sang || [])].sort((a, b) => (b.times || 0) - (a.times || 0) || (b.last || 0) - (a.last || 0));
  return list
    .slice(0, 40)
    .map((x) =>
      x.src === "kf"
        ? { ...kfItems([{ id: x.kfId, title: x.title, artist: x.artist }])[0], times: x.times || 0 }
        : { id: x.libId || "", title: x.title || "", artist: x.artist || "", kind: "", times: x.times || 0 },
    );
}

// The song an item becomes in a singer's list.
export const songOf = (it) =>
  it.kind === "kf"
    ? { src: "kf", kfId: String(it.kfId), title: it.title, artist: it.artist || "" }
    : { src: "file", libId: it.id, title: it.title, artist: it.artist || "" };

// The playlists whose names hold the typed text, normalised.
export function playlistsMatching(list, typed) {
  const t = normName(typed);
  return (list || []).filter((p) => !t || normName(p.name).includes(t));
}
