// Deck B, the break-music deck (state, readout, keys, switches, progress and
// the preview screen), and "Up next", the music queue with its rows that can
// be moved up, dragged to another place or out of the column.
import { clock, esc } from "../shared/format.js";
import { $, put, putRows, text, shown, mark, field, keyFace, plusMarkup } from "./dom.js";
import { page, settings, music, musicNow, musicPos } from "./page.js";
import { coverTile } from "./covers.js";
import { musicPlays, musicStateText, upNextLine, moreLine, mixSeconds } from "./logic.js";

export function setupMusic(ctx) {
  const { actions, covers } = ctx;
  const cmd = (c) => ctx.gateway.command(c);
  const view = () => page.view;
  const live = () => !!view();

  // ---- deck B's keys and switches ----
  actions.define("music.play", {
    label: () => (musicPlays(music()) ? "Pause" : "Play"),
    enabled: live,
    run: () => cmd({ cmd: musicPlays(music()) ? "mPause" : "mPlay" }),
  });
  actions.define("music.stop", { label: "Stop", enabled: live, run: () => cmd({ cmd: "mPause" }) });
  actions.define("music.next", { label: "Next", enabled: live, run: () => cmd({ cmd: "mNext" }) });
  actions.define("music.shuffle", { label: "Shuffle", enabled: live, run: () => cmd({ cmd: "mShuffle" }) });
  actions.define("autoMix", {
    label: "Auto mix",
    enabled: live,
    run: () => cmd({ cmd: "settings", settings: { autoMix: !settings().autoMix } }),
  });
  actions.define("music.clear", { label: "Clear", enabled: live, run: () => cmd({ cmd: "mClear" }) });
  // The music search: over all music, or with the last picked playlist kept.
  actions.define("music.search", { label: "🔍 Search music", enabled: live, run: () => ctx.openMusicSearch(false) });
  actions.define("music.playlists", { label: "☰ Playlists", enabled: live, run: () => ctx.openMusicSearch(true) });
  actions.define("music.add", { label: "＋ Music", enabled: live, run: () => ctx.openMusicSearch(true) });

  const box = $("mixSecs");
  box.addEventListener("change", () => {
    const secs = mixSeconds(box.value);
    field(box, "value", String(secs));
    cmd({ cmd: "settings", settings: { xfade: secs } });
  });

  $("bBar").addEventListener("click", (e) => {
    const dur = page.mpos.dur;
    if (!musicNow() || !(dur > 0)) return;
    const r = $("bBar").getBoundingClientRect();
    const f = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
    cmd({ cmd: "mSeek", pos: Math.round(f * dur * 10) / 10 });
  });

  // ---- the queue's rows ----
  const queue = () => music().queue || [];
  const rowOf = (el) => {
    const li = el.closest("li[data-i]");
    const i = Number(li?.dataset.i);
    const it = queue()[i];
    return it ? { i, it } : null;
  };
  actions.define("queue.earlier", {
    label: "Earlier",
    enabled: live,
    run: (el) => {
      const r = rowOf(el);
      if (r && r.i > 0) cmd({ cmd: "mMove", id: r.it.id, from: r.i, to: r.i - 1 });
    },
  });
  actions.define("queue.remove", {
    label: "Take out",
    enabled: live,
    run: (el) => {
      const r = rowOf(el);
      if (r) cmd({ cmd: "mRemove", id: r.it.id, to: r.i });
    },
  });

  function row(it, i) {
    const up = i > 0 ? '<button type="button" class="mini" data-action="queue.earlier" title="Earlier">↑</button>' : "";
    return (
      `<li class="track${it.kind === "gone" ? " gone" : ""}" data-i="${i}"><span class="place">${i + 1}</span>` +
      coverTile(it) +
      `<div class="who"><div class="name">${esc(it.title || "")}</div><div class="artist">${esc(it.artist || "")}</div></div>` +
      `<div class="side">${up}<button type="button" class="mini" data-action="queue.remove" title="Take out">✕</button></div></li>`
    );
  }
  function renderQueue() {
    const m = music();
    text($("unLine"), upNextLine(m));
    const list = $("unList");
    const q = queue();
    if (!q.length && !m.queueLen) {
      put(
        list,
        `<li class="note">${plusMarkup("Nothing queued. ＋ Music above, or drag songs here from the search.")}</li>`,
      );
      return;
    }
    const rows = q.map(row);
    const more = moreLine(m);
    if (more) rows.push(`<li class="more">${esc(more)}</li>`);
    putRows(list, rows);
    covers.watch(list);
  }

  // Dragging a row: onto another row moves it there, out of the column takes it out.
  const drag = { from: null, x: 0, y: 0, on: false, el: null };
  const list = $("unList");
  list.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || e.target.closest("button")) return;
    const li = e.target.closest("li[data-i]");
    const r = li && rowOf(li);
    if (!r) return;
    Object.assign(drag, { from: r, x: e.clientX, y: e.clientY, on: false, el: li });
    li.setPointerCapture(e.pointerId);
  });
  list.addEventListener("pointermove", (e) => {
    if (!drag.from) return;
    if (!drag.on && Math.hypot(e.clientX - drag.x, e.clientY - drag.y) < 6) return;
    drag.on = true;
    mark(drag.el, "lifted", true);
    const where = dropAt(e);
    for (const li of list.querySelectorAll("li[data-i]")) mark(li, "dropHere", where.row === li);
    mark($("upNext"), "dropOut", where.out);
    mark($("deckB"), "dropOn", !!where.deckB);
  });
  const endDrag = (e, drop) => {
    if (!drag.from) return;
    const { from, on, el } = drag;
    drag.from = null;
    mark(el, "lifted", false);
    mark($("upNext"), "dropOut", false);
    mark($("deckB"), "dropOn", false);
    for (const li of list.querySelectorAll("li.dropHere")) mark(li, "dropHere", false);
    if (!on || !drop) return;
    const where = dropAt(e);
    // Onto deck B: out of the queue and mixed in now.
    if (where.deckB)
      cmd({ cmd: "mRemove", id: from.it.id, to: from.i }).then((a) => a.ok && cmd({ cmd: "mNow", id: from.it.id }));
    else if (where.out) cmd({ cmd: "mRemove", id: from.it.id, to: from.i });
    else if (where.row) {
      const to = Number(where.row.dataset.i);
      if (to !== from.i) cmd({ cmd: "mMove", id: from.it.id, from: from.i, to });
    }
  };
  list.addEventListener("pointerup", (e) => endDrag(e, true));
  list.addEventListener("pointercancel", (e) => endDrag(e, false));
  function dropAt(e) {
    const r = $("upNext").getBoundingClientRect();
    const inside = (b) => e.clientX >= b.left && e.clientX <= b.right && e.clientY >= b.top && e.clientY <= b.bottom;
    if (inside($("deckB").getBoundingClientRect())) return { out: false, deckB: true, row: null };
    if (!inside(r)) return { out: true, row: null };
    const rows = [...list.querySelectorAll("li[data-i]")];
    let hit = null;
    for (const li of rows) {
      const b = li.getBoundingClientRect();
      if (e.clientY >= b.top && e.clientY <= b.bottom) hit = li;
    }
    if (!hit && rows.length) {
      const last = rows[rows.length - 1].getBoundingClientRect();
      const first = rows[0].getBoundingClientRect();
      if (e.clientY > last.bottom) hit = rows[rows.length - 1];
      else if (e.clientY < first.top) hit = rows[0];
    }
    return { out: false, row: hit };
  }

  // ---- the preview screen ----
  const pv = { token: 0 };
  function setupPreview() {
    const m = music();
    const token = m.now ? m.now.token : 0;
    if (token === pv.token) return;
    pv.token = token;
    const video = $("pvBVideo");
    if (m.now?.kind === "video" && m.media) video.src = m.media;
    else if (video.getAttribute("src")) {
      video.removeAttribute("src");
      video.load();
    }
  }
  const videoOn = () => {
    const n = musicNow();
    return !!n && n.kind === "video" && (n.state === "playing" || n.state === "paused") && !!music().media;
  };
  function renderPreview() {
    const n = musicNow();
    const vid = videoOn();
    shown($("pvBVideo"), vid);
    shown($("pvBWords"), !vid);
    if (!vid) {
      let html = '<div class="big">No music on</div>';
      if (n) {
        const tile = n.kind === "video" ? "" : coverTile(n, "tile ctile big");
        html = `${tile}<div class="mTitle">${esc(n.title || "")}</div><div>${esc(n.artist || "")}</div>`;
      }
      put($("pvBWords"), html);
      covers.watch($("pvBWords"));
    }
    const slide = $("pvBSlide");
    const showSlide = !!page.slide && !vid;
    if (showSlide && slide.getAttribute("src") !== page.slide) slide.src = page.slide;
    shown(slide, showSlide);
  }
  function syncVideo() {
    const video = $("pvBVideo");
    if (document.hidden) {
      if (!video.paused) video.pause();
      return;
    }
    if (!videoOn() || !video.getAttribute("src") || video.readyState < 1) return;
    const want = musicPos();
    if (Math.abs(video.currentTime - want) > 0.4) video.currentTime = want;
    if (musicPlays(music()) && !music().parked) {
      if (video.paused) video.play().catch(() => {});
    } else if (!video.paused) video.pause();
  }

  // ---- drawing ----
  function renderKeys() {
    const m = music();
    const plays = musicPlays(m);
    // Held back by fader start the music is silent whatever the TV last said:
    // the key waits (blinks) rather than shows it playing.
    const held = !!m.now && !!m.parked && !!m.want;
    const waits = held || (!!m.now && !plays && m.now.state === "paused");
    keyFace(actions, $("mStop"));
    keyFace(actions, $("mPlay"), { symbol: plays ? "❚❚" : "▶", lit: plays && !held, blink: waits });
    keyFace(actions, $("mNext"));
  }
  function render() {
    const m = music();
    const n = m.now;
    const st = $("bState");
    text(st, musicStateText(m));
    const waiting = !!(m.parked && m.want);
    for (const cls of ["loading", "playing", "paused", "ended", "error"]) mark(st, cls, !waiting && n?.state === cls);
    mark(st, "ready", waiting);
    mark($("deckB"), "onAir", musicPlays(m) && !m.parked);
    text($("bTitle"), n ? n.title || "" : "No music on");
    put($("bArtist"), n ? esc(n.artist || "") : plusMarkup("Pick a playlist: ＋ Music"));
    renderKeys();
    const s = settings();
    mark($("swAutoMix"), "lit", !!s.autoMix);
    mark($("swShuffle"), "lit", !!m.shuffle);
    if (document.activeElement !== box) field(box, "value", String(s.xfade ?? ""));
    renderPreview();
    renderQueue();
    tick();
  }
  function tick() {
    if (!view()) return;
    const n = musicNow();
    const pos = n ? musicPos() : 0;
    const dur = n ? page.mpos.dur : 0;
    text($("bPos"), clock(pos));
    text($("bDur"), clock(dur));
    const w = dur > 0 ? Math.min(100, (pos / dur) * 100).toFixed(2) + "%" : "0%";
    if ($("bFill").style.width !== w) $("bFill").style.width = w;
    mark($("bBar"), "seekable", dur > 0);
    syncVideo();
  }

  return { render, tick, setupPreview, renderPreview };
}
