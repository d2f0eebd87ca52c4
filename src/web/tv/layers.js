// Which full-screen layer the TV shows, and how the foot strip shares the
// screen with it. Pure rules over the deck's record and the screen record, so
// Node tests them; stage.js and rotation.js put the answers on the page.

// The layers, by element id; one of them fills the stage at a time.
export const LAYERS = ["idle", "cdgwrap", "vidwrap", "card", "mvid", "slides"];

// What shows "behind" a song: the music video, else the slideshow, else the
// rotation screen itself. behind: { musicVideo, slide } (booleans).
export function rotationLayer(behind) {
  if (behind.musicVideo) return "mvid";
  if (behind.slide) return "slides";
  return "idle";
}

// The song as one line: the title, then " — " and the artist when there is one.
export const songText = (title, artist) => (artist ? title + " — " + artist : title);

// Answers { layer, banner }: the layer to show and whether the "Up next"
// banner names the waiting song over it.
export function chooseLayer(deck, behind) {
  const loaded = deck.token !== 0;
  const s = deck.state;
  const waiting = loaded && !deck.pressed && (s === "ready" || s === "loading");
  // A song that waits for Play, or that was asked to play but is still being
  // read, leaves the music video or the slideshow on until it can start.
  if ((behind.musicVideo || behind.slide) && (waiting || (loaded && deck.pressed && s === "loading")))
    return { layer: rotationLayer(behind), banner: waiting };
  // A KaraFun song plays on KaraFun's own screen; the card stands in for it.
  if (loaded && deck.kind === "kf")
    return { layer: s !== "ended" && s !== "error" ? "card" : rotationLayer(behind), banner: false };
  const showing = loaded && (s === "playing" || s === "paused" || (deck.pressed && s !== "ended"));
  if (showing && deck.kind === "cdg") return { layer: "cdgwrap", banner: false };
  if (showing && deck.kind === "video") return { layer: "vidwrap", banner: false };
  if (loaded && !showing && s !== "ended" && s !== "error") return { layer: "card", banner: false };
  return { layer: rotationLayer(behind), banner: false };
}

// The names up next on the rotation screen: the first six of the screen record's.
export const upNext = (screen) => (Array.isArray(screen.next) ? screen.next : []).slice(0, 6);

// The foot strip for a screen record, its up-next names and whether there is
// a QR code: { text (the names joined), count (of names), shown, height (a CSS
// length the stage gives up) }.
export function footStrip(screen, next, hasQR) {
  const count = screen.footNames > 0 ? screen.footNames : 3;
  const names = next.slice(0, count);
  const shown = screen.foot !== false && (names.length > 0 || hasQR);
  const height = shown ? (hasQR ? "14vh" : "10vh") : "0px";
  return { text: names.join("   ·   "), count: names.length, shown, height };
}
