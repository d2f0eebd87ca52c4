// The sound pads: one player per pad index, made for its clip's address and
// kept while the address stays. A second press of a sounding pad stops it.
import { messageOf, notRefused, releasePlayer, sounding } from "./players.js";

// volume(): the pads' level; route: sends a new player through the output
// chain; report: reports at once; pageError: sends a page error.
export function createPads({ volume, route, report, pageError }) {
  const pads = new Map(); // pad index → { el, url, label }

  function padPlayer(i, url, label) {
    const el = new Audio();
    el.preload = "auto";
    const pad = { el, url, label };
    for (const t of ["playing", "pause", "ended"]) el.addEventListener(t, report);
    el.addEventListener("error", () => {
      if (el.hasAttribute("src")) pageError("pad " + (i + 1) + " (" + pad.label + ") would not play");
    });
    el.src = url;
    route(el);
    return pad;
  }

  function press(m) {
    const i = Number(m.i);
    let pad = pads.get(i);
    if (pad && sounding(pad.el)) {
      pad.el.pause();
      return report();
    }
    if (!pad || pad.url !== m.url) {
      if (pad) releasePlayer(pad.el);
      pad = padPlayer(i, m.url, m.label || "");
      pads.set(i, pad);
    }
    pad.label = m.label || "";
    pad.el.volume = volume();
    pad.el.currentTime = 0;
    pad.el.play().catch((e) => notRefused(e) || pageError("pad " + (i + 1) + ": " + messageOf(e)));
  }

  function pauseAll() {
    for (const pad of pads.values()) pad.el.pause();
  }

  // A pad message: {op: "play", i, url, label} or {op: "stopall"}.
  function onMessage(m) {
    if (m.op === "stopall") {
      pauseAll();
      return report();
    }
    if (m.op === "play") press(m);
  }

  const players = () => Array.from(pads.values(), (p) => p.el);

  // The indices of the pads sounding now.
  const soundingPads = () => [...pads].filter(([, pad]) => sounding(pad.el)).map(([i]) => i);

  return { onMessage, pauseAll, players, sounding: soundingPads };
}
