// The left column: the phone requests box, adding singers (with the venue's
// regulars to pick from), the rotation with its right-click menu, the chosen
// singer's songs, and the singers' intro files.
import { esc } from "../shared/format.js";
import { $, put, putRows, text, shown, rightClickMenu } from "./dom.js";
import { page, venueOf, singersNow, singerById, unplayed } from "./page.js";
import { regularMatches, enterTakes, regularLine } from "./logic.js";

export function setupRotation(ctx) {
  const { actions } = ctx;
  const cmd = (c) => ctx.gateway.command(c);
  const openNext = new Set(); // singers whose next songs are opened
  let removeArm = null; // the singer whose ✕ asks "Remove?", with the timer that puts it back
  let introFor = "";
  const reqFirst = new Map(); // request id → when it was first drawn
  const reg = { open: false, all: false, hi: 0, list: [] };
  const nowSec = () => Math.floor(Date.now() / 1000);
  // The singer a row's button or the menu's entry is about.
  const idOf = (el) => el.closest("[data-id]")?.dataset.id || "";

  // ---- rendering ----
  function renderRequests() {
    const waiting = page.view.requests?.waiting || [];
    shown($("reqBox"), waiting.length > 0);
    for (const id of reqFirst.keys()) if (!waiting.some((q) => q.id === id)) reqFirst.delete(id);
    if (!waiting.length) return;
    text($("reqCount"), waiting.length + " waiting");
    const now = Date.now();
    const rows = waiting.map((q) => {
      if (!reqFirst.has(q.id)) {
        reqFirst.set(q.id, now);
        setTimeout(ctx.render, 4000);
      }
      const fresh = now - reqFirst.get(q.id) < 4000;
      const song = q.song || {};
      const mins = Math.round((nowSec() - (q.at || 0)) / 60);
      const kf = song.src === "kf" ? ' <span class="tag">KF</span>' : "";
      const artist = song.artist ? " — " + esc(song.artist) : "";
      const addTip = esc("Add " + q.name + " to the rotation with this song");
      return (
        `<li class="req${fresh ? " pulse" : ""}" data-id="${esc(q.id)}"><div class="reqWho"><b>${esc(q.name)}</b> ` +
        `<span class="age">${mins > 0 ? mins + " min ago" : "just now"}</span></div>` +
        `<div class="reqSong">${esc(song.title)}${kf}${artist}</div><div class="reqKeys">` +
        `<button type="button" class="key small lit" data-action="request.approve" title="${addTip}">✓ Add</button>` +
        `<button type="button" class="key small" data-action="request.decline" title="Decline">✕</button></div></li>`
      );
    });
    put($("reqList"), rows.join(""));
  }

  function singerRow(s, i, mic) {
    const next = unplayed(s);
    const opened = next.length > 1 && openNext.has(s.id);
    const sel = s.id === page.selected;
    const cls = ["singer", sel ? "sel" : "", s.id === mic ? "mic" : "", s.away ? "away" : ""].filter(Boolean).join(" ");
    let songs;
    if (opened) {
      const items = next.slice(0, 3).map((x, k) => {
        const up =
          k > 0
            ? `<button type="button" class="mini" data-action="singer.songUp" data-song="${esc(x.id)}" ` +
              `data-to="${s.songs.indexOf(next[k - 1])}" title="Sing it sooner">↑</button>`
            : "";
        const kf = x.src === "kf" ? ' <span class="tag">KF</span>' : "";
        const artist = x.artist ? ' <span class="artist">— ' + esc(x.artist) + "</span>" : "";
        const drag = `draggable="true" data-next="${esc(x.id)}" data-at="${s.songs.indexOf(x)}"`;
        return `<li ${drag}><span class="n">${k + 1}.</span> <span class="t">${esc(x.title)}${kf}${artist}</span>${up}</li>`;
      });
      const more = next.length > 3 ? `<li class="more">+ ${next.length - 3} more</li>` : "";
      songs = '<ol class="nexts">' + items.join("") + more + "</ol>";
    } else {
      songs = next.length
        ? `<div class="next">♪ ${esc(next[0].title)}</div>`
        : '<div class="next none">no song yet</div>';
    }
    const armed = removeArm && removeArm.id === s.id;
    const keys = sel
      ? '<div class="rowKeys">' +
        '<button type="button" class="mini" data-action="singer.up" title="Move up">↑</button>' +
        '<button type="button" class="mini" data-action="singer.down" title="Move down">↓</button>' +
        `<button type="button" class="mini" data-action="singer.away" title="Stepped out / back">${s.away ? "back" : "away"}</button>` +
        `<button type="button" class="mini rm${armed ? " armed" : ""}" data-action="singer.remove" ` +
        `title="${armed ? esc("Click again to remove " + s.name) : "Remove"}">${armed ? "Remove?" : "✕"}</button></div>`
      : "";
    const moreTip = esc((opened ? "Hide " : "Show ") + s.name + "'s next songs");
    const more =
      next.length > 1
        ? `<button type="button" class="mini nextBtn" data-action="singer.nexts" title="${moreTip}">${opened ? "▾" : "▸"} ${next.length}</button>`
        : "";
    const introTip = esc(
      s.intro
        ? "Play " + s.name + "'s intro (right-click the row for more)"
        : "Give " + s.name + " an intro sound (or drop a sound file here)",
    );
    const intro = `<button type="button" class="mini intro${s.intro ? " has" : ""}" data-action="singer.intro" title="${introTip}">♪</button>`;
    const turns = s.turns > 0 ? ` <span class="turns" title="Songs sung tonight">×${s.turns}</span>` : "";
    return (
      `<li class="${cls}" draggable="true" data-id="${esc(s.id)}" data-place="${i}"><span class="place">${i + 1}</span>` +
      `<div class="who"><div class="side">${more}${intro}</div><div class="name">${esc(s.name)}${turns}</div>` +
      `${songs}</div>${keys}</li>`
    );
  }

  function renderRotation() {
    const singers = singersNow();
    if (!singers.some((s) => s.id === page.selected)) page.selected = singers[0]?.id || "";
    for (const id of openNext) if (!singers.some((s) => s.id === id)) openNext.delete(id);
    text($("venue"), venueOf(page.view).name);
    if (!singers.length) {
      putRows($("rotation"), ['<li class="empty">Nobody in the rotation yet.</li>']);
      return;
    }
    const mic = page.view.cur?.singerId || "";
    putRows(
      $("rotation"),
      singers.map((s, i) => singerRow(s, i, mic)),
    );
  }

  function renderSongs() {
    const s = singerById(page.selected);
    if (!s) {
      put($("songs"), "");
      return;
    }
    const list = s.songs || [];
    const row = (x) =>
      `<li class="${x.played ? "played" : ""}" draggable="true" data-song="${esc(x.id)}"><span class="what"><span class="title">${esc(x.title)}</span>` +
      (x.src === "kf" ? ' <span class="tag">KaraFun</span>' : "") +
      (x.artist ? ' <span class="artist">— ' + esc(x.artist) + "</span>" : "") +
      "</span>" +
      '<span class="songKeys"><button type="button" class="mini" data-action="song.load">Load</button>' +
      '<button type="button" class="mini" data-action="song.remove" title="Take it off">✕</button></span></li>';
    put(
      $("songs"),
      `<h3>${esc(s.name)}'s songs</h3>` +
        (list.length
          ? '<ul class="songList">' + list.map(row).join("") + "</ul>"
          : '<p class="empty">No songs yet — search below.</p>'),
    );
  }

  // follow: the highlight moved by a key, so it is scrolled into view.
  function renderRegulars(follow) {
    const list = $("regList");
    if (!reg.open || !page.view) {
      shown(list, false);
      return;
    }
    reg.list = regularMatches(venueOf(page.view).regulars, singersNow(), $("addName").value, reg.all);
    if (reg.hi >= reg.list.length) reg.hi = reg.list.length - 1;
    if (reg.hi < 0) reg.hi = 0;
    shown(list, reg.list.length > 0);
    put(
      list,
      reg.list
        .map(
          (r, i) =>
            `<li class="${i === reg.hi ? "hi" : ""}" data-i="${i}"><b>${esc(r.name)}</b>` +
            (r.intro ? ' <span class="introMark">♪</span>' : "") +
            `<small>${esc(regularLine(r))}</small></li>`,
        )
        .join(""),
    );
    if (follow) list.querySelector("li.hi")?.scrollIntoView({ block: "nearest" });
  }

  function render() {
    renderRequests();
    renderRotation();
    renderRegulars();
    renderSongs();
  }

  // ---- choosing a singer ----
  function select(id) {
    if (id === page.selected) return;
    page.selected = id;
    ctx.render();
    if (ctx.searchOpen()) ctx.runSearch(true);
  }
  $("rotation").addEventListener("click", (e) => {
    const row = e.target.closest("li.singer");
    if (!row || e.target.closest("button")) return;
    select(row.dataset.id);
    if (ctx.searchOpen()) $("sBox").focus();
  });

  // ---- the row's keys ----
  const place = (el) => Number(el.closest("[data-place]").dataset.place);
  actions.define("singer.up", {
    label: "Move up",
    run: (el) => cmd({ cmd: "moveSinger", id: idOf(el), to: Math.max(0, place(el) - 1) }),
  });
  actions.define("singer.down", {
    label: "Move down",
    run: (el) => cmd({ cmd: "moveSinger", id: idOf(el), to: place(el) + 1 }),
  });
  actions.define("singer.away", { label: "Stepped out / back", run: (el) => cmd({ cmd: "away", id: idOf(el) }) });
  // The ✕ asks by itself: a second click within 3 s removes.
  actions.define("singer.remove", {
    label: "Remove",
    run: (el) => {
      const id = idOf(el);
      if (removeArm && removeArm.id === id) {
        clearTimeout(removeArm.timer);
        removeArm = null;
        cmd({ cmd: "removeSinger", id });
      } else {
        if (removeArm) clearTimeout(removeArm.timer);
        const timer = setTimeout(() => {
          removeArm = null;
          ctx.render();
        }, 3000);
        removeArm = { id, timer };
      }
      ctx.render();
    },
  });
  actions.define("singer.removeNow", {
    label: "Remove from the rotation",
    run: (el) => cmd({ cmd: "removeSinger", id: idOf(el) }),
  });
  actions.define("singer.nexts", {
    label: "Show or hide the next songs",
    run: (el) => {
      const id = idOf(el);
      if (openNext.has(id)) openNext.delete(id);
      else openNext.add(id);
      ctx.render();
    },
  });
  actions.define("singer.songUp", {
    label: "Sing it sooner",
    run: (el) => cmd({ cmd: "moveSong", singerId: idOf(el), songId: el.dataset.song, to: Number(el.dataset.to) }),
  });
  actions.define("singer.intro", {
    label: "Intro",
    run: (el) => {
      const id = idOf(el);
      if (singerById(id)?.intro) cmd({ cmd: "introPlay", id });
      else chooseIntro(id);
    },
  });
  actions.define("singer.introPlay", { label: "▶ Play intro", run: (el) => cmd({ cmd: "introPlay", id: idOf(el) }) });
  actions.define("singer.introChoose", { label: "♪ Choose intro…", run: (el) => chooseIntro(idOf(el)) });
  actions.define("singer.introClear", { label: "Clear intro", run: (el) => cmd({ cmd: "introClear", id: idOf(el) }) });
  actions.define("singer.rename", {
    label: "Rename…",
    run: async (el) => {
      const s = singerById(idOf(el));
      if (!s) return;
      const name = await ctx.ask("New name for " + s.name + ":", s.name);
      if (name !== null && name.trim()) cmd({ cmd: "renameSinger", id: s.id, name: name.trim() });
    },
  });

  // ---- the right-click menu ----
  const menu = rightClickMenu(ctx, $("menu"), $("rotation"), {
    key: "id",
    pick: (target) => target.closest("li.singer")?.dataset.id ?? null,
    room: { width: 220, height: 260 },
  });

  // ---- the selected singer's songs ----
  const songOf = (el) => el.closest("li[data-song]").dataset.song;
  actions.define("song.load", {
    label: "Load",
    run: (el) => cmd({ cmd: "load", singerId: page.selected, songId: songOf(el) }),
  });
  actions.define("song.remove", {
    label: "Take it off",
    run: (el) => cmd({ cmd: "removeSong", singerId: page.selected, songId: songOf(el) }),
  });

  // ---- phone requests: a pressed button is disabled at once ----
  const answerRequest = (verb) => (el) => {
    el.disabled = true;
    cmd({ cmd: verb, id: idOf(el) }).then((ans) => {
      if (!ans.ok) el.disabled = false;
    });
  };
  actions.define("request.approve", { label: "✓ Add", run: answerRequest("reqApprove") });
  actions.define("request.decline", { label: "Decline", run: answerRequest("reqDecline") });

  // ---- intro files ----
  function chooseIntro(id) {
    introFor = id;
    $("introFile").value = "";
    $("introFile").click();
  }
  $("introFile").addEventListener("change", () => {
    const file = $("introFile").files[0];
    const id = introFor;
    introFor = "";
    if (file && id) uploadIntro(id, file);
  });
  // A sound file becomes the singer's intro: chosen, or dropped on their row.
  async function uploadIntro(id, file) {
    const url = `/api/intro/upload?singer=${encodeURIComponent(id)}&name=${encodeURIComponent(file.name)}`;
    const ans = await ctx.gateway.ask(url, { method: "POST", body: file });
    // No answer is the gateway's to say; an answer is shown as what it is.
    if (!ans.ok && !ans.noAnswer) ctx.flash(ans.error || "the intro wasn't taken", false);
  }

  // ---- adding singers, with the venue's regulars to pick from ----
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
    const edits = boxEdits;
    const ans = await cmd({ cmd: "addSinger", name });
    if (!ans.ok) return;
    // What the host typed after Enter, while the answer was on its way, stays.
    if (boxEdits === edits) $("addName").value = "";
    closeRegulars();
    setTimeout(() => {
      const mine = singersNow().filter((s) => s.name === name);
      if (mine.length) select(mine[mine.length - 1].id);
    }, 120);
  }
  const box = $("addName");
  let boxEdits = 0; // the host's edits of the box, so an answer does not wipe newer typing
  $("addForm").addEventListener("submit", (e) => {
    e.preventDefault();
    addSinger(box.value);
  });
  box.addEventListener("input", () => {
    boxEdits++;
    if (box.value) openRegulars(false);
    else closeRegulars();
  });
  box.addEventListener("focus", () => {
    if (box.value) openRegulars(false);
  });
  box.addEventListener("blur", () =>
    setTimeout(() => {
      if (document.activeElement !== box) closeRegulars();
    }, 180),
  );
  // The box's own keys move in the drop-down; they are editing, not actions.
  box.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      if (!reg.open) openRegulars(!box.value);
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
      if (enterTakes(r, box.value)) {
        e.preventDefault();
        addSinger(r.name);
      }
    }
  });
  $("regBtn").addEventListener("pointerdown", (e) => e.preventDefault());
  $("regBtn").addEventListener("click", () => {
    if (reg.open && reg.all) closeRegulars();
    else openRegulars(true);
    box.focus();
  });
  $("regList").addEventListener("pointerdown", (e) => {
    // Keeps the focus in the box, so the list does not close under the click.
    e.preventDefault();
    const row = e.target.closest("li[data-i]");
    if (row) addSinger(reg.list[Number(row.dataset.i)].name);
  });

  return { render, select, chooseIntro, uploadIntro, menuOpen: menu.isOpen, closeMenu: menu.close };
}
