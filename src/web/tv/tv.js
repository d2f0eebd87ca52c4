"use strict";
// The TV page: plays what the engine sends, shows one full-screen layer at a
// time, and reports back twice a second. It has no controls; everything it
// does comes from the event stream. The music player (MUS) and the KaraFun
// bridge (KF) are separate scripts that may be absent; every call into them
// checks first.
(function () {
  const $ = (id) => document.getElementById(id);
  const AMP = (db) => Math.pow(10, db / 20);
  const LOAD_LIMIT_MS = 30000;
  const MAX_PAGE_ERRORS = 20;

  const mus = () => (typeof MUS === "undefined" ? null : MUS);
  const kf = () => (typeof KF === "undefined" ? null : KF);
  const messageOf = (e) => (e && e.message ? e.message : String(e));
  // A start cut short by a pause or a new source is no refusal, nor is one
  // whose file failed: the player's own error event tells of that.
  const notRefused = (e) => e && (e.name === "AbortError" || e.name === "NotSupportedError");

  const pageId = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => (b % 36).toString(36)).join("");

  const aud = $("aud");
  const vid = $("vid");
  const canvas = $("cdg");
  const ctx = canvas.getContext("2d");
  const musicPlayers = [$("mA"), $("mB")];
  const slideImgs = [$("sA"), $("sB")];

  // The song on this page's deck.
  const deck = {
    token: 0,
    kind: "",
    cdg: null,
    state: "idle",
    pressed: false,
    err: "",
    urls: [], // object URLs of the loaded song's files
    seq: 0, // raised by every load; late work of an older load is dropped
    abort: null, // cancels the fetches of the current load
    title: "",
    artist: "",
    singer: "",
  };

  let screen = {};
  const mix = { k: 1, m: 1, p: 1, b: 0 };
  const pads = new Map(); // pad index → { el, url, label }
  let slideSrc = "";
  let slideTop = 0; // which picture slot is on top
  let retired = false;
  let errorsSent = 0;
  let events = null;
  const timers = [];

  // ---- Requests to the engine (fire and forget) ----

  function post(path, body, keepalive) {
    if (retired) return;
    const init = { method: "POST", keepalive: !!keepalive };
    if (body !== undefined) {
      init.body = JSON.stringify(body);
      init.headers = { "Content-Type": "application/json" };
    }
    fetch(path, init).catch(() => {});
  }

  function pageError(msg, src, line) {
    if (retired || errorsSent >= MAX_PAGE_ERRORS) return;
    errorsSent++;
    post("/jserr", { msg: String(msg), src: src || location.origin + "/tv/tv.js", line: line || 0 });
  }

  window.addEventListener("error", (e) => pageError(e.message, e.filename, e.lineno));
  window.addEventListener("unhandledrejection", (e) => pageError("unhandled: " + messageOf(e.reason)));

  const tenth = (x) => (Number.isFinite(x) ? Math.round(x * 10) / 10 : 0);

  function player() {
    return deck.kind === "video" ? vid : aud;
  }

  const sounding = (el) => !el.paused && !el.ended;

  function report() {
    if (retired) return;
    let pos = 0;
    let dur = 0;
    const bridge = kf();
    if (deck.token && deck.kind === "kf") {
      if (bridge) {
        const r = bridge.deckReport();
        pos = tenth(r.pos);
        dur = tenth(r.dur);
      }
    } else if (deck.token) {
      const p = player();
      pos = tenth(p.currentTime);
      dur = Number.isFinite(p.duration) ? tenth(p.duration) : 0;
    }
    const mem = performance.memory;
    const on = [];
    for (const [i, pad] of pads) if (sounding(pad.el)) on.push(i);
    on.sort((a, b) => a - b);
    post(
      "/report",
      {
        token: deck.token,
        state: deck.state,
        pos,
        dur,
        err: deck.err,
        kf: bridge ? bridge.link() : null,
        id: pageId,
        heap: mem && mem.usedJSHeapSize ? Math.round(mem.usedJSHeapSize / 1048576) : 0,
        music: mus() ? mus().report() : null,
        pads: on,
      },
      true,
    );
  }

  // ---- Choosing the layer and painting ----

  const layers = ["idle", "cdgwrap", "vidwrap", "card", "mvid", "slides"];

  function rotationLayer() {
    const m = mus();
    if (m && m.videoOn()) return "mvid";
    if (slideSrc) return "slides";
    return "idle";
  }

  function songText(title, artist) {
    return artist ? title + " — " + artist : title;
  }

  function chooseLayer() {
    const loaded = deck.token !== 0;
    const s = deck.state;
    const m = mus();
    const behind = (m && m.videoOn()) || slideSrc !== "";
    const waiting = loaded && !deck.pressed && (s === "ready" || s === "loading");
    // A song that waits for Play, or that was asked to play but is still being
    // read, leaves the music video or the slideshow on until it can start.
    if (behind && (waiting || (loaded && deck.pressed && s === "loading"))) {
      if (waiting) {
        $("uSinger").textContent = deck.singer;
        $("uSong").textContent = songText(deck.title, deck.artist);
      }
      return { layer: rotationLayer(), banner: waiting };
    }
    if (loaded && deck.kind === "kf")
      return { layer: s !== "ended" && s !== "error" ? "card" : rotationLayer(), banner: false };
    const showing = loaded && (s === "playing" || s === "paused" || (deck.pressed && s !== "ended"));
    if (showing && deck.kind === "cdg") return { layer: "cdgwrap", banner: false };
    if (showing && deck.kind === "video") return { layer: "vidwrap", banner: false };
    if (loaded && !showing && s !== "ended" && s !== "error") return { layer: "card", banner: false };
    return { layer: rotationLayer(), banner: false };
  }

  let qr = { text: "", url: "" }; // the latest QR picture and what it encodes

  function qrFor(text) {
    if (!text) return "";
    if (qr.text === text) return qr.url;
    qr = { text, url: "" };
    try {
      qrcode.stringToBytes = qrcode.stringToBytesFuncs["UTF-8"];
      const code = qrcode(0, "M");
      code.addData(text, "Byte");
      code.make();
      qr.url = code.createDataURL(8, 16);
    } catch (e) {
      pageError("qr: " + messageOf(e));
    }
    return qr.url;
  }

  let logoAsked = false;
  let logoBroken = false;

  function wantLogo() {
    if (logoAsked) return;
    logoAsked = true;
    for (const img of [$("idleLogo"), $("fLogo")]) {
      img.addEventListener("error", () => {
        logoBroken = true;
        repaint();
      });
      img.src = "/logo";
    }
  }

  function setClass(el, name, on) {
    el.classList.toggle(name, !!on);
  }

  function paintRotation(layer) {
    $("venue").textContent = screen.venue || "";

    const singer = screen.now && screen.now.singer;
    setClass($("nowBox"), "hidden", !(deck.token && singer));
    $("nowName").textContent = singer || "";

    const next = (Array.isArray(screen.next) ? screen.next : []).slice(0, 6);
    const list = $("nextList");
    list.replaceChildren(
      ...next.map((n) => {
        const li = document.createElement("li");
        li.textContent = n;
        return li;
      }),
    );
    setClass($("nextBox"), "hidden", next.length === 0);

    const logo = !!screen.logo;
    if (logo) wantLogo();
    setClass($("idleLogo"), "hidden", !(logo && !logoBroken && next.length === 0));
    setClass($("fLogo"), "hidden", !(logo && !logoBroken));

    const code = qrFor(screen.reqUrl || "");
    if (code) {
      if ($("fQRImg").getAttribute("src") !== code) {
        $("fQRImg").src = code;
        $("iQRImg").src = code;
      }
    }
    setClass($("fQR"), "hidden", !code);
    setClass($("iQR"), "on", code && layer === "idle");

    const count = screen.footNames > 0 ? screen.footNames : 3;
    const names = next.slice(0, count);
    $("fNames").textContent = names.join("   ·   ");
    setClass($("fNext"), "hidden", names.length === 0);
    const foot = screen.foot !== false && (names.length > 0 || !!code);
    setClass($("foot"), "on", foot);
    document.documentElement.style.setProperty("--foot", foot ? (code ? "14vh" : "10vh") : "0px");
  }

  function repaint() {
    if (retired) return;
    const { layer, banner } = chooseLayer();
    for (const id of layers) setClass($(id), "on", id === layer);
    setClass($("upnext"), "on", banner);
    paintRotation(layer);
  }

  function fillCard(m) {
    deck.title = m.title || "";
    deck.artist = m.artist || "";
    deck.singer = m.singer || "";
    $("cTitle").textContent = deck.title;
    $("cArtist").textContent = deck.artist;
    $("cSinger").textContent = deck.singer;
    setClass($("cBy"), "hidden", !deck.singer);
  }

  // ---- The deck ----

  function changed() {
    repaint();
    report();
  }

  // A change to the same state without a new error does nothing.
  function setState(state, err) {
    if (state === deck.state && (!err || err === deck.err)) return;
    deck.state = state;
    if (err) deck.err = err;
    changed();
  }

  function releasePlayer(el) {
    el.pause();
    el.removeAttribute("src");
    el.load();
  }

  function clearDeck() {
    if (deck.abort) deck.abort.abort();
    deck.abort = null;
    releasePlayer(aud);
    releasePlayer(vid);
    for (const u of deck.urls) URL.revokeObjectURL(u);
    deck.urls = [];
    deck.cdg = null;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
  }

  async function fetchWhole(url, signal) {
    const res = await fetch(url, {
      cache: "no-store",
      signal: AbortSignal.any([signal, AbortSignal.timeout(LOAD_LIMIT_MS)]),
    });
    if (!res.ok) throw new Error("file not available (" + res.status + ")");
    return res.blob();
  }

  function playerError(el) {
    return "this file can't be played (" + (el.error && el.error.code ? el.error.code : "?") + ")";
  }

  function whenPlayable(el) {
    return new Promise((resolve, reject) => {
      if (el.error) return reject(new Error(playerError(el)));
      if (el.readyState >= HTMLMediaElement.HAVE_FUTURE_DATA) return resolve();
      let timer = 0;
      const done = (settle) => {
        clearTimeout(timer);
        el.removeEventListener("canplay", ok);
        el.removeEventListener("error", bad);
        settle();
      };
      const ok = () => done(resolve);
      const bad = () => done(() => reject(new Error(playerError(el))));
      timer = setTimeout(() => done(() => reject(new Error("the file did not open within 30 s"))), LOAD_LIMIT_MS);
      el.addEventListener("canplay", ok);
      el.addEventListener("error", bad);
    });
  }

  async function openSong(m, seq) {
    const media = m.media || {};
    const stop = new AbortController();
    deck.abort = stop;
    const el = player();
    try {
      const work = [];
      if (media.audio)
        work.push(
          fetchWhole(media.audio, stop.signal).then((blob) => {
            if (seq !== deck.seq) return;
            const url = URL.createObjectURL(blob);
            deck.urls.push(url);
            aud.src = url;
          }),
        );
      if (media.cdg)
        work.push(
          fetchWhole(media.cdg, stop.signal)
            .then((blob) => blob.arrayBuffer())
            .then((buf) => {
              if (seq === deck.seq) deck.cdg = new CDG(new Uint8Array(buf));
            }),
        );
      if (media.video) vid.src = media.video;
      await Promise.all(work);
      if (seq !== deck.seq) return;
      await whenPlayable(el);
      if (seq !== deck.seq) return;
      const at = Number(m.at) || 0;
      if (at > 0) el.currentTime = at;
      if (deck.cdg) {
        deck.cdg.seek(at);
        deck.cdg.draw(ctx);
      }
      setState("ready");
      if (m.play && deck.pressed) play();
    } catch (e) {
      if (seq === deck.seq) setState("error", messageOf(e));
    } finally {
      if (deck.abort === stop) deck.abort = null;
    }
  }

  function play() {
    deck.pressed = true;
    if (deck.state === "loading") return repaint();
    const el = player();
    if (deck.state === "ended") {
      el.currentTime = 0;
      if (deck.cdg) deck.cdg.seek(0);
    }
    const seq = deck.seq;
    repaint();
    el.play().catch((e) => {
      if (seq === deck.seq && !notRefused(e)) setState("error", "play was refused: " + messageOf(e));
    });
  }

  function seekTo(pos) {
    player().currentTime = pos;
    if (deck.cdg) {
      deck.cdg.seek(pos);
      deck.cdg.draw(ctx);
    }
  }

  function load(m) {
    const bridge = kf();
    if (m.kind === "kf" && deck.kind === "kf" && m.token === deck.token) {
      // The same KaraFun song again: the link came back.
      if (bridge) bridge.deckLoad(m);
      return;
    }
    if (deck.kind === "kf" && bridge) bridge.deckUnload();
    const seq = ++deck.seq;
    clearDeck();
    deck.token = m.token;
    deck.kind = m.kind === "zip" ? "cdg" : m.kind || "";
    deck.pressed = !!(m.pressed || m.play);
    deck.err = "";
    fillCard(m);
    if (deck.kind === "kf") {
      if (bridge) {
        bridge.deckLoad(m);
        const r = bridge.deckReport();
        deck.state = r.state || "loading";
        deck.err = r.err || "";
      } else {
        deck.state = "error";
        deck.err = "the KaraFun bridge did not load on the TV page";
      }
      return changed();
    }
    deck.state = "loading";
    changed();
    openSong(m, seq);
  }

  function unload() {
    deck.seq++;
    clearDeck();
    deck.token = 0;
    deck.kind = "";
    deck.pressed = false;
    deck.err = "";
    deck.state = "idle";
    changed();
  }

  function kfDeck(m) {
    const bridge = kf();
    switch (m.op) {
      case "play":
        deck.pressed = true;
        if (bridge) bridge.deckPlay();
        return repaint();
      case "pause":
        if (bridge) bridge.deckPause();
        return;
      case "stop":
        deck.pressed = false;
        if (bridge) bridge.deckStop();
        return repaint();
      case "restart":
        if (bridge) bridge.deckRestart();
        return;
      case "key":
        if (bridge) bridge.deckKey(m.by);
        return;
      case "tempo":
        if (bridge) bridge.deckTempo(m.by);
        return;
      case "unload":
        if (bridge) bridge.deckUnload();
        deck.token = 0;
        deck.kind = "";
        deck.err = "";
        deck.pressed = false;
        deck.state = "idle";
        return changed();
    }
  }

  function fileDeck(m) {
    const el = player();
    switch (m.op) {
      case "play": {
        if (deck.state !== "loading") return play();
        deck.pressed = true;
        repaint();
        const token = deck.token;
        const check = setInterval(() => {
          if (deck.token !== token) return clearInterval(check);
          if (deck.state === "ready") {
            clearInterval(check);
            if (deck.pressed) play();
          } else if (deck.state !== "loading") clearInterval(check);
        }, 100);
        return;
      }
      case "pause":
        el.pause();
        // A song that would not play stays in error: there is nothing to pause.
        return deck.state === "error" || setState("paused");
      case "stop":
        el.pause();
        deck.pressed = false;
        seekTo(0);
        if (deck.state === "ready" || deck.state === "error") return repaint();
        return setState("ready");
      case "seek":
        return seekTo(Number(m.pos) || 0);
      case "unload":
        return unload();
    }
  }

  function onDeck(m) {
    if (m.op === "load") return load(m);
    if (!deck.token || m.token !== deck.token) return;
    if (deck.kind === "kf") return kfDeck(m);
    fileDeck(m);
  }

  // The deck's players say how the song goes.
  for (const el of [aud, vid]) {
    const mine = () => deck.token !== 0 && deck.kind !== "kf" && el === player() && el.hasAttribute("src");
    el.addEventListener("playing", () => mine() && setState("playing"));
    el.addEventListener("pause", () => mine() && deck.state === "playing" && !el.ended && setState("paused"));
    el.addEventListener("ended", () => mine() && setState("ended"));
    el.addEventListener("error", () => mine() && deck.state !== "loading" && setState("error", playerError(el)));
  }

  function kfChanged() {
    const bridge = kf();
    if (bridge && deck.token && deck.kind === "kf") {
      const r = bridge.deckReport();
      const state = r.state || deck.state;
      const err = r.err || "";
      if (state !== deck.state || err !== deck.err) {
        deck.state = state;
        deck.err = err;
        repaint();
      }
    }
    report();
  }

  // The lyrics follow the audio clock; they never run on their own.
  function frame() {
    if (retired) return;
    if (deck.cdg && deck.kind === "cdg" && (deck.state === "playing" || deck.state === "paused")) {
      deck.cdg.seek(aud.currentTime);
      deck.cdg.draw(ctx);
    }
    requestAnimationFrame(frame);
  }

  // ---- Output boost ----

  let actx = null; // shared by the boost and the meters
  const boost = { gain: null, db: 0, broken: false, retry: 0 };
  const routed = new WeakSet();

  function audioContext() {
    if (!actx) actx = new AudioContext();
    return actx;
  }

  function route(el) {
    if (!boost.gain || routed.has(el)) return;
    audioContext().createMediaElementSource(el).connect(boost.gain);
    routed.add(el);
  }

  function allPlayers() {
    return [aud, vid, ...musicPlayers, ...Array.from(pads.values(), (p) => p.el)];
  }

  function setBoost(db) {
    boost.db = Math.min(12, Math.max(0, Number(db) || 0));
    if (boost.broken || (boost.db === 0 && !boost.gain)) return;
    try {
      const ac = audioContext();
      if (!boost.gain) {
        if (ac.state !== "running") {
          ac.resume().catch(() => {});
          clearTimeout(boost.retry);
          boost.retry = setTimeout(() => boost.db > 0 && setBoost(boost.db), 1000);
          return;
        }
        const gain = ac.createGain();
        const limiter = ac.createDynamicsCompressor();
        limiter.threshold.value = -1.5;
        limiter.knee.value = 0;
        limiter.ratio.value = 20;
        limiter.attack.value = 0.002;
        limiter.release.value = 0.2;
        gain.connect(limiter).connect(ac.destination);
        boost.gain = gain;
      }
      for (const el of allPlayers()) route(el);
      boost.gain.gain.setTargetAtTime(AMP(boost.db), ac.currentTime, 0.08);
    } catch (e) {
      boost.broken = true;
      pageError("output boost off: " + messageOf(e));
    }
  }

  // ---- Mixer ----

  const unit = (x, dflt) => (Number.isFinite(Number(x)) ? Math.min(1, Math.max(0, Number(x))) : dflt);

  function onMix(m) {
    mix.k = unit(m.k, mix.k);
    mix.m = unit(m.m, mix.m);
    mix.p = unit(m.p, mix.p);
    aud.volume = mix.k;
    vid.volume = mix.k;
    if (mus()) mus().setVol(mix.m);
    for (const pad of pads.values()) pad.el.volume = mix.p;
    setBoost(m.b);
  }

  // ---- Meters ----

  const meters = new Map(); // player → { key, stream, node, an, buf }
  let metersOff = false;
  let kReadings = [];
  let mReadings = [];
  let quietBefore = false;

  function levelOf(el) {
    if (el.paused || el.ended) return 0;
    let m = meters.get(el);
    const key = el.currentSrc;
    if (!m || m.key !== key) {
      if (m) {
        if (m.node) m.node.disconnect();
        for (const t of m.stream.getTracks()) t.stop();
      }
      m = { key, stream: el.captureStream(), node: null, an: null, buf: null };
      meters.set(el, m);
    }
    if (!m.an) {
      if (m.stream.getAudioTracks().length === 0) return 0;
      const ac = audioContext();
      m.node = ac.createMediaStreamSource(m.stream);
      m.an = ac.createAnalyser();
      m.an.fftSize = 1024;
      m.buf = new Float32Array(m.an.fftSize);
      m.node.connect(m.an);
    }
    m.an.getFloatTimeDomainData(m.buf);
    let sum = 0;
    for (const x of m.buf) sum += x * x;
    const rms = Math.sqrt(sum / m.buf.length);
    return rms * (el.muted ? 0 : el.volume) * (boost.gain && boost.db > 0 ? AMP(boost.db) : 1);
  }

  function meterFailed(e) {
    metersOff = true;
    pageError("meters off: " + messageOf(e));
  }

  function sample() {
    if (metersOff || retired) return;
    try {
      const k = deck.token && deck.kind !== "kf" ? levelOf(player()) : 0;
      const m = Math.max(levelOf(musicPlayers[0]), levelOf(musicPlayers[1]));
      kReadings.push(k);
      mReadings.push(m);
    } catch (e) {
      meterFailed(e);
    }
  }

  function postLevels() {
    if (metersOff || retired || kReadings.length === 0) return;
    const cut = (x) => Math.round(x * 1000) / 1000;
    const ks = kReadings.map(cut);
    const ms = mReadings.map(cut);
    kReadings = [];
    mReadings = [];
    const k = Math.max(...ks);
    const m = Math.max(...ms);
    const quiet = k < 0.001 && m < 0.001;
    if (!(quiet && quietBefore)) post("/level", { k, m, ks, ms });
    quietBefore = quiet;
  }

  // ---- Sound pads ----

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

  function onPad(m) {
    if (m.op === "stopall") {
      for (const pad of pads.values()) pad.el.pause();
      return report();
    }
    if (m.op !== "play") return;
    const i = Number(m.i);
    let pad = pads.get(i);
    if (pad && sounding(pad.el)) {
      pad.el.pause(); // a second press stops it
      return report();
    }
    if (!pad || pad.url !== m.url) {
      if (pad) releasePlayer(pad.el);
      pad = padPlayer(i, m.url, m.label || "");
      pads.set(i, pad);
    }
    pad.label = m.label || "";
    pad.el.volume = mix.p;
    pad.el.currentTime = 0;
    pad.el.play().catch((e) => notRefused(e) || pageError("pad " + (i + 1) + ": " + messageOf(e)));
  }

  // ---- Slideshow ----

  function onSlide(src) {
    src = src || "";
    if (src === slideSrc) return;
    const wasUp = slideSrc !== "";
    slideSrc = src;
    if (!src) {
      for (const img of slideImgs) {
        img.onload = null;
        img.classList.remove("on");
        img.removeAttribute("src");
      }
      if (wasUp) repaint();
      return;
    }
    const slot = slideImgs[1 - slideTop];
    slot.onload = () => {
      if (slideSrc !== src) return;
      const old = slideImgs[slideTop];
      slot.classList.add("on");
      old.classList.remove("on");
      slideTop = slideImgs.indexOf(slot);
      setTimeout(() => {
        if (slideImgs[slideTop] !== old) old.removeAttribute("src");
      }, 1500);
    };
    slot.src = src;
    if (!wasUp) repaint();
  }

  // ---- One TV ----

  function retire() {
    retired = true;
    if (events) events.close();
    for (const t of timers) clearInterval(t);
    const bridge = kf();
    if (bridge) bridge.retire();
    if (mus()) mus().stopAll();
    for (const pad of pads.values()) pad.el.pause();
    deck.seq++;
    clearDeck();
    deck.token = 0;
    const note = document.createElement("div");
    note.id = "retired";
    note.textContent = "This TV window was replaced by a newer one — you can close it.";
    document.body.replaceChildren(note);
    setTimeout(() => window.close(), 500);
  }

  // ---- The event stream ----

  function listen(name, handler, evenRetired) {
    events.addEventListener(name, (e) => {
      if (retired && !evenRetired) return;
      handler(JSON.parse(e.data));
    });
  }

  function connect() {
    events = new EventSource(
      `/events?id=${encodeURIComponent(pageId)}&key=${encodeURIComponent(document.querySelector('meta[name="velmora-page-key"]').content)}`,
    );
    events.onopen = () => setClass($("lost"), "on", false);
    events.onerror = () => {
      if (retired) return;
      setClass($("lost"), "on", true);
      // The browser retries dropped streams itself, but not one that was refused.
      if (events.readyState === EventSource.CLOSED) setTimeout(() => !retired && connect(), 1000);
    };
    listen("screen", (s) => {
      screen = s || {};
      document.body.dataset.screens = String(Number(document.body.dataset.screens || 0) + 1);
      const bridge = kf();
      if (bridge) bridge.setCode(screen.kfCode || "");
      repaint();
    });
    listen("deck", onDeck);
    listen("retire", (m) => m && m.keep !== pageId && retire(), true);
    listen("refresh", () => location.reload());
    listen("slide", (m) => onSlide(m && m.src));
    listen("music", (m) => mus() && mus().op(m));
    listen("mix", onMix);
    listen("pad", onPad);
  }

  // ---- Keys and mouse ----

  function toggleFullscreen() {
    const p = document.fullscreenElement ? document.exitFullscreen() : document.documentElement.requestFullscreen();
    if (p) p.catch(() => {});
  }

  document.addEventListener("keydown", (e) => {
    if (e.key === "f" || e.key === "F") toggleFullscreen();
  });
  document.addEventListener("dblclick", () => {
    if (retired) return;
    toggleFullscreen();
    post("/fullscreen");
  });

  // ---- Start ----

  if (mus())
    mus().onChange = () => {
      repaint();
      report();
    };
  if (kf()) kf().onChange = kfChanged;

  repaint();
  connect();
  requestAnimationFrame(frame);
  timers.push(setInterval(report, 500), setInterval(sample, 31), setInterval(postLevels, 125));
})();
