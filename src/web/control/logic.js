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
