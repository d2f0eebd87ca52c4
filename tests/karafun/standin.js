// A stand-in KaraFun for tests: the web site of a remote code, the
// remote-control script the TV page loads, and the session service behind it
// (a player with a queue, remote names, permissions and configuration), all on
// one port of 127.0.0.1. Tests make it misbehave on cue; see README.md here.
//
//   const { startKaraFun } = require("../karafun/standin.js");
//   const kf = await startKaraFun({ code: "123456" });
//
// Run as a program it prints one line "KARAFUN http://127.0.0.1:PORT/" and
// serves until its stdin closes or it gets SIGTERM; cues then come over HTTP
// (POST /_cue, POST /_reset, POST /_app, GET /_state).
"use strict";
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { WebSocketServer } = require("ws");

// Nothing from outside is read without a limit: request bodies and socket
// messages alike.
const maxBody = 64 * 1024;
const maxLog = 10000;
const pageSize = 5;
const loadingMs = 300;
const tickMs = 1000;

const clientScript = fs.readFileSync(path.join(__dirname, "remote-client.js"));

// The catalogue writes its songs the several ways a real catalogue answer
// may: ids as numbers or as {type, id}, artists as text or as {name}, years as
// text or numbers, durations sometimes missing.
const catalogue = [
  { id: 12001, title: "Bohemian Rhapsody", artist: "Queen", year: 1975, duration: 355 },
  { id: { type: 1, id: 12002 }, title: "Dancing Queen", artist: "ABBA", year: "1976", duration: 231 },
  { id: 12003, title: "Sweet Caroline", artist: { name: "Neil Diamond" }, year: 1969 },
  { id: 12004, title: "Livin' on a Prayer", artist: "Bon Jovi", year: "1986", duration: 249 },
  { id: { type: "CATALOG", id: 12005 }, title: "I Will Survive", artist: "Gloria Gaynor", duration: 198 },
  { id: 12006, title: "Don't Stop Believin'", artist: "Journey", year: 1981, duration: 250 },
  { id: 12007, title: "Wonderwall", artist: { name: "Oasis" } },
  { id: 12008, title: "Total Eclipse of the Heart", artist: "Bonnie Tyler", year: 1983, duration: 330 },
  { id: 12009, title: "Queen of Hearts", artist: "Juice Newton", year: 1981, duration: 206 },
  { id: 12010, title: "Killer Queen", artist: "Queen", year: 1974, duration: 181 },
  { id: 12011, title: "Under Pressure", artist: "Queen & David Bowie", year: 1981, duration: 248 },
  { id: 12012, title: "Somebody to Love", artist: "Queen", year: "1976", duration: 296 },
];
const idOf = (song) => (typeof song.id === "object" ? song.id.id : song.id);
const artistOf = (song) => (typeof song.artist === "object" ? song.artist.name : song.artist);
const songById = new Map(catalogue.map((s) => [idOf(s), s]));

const defaultPermissions = { addToQueue: true, managePlayback: true, manageQueue: true };
const defaultConfiguration = { pitchMin: -12, pitchMax: 12, tempoMin: -50, tempoMax: 50, tempoStep: 10 };

// Bytes that are not what anybody asked for: no HTML, JSON or script.
const garbage = Buffer.concat([
  Buffer.from("%%%% not the answer you asked for %%%%\n"),
  Buffer.from(Array.from({ length: 256 }, (_, i) => (i * 7 + 3) % 256)),
]);

// Closing codes of the session service, by what happened in the app.
const closeCodes = { close: 4220, remoteOff: 4210, codeChanged: 4221, kick: 4403 };

const randomHex = (bytes) => crypto.randomBytes(bytes).toString("hex");
function newCode(old) {
  for (;;) {
    const code = String(crypto.randomInt(100000, 1000000));
    if (code !== old) return code;
  }
}

// Queue item ids as KaraFun-like opaque text; the bridge shows their end.
let itemCounter = 0;
const newItemId = () => "qi" + randomHex(3) + (++itemCounter).toString(16).padStart(4, "0");

function textField(v, max = 200) {
  return typeof v === "string" ? v.trim().slice(0, max) : "";
}

// The multipart form of queueData, read leniently: the three fields by name.
function formFields(body, contentType) {
  const fields = {};
  const m = /boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType || "");
  if (m) {
    const boundary = "--" + (m[1] || m[2]);
    for (const part of body.split(boundary)) {
      const head = /name="([^"]*)"/i.exec(part);
      const split = part.indexOf("\r\n\r\n");
      if (!head || split < 0) continue;
      fields[head[1]] = part.slice(split + 4).replace(/\r\n$/, "");
    }
  } else {
    for (const [k, v] of new URLSearchParams(body)) fields[k] = v;
  }
  return fields;
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    let over = false;
    req.on("data", (chunk) => {
      if (over) return;
      size += chunk.length;
      if (size > maxBody) {
        over = true;
        resolve(null);
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => {
      if (!over) resolve(Buffer.concat(chunks).toString("utf8"));
    });
    req.on("error", () => {
      if (!over) resolve(null);
      over = true;
    });
  });
}

function pushBounded(list, entry) {
  list.push(entry);
  if (list.length > maxLog) list.splice(0, list.length - maxLog);
}

async function startKaraFun(options = {}) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let cues = {};
  let code = options.code ? String(options.code) : "123456";
  let session = randomHex(8);
  let hash = randomHex(16);
  // "open", "closed" (the app left) or "off" (Remote control switched off).
  let app = "open";
  const hits = [];
  const requests = [];
  const sockets = new Map(); // ws -> { id, name }
  let remoteCounter = 0;

  // The player.
  let queue = [];
  let current = null;
  let state = 0;
  let pitch = 0;
  let tempo = 0;
  let basePos = 0;
  let playingSince = 0;
  let loadTimer = null;
  let endTimer = null;
  let tickTimer = null;

  const server = http.createServer((req, res) => {
    handle(req, res).catch(() => {
      if (!res.headersSent) res.writeHead(500);
      res.end();
    });
  });
  const wss = new WebSocketServer({ noServer: true, maxPayload: maxBody });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port || 0, "127.0.0.1", resolve);
  });
  const port = server.address().port;
  const base = `http://127.0.0.1:${port}/`;
  const kcsUrl = () => `ws://127.0.0.1:${port}/kcs/${session}`;

  // ---- The web site ----

  const garbageFor = (what) => cues.garbage === what || cues.garbage === "all";

  function answer(res, status, type, body, extra = {}) {
    const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body);
    res.writeHead(cues.status || status, { "Content-Type": type, "Content-Length": bytes.length, ...extra });
    res.end(bytes);
  }
  const json = (res, status, value) => answer(res, status, "application/json", JSON.stringify(value));

  function sessionPage(live) {
    const data = {};
    if (live && !cues.dead) data.kcs_url = kcsUrl();
    if (live && !cues.dead && !cues.noHash) data.hash = hash;
    data.lang = "en";
    // The page writes its data the way a JSON encoder for HTML does: slashes escaped.
    const script = JSON.stringify(data).replace(/\//g, "\\/");
    const title = live ? "Remote control" : "This remote code is not active";
    return (
      '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>' +
      title +
      '</title></head>\n<body><div id="app"></div>\n<script>window.__DATA__ = ' +
      script +
      ";</script>\n</body></html>\n"
    );
  }

  function songList(filter, offsetText) {
    if (cues.searchAnswer !== undefined) return cues.searchAnswer;
    const q = filter.startsWith("sc_") ? filter.slice(3).trim().toLowerCase() : "";
    const offset = /^\d+$/.test(offsetText || "") ? Number(offsetText) : 0;
    const found = catalogue.filter((s) => s.title.toLowerCase().includes(q) || artistOf(s).toLowerCase().includes(q));
    return found.slice(offset, offset + pageSize);
  }

  function queueData(body, contentType) {
    const fields = formFields(body, contentType);
    const ids = String(fields.songIds || "")
      .split(",")
      .map((s) => s.trim())
      .filter((s) => /^\d+$/.test(s) && songById.has(Number(s)));
    return { fields, answer: ids.map((s) => ({ songId: Number(s), duration: songSeconds() })) };
  }

  async function handle(req, res) {
    const url = new URL(req.url, base);
    const query = Object.fromEntries(url.searchParams);
    if (url.pathname.startsWith("/_")) return control(req, res, url);
    const hit = { method: req.method, path: url.pathname, query };
    pushBounded(hits, hit);
    const body = req.method === "POST" || req.method === "PUT" ? await readBody(req) : "";
    if (cues.slow) await sleep(cues.slow);
    if (body === null) return answer(res, 413, "text/plain", "too large\n", { Connection: "close" });

    if (req.method === "GET" && url.pathname === "/lib/webkcs.min.js") {
      let bytes = garbageFor("lib") ? garbage : clientScript;
      if (Number.isInteger(cues.libBytes) && cues.libBytes >= 0) bytes = bytes.subarray(0, cues.libBytes);
      return answer(res, 200, "application/javascript", bytes);
    }
    const m = /^\/([^/]+)\/$/.exec(url.pathname);
    if (!m) return answer(res, 404, "text/plain", "not found\n");
    const live = m[1] === code;
    const type = query.type || "";
    if (req.method === "GET" && type === "") {
      if (garbageFor("session")) return answer(res, 200, "text/html", garbage);
      return answer(res, 200, "text/html; charset=utf-8", sessionPage(live));
    }
    if (!live) return json(res, 404, { error: "unknown remote code" });
    if (req.method === "GET" && type === "session_info") {
      if (garbageFor("fresh")) return answer(res, 200, "application/json", garbage);
      if (query.hash !== hash) return json(res, 404, { error: "unknown session" });
      return json(res, 200, { kcs_url: kcsUrl() });
    }
    if (req.method === "GET" && type === "song_list") {
      if (garbageFor("search")) return answer(res, 200, "application/json", garbage);
      return json(res, 200, songList(query.filter || "", query.offset));
    }
    if (req.method === "POST" && type === "queueData") {
      const { fields, answer: list } = queueData(body, req.headers["content-type"]);
      hit.fields = fields;
      if (garbageFor("durs")) return answer(res, 200, "application/json", garbage);
      return json(res, 200, list);
    }
    return json(res, 400, { error: "unknown request" });
  }

  // The stand-in's own paths, for a stand-in run as a program.
  async function control(req, res, url) {
    const reply = (status, value) => {
      const text = JSON.stringify(value);
      res.writeHead(status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
      res.end(text);
    };
    const body = req.method === "POST" ? await readBody(req) : "";
    if (body === null) return reply(413, { error: "too large" });
    let value = {};
    if (body) {
      try {
        value = JSON.parse(body);
      } catch {
        return reply(400, { error: "not JSON" });
      }
    }
    try {
      if (req.method === "GET" && url.pathname === "/_state") return reply(200, snapshot());
      if (req.method === "POST" && url.pathname === "/_cue") {
        cue(value);
        return reply(200, { ok: true, code });
      }
      if (req.method === "POST" && url.pathname === "/_reset") {
        reset();
        return reply(200, { ok: true, code });
      }
      if (req.method === "POST" && url.pathname === "/_app") {
        appAction(value && typeof value === "object" && "action" in value ? value.action : value);
        return reply(200, { ok: true, code });
      }
    } catch (e) {
      return reply(400, { error: e.message });
    }
    return reply(404, { error: "not found" });
  }

  // ---- The player ----

  const songSeconds = () => (typeof cues.songSeconds === "number" && cues.songSeconds > 0 ? cues.songSeconds : 30);
  const position = () => {
    const pos = state === 4 ? basePos + (performance.now() - playingSince) / 1000 : basePos;
    return Math.min(pos, songSeconds());
  };
  const copy = (v) => (v == null ? null : JSON.parse(JSON.stringify(v)));
  const status = () => ({
    state,
    current: copy(current),
    pitch,
    tempo,
    position: Math.round(position() * 10) / 10,
  });

  function clearTimers() {
    clearTimeout(loadTimer);
    clearTimeout(endTimer);
    clearInterval(tickTimer);
    loadTimer = endTimer = tickTimer = null;
  }

  // A new state; pos sets the position, else it stays where playing took it.
  function setState(next, pos) {
    basePos = pos === undefined ? position() : pos;
    state = next;
    clearTimeout(endTimer);
    clearInterval(tickTimer);
    endTimer = tickTimer = null;
    if (state === 4) {
      playingSince = performance.now();
      endTimer = setTimeout(endSong, Math.max(0, (songSeconds() - basePos) * 1000));
      tickTimer = setInterval(() => broadcast("remote.StatusEvent", status()), tickMs);
    }
    broadcast("remote.StatusEvent", status());
  }

  // A song coming up loads for a moment and then plays, unless cued to stay
  // at its start.
  function load(item) {
    clearTimers();
    current = item;
    pitch = 0;
    tempo = 0;
    setState(2, 0);
    loadTimer = setTimeout(() => {
      loadTimer = null;
      setState(cues.stuckAtStart ? 3 : 4);
    }, loadingMs);
  }

  function endSong() {
    clearTimers();
    current = queue.length ? queue.shift() : null;
    pitch = 0;
    tempo = 0;
    if (current) broadcast("remote.QueueEvent", copy(queue));
    setState(0, 0);
  }

  function play() {
    if (!current) {
      if (!queue.length) return;
      const item = queue.shift();
      broadcast("remote.QueueEvent", copy(queue));
      return load(item);
    }
    if (state === 5) return setState(4);
    if (state === 0 || state === 1) return load(current);
    if (state === 3 && !cues.stuckAtStart) return setState(4);
  }

  function next() {
    if (!queue.length) {
      clearTimers();
      current = null;
      return setState(0, 0);
    }
    const item = queue.shift();
    broadcast("remote.QueueEvent", copy(queue));
    load(item);
  }

  // ---- The session service ----

  function send(ws, value) {
    if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(value));
  }
  function broadcast(event, data) {
    for (const ws of sockets.keys()) send(ws, { event, data });
  }
  const refusal = (errCode, message) => ({ errCode, message });
  const permissions = () => ({ ...defaultPermissions, ...(cues.permissions || {}) });
  const configuration = () => ({ ...defaultConfiguration, ...(cues.configuration || {}) });
  const nameHeld = (name, self) =>
    (cues.nameTaken && name.toLowerCase() === "velmora") ||
    [...sockets.values()].some((r) => r !== self && r.name && r.name.toLowerCase() === name.toLowerCase());

  // One request: its answer's content, or a refusal.
  function perform(remote, type, payload) {
    const p = payload && typeof payload === "object" ? payload : {};
    const allowed = (what) => permissions()[what] !== false;
    const notAllowed = refusal(3, "this remote is not allowed to do that");
    switch (type) {
      case "remote.GetPermissionsRequest":
        return { permissions: permissions() };
      case "remote.GetConfigurationRequest":
        return { configuration: configuration() };
      case "remote.StatusRequest":
        return { status: status() };
      case "remote.QueueRequest":
        return { queue: { items: copy(queue) } };
      case "remote.UpdateUsernameRequest": {
        const name = textField(p.username, 60);
        if (!name) return refusal(2, "a username is needed");
        if (nameHeld(name, remote)) return refusal(1, "that username is already taken");
        remote.name = name;
        return { username: name };
      }
      case "remote.AddToQueueRequest": {
        if (!remote.name) return refusal(1, "choose a username before adding songs");
        if (!allowed("addToQueue")) return notAllowed;
        const song = p.song && typeof p.song === "object" ? p.song : {};
        const id = Number(song.id);
        if (song.type !== 1 || !Number.isInteger(id) || id <= 0) return refusal(2, "unknown song");
        const known = songById.get(id);
        const singer = p.options && typeof p.options === "object" ? textField(p.options.singer, 100) : "";
        const item = {
          id: newItemId(),
          song: {
            id,
            title: known ? known.title : "Song " + id,
            artist: known ? artistOf(known) : "",
            options: singer ? { singer } : {},
          },
        };
        queue.push(item);
        broadcast("remote.QueueEvent", copy(queue));
        return { item: copy(item) };
      }
      case "remote.RemoveFromQueueRequest": {
        if (!allowed("manageQueue")) return notAllowed;
        const at = queue.findIndex((it) => it.id === p.queueItemId);
        if (at < 0) return refusal(2, "no such queue item");
        queue.splice(at, 1);
        broadcast("remote.QueueEvent", copy(queue));
        return {};
      }
      case "remote.PlayRequest":
      case "remote.PauseRequest":
      case "remote.NextRequest":
      case "remote.PitchRequest":
      case "remote.TempoRequest":
        if (!allowed("managePlayback")) return notAllowed;
        return playback(type, p);
      default:
        return refusal(2, "unknown request " + String(type).slice(0, 80));
    }
  }

  function playback(type, p) {
    const c = configuration();
    if (type === "remote.PlayRequest") play();
    else if (type === "remote.PauseRequest") {
      if (state === 4) setState(5);
    } else if (type === "remote.NextRequest") next();
    else if (type === "remote.PitchRequest" || type === "remote.TempoRequest") {
      const key = type === "remote.PitchRequest" ? "pitch" : "tempo";
      const v = p[key];
      if (typeof v !== "number" || !Number.isFinite(v)) return refusal(2, key + " must be a number");
      const [min, max] = key === "pitch" ? [c.pitchMin, c.pitchMax] : [c.tempoMin, c.tempoMax];
      const kept = Math.round(Math.min(max, Math.max(min, v)));
      if (key === "pitch") pitch = kept;
      else tempo = kept;
      broadcast("remote.StatusEvent", status());
    }
    return {};
  }

  async function onMessage(ws, remote, data, isBinary) {
    let msg;
    try {
      msg = isBinary ? null : JSON.parse(data.toString("utf8"));
    } catch {
      msg = null;
    }
    const id = msg && (typeof msg.id === "number" || typeof msg.id === "string") ? msg.id : null;
    if (!msg || typeof msg !== "object" || id === null || typeof msg.type !== "string") {
      send(ws, { id, error: { code: 2, message: "malformed message" } });
      return;
    }
    pushBounded(requests, { type: msg.type, payload: copy(msg.payload === undefined ? {} : msg.payload) });
    const refuseAll = cues.refuse && !Array.isArray(cues.refuseTypes);
    const refuseThis = Array.isArray(cues.refuseTypes) && cues.refuseTypes.includes(msg.type);
    let result;
    if (refuseAll || refuseThis) {
      const n = cues.refuse || 3;
      result = refusal(n, `refused (code ${n})`);
    } else {
      try {
        result = perform(remote, msg.type, msg.payload);
      } catch (e) {
        result = refusal(2, "could not do that: " + e.message);
      }
    }
    if (cues.slow) await sleep(cues.slow);
    if (result && result.errCode) send(ws, { id, error: { code: result.errCode, message: result.message } });
    else send(ws, { id, content: result });
  }

  server.on("upgrade", (req, socket, head) => {
    let m;
    try {
      m = /^\/kcs\/([^/?]+)$/.exec(new URL(req.url, base).pathname);
    } catch {
      m = null;
    }
    if (!m) {
      socket.end("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    socket.on("error", () => {});
    wss.handleUpgrade(req, socket, head, (ws) => {
      ws.on("error", () => {});
      if (m[1] !== session) return ws.close(closeCodes.codeChanged, "unknown session");
      if (app === "closed") return ws.close(closeCodes.close, "KaraFun is not running");
      if (app === "off") return ws.close(closeCodes.remoteOff, "Remote control is off");
      const remote = { id: ++remoteCounter, name: "" };
      sockets.set(ws, remote);
      ws.on("message", (data, isBinary) => {
        onMessage(ws, remote, data, isBinary).catch(() => {});
      });
      ws.on("close", () => sockets.delete(ws));
      send(ws, { ready: { remote: remote.id } });
    });
  });

  function closeAll(closeCode, reason) {
    for (const ws of [...sockets.keys()]) {
      sockets.delete(ws);
      ws.close(closeCode, reason);
    }
  }

  // ---- What the tests do ----

  function cue(more) {
    if (!more || typeof more !== "object" || Array.isArray(more)) throw new Error("cues are an object");
    cues = { ...cues, ...more };
    if ("permissions" in more) broadcast("remote.PermissionsUpdateEvent", permissions());
    if ("configuration" in more) broadcast("remote.ConfigurationUpdateEvent", configuration());
    // A new song length counts for the song playing now too.
    if ("songSeconds" in more && state === 4) setState(4);
  }

  function reset() {
    const had = cues;
    cues = {};
    if (had.permissions) broadcast("remote.PermissionsUpdateEvent", permissions());
    if (had.configuration) broadcast("remote.ConfigurationUpdateEvent", configuration());
  }

  function appAction(action) {
    switch (action) {
      case "close":
        app = "closed";
        broadcast("remote.AppLeftEvent", {});
        closeAll(closeCodes.close, "KaraFun was closed");
        return;
      case "open":
        app = "open";
        broadcast("remote.AppJoinEvent", {});
        return;
      case "remoteOff":
        app = "off";
        closeAll(closeCodes.remoteOff, "Remote control was switched off");
        return;
      case "codeChanged":
        code = newCode(code);
        session = randomHex(8);
        hash = randomHex(16);
        closeAll(closeCodes.codeChanged, "the remote code changed");
        return;
      case "kick":
        closeAll(closeCodes.kick, "this remote was removed");
        return;
      case "drop":
        // The connection breaks without a closing handshake.
        for (const ws of [...sockets.keys()]) {
          sockets.delete(ws);
          ws.terminate();
        }
        return;
      case "endSong":
        if (current) endSong();
        return;
      default:
        throw new Error("unknown app action " + JSON.stringify(action));
    }
  }

  function snapshot() {
    return copy({
      hits,
      requests,
      queue,
      current,
      status: { state, pitch, tempo, position: Math.round(position() * 10) / 10 },
      remotes: [...sockets.values()].filter((r) => r.name).map((r) => r.name),
      clients: sockets.size,
      app,
      code,
    });
  }

  return {
    base,
    lib: base + "lib/webkcs.min.js",
    port,
    get code() {
      return code;
    },
    cue,
    reset,
    state: snapshot,
    app: appAction,
    async close() {
      clearTimers();
      for (const ws of [...sockets.keys()]) ws.terminate();
      sockets.clear();
      wss.close();
      server.closeAllConnections();
      await new Promise((r) => server.close(() => r()));
    },
  };
}

module.exports = { startKaraFun };

if (require.main === module) {
  const args = process.argv.slice(2);
  const at = args.indexOf("--code");
  const code = at >= 0 ? args[at + 1] : undefined;
  startKaraFun({ code }).then(
    (kf) => {
      let ending = false;
      const end = () => {
        if (ending) return;
        ending = true;
        kf.close().then(() => process.exit(0));
      };
      process.stdout.write(`KARAFUN ${kf.base}\n`);
      process.stdin.on("end", end);
      process.stdin.on("close", end);
      process.stdin.resume();
      process.on("SIGTERM", end);
      process.on("SIGINT", end);
    },
    (e) => {
      process.stderr.write("stand-in KaraFun could not start: " + e.message + "\n");
      process.exit(1);
    },
  );
}
