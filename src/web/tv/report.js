// The report the page posts twice a second and at every change: built from
// plain records, so Node tests it as it stands.

// Seconds rounded to a tenth; 0 for what is not a finite number.
export const tenth = (x) => (Number.isFinite(x) ? Math.round(x * 10) / 10 : 0);

// The page's script heap in whole MB, 0 where the browser does not tell.
export const heapMB = (memory) => (memory && memory.usedJSHeapSize ? Math.round(memory.usedJSHeapSize / 1048576) : 0);

// deck: the deck's record; player: the deck's player ({ currentTime, duration });
// bridge and music: the companions or null; pads: the indices of the pads
// sounding; id: the page's own; memory: the browser's memory figures, if any.
export function buildReport({ deck, player, bridge, music, pads, id, memory }) {
  let pos = 0;
  let dur = 0;
  if (deck.token && deck.kind === "kf") {
    if (bridge) {
      const r = bridge.deckReport();
      pos = tenth(r.pos);
      dur = tenth(r.dur);
    }
  } else if (deck.token) {
    pos = tenth(player.currentTime);
    dur = tenth(player.duration);
  }
  return {
    token: deck.token,
    state: deck.state,
    pos,
    dur,
    err: deck.err,
    kf: bridge ? bridge.link() : null,
    id,
    heap: heapMB(memory),
    music: music ? music.report() : null,
    pads: [...pads].sort((a, b) => a - b),
  };
}
