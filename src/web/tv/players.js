// What the page's media players have in common: how one is emptied, when one
// is sounding, and how their failures read.

// The failure's own message, for the texts the page sends.
export const messageOf = (e) => (e && e.message ? e.message : String(e));

// A start cut short by a pause or a new source is no refusal, nor is one
// whose file failed: the player's own error event tells of that.
export const notRefused = (e) => e && (e.name === "AbortError" || e.name === "NotSupportedError");

export const sounding = (el) => !el.paused && !el.ended;

// Stops a player and lets go of its file, so the browser frees what it held.
export function releasePlayer(el) {
  el.pause();
  el.removeAttribute("src");
  el.load();
}
