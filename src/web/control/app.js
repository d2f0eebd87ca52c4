// The control page: the host's one screen. It renders the view the program
// pushes and sends every action as a command; it holds nothing that matters,
// so closing, reloading or freezing it never touches the show.
"use strict";
(function () {
  // ---- storage: a browser that refuses it only loses the remembered sizes ----
  function stored(key, session) {
    try {
      return (session ? sessionStorage : localStorage).getItem(key);
    } catch {
      return null;
    }
  }
  function keep(key, value, session) {
    try {
      const s = session ? sessionStorage : localStorage;
      if (value === null || value === undefined) s.removeItem(key);
      else s.setItem(key, String(value));
    } catch {
      /* storage refused: nothing to remember */
    }
  }

  // ---- looks: applied before the page draws, so a new window opens in them ----
  const LOOKS = [
    ["standard", "Standard", "#141922", "#0b0e13"],
    ["black", "Black", "#15171b", "#050608"],
    ["gunmetal", "Gunmetal", "#2b323c", "#14181e"],
    ["silver", "Silver", "#d4d8de", "#7d848e"],
    ["champagne", "Champagne", "#dfd1b1", "#6e6250"],
    ["walnut", "Vintage Walnut", "#efe6d2", "#3b2414"],
    ["rack", "Rack Mount", "#1d2126", "#2b3038"],
    ["neon", "Neon Edge", "#0b0b0d", "#030304"],
    ["arctic", "Arctic White", "#f4f6f8", "#c7ccd2"],
    ["carbon", "Carbon", "#16181b", "#c3262e"],
  ];
  const LAMPS = [
    ["blue", "#2fa6ee"],
    ["red", "#ff4d4d"],
    ["amber", "#ffb02e"],
    ["green", "#35e07a"],
    ["violet", "#a77bff"],
    ["white", "#eef2f8"],
  ];
  function applyLook(look, lamp) {
    const root = document.documentElement;
    look = look || "";
    lamp = lamp || "";
    if (root.dataset.look === look && root.dataset.lamp === lamp) return;
    root.dataset.look = look;
    root.dataset.lamp = lamp;
    keep("rpLook", look + "|" + lamp);
  }
  {
    const [look, lamp] = (stored("rpLook") || "gunmetal|amber").split("|");
    applyLook(look, lamp);
  }

  // Everything else needs the page's elements.
  document.addEventListener("DOMContentLoaded", start);
  function start() {
    // ---- small helpers ----
    const $ = (id) => document.getElementById(id);
    const ESC = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
    const esc = (s) => String(s ?? "").replace(/[&<>"']/g, (c) => ESC[c]);
    // Names match without case, apostrophes or punctuation: "Jo-Ann" is "jo ann".
    const normName = (s) => String(s || "").toLowerCase().replace(/['’]/g, "").replace(/[^a-z0-9]+/g, " ").trim();
    const clock = (sec) => {
      const s = Math.max(0, Math.floor(sec || 0));
      return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
    };
    const count = (n, one, many) => n + " " + (n === 1 ? one : many);
    const nowSec = () => Math.floor(Date.now() / 1000);
    // Rewrites markup only when it changed, so hovering and scrolling survive a view.
    function put(el, html) {
      if (el._html === html) return;
      el._html = html;
      el.innerHTML = html;
    }
    // The same for a list of rows: with the row count unchanged only the rows that
    // changed are replaced, so a view that touches one singer lays out one row.
    function putRows(el, rows) {
      const html = rows.join("");
      if (el._html === html) return;
      if (el._rows && el._rows.length === rows.length && el.children.length === rows.length)
        rows.forEach((row, i) => {
          if (el._rows[i] !== row) el.children[i].outerHTML = row;
        });
      else el.innerHTML = html;
      el._html = html;
      el._rows = rows;
    }
    function text(el, s) {
      if (el.textContent !== s) el.textContent = s;
    }
    function tip(el, s) {
      if (el.title !== s) el.title = s;
    }
    function shown(el, on) {
      if (el.hidden === on) el.hidden = !on;
    }
    function mark(el, cls, on) {
      if (el.classList.contains(cls) !== on) el.classList.toggle(cls, on);
    }
    function field(el, prop, value) {
      if (el[prop] !== value) el[prop] = value;
    }

    // ---- page state ----
    let view = null;
    let selected = ""; // the singer the host picked
    let kpos = { pos: 0, dur: 0, at: 0 }; // the karaoke position and when it arrived
    let mixRec = null; // the latest mix message
    let midiRec = null;
    let appUp = false;
    let flashing = null;
    let flashTimer = 0;
    const openNext = new Set(); // singers whose next songs are opened
    let removeArm = null; // the singer whose ✕ asks "Remove?", with the timer that puts it back
    let menuFor = "";
    let introFor = "";
    const reqFirst = new Map(); // request id → when it was first drawn
    const reg = { open: false, all: false, hi: 0, list: [] };
    let version = null;

    const venueOf = (v) => v.state.venues[v.state.active] || v.state.venues[0];
    const settings = () => view.state.settings;
    const singersNow = () => (view ? venueOf(view).singers : []);
    const singerById = (id) => singersNow().find((s) => s.id === id);
    const unplayed = (s) => (s.songs || []).filter((x) => !x.played);
    const isKfSong = (c) => !!c && (c.kind === "kf" || c.song?.src === "kf");
    const curState = () => view?.cur?.state || "";

    // The karaoke position, moved on by the clock while the song plays.
    function estPos() {
      let p = kpos.pos;
      if (curState() === "playing") p += (performance.now() - kpos.at) / 1000;
      if (kpos.dur > 0 && p > kpos.dur) p = kpos.dur;
      return Math.max(0, p);
    }
    // Someone is singing: cutting them off asks first (the engine decides; the marks warn).
    function performing() {
      const st = curState();
      return st === "playing" || (st === "paused" && kpos.pos > 2);
    }

    // ---- talking to the program ----
    async function send(c) {
      let ans;
      try {
        const res = await fetch("/api/cmd", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(c),
        });
        const body = await res.text();
        try {
          ans = JSON.parse(body);
        } catch {
          ans = { ok: false, error: body.trim() || "HTTP " + res.status };
        }
      } catch {
        flash("The app isn't answering.", false);
        return { ok: false, error: "The app isn't answering." };
      }
      if (!ans.ok) {
        const err = String(ans.error || "");
        if (err.startsWith("confirm: ")) openConfirm(c, err.slice("confirm: ".length));
        else flash(err, false);
      }
      return ans;
    }
    async function getJSON(url, options) {
      const res = await fetch(url, options);
      if (!res.ok) throw new Error("HTTP " + res.status);
      return res.json();
    }
    function post(url, body) {
      return fetch(url, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
    }

    function flash(msg, ok) {
      flashing = { msg, ok };
      clearTimeout(flashTimer);
      flashTimer = setTimeout(() => {
        flashing = null;
        render();
      }, ok ? 3000 : 6000);
      renderMsg();
    }

    // ---- the ask dialogs: dark like every display, Enter answers, Escape cancels ----
    function ask(message, value) {
      const dlg = $("askDlg");
      const input = $("askInput");
      const withInput = value !== undefined;
      $("askText").textContent = message;
      shown(input, withInput);
      input.value = withInput ? value : "";
      return new Promise((resolve) => {
        const done = (answer) => {
          dlg.removeEventListener("close", onClose);
          $("askNo").onclick = null;
          resolve(answer);
        };
        const onClose = () => done(dlg.returnValue === "yes" ? (withInput ? input.value : true) : withInput ? null : false);
        dlg.addEventListener("close", onClose);
        $("askNo").onclick = () => dlg.close("no");
        dlg.returnValue = "";
        dlg.showModal();
        if (withInput) {
          input.focus();
          input.select();
        } else $("askYes").focus();
      });
    }
    $("askYes").value = "yes";

    // A refused command that would cut off a singer comes back as a question.
    let confirmCmd = null;
    function openConfirm(c, textIn) {
      const cut = textIn.lastIndexOf("). ");
      const message = cut >= 0 ? textIn.slice(0, cut + 3) : textIn;
      let question = cut >= 0 ? textIn.slice(cut + 3).trim() : "Do it?";
      if (question.endsWith("?")) question = question.slice(0, -1);
      confirmCmd = c;
      $("confirmText").textContent = message.trim();
      $("confirmYes").textContent = "Yes — " + question.charAt(0).toLowerCase() + question.slice(1);
      const dlg = $("confirmDlg");
      if (!dlg.open) dlg.showModal();
      $("confirmNo").focus();
    }
    $("confirmNo").addEventListener("click", () => $("confirmDlg").close());
    $("confirmYes").addEventListener("click", () => {
      $("confirmDlg").close();
      if (confirmCmd) send({ ...confirmCmd, confirm: true });
      confirmCmd = null;
    });

    // ---- events from the program ----
    let sizesReady = false;
    function onView(v) {
      const t0 = performance.now();
      const first = !view;
      view = v;
      const c = v.cur;
      kpos = { pos: c ? c.pos || 0 : 0, dur: c ? c.dur || 0 : 0, at: performance.now() };
      setupPreview();
      const s = v.state.settings;
      if (first) {
        document.body.classList.add("live");
        firstSizes(s.layout || {});
      }
      applyLook(s.look, s.lamp);
      render();
      if (version !== v.state.version) {
        version = v.state.version;
        document.body.dataset.version = String(version);
      }
      if ($("midiDlg").open) loadMidi();
      performance.clearMeasures("view");
      performance.measure("view", { start: t0 });
    }

    function connect() {
      const es = new EventSource("/events");
      es.addEventListener("open", () => {
        appUp = true;
        renderTop();
        loadMidi();
      });
      es.addEventListener("error", () => {
        appUp = false;
        renderTop();
      });
      es.addEventListener("view", (e) => onView(JSON.parse(e.data)));
      es.addEventListener("pos", (e) => {
        const p = JSON.parse(e.data);
        if (view?.cur && p.token === view.cur.token) kpos = { pos: p.pos || 0, dur: p.dur || 0, at: performance.now() };
      });
      es.addEventListener("mix", (e) => {
        mixRec = JSON.parse(e.data);
        render();
      });
      es.addEventListener("lvl", (e) => meterTo(JSON.parse(e.data).k));
      es.addEventListener("midi", (e) => {
        const was = midiRec;
        midiRec = JSON.parse(e.data);
        renderTop();
        if ($("midiDlg").open) {
          if (was?.learn && !midiRec.learn) loadMidi();
          else {
            const last = $("midiLast");
            if (last) last.textContent = midiRec.last || "—";
          }
        }
      });
    }

    // ---- rendering ----
    function render() {
      if (!view) return;
      renderTop();
      renderRequests();
      renderRotation();
      renderRegulars();
      renderSongs();
      renderDeck();
      renderSearch();
      placeSoon();
    }

    function chip(el, colour, words, title) {
      for (const c of ["ok", "warn", "bad", "off", "plain"]) mark(el, c, c === colour);
      text(el.lastElementChild, words);
      if (title !== undefined) tip(el, title);
    }

    function renderTop() {
      chip($("chipApp"), appUp ? "ok" : "bad", "App");
      if (!view) return;
      const st = view.state;
      const s = st.settings;
      put(
        $("venuePick"),
        st.venues.map((v, i) => `<option value="${esc(v.id)}"${i === st.active ? " selected" : ""}>${esc(v.name)}</option>`).join("") +
          '<option value="+">+ New venue…</option>',
      );
      chip($("chipTV"), view.tv?.up ? "ok" : "bad", view.tv?.up ? "TV" : "TV not open");
      const songs = view.library?.karaoke || 0;
      chip($("chipLib"), songs > 0 ? "ok" : "warn", songs.toLocaleString() + " songs");

      const kf = view.kf || {};
      let kfTip = kf.problem || (kf.up ? (kf.name ? "Linked as " + kf.name : "Linked") : "");
      if (kf.title) kfTip += (kfTip ? "\n" : "") + "KaraFun has up: " + kf.title;
      if (!s.kfCode) chip($("chipKF"), "off", "KaraFun not set up", "Put KaraFun's remote code in Settings");
      else if (kf.up && !kf.problem) chip($("chipKF"), "ok", "KaraFun", kfTip);
      else if (kf.up) chip($("chipKF"), "warn", "KaraFun — needs attention", kfTip);
      else chip($("chipKF"), "bad", "KaraFun not linked", kfTip);

      const m = midiRec || {};
      const devices = m.devices || [];
      if (devices.length) chip($("chipCtl"), "ok", devices[0], m.note || "Controller: " + devices.join(", "));
      else if (m.note) chip($("chipCtl"), "warn", "Controller busy", m.note);
      else chip($("chipCtl"), "off", "No controller", "Plug in a DJ controller (DDJ-FLX4, DJ2GO2 Touch, DJControl Starlight…)");

      const r = view.requests || {};
      const waiting = (r.waiting || []).length;
      if (!r.on) chip($("chipReq"), "off", "Requests off", "Phone requests are off (Settings)");
      else if (r.status === "online")
        chip($("chipReq"), waiting ? "warn" : "ok", waiting ? count(waiting, "request", "requests") : "Requests",
          "Phones can request (QR code on the TV)" + (r.url ? "\n" + r.url : ""));
      else chip($("chipReq"), "bad", "Requests offline", "Not connected to the relay: " + (r.status || ""));

      const p = view.problems || {};
      const seen = Number(stored("rpSeen", true) || 0);
      if (!p.count) chip($("chipProb"), "ok", "No problems", "Problems and health");
      else chip($("chipProb"), (p.at || 0) > seen ? "warn" : "plain", count(p.count, "problem", "problems"), "Latest: " + (p.last || ""));
    }

    function renderRequests() {
      const waiting = view.requests?.waiting || [];
      shown($("reqBox"), waiting.length > 0);
      for (const id of reqFirst.keys()) if (!waiting.some((q) => q.id === id)) reqFirst.delete(id);
      if (!waiting.length) return;
      text($("reqCount"), waiting.length + " waiting");
      const now = Date.now();
      put(
        $("reqList"),
        waiting
          .map((q) => {
            if (!reqFirst.has(q.id)) {
              reqFirst.set(q.id, now);
              setTimeout(render, 4000);
            }
            const fresh = now - reqFirst.get(q.id) < 4000;
            const song = q.song || {};
            const mins = Math.round((nowSec() - (q.at || 0)) / 60);
            return `<li class="req${fresh ? " pulse" : ""}" data-id="${esc(q.id)}"><div class="reqWho"><b>${esc(q.name)}</b> <span class="age">${mins > 0 ? mins + " min ago" : "just now"}</span></div>
  <div class="reqSong">${esc(song.title)}${song.src === "kf" ? ' <span class="tag">KF</span>' : ""}${song.artist ? " — " + esc(song.artist) : ""}</div>
  <div class="reqKeys"><button type="button" class="key small lit" data-act="reqApprove" title="${esc("Add " + q.name + " to the rotation with this song")}">✓ Add</button><button type="button" class="key small" data-act="reqDecline" title="Decline">✕</button></div></li>`;
          })
          .join(""),
      );
    }

    function renderRotation() {
      const singers = singersNow();
      if (!singers.some((s) => s.id === selected)) selected = singers[0]?.id || "";
      for (const id of openNext) if (!singers.some((s) => s.id === id)) openNext.delete(id);
      text($("venue"), venueOf(view).name);
      if (!singers.length) {
        putRows($("rotation"), ['<li class="empty">Nobody in the rotation yet.</li>']);
        return;
      }
      const mic = view.cur?.singerId || "";
      putRows(
        $("rotation"),
        singers.map((s, i) => {
          const next = unplayed(s);
          const opened = next.length > 1 && openNext.has(s.id);
          const sel = s.id === selected;
          const cls = ["singer", sel ? "sel" : "", s.id === mic ? "mic" : "", s.away ? "away" : ""].filter(Boolean).join(" ");
          let songs;
          if (opened) {
            songs =
              '<ol class="nexts">' +
              next
                .slice(0, 3)
                .map((x, k) => {
                  const up = k > 0 ? `<button type="button" class="mini" data-act="songUp" data-song="${esc(x.id)}" data-to="${s.songs.indexOf(next[k - 1])}" title="Sing it sooner">↑</button>` : "";
                  return `<li><span class="n">${k + 1}.</span> ${esc(x.title)}${x.src === "kf" ? ' <span class="tag">KF</span>' : ""}${x.artist ? ' <span class="artist">— ' + esc(x.artist) + "</span>" : ""}${up}</li>`;
                })
                .join("") +
              (next.length > 3 ? `<li class="more">+ ${next.length - 3} more</li>` : "") +
              "</ol>";
          } else {
            songs = next.length ? `<div class="next">♪ ${esc(next[0].title)}</div>` : '<div class="next none">no song yet</div>';
          }
          const armed = removeArm && removeArm.id === s.id;
          const keys = sel
            ? `<div class="rowKeys"><button type="button" class="mini" data-act="up" title="Move up">↑</button><button type="button" class="mini" data-act="down" title="Move down">↓</button><button type="button" class="mini" data-act="away" title="Stepped out / back">${s.away ? "back" : "away"}</button><button type="button" class="mini rm${armed ? " armed" : ""}" data-act="remove" title="${armed ? esc("Click again to remove " + s.name) : "Remove"}">${armed ? "Remove?" : "✕"}</button></div>`
            : "";
          const more =
            next.length > 1
              ? `<button type="button" class="mini nextBtn" data-act="nexts" title="${esc((opened ? "Hide " : "Show ") + s.name + "'s next songs")}">${opened ? "▾" : "▸"} ${next.length}</button>`
              : "";
          const intro = `<button type="button" class="mini intro${s.intro ? " has" : ""}" data-act="intro" title="${esc(s.intro ? "Play " + s.name + "'s intro (right-click the row for more)" : "Give " + s.name + " an intro sound (or drop a sound file here)")}">♪</button>`;
          return `<li class="${cls}" data-id="${esc(s.id)}" data-place="${i}"><span class="place">${i + 1}</span><div class="who"><div class="name">${esc(s.name)}${s.turns > 0 ? ` <span class="turns" title="Songs sung tonight">×${s.turns}</span>` : ""}</div>${songs}</div><div class="side">${more}${intro}</div>${keys}</li>`;
        }),
      );
    }

    function renderSongs() {
      const s = singerById(selected);
      if (!s) {
        put($("songs"), "");
        return;
      }
      const list = s.songs || [];
      put(
        $("songs"),
        `<h3>${esc(s.name)}'s songs</h3>` +
          (list.length
            ? '<ul class="songList">' +
              list
                .map(
                  (x) =>
                    `<li class="${x.played ? "played" : ""}" data-song="${esc(x.id)}"><span class="title">${esc(x.title)}</span>${x.src === "kf" ? ' <span class="tag">KaraFun</span>' : ""}${x.artist ? ' <span class="artist">— ' + esc(x.artist) + "</span>" : ""}<span class="songKeys"><button type="button" class="mini" data-act="load">Load</button><button type="button" class="mini" data-act="rmSong" title="Take it off">✕</button></span></li>`,
                )
                .join("") +
              "</ul>"
            : '<p class="empty">No songs yet — search below.</p>'),
      );
    }

    function stateText(c) {
      const kf = isKfSong(c);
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
      const xf = mixRec?.xf ?? view.mix?.xf ?? 0;
      if ((c.state === "playing" || c.state === "loading") && xf > 0.99) t += " · silent: the crossfader is on music";
      return t;
    }

    function key(el, word, { disabled = false, locked = false, lit = false, blink = false, symbol } = {}) {
      text(el.querySelector("small"), word + (locked ? " 🔒" : ""));
      if (symbol !== undefined) text(el.querySelector("b"), symbol);
      field(el, "disabled", disabled);
      mark(el, "locked", locked);
      mark(el, "lit", lit);
      mark(el, "blink", blink);
    }

    function renderDeck() {
      const c = view.cur;
      const s = settings();
      const st = c?.state || "";
      const aState = $("aState");
      text(aState, c ? stateText(c) : "");
      for (const cls of ["loading", "ready", "playing", "paused", "ended", "error"]) mark(aState, cls, st === cls);
      mark($("deckA"), "onAir", st === "playing");
      text($("aSinger"), c ? c.singer : "Nobody yet");
      text($("aSong"), c ? c.song.title + (c.song.artist ? " — " + c.song.artist : "") : "Load the next singer's song");

      renderKeys();
      mark($("aBar"), "seekable", !!c && !isKfSong(c));

      const both = s.autoNext && s.autoPlay;
      mark($("b2b"), "lit", !!both);
      text($("b2bLine"), both ? `next singer ${s.autoNextSecs} s after a song ends, starts ${s.autoPlaySecs} s later` : "off — each song waits for you");

      const singers = singersNow();
      put(
        $("songsFor"),
        singers.length
          ? singers.map((x) => `<option value="${esc(x.id)}"${x.id === selected ? " selected" : ""}>${esc(x.name)}</option>`).join("")
          : "<option disabled selected>Nobody in the rotation yet</option>",
      );
      if (singers.length) field($("songsFor"), "value", selected);

      const kfOn = isKfSong(c);
      shown($("kfKeys"), kfOn);
      if (kfOn) {
        const kf = view.kf || {};
        text($("kfPitch"), (kf.pitch > 0 ? "+" : "") + (kf.pitch || 0));
        text($("kfTempo"), (kf.tempo > 0 ? "+" : "") + (kf.tempo || 0) + "%");
      }
      shown($("cdBox"), !!view.countdown);
      renderMsg();
      renderPreview();
      tick();
    }

    // The lock marks follow the position too: a pause moved past 2 s comes as a "pos" event.
    function renderKeys() {
      const c = view.cur;
      const st = c?.state || "";
      const guard = performing();
      key($("kRestart"), "Restart", { disabled: !c, locked: guard });
      key($("kLoad"), c ? "Reload" : "Load", { locked: guard });
      const playing = st === "playing";
      key($("kPlay"), playing ? "Pause" : "Play", { symbol: playing ? "❚❚" : "▶", lit: playing, blink: st === "ready" || st === "paused" });
      key($("kStop"), "Stop", { disabled: !c, locked: guard });
      key($("kSkip"), "Skip", { locked: guard });
      key($("kDone"), "Done — next up", { locked: guard });
    }

    function renderMsg() {
      const el = $("aMsg");
      const f = flashing;
      text(el, f ? f.msg : view?.msg || "");
      mark(el, "bad", !!f && !f.ok);
      mark(el, "good", !!f && f.ok);
    }

    // ---- the 250 ms clock: countdown, progress and the preview video ----
    function tick() {
      if (!view) return;
      const cd = view.countdown;
      if (cd) text($("cdText"), `${cd.label} in ${Math.max(0, Math.ceil((cd.until - Date.now()) / 1000))} s`);
      const c = view.cur;
      const pos = c ? estPos() : 0;
      const dur = c ? kpos.dur : 0;
      text($("aPos"), clock(pos));
      text($("aDur"), clock(dur));
      renderKeys();
      const w = dur > 0 ? Math.min(100, (pos / dur) * 100).toFixed(2) + "%" : "0%";
      if ($("aFill").style.width !== w) $("aFill").style.width = w;
      syncVideo();
    }

    // ---- deck A's preview: what the TV shows, drawn here small ----
    const pv = { token: 0, kind: "", cdg: null, raf: 0 };
    const pvCtx = $("pvCanvas").getContext("2d");
    function setupPreview() {
      const c = view.cur;
      const token = c ? c.token : 0;
      if (token === pv.token) return;
      pv.token = token;
      pv.cdg = null;
      pv.kind = "";
      const video = $("pvVideo");
      if (video.getAttribute("src")) {
        video.removeAttribute("src");
        video.load();
      }
      pvCtx.clearRect(0, 0, 300, 216);
      const media = view.curMedia || {};
      if (media.cdg) {
        pv.kind = "cdg";
        fetch(media.cdg)
          .then((r) => (r.ok ? r.arrayBuffer() : null))
          .then((buf) => {
            // A file that arrives after the next load belongs to nobody.
            if (!buf || pv.token !== token || typeof CDG !== "function") return;
            pv.cdg = new CDG(buf);
            renderPreview();
          })
          .catch(() => {});
      } else if (media.video) {
        pv.kind = "video";
        video.src = media.video;
      }
    }

    function previewWords() {
      const c = view.cur;
      const w = (big, ...lines) => `<div class="big">${esc(big)}</div>` + lines.map((l) => `<div>${esc(l)}</div>`).join("");
      if (!c) {
        const next = singersNow().filter((s) => !s.away).slice(0, 3).map((s) => s.name);
        return next.length ? w("Up next on the TV", next.join(" · ")) : w("The rotation is on the TV");
      }
      if (isKfSong(c)) {
        const st = c.state;
        return w("KaraFun", c.singer, c.song.title, st === "playing" || st === "paused" ? "on KaraFun's screen" : "card on the TV");
      }
      return w("On the TV", c.song.title, c.singer);
    }

    function renderPreview() {
      const st = curState();
      const onScreen = st === "playing" || st === "paused";
      const canvas = onScreen && !!pv.cdg;
      const video = onScreen && pv.kind === "video";
      shown($("pvCanvas"), canvas);
      shown($("pvVideo"), video);
      shown($("pvWords"), !canvas && !video);
      if (!canvas && !video) put($("pvWords"), previewWords());
      if (canvas && !pv.raf && !document.hidden) pv.raf = requestAnimationFrame(frame);
    }

    function frame() {
      pv.raf = 0;
      const st = curState();
      if (document.hidden || !pv.cdg || (st !== "playing" && st !== "paused")) return;
      pv.cdg.seek(estPos());
      pv.cdg.draw(pvCtx);
      pv.raf = requestAnimationFrame(frame);
    }
    document.addEventListener("visibilitychange", () => {
      if (view) renderPreview();
    });

    function syncVideo() {
      const video = $("pvVideo");
      if (document.hidden) {
        if (!video.paused) video.pause();
        return;
      }
      if (pv.kind !== "video" || !video.getAttribute("src") || video.readyState < 1) return;
      const want = estPos();
      if (Math.abs(video.currentTime - want) > 0.4) video.currentTime = want;
      if (curState() === "playing") {
        if (video.paused) video.play().catch(() => {});
      } else if (!video.paused) video.pause();
    }

    // ---- deck A's VU meter ----
    const VU_FULL = 0.177; // the level at the end of the scale; 0 VU is 0.125 (−18 dBFS)
    const vuAngle = (v) => -50 + 100 * Math.min(1, Math.max(0, v) / VU_FULL);
    function drawMeterFace() {
      const cx = 60;
      const cy = 66;
      const at = (deg, r) => {
        const a = ((deg - 90) * Math.PI) / 180;
        return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
      };
      const arc = (from, to, r) => {
        const [x1, y1] = at(from, r);
        const [x2, y2] = at(to, r);
        return `M${x1.toFixed(1)} ${y1.toFixed(1)} A${r} ${r} 0 0 1 ${x2.toFixed(1)} ${y2.toFixed(1)}`;
      };
      const zero = vuAngle(0.125);
      let svg = `<rect x="0" y="0" width="120" height="70" rx="4" class="dial"></rect>`;
      svg += `<path d="${arc(-50, zero, 48)}" class="arc"></path><path d="${arc(zero, 50, 48)}" class="arc red"></path>`;
      for (const [t, label] of [[-20, "20"], [-10, "10"], [-7, "7"], [-5, "5"], [-3, "3"], [0, "0"], [3, "+3"]]) {
        const deg = vuAngle(0.125 * Math.pow(10, t / 20));
        const [x1, y1] = at(deg, 48);
        const [x2, y2] = at(deg, 54);
        const [tx, ty] = at(deg, 60);
        const red = t > 0 ? " red" : "";
        svg += `<line x1="${x1.toFixed(1)}" y1="${y1.toFixed(1)}" x2="${x2.toFixed(1)}" y2="${y2.toFixed(1)}" class="mark${red}"></line>`;
        svg += `<text x="${tx.toFixed(1)}" y="${(ty + 2).toFixed(1)}" class="num${red}">${label}</text>`;
      }
      svg += `<text x="60" y="48" class="vuWord">VU</text>`;
      document.querySelector("#vuA .face").innerHTML = svg;
    }
    drawMeterFace();
    function meterTo(v) {
      document.querySelector("#vuA .needle").style.transform = `rotate(${vuAngle(Number(v) || 0).toFixed(1)}deg)`;
    }
    meterTo(0);

    // ---- the rotation: clicks, the two-click remove, the menu ----
    function select(id) {
      if (id === selected) return;
      selected = id;
      render();
      if (searchOpen()) runSearch(true);
    }

    $("rotation").addEventListener("click", (e) => {
      const row = e.target.closest("li.singer");
      if (!row) return;
      const id = row.dataset.id;
      const s = singerById(id);
      const btn = e.target.closest("button");
      if (!btn) {
        select(id);
        if (searchOpen()) $("sBox").focus();
        return;
      }
      const place = Number(row.dataset.place);
      switch (btn.dataset.act) {
        case "up":
          send({ cmd: "moveSinger", id, to: Math.max(0, place - 1) });
          break;
        case "down":
          send({ cmd: "moveSinger", id, to: place + 1 });
          break;
        case "away":
          send({ cmd: "away", id });
          break;
        case "remove":
          if (removeArm && removeArm.id === id) {
            clearTimeout(removeArm.timer);
            removeArm = null;
            send({ cmd: "removeSinger", id });
          } else {
            if (removeArm) clearTimeout(removeArm.timer);
            removeArm = {
              id,
              timer: setTimeout(() => {
                removeArm = null;
                render();
              }, 3000),
            };
          }
          render();
          break;
        case "nexts":
          if (openNext.has(id)) openNext.delete(id);
          else openNext.add(id);
          render();
          break;
        case "songUp":
          send({ cmd: "moveSong", singerId: id, songId: btn.dataset.song, to: Number(btn.dataset.to) });
          break;
        case "intro":
          if (s?.intro) send({ cmd: "introPlay", id });
          else chooseIntro(id);
          break;
      }
    });

    $("rotation").addEventListener("contextmenu", (e) => {
      const row = e.target.closest("li.singer");
      if (!row) return;
      e.preventDefault();
      menuFor = row.dataset.id;
      const menu = $("menu");
      const z = zoom();
      menu.style.left = Math.min(e.clientX / z, window.innerWidth / z - 220) + "px";
      menu.style.top = Math.min(e.clientY / z, window.innerHeight / z - 260) + "px";
      menu.hidden = false;
      menu.querySelector("button").focus();
    });
    function closeMenu() {
      $("menu").hidden = true;
      menuFor = "";
    }
    document.addEventListener("pointerdown", (e) => {
      if (!$("menu").hidden && !e.target.closest("#menu")) closeMenu();
    });
    $("menu").addEventListener("click", async (e) => {
      const btn = e.target.closest("button");
      if (!btn) return;
      const id = menuFor;
      const s = singerById(id);
      closeMenu();
      if (!s) return;
      switch (btn.dataset.m) {
        case "play":
          send({ cmd: "introPlay", id });
          break;
        case "choose":
          chooseIntro(id);
          break;
        case "clear":
          send({ cmd: "introClear", id });
          break;
        case "rename": {
          const name = await ask("New name for " + s.name + ":", s.name);
          if (name !== null && name.trim()) send({ cmd: "renameSinger", id, name: name.trim() });
          break;
        }
        case "away":
          send({ cmd: "away", id });
          break;
        case "remove":
          send({ cmd: "removeSinger", id });
          break;
      }
    });

    function chooseIntro(id) {
      introFor = id;
      $("introFile").value = "";
      $("introFile").click();
    }
    $("introFile").addEventListener("change", async () => {
      const file = $("introFile").files[0];
      const id = introFor;
      introFor = "";
      if (!file || !id) return;
      try {
        const res = await fetch(`/api/intro/upload?singer=${encodeURIComponent(id)}&name=${encodeURIComponent(file.name)}`, {
          method: "POST",
          body: file,
        });
        const ans = await res.json();
        if (!ans.ok) flash(ans.error || "the intro wasn't taken", false);
      } catch {
        flash("The app isn't answering.", false);
      }
    });

    $("songs").addEventListener("click", (e) => {
      const btn = e.target.closest("button");
      const row = e.target.closest("li[data-song]");
      if (!btn || !row) return;
      const songId = row.dataset.song;
      if (btn.dataset.act === "load") send({ cmd: "load", singerId: selected, songId });
      else if (btn.dataset.act === "rmSong") send({ cmd: "removeSong", singerId: selected, songId });
    });

    $("reqList").addEventListener("click", (e) => {
      const btn = e.target.closest("button[data-act]");
      if (!btn) return;
      btn.disabled = true;
      send({ cmd: btn.dataset.act, id: btn.closest("li").dataset.id }).then((ans) => {
        if (!ans.ok) btn.disabled = false;
      });
    });

    // ---- adding singers, with the venue's regulars to pick from ----
    function regMatches() {
      const typed = normName($("addName").value);
      const inRotation = new Set(singersNow().map((s) => normName(s.name)));
      const all = (venueOf(view).regulars || [])
        .map((r) => ({ r, n: normName(r.name) }))
        .filter(({ n }) => !inRotation.has(n) && (reg.all || n.includes(typed)));
      all.sort((a, b) => {
        const pa = typed && a.n.startsWith(typed) ? 0 : 1;
        const pb = typed && b.n.startsWith(typed) ? 0 : 1;
        if (pa !== pb) return pa - pb;
        if ((b.r.nights || 0) !== (a.r.nights || 0)) return (b.r.nights || 0) - (a.r.nights || 0);
        const la = a.r.last || "";
        const lb = b.r.last || "";
        if (la !== lb) return la < lb ? 1 : -1;
        return a.r.name < b.r.name ? -1 : a.r.name > b.r.name ? 1 : 0;
      });
      return all.slice(0, 40).map((x) => x.r);
    }
    // follow: the highlight moved by a key, so it is scrolled into view.
    function renderRegulars(follow) {
      const list = $("regList");
      if (!reg.open || !view) {
        shown(list, false);
        return;
      }
      reg.list = regMatches();
      if (reg.hi >= reg.list.length) reg.hi = reg.list.length - 1;
      if (reg.hi < 0) reg.hi = 0;
      shown(list, reg.list.length > 0);
      put(
        list,
        reg.list
          .map((r, i) => {
            const songs = (r.sang || []).length;
            const nights = r.nights || 0;
            const small = count(nights, "night", "nights") + (r.last ? " · last " + r.last : "") + (songs ? " · " + count(songs, "song", "songs") : "");
            return `<li class="${i === reg.hi ? "hi" : ""}" data-i="${i}"><b>${esc(r.name)}</b>${r.intro ? ' <span class="introMark">♪</span>' : ""}<small>${esc(small)}</small></li>`;
          })
          .join(""),
      );
      if (follow) list.querySelector("li.hi")?.scrollIntoView({ block: "nearest" });
    }
    function openRegulars(all) {
      reg.open = true;
      reg.all = all;
      reg.hi = 0;
      renderRegulars();
    }
    function closeRegulars() {
      reg.open = false;
      renderRegulars();
    }
    async function addSinger(name) {
      name = name.trim();
      if (!name) return;
      const ans = await send({ cmd: "addSinger", name });
      if (!ans.ok) return;
      $("addName").value = "";
      closeRegulars();
      setTimeout(() => {
        const mine = singersNow().filter((s) => s.name === name);
        if (mine.length) select(mine[mine.length - 1].id);
      }, 120);
    }
    $("addForm").addEventListener("submit", (e) => {
      e.preventDefault();
      addSinger($("addName").value);
    });
    $("addName").addEventListener("input", () => {
      if ($("addName").value) openRegulars(false);
      else closeRegulars();
    });
    $("addName").addEventListener("focus", () => {
      if ($("addName").value) openRegulars(false);
    });
    $("addName").addEventListener("blur", () => setTimeout(() => {
      if (document.activeElement !== $("addName")) closeRegulars();
    }, 180));
    $("addName").addEventListener("keydown", (e) => {
      if (e.key === "ArrowDown") {
        e.preventDefault();
        if (!reg.open) openRegulars(!$("addName").value);
        else {
          reg.hi = Math.min(reg.hi + 1, reg.list.length - 1);
          renderRegulars(true);
        }
      } else if (e.key === "ArrowUp") {
        if (!reg.open) return;
        e.preventDefault();
        reg.hi = Math.max(reg.hi - 1, 0);
        renderRegulars(true);
      } else if (e.key === "Escape") {
        if (reg.open) {
          e.preventDefault();
          e.stopPropagation();
          closeRegulars();
        }
      } else if (e.key === "Enter") {
        const r = reg.open ? reg.list[reg.hi] : null;
        const typed = normName($("addName").value);
        if (r && typed && normName(r.name).startsWith(typed)) {
          e.preventDefault();
          addSinger(r.name);
        }
      }
    });
    $("regBtn").addEventListener("pointerdown", (e) => e.preventDefault());
    $("regBtn").addEventListener("click", () => {
      if (reg.open && reg.all) closeRegulars();
      else openRegulars(true);
      $("addName").focus();
    });
    $("regList").addEventListener("pointerdown", (e) => {
      // Keeps the focus in the box, so the list does not close under the click.
      e.preventDefault();
      const row = e.target.closest("li[data-i]");
      if (row) addSinger(reg.list[Number(row.dataset.i)].name);
    });

    // ---- deck A's keys ----
    const keyCmd = {
      kRestart: () => send({ cmd: "restart" }),
      kLoad: () => {
        const c = view.cur;
        send(c ? { cmd: "load", singerId: c.singerId, songId: c.song.id } : { cmd: "load" });
      },
      kPlay: () => send({ cmd: curState() === "playing" ? "pause" : "play" }),
      kStop: () => send({ cmd: "stop" }),
      kSkip: () => send({ cmd: "skipUp" }),
      kDone: () => send({ cmd: "done" }),
      kIntro: async () => {
        const ans = await send({ cmd: "introPlay" });
        if (ans.ok || !String(ans.error || "").includes("no intro yet")) return;
        const singers = singersNow();
        const up = view.cur?.singerId || (singers.find((s) => !s.away && (s.songs || []).length) || singers[0])?.id;
        if (up) chooseIntro(up);
      },
      kfKeyDown: () => send({ cmd: "key", to: -1 }),
      kfKeyUp: () => send({ cmd: "key", to: 1 }),
      kfTempoDown: () => send({ cmd: "tempo", to: -1 }),
      kfTempoUp: () => send({ cmd: "tempo", to: 1 }),
      b2b: () => {
        const s = settings();
        const both = s.autoNext && s.autoPlay;
        send({ cmd: "settings", settings: { autoNext: !both, autoPlay: !both } });
      },
      cdCancel: () => send({ cmd: "cancel" }),
      cdNow: () => {
        const what = view.countdown?.what;
        send({ cmd: what === "next" ? "done" : what === "skip" ? "skipBad" : "play" });
      },
      searchBtn: () => openSearch(),
    };
    for (const [id, fn] of Object.entries(keyCmd))
      $(id).addEventListener("click", () => {
        if (view) fn();
      });
    $("aBar").addEventListener("click", (e) => {
      const c = view?.cur;
      if (!c || isKfSong(c) || !(kpos.dur > 0)) return;
      const r = $("aBar").getBoundingClientRect();
      const f = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
      send({ cmd: "seek", pos: Math.round(f * kpos.dur * 10) / 10 });
    });
    $("songsFor").addEventListener("change", () => select($("songsFor").value));

    // ---- the top bar ----
    $("venuePick").addEventListener("change", async () => {
      const pick = $("venuePick");
      const value = pick.value;
      if (value !== "+") {
        send({ cmd: "venue", id: value });
        return;
      }
      const name = await ask("Name of the new venue:", "");
      if (name !== null && name.trim()) send({ cmd: "venue", name: name.trim() });
      else {
        pick._html = null;
        renderTop();
      }
    });
    $("chipCtl").addEventListener("click", openMidi);
    $("chipProb").addEventListener("click", openProblems);
    $("chipReq").addEventListener("click", () => {
      const r = view?.requests || {};
      if (!r.on) openSettings("setReqs");
      else if ((r.waiting || []).length) $("reqBox").scrollIntoView({ block: "nearest", behavior: "smooth" });
    });
    $("zoomOut").addEventListener("click", () => setZoom(zoom() - 0.1));
    $("zoomIn").addEventListener("click", () => setZoom(zoom() + 0.1));
    $("sizesBtn").addEventListener("click", () => {
      for (const k of SIZE_KEYS) keep(k, null);
      applySizes();
      sendLayout();
      flash("Sizes back to the usual", true);
    });
    $("tvBtn").addEventListener("click", () => post("/api/tv").catch(() => flash("The app isn't answering.", false)));
    $("quitBtn").addEventListener("click", async () => {
      if (!(await ask("Close Velmora? The TV closes too."))) return;
      try {
        await post("/api/quit");
      } catch {
        /* it may be gone already */
      }
      window.close();
    });
    $("settingsBtn").addEventListener("click", () => openSettings());

    // ---- the settings dialog ----
    let setBefore = null;
    const lines = (s) => s.split("\n").map((l) => l.trim()).filter(Boolean);
    function openSettings(scrollTo) {
      if (!view) return;
      const s = settings();
      const dlg = $("settingsDlg");
      put(
        $("setLooks"),
        LOOKS.map(([id, name, a, b]) => `<button type="button" class="swatch" data-look="${id}" title="${esc(name)}" style="--a:${a};--b:${b}"><i></i><span>${esc(name)}</span></button>`).join(""),
      );
      put($("setLamps"), LAMPS.map(([id, c]) => `<button type="button" class="lampPick" data-lamp="${id}" title="${id}" style="--c:${c}"><i></i></button>`).join(""));
      markLook();
      for (const r of document.querySelectorAll('input[name="meters"]')) r.checked = r.value === (s.meters === "wave" ? "wave" : "vu");
      $("setKDirs").value = (s.karaokeDirs || []).join("\n");
      $("setMDirs").value = (s.musicDirs || []).join("\n");
      $("setAutoNext").checked = !!s.autoNext;
      $("setAutoNextSecs").value = s.autoNextSecs || 5;
      $("setAutoPlay").checked = !!s.autoPlay;
      $("setAutoPlaySecs").value = s.autoPlaySecs || 10;
      $("setFoot").checked = !!s.foot;
      $("setFootNames").value = s.footNames || 3;
      $("setTvScreen").value = String(s.tvScreen >= 0 && s.tvScreen <= 3 ? s.tvScreen : 0);
      $("setKfCode").value = s.kfCode || "";
      $("setBoost").value = String([0, 3, 6, 9, 12].includes(s.boost) ? s.boost : 0);
      $("setKfVol").checked = !s.kfVolOff;
      $("setReqOn").checked = !!s.reqOn;
      $("setRelayUrl").value = s.relayUrl || "";
      $("setReqWelcome").value = s.reqWelcome || "";
      $("setRoomKey").textContent = s.roomKey || "(made when requests start)";
      const status = view.requests?.status || "";
      $("setRelay").textContent = status === "online" ? "● Online" : status ? "● " + status : "";
      mark($("setRelay"), "ok", status === "online");
      $("setSlidesOn").checked = !!s.slidesOn;
      $("setSlideSecs").value = s.slideSecs || 8;
      $("setSlideShuffle").checked = !!s.slideShuffle;
      $("setSlidesDir").value = s.slidesDir || "";
      $("setLogo").value = s.logo || "";
      shown($("setLogoWas"), !!s.logoWas);
      $("setNote").textContent = "";
      setBefore = { k: s.karaokeDirs || [], m: s.musicDirs || [] };
      if (!dlg.open) dlg.showModal();
      if (scrollTo) $(scrollTo).scrollIntoView({ block: "start" });
      else dlg.querySelector(".setBody").scrollTop = 0;
    }
    function markLook() {
      const root = document.documentElement;
      for (const b of $("setLooks").children) mark(b, "on", b.dataset.look === root.dataset.look);
      for (const b of $("setLamps").children) mark(b, "on", b.dataset.lamp === root.dataset.lamp);
    }
    $("setLooks").addEventListener("click", (e) => {
      const b = e.target.closest("[data-look]");
      if (!b) return;
      applyLook(b.dataset.look, document.documentElement.dataset.lamp);
      markLook();
      send({ cmd: "settings", settings: { look: b.dataset.look } });
    });
    $("setLamps").addEventListener("click", (e) => {
      const b = e.target.closest("[data-lamp]");
      if (!b) return;
      applyLook(document.documentElement.dataset.look, b.dataset.lamp);
      markLook();
      send({ cmd: "settings", settings: { lamp: b.dataset.lamp } });
    });
    for (const r of document.querySelectorAll('input[name="meters"]'))
      r.addEventListener("change", () => send({ cmd: "settings", settings: { meters: r.value } }));
    $("setLogoVelmora").addEventListener("click", () => {
      $("setLogo").value = "Velmora";
    });
    $("setLogoWas").addEventListener("click", () => {
      $("setLogo").value = settings().logoWas || "";
    });
    $("setNewKey").addEventListener("click", async () => {
      if (!(await ask("Make a new room code? QR codes people have saved stop working; the TV shows the new one."))) return;
      const ans = await send({ cmd: "reqNewKey" });
      if (ans.ok) setTimeout(() => text($("setRoomKey"), settings().roomKey || "(made when requests start)"), 300);
    });
    $("setKfCode").addEventListener("input", () => {
      const el = $("setKfCode");
      const digits = el.value.replace(/\D/g, "");
      if (digits !== el.value) el.value = digits;
    });
    $("setCancel").addEventListener("click", () => $("settingsDlg").close());
    // A whole number from a box; empty, 0 or less gives the usual value.
    const whole = (el, usual) => {
      const n = Math.round(Number(el.value) || 0);
      return n >= 1 ? n : usual;
    };
    $("setForm").addEventListener("submit", async (e) => {
      e.preventDefault();
      const k = lines($("setKDirs").value);
      const m = lines($("setMDirs").value);
      const out = {
        karaokeDirs: k,
        musicDirs: m,
        autoNext: $("setAutoNext").checked,
        autoNextSecs: whole($("setAutoNextSecs"), 5),
        autoPlay: $("setAutoPlay").checked,
        autoPlaySecs: whole($("setAutoPlaySecs"), 10),
        foot: $("setFoot").checked,
        footNames: whole($("setFootNames"), 3),
        tvScreen: Number($("setTvScreen").value),
        kfCode: $("setKfCode").value.replace(/\D/g, ""),
        boost: Number($("setBoost").value),
        kfVolOff: !$("setKfVol").checked,
        reqOn: $("setReqOn").checked,
        relayUrl: $("setRelayUrl").value.trim(),
        reqWelcome: $("setReqWelcome").value.trim().slice(0, 120),
        slidesOn: $("setSlidesOn").checked,
        slideSecs: Math.min(120, Math.max(3, whole($("setSlideSecs"), 8))),
        slideShuffle: $("setSlideShuffle").checked,
        slidesDir: $("setSlidesDir").value.trim(),
        logo: $("setLogo").value.trim(),
      };
      const before = setBefore;
      const ans = await send({ cmd: "settings", settings: out });
      if (!ans.ok) {
        $("setNote").textContent = ans.error || "";
        return;
      }
      $("settingsDlg").close();
      const differs = (a, b) => a.length !== b.length || a.some((x, i) => x !== b[i]);
      if (before && (differs(before.k, k) || differs(before.m, m))) post("/api/rescan").catch(() => {});
    });

    // ---- problems and health ----
    async function openProblems() {
      keep("rpSeen", nowSec(), true);
      renderTop();
      const dlg = $("probDlg");
      $("probNote").textContent = "";
      if (!dlg.open) dlg.showModal();
      $("probClose").focus();
      await loadProblems();
    }
    const mb = (n) => (n > 0 ? `<b>${n.toLocaleString()}</b> MB` : "<b>—</b>");
    async function loadProblems() {
      let ans;
      try {
        ans = await getJSON("/api/problems");
      } catch {
        put($("probHealth"), "<p>The app isn't answering.</p>");
        return;
      }
      const h = ans.health || {};
      const up = h.upMin || 0;
      const rows = [`<p>Running <b>${Math.floor(up / 60)}</b> h <b>${up % 60}</b> min · <b>${h.songs || 0}</b> songs played</p>`];
      if (h.totalMB > 0) rows.push(`<p>Computer: <b>${((h.freeMB || 0) / 1024).toFixed(1)}</b> GB free of <b>${Math.round(h.totalMB / 1024)}</b> GB</p>`);
      rows.push(
        `<p>Memory: app ${mb(h.appMB)} · TV window ${mb(h.tvWinMB)} (page ${mb(h.tvMB)}, most ${mb(h.tvPeakMB)}) · this screen ${mb(h.ctlWinMB)} (page ${mb(h.ctlMB)})</p>`,
      );
      if (h.tvRefresh > 0 || h.tvReopen > 0)
        rows.push(`<p>TV page refreshed between songs <b>${h.tvRefresh || 0}</b>×, TV window reopened <b>${h.tvReopen || 0}</b>×</p>`);
      if ((h.top || []).length)
        rows.push(
          "<p>Biggest memory users: " +
            h.top.map((u) => `${esc(u.name)} <b>${u.mb}</b> MB${u.absent && u.note ? " (" + esc(u.note) + ")" : ""}`).join(" · ") +
            (h.otherMB ? ` · Windows and the rest <b>${h.otherMB}</b> MB` : "") +
            "</p>",
        );
      put($("probHealth"), rows.join(""));
      const list = (ans.problems || []).slice().reverse();
      put(
        $("probList"),
        list.length
          ? list
              .map((p) => {
                const d = new Date((p.at || 0) * 1000);
                const hm = String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
                return `<li><span class="when">${hm}</span><span class="area">${esc(p.area)}</span><span class="what">${esc(p.msg)}${p.times > 1 ? ` <b>(×${p.times})</b>` : ""}</span></li>`;
              })
              .join("")
          : '<li class="empty">Nothing has gone wrong.</li>',
      );
    }
    $("probClose").addEventListener("click", () => $("probDlg").close());
    $("probClear").addEventListener("click", async () => {
      try {
        await post("/api/problems");
      } catch {
        /* the reload below says so */
      }
      loadProblems();
    });
    $("probReport").addEventListener("click", async () => {
      const note = $("probNote");
      note.textContent = "Saving…";
      try {
        const ans = await getJSON("/api/report", { method: "POST" });
        note.textContent = ans.ok ? "Saved: " + ans.path : "Couldn't save: " + ans.error;
      } catch (err) {
        note.textContent = "Couldn't save: " + err.message;
      }
    });

    // ---- the controller dialog ----
    let midiView = null;
    function openMidi() {
      const dlg = $("midiDlg");
      if (!dlg.open) dlg.showModal();
      $("midiClose").focus();
      loadMidi();
      setTimeout(loadMidi, 50);
    }
    async function loadMidi() {
      try {
        midiView = await getJSON("/api/midi");
        midiRec = { devices: midiView.devices, note: midiView.note, learn: midiView.learn, last: midiView.last };
      } catch {
        midiView = null;
      }
      renderTop();
      if ($("midiDlg").open) renderMidi();
    }
    function renderMidi() {
      const m = midiView;
      if (!m) {
        put($("midiBody"), '<p class="midiConn">No controller connected</p>');
        return;
      }
      const devices = m.devices || [];
      let html = `<p class="midiConn">${devices.length ? "Connected: " + esc(devices.join(", ")) : "No controller connected"}${m.note ? " · " + esc(m.note) : ""}</p>`;
      html +=
        '<p class="midiPresets">Layout: ' +
        (m.presets || [])
          .map((p) => `<button type="button" class="key small${p.id === m.preset ? " lit" : ""}" data-preset="${esc(p.id)}" data-name="${esc(p.name)}">${esc(p.name)}</button>`)
          .join(" ") +
        "</p>";
      html += `<p>Last control touched: <b id="midiLast">${esc(m.last || "—")}</b></p><table class="midiActs">`;
      let group = null;
      for (const a of m.actions || []) {
        if (a.group !== group) {
          group = a.group;
          html += `<tr><th colspan="4">${esc(group)}</th></tr>`;
        }
        const learning = m.learn === a.id;
        const ctl = learning ? (a.kind === "cont" || a.kind === "rel" ? "move it now…" : "press it now…") : a.keyText || "—";
        html += `<tr data-id="${esc(a.id)}"><td>${esc(a.name)}</td><td class="${learning ? "learning" : ""}">${esc(ctl)}</td><td><button type="button" class="key small" data-learn="${learning ? "midiCancel" : "midiLearn"}">${learning ? "Cancel" : "Learn"}</button></td><td>${a.key ? '<button type="button" class="key small" data-clear>✕</button>' : ""}</td></tr>`;
      }
      put($("midiBody"), html + "</table>");
    }
    async function midiCmd(c) {
      await send(c);
      loadMidi();
    }
    $("midiBody").addEventListener("click", async (e) => {
      const btn = e.target.closest("button");
      if (!btn) return;
      if (btn.dataset.preset) {
        if (await ask("Load the " + btn.dataset.name + " layout? It replaces what is assigned now.")) midiCmd({ cmd: "midiPreset", id: btn.dataset.preset });
        return;
      }
      const id = btn.closest("tr")?.dataset.id;
      if (btn.dataset.learn) midiCmd({ cmd: btn.dataset.learn, id });
      else if (btn.hasAttribute("data-clear")) midiCmd({ cmd: "midiClear", id });
    });
    $("midiNone").addEventListener("click", async () => {
      if (await ask("Take every job off the controller?")) midiCmd({ cmd: "midiNone" });
    });
    $("midiClose").addEventListener("click", () => $("midiDlg").close());
    // Closing by Escape is closing too: a learning that was waiting stops.
    $("midiDlg").addEventListener("close", () => {
      if (midiView) send({ cmd: "midiCancel" });
    });

    // ---- remembered sizes: the window's, and the show's so a new window opens the same ----
    const SIZE_KEYS = ["rpCols", "rpPvK", "rpPvM", "rpVuK", "rpVuM", "rpZoom"];
    const USUAL = { c1: 240, c3: 176, c5: 260 };
    const zoom = () => {
      const z = Number(stored("rpZoom"));
      return z >= 0.6 && z <= 1.6 ? z : 1;
    };
    function cols() {
      try {
        const c = JSON.parse(stored("rpCols") || "{}");
        return c && typeof c === "object" ? c : {};
      } catch {
        return {};
      }
    }
    function windowLayout() {
      const out = {};
      for (const k of SIZE_KEYS) {
        const v = stored(k);
        if (!v || (k === "rpZoom" && Number(v) === 1) || (k === "rpCols" && v === "{}")) continue;
        out[k] = v;
      }
      return out;
    }
    function sendLayout() {
      send({ cmd: "settings", settings: { layout: windowLayout() } });
    }
    let layoutTimer = 0;
    function sizesChanged() {
      applySizes();
      if (!sizesReady) return;
      clearTimeout(layoutTimer);
      layoutTimer = setTimeout(sendLayout, 1000);
    }
    function firstSizes(show) {
      const mine = windowLayout();
      const showKeys = Object.keys(show);
      const same = showKeys.length === Object.keys(mine).length && showKeys.every((k) => show[k] === mine[k]);
      if (showKeys.length && !same) for (const k of SIZE_KEYS) keep(k, show[k] ?? null);
      else if (!showKeys.length && Object.keys(mine).length) sendLayout();
      sizesReady = true;
      applySizes();
    }
    function setZoom(z) {
      z = Math.round(Math.min(1.6, Math.max(0.6, z)) * 10) / 10;
      keep("rpZoom", z === 1 ? null : z);
      sizesChanged();
    }
    function setCol(k, v) {
      const c = cols();
      if (v === null) delete c[k];
      else c[k] = v;
      keep("rpCols", Object.keys(c).length ? JSON.stringify(c) : null);
      sizesChanged();
    }
    const px = (k, lo, hi) => {
      const v = Number(stored(k));
      return v >= lo && v <= hi ? v : 0;
    };
    function applySizes() {
      const root = document.documentElement;
      const z = zoom();
      root.style.zoom = z === 1 ? "" : String(z);
      root.style.setProperty("--zoom", String(z));
      fitWindow();
      const c = cols();
      const fa = c.fa > 0 && c.fb > 0 ? c.fa : 1;
      const fb = c.fa > 0 && c.fb > 0 ? c.fb : 1;
      const g = $("grid");
      g.style.gridTemplateColumns = `${c.c1 || USUAL.c1}px minmax(240px, ${fa}fr) ${c.c3 || USUAL.c3}px minmax(240px, ${fb}fr) ${c.c5 || USUAL.c5}px`;
      g.style.gridTemplateRows = c.rA > 0 ? `${c.rA}px minmax(0, 1fr)` : "minmax(0, 1fr) auto";
      const pvk = px("rpPvK", 200, 1400);
      if (pvk) $("pvA").style.setProperty("--pv-w", pvk + "px");
      else $("pvA").style.removeProperty("--pv-w");
      const vuk = px("rpVuK", 70, 320);
      $("vuA").style.width = vuk ? vuk + "px" : "";
      placeSoon();
    }

    // The dividers sit in the gaps; the deck shrinks its preview when its content would not fit.
    // Both measure, so they wait for the next frame, when the layout is due anyway.
    let placing = 0;
    function placeSoon() {
      if (!placing) placing = requestAnimationFrame(placeDividers);
    }
    function placeDividers() {
      placing = 0;
      const g = $("grid");
      if (!g.offsetParent) return;
      const z = zoom();
      const gr = g.getBoundingClientRect();
      const box = (id) => {
        const r = $(id).getBoundingClientRect();
        return { l: (r.left - gr.left) / z, r: (r.right - gr.left) / z, t: (r.top - gr.top) / z, b: (r.bottom - gr.top) / z };
      };
      const rot = box("colRot");
      const a = box("deckA");
      const mx = box("mixer");
      const b = box("deckB");
      const place = (el, l, t, w, h) => {
        const css = `left:${l.toFixed(1)}px;top:${t.toFixed(1)}px;width:${w}px;height:${h.toFixed(1)}px`;
        if (el._css !== css) {
          el._css = css;
          el.style.cssText = css;
        }
      };
      for (const d of g.querySelectorAll(".divider")) {
        switch (d.dataset.size) {
          case "c1":
            place(d, rot.r, rot.t, 9, rot.b - rot.t);
            break;
          case "fa":
            place(d, a.r, a.t, 9, a.b - a.t);
            break;
          case "c3":
            place(d, mx.r, mx.t, 9, mx.b - mx.t);
            break;
          case "c5":
            place(d, b.r, b.t, 9, b.b - b.t);
            break;
          case "rA":
            place(d, a.l, a.b, b.r - a.l, 9);
            break;
        }
      }
      fitDeck();
    }
    // One measuring pass: the room left under the message line (negative when the deck
    // overflows) goes to the preview, between 50 px high and its own 16:9 size.
    function fitDeck() {
      const deck = $("deckA");
      const pvEl = $("pvA");
      const z = zoom();
      const room = (deck.getBoundingClientRect().bottom - $("aMsg").getBoundingClientRect().bottom) / z - parseFloat(getComputedStyle(deck).paddingBottom);
      const height = pvEl.getBoundingClientRect().height / z;
      const usual = px("rpPvK", 200, 1400) || parseFloat(getComputedStyle(pvEl).getPropertyValue("--pv-max"));
      const own = (Math.min(deck.querySelector(".pvWrap").getBoundingClientRect().width / z, usual) * 9) / 16;
      const want = Math.max(50, Math.min(own, height + room));
      const maxWidth = want >= own - 0.5 ? "" : ((want * 16) / 9).toFixed(1) + "px";
      if (pvEl.style.maxWidth !== maxWidth) pvEl.style.maxWidth = maxWidth;
    }
    // The compact variant goes by the window in page pixels, which the text size changes.
    function fitWindow() {
      const root = document.documentElement;
      const z = zoom();
      mark(root, "compact", innerWidth / z < 1500 || innerHeight / z < 880);
      mark(root, "narrow", innerWidth / z < 1280);
    }
    window.addEventListener("resize", () => {
      fitWindow();
      placeSoon();
    });

    // Drags are in page pixels: pointer movements are divided by the zoom factor.
    function drag(el, onMove, onDouble) {
      el.addEventListener("pointerdown", (e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        el.setPointerCapture(e.pointerId);
        const start = { x: e.clientX, y: e.clientY };
        const z = zoom();
        const begin = onMove(null);
        const move = (m) => onMove(begin, (m.clientX - start.x) / z, (m.clientY - start.y) / z);
        const up = () => {
          el.removeEventListener("pointermove", move);
          el.removeEventListener("pointerup", up);
          el.removeEventListener("pointercancel", up);
        };
        el.addEventListener("pointermove", move);
        el.addEventListener("pointerup", up);
        el.addEventListener("pointercancel", up);
      });
      el.addEventListener("dblclick", onDouble);
    }
    const clamp = (v, lo, hi) => Math.round(Math.min(hi, Math.max(lo, v)));
    const width = (id) => $(id).getBoundingClientRect().width / zoom();
    for (const d of document.querySelectorAll(".divider")) {
      const k = d.dataset.size;
      const ranges = { c1: [150, 520, "colRot", 1], c3: [120, 340, "mixer", 1], c5: [150, 560, "upNext", -1] };
      if (ranges[k]) {
        const [lo, hi, id, sign] = ranges[k];
        drag(d, (begin, dx) => (begin === null ? width(id) : setCol(k, clamp(begin + sign * dx, lo, hi))), () => setCol(k, null));
      } else if (k === "fa") {
        drag(
          d,
          (begin, dx) => {
            if (begin === null) return { a: width("deckA"), b: width("deckB") };
            const total = begin.a + begin.b;
            const wa = Math.min(total - 240, Math.max(240, begin.a + dx));
            const c = cols();
            c.fa = Math.round((wa / total) * 1000) / 1000;
            c.fb = Math.round((1 - c.fa) * 1000) / 1000;
            keep("rpCols", JSON.stringify(c));
            sizesChanged();
          },
          () => {
            const c = cols();
            delete c.fa;
            delete c.fb;
            keep("rpCols", Object.keys(c).length ? JSON.stringify(c) : null);
            sizesChanged();
          },
        );
      } else if (k === "rA") {
        drag(
          d,
          (begin, dx, dy) => {
            if (begin === null) return $("deckA").getBoundingClientRect().height / zoom();
            const gridH = $("grid").getBoundingClientRect().height / zoom();
            setCol("rA", clamp(begin + dy, 240, Math.max(240, gridH - 150)));
          },
          () => setCol("rA", null),
        );
      }
    }
    function grip(el, key, lo, hi, factor) {
      el.addEventListener("click", (e) => e.stopPropagation());
      drag(
        el,
        (begin, dx) => {
          if (begin === null) return el.parentElement.getBoundingClientRect().width / zoom();
          keep(key, clamp(begin + factor * dx, lo, hi));
          sizesChanged();
        },
        () => {
          keep(key, null);
          sizesChanged();
        },
      );
    }
    grip($("pvGrip"), "rpPvK", 200, 1400, 2); // the preview is centred: it grows on both sides
    grip($("vuGrip"), "rpVuK", 70, 320, -1); // the grip is on the meter's left side

    // ---- the karaoke search (a box and the library's answers) ----
    const search = { key: null, items: [], hi: 0, added: new Set(), timer: 0 };
    const searchOpen = () => !$("search").hidden;
    function openSearch() {
      $("search").hidden = false;
      runSearch();
      $("sBox").focus();
    }
    function closeSearch() {
      $("search").hidden = true;
      $("sBox").value = "";
      search.key = null;
      search.items = [];
      search.hi = 0;
      put($("sList"), "");
    }
    async function runSearch(force) {
      const q = $("sBox").value.trim();
      const keyNow = q + ":" + selected;
      if (!force && keyNow === search.key) return;
      search.key = keyNow;
      search.added.clear();
      if (!q) {
        search.items = [];
        renderSearch();
        return;
      }
      let items;
      try {
        items = await getJSON("/api/search?which=karaoke&q=" + encodeURIComponent(q));
      } catch {
        items = [];
      }
      if (search.key !== keyNow) return; // a newer search is on its way
      search.items = Array.isArray(items) ? items : [];
      search.hi = 0;
      renderSearch();
    }
    function renderSearch(follow) {
      if (!view || !searchOpen()) return;
      const s = singerById(selected);
      put($("sFor"), s ? `Enter adds to <b>${esc(s.name)}</b>` : "Pick a singer on the left");
      const plus = s ? "+ " + s.name.slice(0, 10) : "Add";
      const addTip = "Add to " + (s ? s.name : "the singer");
      if (!$("sBox").value.trim()) {
        put($("sList"), `<li class="note">Type to search ${(view.library?.karaoke || 0).toLocaleString()} karaoke songs.</li>`);
        return;
      }
      if (!search.items.length) {
        put($("sList"), '<li class="note">Nothing found.</li>');
        return;
      }
      put(
        $("sList"),
        search.items
          .map((it, i) => {
            const what = (it.kind === "video" ? "Video" : it.kind === "audio" ? "Audio" : "CD+G") + (it.disc ? " · " + it.disc : "");
            const cls = ["card", i === search.hi ? "hi" : "", search.added.has(it.id) ? "added" : ""].filter(Boolean).join(" ");
            return `<li class="${cls}" data-i="${i}"><div class="tile">${it.kind === "video" ? "▶ VIDEO" : it.kind === "audio" ? "♪" : "CD+G"}</div><div class="cardText"><b>${esc(it.title)}</b><span>${esc(it.artist)}</span><small>${esc(what)}</small></div><div class="cardKeys">${search.added.has(it.id) ? '<span class="addedMark">✓ added</span>' : `<button type="button" class="key small" data-act="add" title="${esc(addTip)}">${esc(plus)}</button>`}<button type="button" class="key small" data-act="load" title="Add and load">Load</button></div></li>`;
          })
          .join(""),
      );
      if (follow) $("sList").querySelector("li.hi")?.scrollIntoView({ block: "nearest" });
    }
    async function addFound(it, load) {
      const singerId = selected;
      if (!singerId) {
        flash("Pick a singer on the left first.", false);
        return false;
      }
      const ans = await send({ cmd: "addSong", singerId, song: { src: "file", libId: it.id, title: it.title, artist: it.artist || "" } });
      if (!ans.ok) return false;
      if (load)
        setTimeout(() => {
          const songs = singerById(singerId)?.songs || [];
          if (songs.length) send({ cmd: "load", singerId, songId: songs[songs.length - 1].id });
        }, 150);
      return true;
    }
    $("sBox").addEventListener("input", () => {
      clearTimeout(search.timer);
      search.timer = setTimeout(() => runSearch(), 180);
    });
    // The highlight shows only while the box has the focus; a class, so no card is redrawn under the pointer.
    $("sBox").addEventListener("focus", () => mark($("search"), "typing", true));
    $("sBox").addEventListener("blur", () => mark($("search"), "typing", false));
    $("sBox").addEventListener("keydown", async (e) => {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        search.hi = Math.min(Math.max(0, search.hi + (e.key === "ArrowDown" ? 1 : -1)), Math.max(0, search.items.length - 1));
        renderSearch(true);
      } else if (e.key === "Enter") {
        e.preventDefault();
        const it = search.items[search.hi];
        if (it && (await addFound(it, e.shiftKey))) closeSearch();
      } else if (e.key === "Escape") {
        e.preventDefault();
        closeSearch();
      }
    });
    $("sClose").addEventListener("click", closeSearch);
    $("sList").addEventListener("click", async (e) => {
      const btn = e.target.closest("button[data-act]");
      const card = e.target.closest("li[data-i]");
      if (!btn || !card) return;
      const it = search.items[Number(card.dataset.i)];
      if (!it) return;
      if (btn.dataset.act === "add") {
        if (await addFound(it, false)) {
          search.added.add(it.id);
          renderSearch();
        }
      } else if (await addFound(it, true)) closeSearch();
    });

    // ---- the keyboard: Escape closes, and just typing opens the search ----
    document.addEventListener("keydown", (e) => {
      if (document.querySelector("dialog[open]")) return;
      if (e.key === "Escape") {
        if (!$("menu").hidden) closeMenu();
        else if (searchOpen()) closeSearch();
        return;
      }
      const t = e.target;
      const typing = t.closest && t.closest("input, textarea, select, [contenteditable]");
      if (typing || e.ctrlKey || e.altKey || e.metaKey || e.key.length !== 1 || !view) return;
      if (!searchOpen()) $("search").hidden = false;
      $("sBox").value = "";
      $("sBox").focus(); // the key lands in the box
    });

    // ---- what the page tells the program about itself ----
    let errorsSent = 0;
    function jsError(msg, src, line) {
      if (errorsSent >= 20) return;
      errorsSent++;
      post("/api/jserr", { msg: String(msg), src: String(src || ""), line: Number(line) || 0 }).catch(() => {});
    }
    window.addEventListener("error", (e) => jsError(e.message, e.filename, e.lineno));
    window.addEventListener("unhandledrejection", (e) => jsError("unhandled: " + (e.reason?.message || e.reason), location.href, 0));
    setInterval(() => {
      const heap = performance.memory?.usedJSHeapSize;
      if (heap > 0) post("/api/health", { heap: heap / 1048576 }).catch(() => {});
    }, 60000);

    applySizes();
    setInterval(tick, 250);
    getJSON("/api/ping")
      .then((p) => text($("ver"), "v" + p.version))
      .catch(() => {});
    connect();
  }
})();
