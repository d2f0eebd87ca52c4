// The TV page: plays what the program sends, shows one full-screen layer at a
// time, and reports back twice a second. It has no controls; everything it
// does comes from the event stream. This module only wires the parts.
import { bindActions, tvActions } from "./actions.js";
import { createDeck } from "./deck.js";
import { Gateway, pageKey } from "./gateway.js";
import { createKaraFun, pageLibrary } from "./kf.js";
import { LAYERS, chooseLayer } from "./layers.js";
import { createMeters } from "./meters.js";
import { createMixer } from "./mixer.js";
import { createMusic } from "./music.js";
import { createPads } from "./pads.js";
import { buildReport } from "./report.js";
import { createRotation } from "./rotation.js";
import { createSlides } from "./slides.js";
import { createStage } from "./stage.js";

const REPORT_MS = 500;
const SAMPLE_MS = 31;
const LEVELS_MS = 125;
const CLOSE_RETIRED_MS = 500;
const RETIRED_TEXT = "This TV window was replaced by a newer one — you can close it.";

const $ = (id) => document.getElementById(id);
const byId = (...ids) => Object.fromEntries(ids.map((id) => [id, $(id)]));

const gateway = new Gateway({ lost: $("lost"), key: pageKey(document) });
gateway.catchErrors(window);
const pageError = (msg) => gateway.pageError(msg);

// The KaraFun bridge. It is the page global KF: the tests read it, and
// window.__kfStuckMs, when set, shortens its wait at the start of a song.
const bridge = createKaraFun({
  fetch: (...a) => fetch(...a),
  loadLibrary: pageLibrary(window),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (t) => clearTimeout(t),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (t) => clearInterval(t),
  now: () => performance.now(),
  random: Math.random,
  log: (text) => console.log(text),
  post: (text) => gateway.kfNote(text),
  stuckMs: () => window.__kfStuckMs,
});
window.KF = bridge;

let screen = {}; // the latest screen record

const aud = $("aud");
const vid = $("vid");
const musicPlayers = [$("mA"), $("mB")];
const music = createMusic({ players: musicPlayers });

function repaint() {
  if (gateway.retired) return;
  const view = chooseLayer(deck.record, { musicVideo: music.videoOn(), slide: slides.up() });
  stage.show(view, deck.record);
  rotation.paint(screen, view.layer, deck.record.token !== 0);
}

function report() {
  if (gateway.retired) return;
  gateway.report(
    buildReport({
      deck: deck.record,
      player: deck.player(),
      bridge,
      music,
      pads: pads.sounding(),
      id: gateway.id,
      memory: performance.memory,
    }),
  );
}

function changed() {
  repaint();
  report();
}

const deck = createDeck({
  aud,
  vid,
  canvas: $("cdg"),
  card: {
    title: $("cTitle"),
    artist: $("cArtist"),
    by: $("cBy"),
    singer: $("cSinger"),
  },
  bridge,
  changed,
  repaint,
});
const mixer = createMixer({
  deckPlayers: [aud, vid],
  musicPlayers,
  padPlayers: () => pads.players(),
  music,
  pageError,
});
const pads = createPads({ volume: () => mixer.levels.p, route: mixer.route, report, pageError });
const meters = createMeters({
  karaokePlayer: () => (deck.record.fromFiles() ? deck.player() : null),
  musicPlayers,
  mixer,
  post: (body) => gateway.levels(body),
  pageError,
});
const slides = createSlides({ imgs: [$("sA"), $("sB")], repaint });
const stage = createStage({ el: byId(...LAYERS, "upnext", "uSinger", "uSong") });
const rotation = createRotation({
  el: byId(
    "venue",
    "nowBox",
    "nowName",
    "nextBox",
    "nextList",
    "idleLogo",
    "fLogo",
    "fQR",
    "fQRImg",
    "iQR",
    "iQRImg",
    "fNext",
    "fNames",
    "foot",
  ),
  qrcode: window.qrcode,
  pageError,
  repaint,
  root: document.documentElement,
});

const timers = [];

function retire() {
  for (const t of timers) clearInterval(t);
  bridge.retire();
  music.stopAll();
  pads.pauseAll();
  deck.unload();
  const note = document.createElement("div");
  note.id = "retired";
  note.textContent = RETIRED_TEXT;
  document.body.replaceChildren(note);
  setTimeout(() => window.close(), CLOSE_RETIRED_MS);
}

// The lyrics are drawn on every display frame while the page lives.
function frame() {
  if (gateway.retired) return;
  deck.frame();
  requestAnimationFrame(frame);
}

music.onChange = changed;
bridge.onChange = () => {
  deck.bridgeChanged();
  report();
};

bindActions(tvActions({ doc: document, gateway }), document);

repaint();
gateway.listen(
  {
    screen: (s) => {
      screen = s || {};
      // How many screen records arrived: the tests wait for the first.
      document.body.dataset.screens = String(Number(document.body.dataset.screens || 0) + 1);
      bridge.setCode(screen.kfCode || "");
      repaint();
    },
    deck: deck.onMessage,
    refresh: () => location.reload(),
    slide: (m) => slides.show(m && m.src),
    music: music.op,
    mix: mixer.apply,
    pad: pads.onMessage,
  },
  retire,
);
requestAnimationFrame(frame);
timers.push(
  setInterval(report, REPORT_MS),
  setInterval(meters.sample, SAMPLE_MS),
  setInterval(meters.flush, LEVELS_MS),
);
