// Starts a real `velmora -headless` on free ports with a temporary data folder,
// and a headless Chromium to look at its pages. Every test stops what it starts.
"use strict";
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");

const root = path.resolve(__dirname, "../..");
const binary = process.env.VELMORA_BIN || path.join(root, "build/src/app/velmora");

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts the program; options.data reuses a data folder, options.args adds options,
// options.env adds to its environment (a test's own trusted certificate, say).
async function startVelmora(options = {}) {
  const data = options.data || fs.mkdtempSync(path.join(os.tmpdir(), "velmora-test-"));
  // options.port and options.tvport start it again where an earlier run was.
  const port = options.port || (await freePort());
  const tvport = options.tvport || (await freePort());
  // KaraFun on a closed port of the loopback unless a test names its stand-in
  // (a later -kfweb or -kflib wins): no test ever reaches KaraFun's real site.
  const args = [
    "-headless",
    "-data",
    data,
    "-port",
    String(port),
    "-tvport",
    String(tvport),
    "-kfweb",
    "http://127.0.0.1:9/",
    "-kflib",
    "http://127.0.0.1:9/lib/webkcs.min.js",
    ...(options.args || []),
  ];
  const env = options.env ? { ...process.env, ...options.env } : process.env;
  const proc = spawn(binary, args, { stdio: ["ignore", "ignore", "pipe"], env });
  let log = "";
  proc.stderr.on("data", (d) => {
    log += d;
  });
  const exited = new Promise((r) => proc.on("exit", (code) => r(code)));
  const ctl = `http://127.0.0.1:${port}`;
  const tv = `http://127.0.0.1:${tvport}`;
  // Up to a minute: a busy two-core machine is slow, only a hang runs out.
  for (let i = 0; ; i++) {
    try {
      const res = await fetch(ctl + "/api/ping");
      if (res.ok) break;
    } catch {
      /* not listening yet */
    }
    if (proc.exitCode !== null) throw new Error("velmora ended at start:\n" + log);
    if (i === 2400) throw new Error("velmora did not answer in a minute:\n" + log);
    await sleep(25);
  }
  return {
    data,
    port,
    tvport,
    ctl,
    tv,
    proc,
    exited,
    log: () => log,
    async cmd(body) {
      const res = await fetch(ctl + "/api/cmd", { method: "POST", body: JSON.stringify(body) });
      return res.json();
    },
    async stop() {
      if (proc.exitCode === null) {
        proc.kill("SIGTERM");
        await Promise.race([exited, sleep(3000)]);
        if (proc.exitCode === null) proc.kill("SIGKILL");
      }
      if (!options.data && !options.keep) fs.rmSync(data, { recursive: true, force: true });
    },
  };
}

function chromiumPath() {
  if (process.env.VELMORA_CHROMIUM) return process.env.VELMORA_CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {
      /* try the next name */
    }
  }
  throw new Error("no Chromium on PATH (set VELMORA_CHROMIUM)");
}

async function launchBrowser() {
  return launchBrowserWith([]);
}

// As launchBrowser, with further command-line switches (a benchmark's).
// Its pages wait a minute for what they wait for, not Playwright's 30 s: on a
// busy two-core machine a page's first view can take longer than that.
async function launchBrowserWith(extra) {
  const { chromium } = require("playwright-core");
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--autoplay-policy=no-user-gesture-required",
      ...extra,
    ],
  });
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (options) => {
    const page = await newPage(options);
    page.setDefaultTimeout(60000);
    return page;
  };
  return browser;
}

// Waits until fn() answers something truthy; fails after ms (a minute unless
// told: a busy two-core machine is slow, only a hang runs out) with the label.
async function until(fn, label, ms = 60000, every = 50) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await fn();
    if (got) return got;
    if (Date.now() > end) throw new Error("timed out waiting for " + label);
    await sleep(every);
  }
}

// Reads an event stream (a page's /events) from Node; keeps every event as
// {name, data} and lets a test wait for one.
async function eventStream(url) {
  const ctl = new AbortController();
  const res = await fetch(url, { signal: ctl.signal });
  const events = [];
  const reader = res.body.getReader();
  const text = new TextDecoder();
  let buf = "";
  (async () => {
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return;
        buf += text.decode(value, { stream: true });
        let cut;
        while ((cut = buf.indexOf("\n\n")) >= 0) {
          const block = buf.slice(0, cut);
          buf = buf.slice(cut + 2);
          const name = /^event: (.*)$/m.exec(block);
          const data = /^data: (.*)$/m.exec(block);
          if (name && data) events.push({ name: name[1], data: JSON.parse(data[1]) });
        }
      }
    } catch {
      /* closed */
    }
  })();
  return {
    events,
    waitFor: (pred, label, ms) => until(() => events.find((e) => pred(e)), label, ms),
    close: () => ctl.abort(),
  };
}

// Points the program at a karaoke folder, rescans, and answers the library
// items found for each of the titles (by /api/search).
const scanKaraoke = (v, dir, titles) => scanFolder(v, "karaokeDirs", "", dir, titles);

// The same for a music folder (music tracks, music videos and playlists).
const scanMusic = (v, dir, titles) => scanFolder(v, "musicDirs", "music", dir, titles);

async function scanFolder(v, setting, which, dir, titles) {
  const ok = await v.cmd({ cmd: "settings", settings: { [setting]: [dir] } });
  if (!ok.ok) throw new Error("settings: " + ok.error);
  await fetch(v.ctl + "/api/rescan");
  const found = {};
  for (const title of titles) {
    found[title] = await until(
      async () => {
        const res = await fetch(v.ctl + "/api/search?which=" + which + "&q=" + encodeURIComponent(title));
        const items = res.ok ? await res.json() : [];
        return items.find((it) => it.title === title);
      },
      "the library item " + title,
      15000,
      100,
    );
  }
  return found;
}

// Adds a singer with one song from the library; answers the singer's id.
async function singerWithSong(v, name, item) {
  const add = await v.cmd({ cmd: "addSinger", name });
  if (!add.ok) throw new Error("addSinger: " + add.error);
  const singer = await singerNamed(v, name);
  const song = await v.cmd({
    cmd: "addSong",
    singerId: singer.id,
    song: { src: "file", libId: item.id, title: item.title, artist: item.artist || "" },
  });
  if (!song.ok) throw new Error("addSong: " + song.error);
  return singer.id;
}

// The control view as a page that connects now receives it.
async function controlView(v) {
  const s = await eventStream(v.ctl + "/events");
  try {
    return (await s.waitFor((e) => e.name === "view", "the control view")).data;
  } finally {
    s.close();
  }
}

// The singer of the active venue with that name.
async function singerNamed(v, name) {
  const st = (await controlView(v)).state;
  const singer = st.venues[st.active || 0].singers.find((x) => x.name === name);
  if (!singer) throw new Error("no singer " + name);
  return singer;
}

// Loads the singer's next song; answers its deck token.
async function loadSong(v, singerId) {
  const r = await v.cmd({ cmd: "load", singerId, confirm: true });
  if (!r.ok) throw new Error("load: " + r.error);
  const cur = (await controlView(v)).cur;
  if (!cur) throw new Error("load: the deck is empty");
  return cur.token;
}

async function problems(v) {
  return (await (await fetch(v.ctl + "/api/problems")).json()).problems;
}

// Opens the TV page at 1920×1080 and records the reports it posts. Before the
// page's own scripts run, the stream it opens is remembered, so a test can add
// messages the program does not send yet (emit) beside the real ones.
// init: a further script run before the page's own (a spy, say).
async function openTV(browser, v, { width = 1920, height = 1080, init } = {}) {
  const page = await browser.newPage({ viewport: { width, height } });
  const reports = [];
  const posts = []; // the path of every POST the page makes
  page.on("request", (req) => {
    if (req.method() !== "POST") return;
    const where = new URL(req.url()).pathname;
    posts.push(where);
    if (where === "/report") {
      try {
        reports.push(req.postDataJSON());
      } catch {
        /* not JSON */
      }
    }
  });
  await page.addInitScript(() => {
    const Real = window.EventSource;
    window.EventSource = class extends Real {
      constructor(...args) {
        super(...args);
        window.__tvEvents = this;
      }
    };
  });
  if (init) await page.addInitScript(init);
  await page.goto(v.tv + "/tv");
  await page.waitForSelector("body[data-screens]");
  return {
    page,
    reports,
    posts,
    emit: (name, data) =>
      page.evaluate(
        ([n, d]) => window.__tvEvents.dispatchEvent(new MessageEvent(n, { data: JSON.stringify(d) })),
        [name, data],
      ),
    // The first report (after `from`) that matches.
    waitReport: (pred, label, ms, from = 0) => until(() => reports.slice(from).find(pred), label, ms),
    layer: () =>
      page.evaluate(() => Array.from(document.querySelectorAll("#stage > .layer.on"), (e) => e.id).join(",")),
    // The lyrics canvas as 300×216 RGB bytes.
    canvasRGB: async () => {
      const b64 = await page.evaluate(() => {
        const d = document.getElementById("cdg").getContext("2d").getImageData(0, 0, 300, 216).data;
        let s = "";
        for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
        return btoa(s);
      });
      return Buffer.from(b64, "base64");
    },
  };
}

// Saves a screenshot under $VELMORA_SHOTS (for a person to look at); does
// nothing when that is not set.
async function shot(page, name, options = {}) {
  const dir = process.env.VELMORA_SHOTS;
  if (!dir) return;
  require("node:fs").mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: require("node:path").join(dir, name + ".png"), ...options });
}

// Writes a show's state file into a data folder before the program starts
// there (startVelmora({ data })).
function writeState(dir, state) {
  fs.writeFileSync(path.join(dir, "tarnwick-state.json"), JSON.stringify(state));
}

// A stand-in for the TV page: it follows the deck messages on the TV stream and
// reports twice a second as the TV page does, with a song of `dur` seconds.
// set(state, pos) reports a state at once (a pause 3 s in, say). The music
// messages it follows too, with tracks of `musicDur` seconds (tv.music).
async function scriptedTV(v, { id = "scripted", dur = 180, musicDur = 240 } = {}) {
  const tv = { token: 0, state: "idle", pos: 0, dur: 0, at: Date.now() };
  const music = { token: 0, state: "idle", pos: 0, dur: 0, at: Date.now() };
  tv.music = music;
  const now = () => (tv.state === "playing" ? tv.pos + (Date.now() - tv.at) / 1000 : tv.pos);
  const musicAt = () => (music.state === "playing" ? music.pos + (Date.now() - music.at) / 1000 : music.pos);
  tv.report = () => {
    const body = {
      token: tv.token,
      state: tv.state,
      pos: Math.round(now() * 10) / 10,
      dur: tv.dur,
      err: "",
      kf: null,
      id,
      heap: 0,
      music: music.token
        ? {
            token: music.token,
            state: music.state,
            pos: Math.round(musicAt() * 10) / 10,
            dur: music.dur,
            err: "",
          }
        : null,
      pads: [],
    };
    return fetch(v.tv + "/report", { method: "POST", body: JSON.stringify(body) }).catch(() => {});
  };
  tv.set = (state, pos) => {
    tv.pos = pos === undefined ? now() : pos;
    tv.state = state;
    tv.at = Date.now();
    return tv.report();
  };
  music.set = (state, pos) => {
    music.pos = pos === undefined ? musicAt() : pos;
    music.state = state;
    music.at = Date.now();
    return tv.report();
  };
  // The TV server takes a TV stream only with the key of a page it served.
  const page = await (await fetch(v.tv + "/tv")).text();
  const key = /name="velmora-page-key" content="([0-9a-f]+)"/.exec(page)[1];
  const stream = await eventStream(`${v.tv}/events?id=${id}&key=${key}`);
  let seen = 0;
  const follow = setInterval(() => {
    for (; seen < stream.events.length; seen++) {
      const { name, data: m } = stream.events[seen];
      if (name === "music") {
        if (m.op === "load" || m.op === "xfade") {
          music.token = m.token;
          music.dur = musicDur;
          music.set(m.op === "xfade" || m.play ? "playing" : "paused", m.at || 0);
        } else if (m.token !== music.token) continue;
        else if (m.op === "resume") music.set("playing");
        else if (m.op === "pause") music.set("paused");
        else if (m.op === "seek") music.set(music.state, m.at);
        continue;
      }
      if (name !== "deck") continue;
      if (m.op === "load") {
        tv.token = m.token;
        tv.dur = dur;
        tv.set(m.play ? "playing" : "ready", m.at || 0);
      } else if (m.token !== tv.token) continue;
      else if (m.op === "play") tv.set("playing");
      else if (m.op === "pause") tv.set("paused");
      else if (m.op === "stop") tv.set("ready", 0);
      else if (m.op === "seek") tv.set(tv.state, m.pos);
      else if (m.op === "unload") {
        tv.token = 0;
        tv.dur = 0;
        tv.set("idle", 0);
      }
    }
  }, 20);
  const beat = setInterval(tv.report, 500);
  tv.deck = () => stream.events.filter((e) => e.name === "deck").map((e) => e.data);
  // Every event of that name the TV stream carried ("music", "mix").
  tv.events = (name) => stream.events.filter((e) => e.name === name).map((e) => e.data);
  tv.close = () => {
    clearInterval(follow);
    clearInterval(beat);
    stream.close();
  };
  await tv.report();
  return tv;
}

// Opens the control page and waits for its first view; the page's script
// errors collect in page.errors.
async function openControl(browserOrContext, v, viewport = { width: 1920, height: 1080 }) {
  const page = await browserOrContext.newPage({ viewport });
  await page.setViewportSize(viewport); // a context's newPage takes no options
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e.message));
  await page.goto(v.ctl + "/");
  await page.waitForSelector("body.live");
  return page;
}

module.exports = {
  startVelmora,
  launchBrowser,
  launchBrowserWith,
  freePort,
  sleep,
  binary,
  until,
  eventStream,
  scanKaraoke,
  scanMusic,
  singerWithSong,
  singerNamed,
  controlView,
  loadSong,
  problems,
  openTV,
  shot,
  writeState,
  scriptedTV,
  openControl,
};
