// The KaraFun bridge: the TV page joins the remote-control session of the
// KaraFun application through KaraFun's own library, names itself, follows
// KaraFun's status and queue, and plays the deck's KaraFun song there. The
// engine decides; this carries it out and says what KaraFun is doing.
// Everything outside (fetch, the library, timers, the clock, the log) comes
// in through createKaraFun, so the rules run under Node as they stand.

const NAME = "Velmora";
const NAME_ATTEMPTS = 12;
const NAME_CHARS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const SINGER_MAX = 40;
const NOTE_MAX = 300;
const NOTES_PER_WINDOW = 60;
const NOTE_WINDOW_MS = 60000;
const TICK_MS = 250;
const SESSION_RETRY_MS = 8000;
const START_WAIT_MS = 25000;
const PLAYING_HOLD_MS = 700;
const GONE_MS = 1200;
const PLAYED_FOR_END_MS = 4000;
const STUCK_MS = 45000;
const STUCK_GRACE_MS = 1500;
const REPLAY_GAP_MS = 3000;
const REPLAYS_MAX = 6;
const WAITS_GAP_MS = 1500;
const SKIP_GAP_MS = 4000;
const CUE_LOOK_MS = 100;
const CUE_LOOK_FOR_MS = 5000;
const RESTART_GAP_MS = 1500;

// Close codes of KaraFun's session service, and what each means here.
const CLOSED = {
  4220: { text: "KaraFun was closed - waiting for it", reconnect: 3000 },
  4210: { text: "Remote control is switched off in KaraFun", connect: 10000 },
  4221: { text: "that remote code is no longer valid - check the code in KaraFun", connect: 15000 },
  4403: { text: "that remote code is no longer valid - check the code in KaraFun", connect: 15000 },
};
const CLOSED_OTHER_MS = 4000;

export const LIB_MISSING = "couldn't load KaraFun's remote library (no internet?)";
export const LIB_EMPTY = "couldn't load KaraFun's remote library";
const NO_CODE = "no remote code in Settings";
const LOST = "connection lost - reconnecting";
const APP_LEFT = CLOSED[4220].text;
const NO_NUMBER = "that song has no KaraFun number - pick it again from the KaraFun search";
const NOT_NAMED = "KaraFun hasn't accepted a name for this remote - restart Remote control in KaraFun";
const NOT_ALLOWED =
  "KaraFun won't let this remote add songs or control playback - allow it in KaraFun's Remote control permissions, or make \"Velmora\" an Admin";
const STUCK_AT_START = (n) => "KaraFun stopped at the start of the song and wouldn't play (asked " + n + " times)";
const WONT_START =
  "KaraFun has the song but won't start it - look at KaraFun's own window for a message (sign-in, update, its songs drive)";
const DIDNT_START = "KaraFun didn't start the song (is KaraFun open and Remote control on?)";

const STATE_NAMES = { 0: "idle", 1: "idle", 2: "loading", 3: "ready", 4: "playing", 5: "paused" };
export const stateName = (n) => STATE_NAMES[n] || "idle";

const num = (x, dflt) => (typeof x === "number" && Number.isFinite(x) ? x : dflt);
const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const isObject = (x) => x !== null && typeof x === "object" && !Array.isArray(x);
// An answer or event may carry its record under its own key or be the record.
const under = (x, key) => (isObject(x) && isObject(x[key]) ? x[key] : isObject(x) ? x : null);
const itemsOf = (x) => (Array.isArray(x) ? x : isObject(x) && Array.isArray(x.items) ? x.items : []);
const idOf = (item) => (item && item.id != null ? String(item.id) : "");
const songOf = (item) => (item && isObject(item.song) ? item.song : {});
// A queue item's song number: a number, or an object holding it.
const songNumber = (item) => {
  const id = songOf(item).id;
  const n = isObject(id) ? id.id : id;
  return n == null ? "" : String(n);
};
const singerOf = (item) => {
  const opts = songOf(item).options || (item && item.options);
  return isObject(opts) && opts.singer != null ? String(opts.singer) : undefined;
};

const messageOf = (e) => (e && e.message ? String(e.message) : String(e));
// A refusal's own message, whichever way the library gives it.
const textOf = (e) => String((e && typeof e.getMessage === "function" ? e.getMessage() : e && e.message) || "");

// A failed request in words for the host, by KaraFun's error code and message.
export function explain(e) {
  const code = e && typeof e.getErrorCode === "function" ? e.getErrorCode() : e && e.type;
  const msg = textOf(e);
  if (/username/i.test(msg)) return "KaraFun hadn't accepted a name for this remote yet - press Play again";
  switch (Number(code)) {
    case 3:
      return "KaraFun won't let this remote do that - in KaraFun's Remote control panel allow guests to manage playback and the queue, or make \"Velmora\" an Admin";
    case 7:
      return "KaraFun didn't answer in time";
    case 5:
      return "KaraFun isn't reachable right now";
  }
  return msg ? String(msg) : "KaraFun refused";
}

// The page's way of getting the library: a script element for /kf/lib.js,
// which must leave the global WebKCS with its Client behind. A failed load
// is tried afresh by the next call.
export function pageLibrary(win) {
  let pending = null;
  const loaded = () => win.WebKCS && win.WebKCS.Client;
  return () => {
    if (loaded()) return Promise.resolve(win.WebKCS);
    if (pending) return pending;
    pending = new Promise((resolve, reject) => {
      const el = win.document.createElement("script");
      el.src = "/kf/lib.js";
      el.onload = () => (loaded() ? resolve(win.WebKCS) : reject(new Error(LIB_EMPTY)));
      el.onerror = () => reject(new Error(LIB_MISSING));
      win.document.head.appendChild(el);
    }).catch((e) => {
      pending = null;
      throw e;
    });
    return pending;
  };
}

// env: fetch (the page's), loadLibrary (answers a promise of WebKCS),
// setTimeout/clearTimeout/setInterval/clearInterval, now (ms), random ([0,1)),
// log (the console), post (a note's text to /kflog), stuckMs (the page's
// override of the wait at the start of a song, or nothing).
export function createKaraFun(env) {
  const { fetch, loadLibrary, setTimeout, clearTimeout, setInterval, clearInterval, now, random, log, post } = env;
  const stuckMs = () => num(env.stuckMs && env.stuckMs(), STUCK_MS);

  const kf = {
    code: "",
    client: null,
    up: false,
    gen: 0,
    named: "",
    naming: null,
    nameTried: false,
    err: "",
    perms: null,
    conf: null,
    session: null,
    st: null,
    queue: [],
    onChange: null,
  };

  // The deck's KaraFun song.
  const d = {
    token: 0,
    kfId: "",
    singer: "",
    item: "",
    phase: "idle",
    pos: 0,
    played: 0,
    dur: 0,
    err: "",
    before: new Set(),
    lastTick: 0,
    goneSince: 0,
    waitStart: 0,
    lastPlay: 0,
    playingSince: 0,
    stuckSince: 0,
    retries: 0,
    skipped: false,
    lastState: "",
    playGen: 0,
  };

  let retired = false;
  let retryTimer = 0;
  let ticker = 0;
  let lastLine = "";
  let lastDeckNote = "";
  let noteWindow = now();
  let notesInWindow = 0;

  const changed = () => kf.onChange && kf.onChange();
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  function note(text) {
    log("[kf] " + text);
    if (retired) return;
    const t = now();
    if (t - noteWindow > NOTE_WINDOW_MS) {
      noteWindow = t;
      notesInWindow = 0;
    }
    if (notesInWindow >= NOTES_PER_WINDOW) return;
    notesInWindow++;
    post(String(text).slice(0, NOTE_MAX));
  }

  // One pending retry of the link; a newer generation cancels it.
  function later(ms, fn) {
    clearTimeout(retryTimer);
    const g = kf.gen;
    retryTimer = setTimeout(() => {
      retryTimer = 0;
      if (g === kf.gen) fn();
    }, ms);
  }

  const reconnectLater = (ms) => later(ms, () => kf.code && kf.code !== "-" && connect());

  // ---- the link ----

  function setCode(code) {
    code = String(code || "");
    if (code === kf.code || retired) return;
    kf.code = code;
    if (!code) {
      disconnect(true);
      kf.err = NO_CODE;
      return changed();
    }
    connect();
  }

  async function fetchJSON(path) {
    const res = await fetch(path, { cache: "no-store" });
    let body;
    try {
      body = JSON.parse(await res.text());
    } catch {
      body = {};
    }
    if (!isObject(body)) body = {};
    if (!res.ok) throw new Error(body.error ? String(body.error) : "HTTP " + res.status);
    return body;
  }

  async function connect() {
    disconnect(true);
    const g = ++kf.gen;
    note("looking up session " + kf.code);
    try {
      const [lib, session] = await Promise.all([loadLibrary(), fetchJSON("/kf/session")]);
      if (g !== kf.gen) return;
      if (!session.kcsUrl) throw new Error("KaraFun's session has no address");
      kf.session = session;
      startClient(lib, session.kcsUrl, g);
    } catch (e) {
      if (g !== kf.gen) return;
      kf.err = messageOf(e);
      note(kf.err);
      changed();
      reconnectLater(SESSION_RETRY_MS);
    }
  }

  function disconnect(quiet) {
    kf.gen++;
    clearTimeout(retryTimer);
    retryTimer = 0;
    const client = kf.client;
    kf.client = null;
    if (client)
      try {
        client.close(1000, "bye");
      } catch {
        // A client that is gone already needs no closing.
      }
    kf.up = false;
    if (!quiet) changed();
  }

  async function freshAddress() {
    const body = await fetchJSON("/kf/fresh?hash=" + encodeURIComponent((kf.session && kf.session.hash) || ""));
    return body.kcs_url;
  }

  function startClient(lib, url, g) {
    const client = lib.Client.fromAddress(url);
    kf.client = client;
    const mine = () => g === kf.gen && kf.client === client;
    if (client.setUrlProvider) client.setUrlProvider(freshAddress);
    if (client.setErrorHandler)
      client.setErrorHandler((e) => mine() && note("socket error " + ((e && (e.message || e.code)) || "")));
    if (client.setLostConnectionHandler) client.setLostConnectionHandler(() => mine() && lost());
    client.addReadyHandler(() => mine() && ready());
    client.addCloseHandler((ev) => mine() && closed(ev && ev.code));
    client.addEventHandler((a, b) => {
      if (!mine()) return;
      if (typeof a === "string") heard(a, b);
      else if (a) heard(a.type, a.data);
    });
  }

  function ready() {
    kf.up = true;
    kf.err = "";
    note("ready");
    kf.named = "";
    nameRemote(true);
    const g = kf.gen;
    const got = (fn) => (r) => g === kf.gen && fn(r);
    ask("remote.GetPermissionsRequest")
      .then(got((r) => ((kf.perms = under(r, "permissions")), changed())))
      .catch(() => {});
    ask("remote.GetConfigurationRequest")
      .then(got((r) => ((kf.conf = under(r, "configuration")), changed())))
      .catch(() => {});
    ask("remote.StatusRequest")
      .then(got((r) => ((kf.st = under(r, "status")), rebuild())))
      .catch(() => {});
    ask("remote.QueueRequest")
      .then(got((r) => ((kf.queue = itemsOf(under(r, "queue"))), rebuild())))
      .catch(() => {});
    changed();
  }

  function lost() {
    note("connection lost, reconnecting");
    kf.up = false;
    kf.err = LOST;
    changed();
  }

  function closed(code) {
    const rule = CLOSED[code] || { text: "link closed (" + code + ")", connect: CLOSED_OTHER_MS };
    kf.up = false;
    kf.err = rule.text;
    note("closed " + code + " - " + rule.text);
    if (rule.reconnect) {
      const client = kf.client;
      later(rule.reconnect, () => {
        try {
          client.reconnect();
        } catch {
          reconnectLater(rule.reconnect);
        }
      });
    } else reconnectLater(rule.connect);
    changed();
  }

  function heard(type, data) {
    switch (type) {
      case "remote.AppLeftEvent":
        kf.err = APP_LEFT;
        return changed();
      case "remote.AppJoinEvent":
        kf.err = "";
        nameRemote(true);
        return changed();
      case "remote.StatusEvent":
        kf.st = under(data, "status");
        return rebuild();
      case "remote.QueueEvent":
        kf.queue = itemsOf(data);
        return rebuild();
      case "remote.PermissionsUpdateEvent":
        kf.perms = under(data, "permissions");
        return changed();
      case "remote.ConfigurationUpdateEvent":
        kf.conf = under(data, "configuration");
        return changed();
    }
  }

  // KaraFun takes songs only from a remote with a name, and a name is held by
  // one remote at a time (another page of this program may still hold ours).
  // One naming at a time; later callers wait for it.
  function nameRemote(again) {
    if (kf.naming) return kf.naming;
    if (kf.named && !again) return Promise.resolve(kf.named);
    kf.named = "";
    kf.nameTried = false;
    const g = kf.gen;
    kf.naming = (async () => {
      for (let n = 1; n <= NAME_ATTEMPTS; n++) {
        const name = n === 1 ? NAME : NAME + " " + randomChars(3);
        try {
          await ask("remote.UpdateUsernameRequest", { username: name });
          if (g !== kf.gen) return "";
          kf.named = name;
          note("named " + name);
          return name;
        } catch {
          // The link went away: the next ready names the remote afresh.
          if (g !== kf.gen || !kf.up) return "";
        }
      }
      kf.nameTried = true;
      note("KaraFun would not accept a name");
      return "";
    })().finally(() => {
      kf.naming = null;
      changed();
    });
    return kf.naming;
  }

  function randomChars(n) {
    let s = "";
    for (let i = 0; i < n; i++) s += NAME_CHARS[Math.floor(random() * NAME_CHARS.length) % NAME_CHARS.length];
    return s;
  }

  async function ask(type, payload) {
    if (!kf.client || !kf.up) throw new Error("KaraFun isn't linked" + (kf.err ? " (" + kf.err + ")" : ""));
    const reply = await kf.client.send(type, payload || {});
    if (reply == null) return {};
    return reply.content ?? reply.payload ?? reply.data ?? reply;
  }

  function problem() {
    if (!kf.code || kf.code === "-") return NO_CODE;
    if (!kf.up) return kf.err || "connecting…";
    if (kf.err) return kf.err;
    if (!kf.named && !kf.naming && kf.nameTried) return NOT_NAMED;
    const p = kf.perms || {};
    if (p.addToQueue === false || p.managePlayback === false || p.manageQueue === false) return NOT_ALLOWED;
    return "";
  }

  const cur = () => (kf.st && isObject(kf.st.current) ? kf.st.current : null);
  const stNumber = () => (kf.st ? Number(kf.st.state) : NaN);

  function link() {
    const out = { up: kf.up };
    if (kf.named) out.name = kf.named;
    const p = problem();
    if (p) out.problem = p;
    if (kf.st) out.state = stateName(kf.st.state);
    const c = cur();
    if (stNumber() >= 2 && c) {
      const song = songOf(c);
      const title = (song.title || "") + (song.artist ? " - " + song.artist : "");
      if (title) out.title = title;
    }
    out.pitch = Math.round(num(kf.st && kf.st.pitch, 0));
    out.tempo = Math.round(num(kf.st && kf.st.tempo, 0));
    return out;
  }

  function rebuild() {
    const c = cur();
    let line = stateName(kf.st && kf.st.state) + " ";
    if (c) {
      const singer = singerOf(c);
      line += "\u201c" + (songOf(c).title || "?") + "\u201d #" + idOf(c).slice(-4) + (singer ? " for " + singer : "");
    } else line += "(nothing up)";
    if (line !== lastLine) {
      lastLine = line;
      note("KaraFun: " + line + (kf.queue.length ? " · " + kf.queue.length + " waiting" : ""));
    }
    tick(false);
    changed();
  }

  // ---- the deck ----

  function isOurs(item) {
    if (!item || !d.kfId || songNumber(item) !== d.kfId) return false;
    if (d.item) return idOf(item) === d.item;
    const singer = singerOf(item);
    return singer === undefined || singer === d.singer.slice(0, SINGER_MAX);
  }

  // While starting, an item that was there before our cue is not ours yet.
  function ourCurrent() {
    const c = cur();
    if (!isOurs(c)) return false;
    return !(d.phase === "starting" && !d.item && d.before.has(idOf(c)));
  }

  // The newly cued item: the last one that is ours and was not there before.
  function findCued() {
    const all = [cur(), ...kf.queue].filter(Boolean);
    for (let i = all.length - 1; i >= 0; i--) if (isOurs(all[i]) && !d.before.has(idOf(all[i]))) return all[i];
    return null;
  }

  function deckState() {
    if (!d.token) return "idle";
    if (d.err) return "error";
    if (d.phase === "ended") return "ended";
    if (d.phase !== "starting" && d.phase !== "ours") return "ready";
    const starting = d.phase === "starting";
    if (!kf.up || !kf.st) return starting ? "loading" : d.lastState || "playing";
    const mine = ourCurrent();
    const c = cur();
    if (mine && !d.item) d.item = idOf(c);
    const n = stNumber();
    let s;
    if (mine && n === 4) {
      if (!d.playingSince) d.playingSince = now();
      // After a song ends KaraFun keeps saying "playing" while the next loads.
      s = starting && now() - d.playingSince < PLAYING_HOLD_MS ? "loading" : "playing";
    } else {
      d.playingSince = 0;
      if (mine && n === 5) s = starting && d.played === 0 ? "loading" : "paused";
      else if (starting || (mine && n >= 2)) s = "loading";
      else s = "gone";
    }
    d.lastState = s;
    return s;
  }

  const tidy = (type, payload) => ask(type, payload).catch(() => {});

  function replay(text) {
    note(text);
    d.lastPlay = now();
    tidy("remote.PlayRequest");
  }

  function tick(timed) {
    if (!d.token) return;
    const t = now();
    const dt = d.lastTick ? t - d.lastTick : 0;
    d.lastTick = t;
    const s = deckState();
    if (s === "playing") {
      d.phase = "ours";
      d.pos += dt / 1000;
      d.played += dt;
      d.waitStart = 0;
    } else if (s === "paused") {
      d.phase = "ours";
      d.waitStart = 0;
    }
    if (s !== "gone") d.goneSince = 0;
    else if (!d.goneSince) d.goneSince = t;
    else if (t - d.goneSince > GONE_MS) {
      note("song left KaraFun after " + Math.floor(d.played / 1000) + " s played");
      d.phase = d.played >= PLAYED_FOR_END_MS ? "ended" : "ready";
      d.item = "";
      d.goneSince = 0;
      changed();
    }
    if (d.phase === "ours" && s === "loading") stuckAtStart(t);
    else d.stuckSince = 0;
    if (d.phase === "starting") starting(t);
    if (timed && s === "playing") changed();
  }

  // KaraFun went back to the start of our song and waits there.
  function stuckAtStart(t) {
    if (!d.stuckSince) {
      d.stuckSince = t;
      note("KaraFun went back to the start of the song - waiting");
    }
    if (
      ourCurrent() &&
      stNumber() === 3 &&
      t - d.stuckSince > STUCK_GRACE_MS &&
      t - d.lastPlay > REPLAY_GAP_MS &&
      d.retries < REPLAYS_MAX
    ) {
      d.retries++;
      replay("asking KaraFun to play again (" + d.retries + ")");
    }
    if (t - d.stuckSince > stuckMs()) {
      d.err = STUCK_AT_START(d.retries);
      note(d.err);
      d.phase = "ready";
      d.item = "";
      d.stuckSince = 0;
      changed();
    }
  }

  function starting(t) {
    if (!kf.up) {
      d.waitStart = t;
      return;
    }
    const mine = ourCurrent();
    const c = cur();
    const n = stNumber();
    if (mine && (n === 3 || n === 5) && t - d.lastPlay > WAITS_GAP_MS)
      replay("KaraFun has it up but waits - asking it to play");
    else if (
      c &&
      !mine &&
      n >= 2 &&
      d.item &&
      kf.queue.some((i) => idOf(i) === d.item) &&
      !d.skipped &&
      t - d.lastPlay > SKIP_GAP_MS
    ) {
      note("KaraFun is still on another song - skipping to this one");
      d.skipped = true;
      d.lastPlay = t;
      tidy("remote.NextRequest");
    }
    if (d.waitStart && t - d.waitStart > START_WAIT_MS) {
      d.err = mine ? WONT_START : DIDNT_START;
      note(d.err + " · KaraFun state " + (kf.st ? kf.st.state : "?"));
      d.phase = "ready";
      d.waitStart = 0;
      changed();
    }
  }

  function noteDeck() {
    const s = deckState();
    const text = "deck: " + d.phase + "/" + s + (d.err ? " (" + d.err + ")" : "");
    if (text === lastDeckNote) return;
    lastDeckNote = text;
    note(text);
  }

  function startTicker() {
    if (ticker) return;
    ticker = setInterval(() => {
      tick(true);
      noteDeck();
    }, TICK_MS);
  }

  function stopTicker() {
    clearInterval(ticker);
    ticker = 0;
  }

  function forgetPlay() {
    d.playGen++;
    d.item = "";
    d.goneSince = 0;
    d.waitStart = 0;
    d.playingSince = 0;
    d.stuckSince = 0;
    d.retries = 0;
    d.skipped = false;
  }

  async function askDuration(token, kfId) {
    try {
      const got = await fetchJSON("/kf/durs?ids=" + encodeURIComponent(kfId));
      if (d.token !== token || typeof got[kfId] !== "number" || !(got[kfId] > 0)) return;
      d.dur = got[kfId];
      changed();
    } catch {
      // A song without its length still plays; its position just has no end.
    }
  }

  function deckLoad(m) {
    if (m.token !== d.token) {
      forgetPlay();
      Object.assign(d, {
        token: m.token,
        kfId: m.kfId == null ? "" : String(m.kfId),
        singer: String(m.singer || ""),
        phase: "ready",
        pos: 0,
        played: 0,
        dur: 0,
        err: "",
        before: new Set(),
        lastTick: now(),
        lastState: "",
      });
      startTicker();
      if (d.kfId) askDuration(d.token, d.kfId);
    }
    // The TV came back while the song was on in KaraFun.
    if (m.play && d.phase === "ready") {
      d.phase = "ours";
      d.pos = num(Number(m.at), 0);
      d.played = 5000;
    }
    changed();
  }

  function failed(e) {
    d.err = explain(e);
    changed();
  }

  function deckPlay() {
    d.err = "";
    if (!kf.up) {
      d.err = "KaraFun isn't linked - " + problem();
      return changed();
    }
    if (isOurs(cur())) {
      d.phase = "ours";
      if (stNumber() !== 4) ask("remote.PlayRequest").catch(failed);
      return changed();
    }
    forgetPlay();
    const pg = d.playGen;
    d.phase = "starting";
    d.waitStart = now();
    d.before = new Set([...kf.queue.map(idOf), idOf(cur())].filter(Boolean));
    changed();
    cueAndStart(pg).catch((e) => {
      if (pg !== d.playGen) return;
      d.err = explain(e);
      d.phase = "ready";
      note("play failed: " + d.err);
      changed();
    });
  }

  async function cueAndStart(pg) {
    // Ours alone: whatever else waits in KaraFun's queue goes.
    const up = idOf(cur());
    for (const i of kf.queue) if (idOf(i) !== up) tidy("remote.RemoveFromQueueRequest", { queueItemId: idOf(i) });
    if (!/^\d+$/.test(d.kfId)) throw new Error(NO_NUMBER);
    const song = { type: 1, id: Number(d.kfId) };
    const payload = d.singer ? { song, options: { singer: d.singer.slice(0, SINGER_MAX) } } : { song };
    await nameRemote(false);
    if (pg !== d.playGen) return;
    try {
      await ask("remote.AddToQueueRequest", payload);
    } catch (e) {
      if (!/username/i.test(textOf(e))) throw e;
      await nameRemote(true);
      if (pg !== d.playGen) return;
      await ask("remote.AddToQueueRequest", payload);
    }
    const until = now() + CUE_LOOK_FOR_MS;
    while (!d.item) {
      const found = findCued();
      if (found) d.item = idOf(found);
      else if (now() >= until) break;
      else await sleep(CUE_LOOK_MS);
      if (pg !== d.playGen) return;
    }
    if (pg !== d.playGen) return;
    if (d.item) note("KaraFun queued it as #" + d.item.slice(-4));
    const c = cur();
    const n = stNumber();
    if (c && !isOurs(c)) {
      note("KaraFun has another song up - skipping to this one");
      d.skipped = true;
      d.lastPlay = now();
      await ask("remote.NextRequest");
    } else if (c && (n === 4 || n === 2)) note("KaraFun took it up by itself (" + stateName(n) + ")");
    else {
      note("asking KaraFun to play");
      d.lastPlay = now();
      await ask("remote.PlayRequest");
    }
  }

  function deckPause() {
    if (deckState() === "playing") ask("remote.PauseRequest").catch(failed);
  }

  function deckStop() {
    const was = d.phase;
    const ourNumber = d.kfId;
    forgetPlay();
    d.phase = "ready";
    d.pos = 0;
    d.played = 0;
    changed();
    const c = cur();
    if (!kf.up || (was !== "ours" && was !== "starting") || (c && songNumber(c) !== ourNumber)) return;
    for (const i of kf.queue) if (idOf(i) !== idOf(c)) tidy("remote.RemoveFromQueueRequest", { queueItemId: idOf(i) });
    if (c) tidy("remote.NextRequest");
  }

  function deckRestart() {
    deckStop();
    const token = d.token;
    setTimeout(() => d.token === token && deckPlay(), RESTART_GAP_MS);
  }

  function deckUnload() {
    if (d.token) deckStop();
    d.token = 0;
    d.kfId = "";
    stopTicker();
    noteDeck();
  }

  function deckKey(by) {
    const c = kf.conf || {};
    const pitch = num(kf.st && kf.st.pitch, 0) + (Number(by) || 0);
    const to = Math.round(clamp(pitch, num(c.pitchMin, -12), num(c.pitchMax, 12)));
    ask("remote.PitchRequest", { pitch: to }).catch(failed);
  }

  function deckTempo(by) {
    const c = kf.conf || {};
    const step = Math.max(num(c.tempoStep, 10), 5);
    const tempo = num(kf.st && kf.st.tempo, 0) + (Number(by) || 0) * step;
    const to = Math.round(clamp(tempo, num(c.tempoMin, -50), num(c.tempoMax, 50)));
    ask("remote.TempoRequest", { tempo: to }).catch(failed);
  }

  // A newer TV page took over: KaraFun's playback is left as it is.
  function retire() {
    kf.onChange = null;
    d.token = 0;
    d.phase = "idle";
    stopTicker();
    kf.code = "-";
    disconnect(true);
    retired = true;
  }

  function deckReport() {
    const s = deckState();
    return {
      state: s === "gone" ? "playing" : s,
      pos: Math.round(d.pos * 10) / 10,
      dur: d.dur || 0,
      err: d.err,
    };
  }

  return Object.assign(kf, {
    setCode,
    link,
    deckLoad,
    deckPlay,
    deckPause,
    deckStop,
    deckRestart,
    deckUnload,
    deckKey,
    deckTempo,
    deckReport,
    retire,
  });
}
