// The search panel, over the decks and the pads: karaoke songs from the
// library and KaraFun for the chosen singer, or music for deck B with the
// playlists beside it. The cards are added by click, keys or drag; what a
// card is when dragged is told to the page's drag code (draggedAt).
import { esc, count } from "../shared/format.js";
import { normName } from "../shared/names.js";
import { $, put, mark, shown, plusMarkup } from "./dom.js";
import { page, singerById, venueOf } from "./page.js";
import { coverTile } from "./covers.js";
import {
  searchKey,
  kfItems,
  groupFinds,
  shownCards,
  byTitle,
  moveHighlight,
  whatLine,
  historyItems,
  songOf,
  playlistsMatching,
} from "./logic.js";

const TYPE_WAIT = 180; // ms after the last keystroke
const KF_WAIT = 250; // ms after the search, so KaraFun is asked only for what was meant
const KF_NO_ANSWER = "KaraFun didn't answer";

const KARAOKE_HELP =
  "<b>↑ ↓</b> pick · <b>Enter</b> adds to the singer and closes · <b>Shift+Enter</b> adds and loads · " +
  "<b>+ name</b> adds and stays open · or <b>drag</b> it onto a singer or Deck A · <b>Esc</b> closes";
const MUSIC_HELP =
  "Pick a <b>playlist</b> on the left, or search all music · <b>Enter</b> queues the picked song · " +
  "<b>Shift+Enter</b> plays it next · <b>drag</b> songs onto Deck B (now) or into Up next, " +
  "a playlist onto Up next (all of it) · <b>Esc</b> closes";

export function setupSearch(ctx) {
  const { actions, gateway } = ctx;
  const S = {
    mode: "k",
    source: "all",
    key: null,
    local: [], // library answers
    localError: "",
    kf: [],
    kfState: "off", // off, wait, ok, err
    kfError: "",
    kfTimer: 0,
    opened: new Set(), // version groups shown whole
    cards: [], // {it, group, version} in display order
    hi: 0,
    added: new Set(), // card ids marked "✓ added"
    timer: 0,
    history: null, // {name, items} or {name, none} for an empty karaoke box
    music: [], // music answers or the playlist's items
    plTotal: 0,
    playlists: null, // [{id, name, kind, count}] once fetched
    plFor: -1, // the view's playlist count they were fetched for
    playlist: "", // the picked playlist, "" for all music
    plAdded: false,
  };
  const box = $("sBox");
  const isOpen = () => !$("search").hidden;
  const view = () => page.view;
  const kfCode = () => !!view()?.state?.settings?.kfCode;
  const picked = () => (S.playlists || []).find((p) => p.id === S.playlist) || null;

  // ---- opening and closing ----
  function setMode(mode) {
    if (S.mode === mode) return;
    S.mode = mode;
    S.key = null;
    box.value = ""; // a karaoke query means nothing to the music, and back
    S.cards = [];
    S.hi = 0;
  }
  function show(mode, playlist) {
    setMode(mode);
    if (playlist !== undefined && playlist !== S.playlist) {
      S.playlist = playlist;
      box.value = "";
      S.key = null;
    }
    const was = isOpen();
    $("search").hidden = false;
    if (mode === "m") loadPlaylists();
    drawFrame();
    if (!was || S.key === null) run();
    box.focus();
  }
  function close() {
    $("search").hidden = true;
    box.value = "";
    S.key = null;
    S.hi = 0;
    clearTimeout(S.timer);
    clearTimeout(S.kfTimer);
    put($("sList"), "");
  }

  // ---- running a search ----
  function run(force) {
    const key = searchKey({
      mode: S.mode,
      source: S.source,
      query: box.value,
      singer: page.selected,
      playlist: S.playlist,
    });
    if (!force && key === S.key) return;
    S.key = key;
    S.added.clear();
    S.plAdded = false;
    S.hi = 0;
    clearTimeout(S.kfTimer);
    if (S.mode === "m") runMusic(key);
    else runKaraoke(key);
  }
  const current = (key) => S.key === key && isOpen();

  function runKaraoke(key) {
    const q = box.value.trim();
    S.local = [];
    S.localError = "";
    S.kf = [];
    S.kfState = "off";
    S.kfError = "";
    S.history = null;
    if (!q) {
      S.history = historyOf(singerById(page.selected));
      render();
      return;
    }
    if (S.source !== "kf") {
      const sent = performance.now();
      gateway.request("/api/search?which=karaoke&q=" + encodeURIComponent(q)).then((got) => {
        if (!current(key)) return; // a newer search is on its way
        S.local = got.ok && Array.isArray(got.data) ? got.data : [];
        S.localError = got.ok ? "" : got.error;
        render();
        // The page's own timing of a search, from the request to its cards, as for views.
        performance.clearMeasures("search");
        performance.measure("search", { start: sent, detail: q });
      });
    }
    if (S.source !== "file" && kfCode()) {
      S.kfState = "wait";
      S.kfTimer = setTimeout(() => askKaraFun(key, q), KF_WAIT);
    }
    render();
  }
  async function askKaraFun(key, q) {
    const got = await gateway.request("/api/kfsearch?q=" + encodeURIComponent(q), { quiet: true });
    if (!current(key)) return;
    const d = got.ok && got.data && typeof got.data === "object" ? got.data : null;
    if (got.noAnswer) [S.kfState, S.kfError] = ["err", KF_NO_ANSWER];
    else if (!d) [S.kfState, S.kfError] = ["err", got.error || KF_NO_ANSWER];
    else if (d.error) [S.kfState, S.kfError] = ["err", String(d.error)];
    else [S.kfState, S.kf] = ["ok", kfItems(d.items)];
    render();
  }

  function historyOf(s) {
    if (!s) return null;
    const regular = (venueOf(view()).regulars || []).find((r) => normName(r.name) === normName(s.name));
    const items = historyItems(regular?.sang);
    return { name: s.name, items };
  }

  async function runMusic(key) {
    const q = box.value.trim();
    S.music = [];
    S.localError = "";
    if (S.playlist) {
      const got = await gateway.request(
        `/api/playlist?id=${encodeURIComponent(S.playlist)}&q=` + encodeURIComponent(q),
      );
      if (!current(key)) return;
      const d = got.ok && got.data && typeof got.data === "object" ? got.data : {};
      S.music = Array.isArray(d.items) ? d.items : [];
      S.plTotal = Number(d.total) || 0;
      S.localError = got.ok ? "" : got.error;
    } else if (q) {
      const got = await gateway.request("/api/search?which=music&q=" + encodeURIComponent(q));
      if (!current(key)) return;
      S.music = got.ok && Array.isArray(got.data) ? byTitle(got.data) : [];
      S.localError = got.ok ? "" : got.error;
    }
    render();
  }

  // The playlists come when music mode first opens and again whenever the
  // library says it has a different number of them.
  async function loadPlaylists() {
    const n = view()?.library?.playlists ?? 0;
    if (S.plFor === n) return;
    S.plFor = n;
    const got = await gateway.request("/api/playlists", { quiet: true });
    if (S.plFor !== n) return;
    S.playlists = got.ok && Array.isArray(got.data) ? got.data : [];
    drawPlaylists();
  }

  // ---- drawing ----
  function drawFrame() {
    const music = S.mode === "m";
    const pl = picked();
    mark($("search"), "music", music);
    $("sTitle").textContent = music ? "🎵 Music" : "🎤 Karaoke songs";
    box.placeholder = music
      ? pl
        ? "Find in " + pl.name + "…"
        : "Search all your music…"
      : "Search songs — yours and KaraFun's…  (just start typing)";
    box.setAttribute("aria-label", music ? "Search music" : "Search karaoke songs");
    shown($("sSources"), !music);
    shown($("sFor"), !music);
    shown($("sSide"), music);
    for (const b of $("sSources").children) mark(b, "lit", b.dataset.source === S.source);
    put($("sHelp"), music ? MUSIC_HELP : KARAOKE_HELP);
    const s = singerById(page.selected);
    put($("sFor"), s ? `Enter adds to <b>${esc(s.name)}</b>` : "Pick a singer on the left");
  }

  function drawPlaylists() {
    if (S.mode !== "m" || !isOpen()) return;
    const following = view()?.music?.playlist || "";
    const all = S.playlists || [];
    const list = playlistsMatching(all, $("plBox").value);
    const row = (id, name, n, extra = "") =>
      `<li data-pl="${esc(id)}" draggable="${id ? "true" : "false"}" class="${[
        S.playlist === id ? "picked" : "",
        id && name === following ? "following" : "",
      ]
        .filter(Boolean)
        .join(
          " ",
        )}"><span class="plName">${esc(name)}</span><span class="plCount">${n.toLocaleString()}</span>${extra}</li>`;
    const rows = [row("", "All music", view()?.library?.music || 0)];
    for (const p of list) rows.push(row(p.id, p.name, p.count || 0));
    if (S.playlists && !all.length) rows.push('<li class="note">No playlists yet: add music folders in Settings.</li>');
    put($("plList"), rows.join(""));
  }

  function render(follow) {
    if (!view() || !isOpen()) return;
    drawFrame();
    if (S.mode === "m") {
      loadPlaylists();
      drawPlaylists();
      renderMusic();
    } else renderKaraoke();
    mark($("search"), "typing", document.activeElement === box);
    if (follow) $("sList").querySelector("li.hi")?.scrollIntoView({ block: "nearest" });
  }

  // The tile of a karaoke card: what it is at a glance.
  function tile(it) {
    if (it.kind === "kf") return '<div class="tile kfTile">Kara<b>Fun</b></div>';
    const m = it.maker;
    if (it.thumb) {
      const badge = m
        ? `<span class="mBadge" style="background:${esc(m.color || "#2a3344")}">${esc(m.code)}</span>`
        : "";
      return `<div class="tile thumb"><img loading="lazy" alt="" src="/thumb/${encodeURIComponent(it.id)}" />${badge}</div>`;
    }
    if (m?.logo)
      return `<div class="tile logo"><img alt="${esc(m.code)}" src="/brandlogo/${encodeURIComponent(m.logo)}" /></div>`;
    if (m) return `<div class="tile maker" style="background:${esc(m.color || "#2a3344")}">${esc(m.code)}</div>`;
    return `<div class="tile">${it.kind === "video" ? "▶ VIDEO" : it.kind === "audio" ? "♪" : "CD+G"}</div>`;
  }

  function karaokeCard(c, i, s, line) {
    const { it, group, version } = c;
    const added = S.added.has(i);
    const cls = ["card", version ? "version" : "", i === S.hi ? "hi" : "", added ? "added" : ""];
    const addTip = esc("Add to " + (s ? s.name : "the singer"));
    const add = added
      ? '<span class="addedMark">✓ added</span>'
      : `<button type="button" class="key small" data-action="search.add" title="${addTip}">${esc(s ? "+ " + s.name.slice(0, 10) : "Add")}</button>`;
    const others = group && !version ? group.items.length - 1 : 0;
    const open = others && S.opened.has(group.key);
    const more = others
      ? `<button type="button" class="mini versions" data-action="search.versions">${open ? "▾ " : "▸ "}${esc(count(others, "other version", "other versions"))}</button>`
      : "";
    return (
      `<li class="${cls.filter(Boolean).join(" ")}" draggable="true" data-c="${i}">${tile(it)}<div class="cardText"><b>${esc(it.title)}</b>` +
      `<span>${esc(it.artist)}</span><small>${esc(line)}</small>${more}</div><div class="cardKeys">${add}` +
      '<button type="button" class="key small" data-action="search.load" title="Add and load">Load</button></div></li>'
    );
  }

  function renderKaraoke() {
    const s = singerById(page.selected);
    const lib = (view().library?.karaoke || 0).toLocaleString();
    if (!box.value.trim()) {
      const h = S.history;
      S.cards = [];
      if (!h || !s) {
        const kf = kfCode() ? " and KaraFun's catalogue" : "";
        put(
          $("sList"),
          `<li class="note">Type to search ${lib} karaoke songs${kf}. Pick a singer on the left to see what they have sung before.</li>`,
        );
        return;
      }
      if (!h.items.length) {
        put($("sList"), `<li class="note"><b>${esc(h.name)}</b> hasn't sung here before. Type to search.</li>`);
        return;
      }
      S.cards = h.items.map((it) => ({ it, group: null, version: false }));
      const head = `<li class="note">${esc(h.name)} has sung here before</li>`;
      const rows = S.cards.map((c, i) =>
        karaokeCard(c, i, s, c.it.times === 1 ? "sung once" : `sung ${c.it.times} times`),
      );
      put($("sList"), head + rows.join(""));
      return;
    }
    const groups = groupFinds([...S.local, ...S.kf]);
    S.cards = shownCards(groups, S.opened);
    S.hi = Math.min(S.hi, Math.max(0, S.cards.length - 1));
    const rows = S.cards.map((c, i) => karaokeCard(c, i, s, whatLine(c.it)));
    if (S.localError) rows.push(`<li class="note bad">${esc(S.localError)}</li>`);
    if (S.kfState === "wait") rows.push('<li class="note">Searching KaraFun…</li>');
    else if (S.kfState === "err")
      rows.push(`<li class="note">KaraFun: <span class="bad">${esc(S.kfError)}</span></li>`);
    else if (S.source !== "file" && !kfCode())
      rows.push('<li class="note">KaraFun isn\'t set up (Settings › KaraFun remote code)</li>');
    // With KaraFun alone and not set up nothing was searched: the note says why.
    const searched = S.source !== "kf" || kfCode();
    if (!S.cards.length && searched && S.kfState !== "wait" && !S.localError)
      rows.unshift('<li class="note">Nothing found.</li>');
    put($("sList"), rows.join(""));
  }

  function musicCard(it, i) {
    const cls = ["card", i === S.hi ? "hi" : "", S.added.has(i) ? "added" : ""].filter(Boolean).join(" ");
    const line = (it.kind === "video" ? "Video · " : "") + (it.folder || "");
    return (
      `<li class="${cls}" draggable="true" data-c="${i}">${coverTile(it)}<div class="cardText"><b>${esc(it.title)}</b>` +
      `<span>${esc(it.artist)}</span><small>${esc(line)}</small></div><div class="cardKeys">` +
      '<button type="button" class="key small" data-action="search.queue" title="Add to the end of Up next">Queue</button>' +
      '<button type="button" class="key small" data-action="search.next" title="Play after this one">Next</button>' +
      '<button type="button" class="key small" data-action="search.now" title="Mix it in now">Now</button></div></li>'
    );
  }

  function renderMusic() {
    const q = box.value.trim();
    const pl = picked();
    S.cards = S.music.map((it) => ({ it, group: null, version: false }));
    S.hi = Math.min(S.hi, Math.max(0, S.cards.length - 1));
    const head = $("plHead");
    shown(head, !!pl);
    if (pl) {
      const n = pl.count || 0;
      let line = q ? `${S.plTotal.toLocaleString()} of ${count(n, "song", "songs")}` : count(n, "song", "songs");
      if (S.plTotal > S.music.length) line += ` · the first ${S.music.length.toLocaleString()} shown, type to narrow`;
      put(
        head,
        `<b>${esc(pl.name)}</b> <span class="plLine">${esc(line)}</span>` +
          '<button type="button" class="key small" data-action="search.playlistPlay">▶ Play playlist</button>' +
          `<button type="button" class="key small" data-action="search.playlistAdd">${S.plAdded ? "✓ Added" : plusMarkup("＋ All to Up next")}</button>`,
      );
    }
    let rows;
    if (S.localError) rows = [`<li class="note bad">${esc(S.localError)}</li>`];
    else if (pl && !S.music.length)
      rows = [`<li class="note">${q ? "Nothing in this playlist matches." : "This playlist is empty."}</li>`];
    else if (!pl && !q) {
      const n = (view().library?.music || 0).toLocaleString();
      rows = [`<li class="note">Pick a playlist on the left, or type to search all ${n} music tracks.</li>`];
    } else if (!S.music.length) rows = ['<li class="note">Nothing found in your music.</li>'];
    else rows = S.music.map(musicCard);
    put($("sList"), rows.join(""));
    ctx.covers.watch($("sList"));
  }

  // ---- adding ----
  async function addFor(singerId, it, load) {
    if (!singerId) {
      ctx.flash("Pick a singer on the left first.", false);
      return false;
    }
    const ans = await gateway.command({ cmd: "addSong", singerId, song: songOf(it) });
    if (!ans.ok) return false;
    if (load)
      setTimeout(() => {
        const songs = singerById(singerId)?.songs || [];
        if (songs.length) gateway.command({ cmd: "load", singerId, songId: songs[songs.length - 1].id });
      }, 150);
    return true;
  }
  const queue = (it, mode) => gateway.command({ cmd: "mQueue", ids: [it.id], mode });

  const onBoxKey = async (e) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const width = e.altKey ? $("sList").clientWidth : undefined;
      S.hi = moveHighlight(S.hi, S.cards.length, e.key === "ArrowDown", width);
      render(true);
    } else if (e.key === "Enter") {
      e.preventDefault();
      const c = S.cards[S.hi];
      if (!c) return;
      if (S.mode === "m") {
        if ((await queue(c.it, e.shiftKey ? "next" : "play")).ok) {
          S.added.add(S.hi);
          render();
        }
      } else if (await addFor(page.selected, c.it, e.shiftKey)) close();
    } else if (e.key === "Escape") {
      e.preventDefault();
      close();
    }
  };
  box.addEventListener("input", () => {
    clearTimeout(S.timer);
    S.timer = setTimeout(() => run(), TYPE_WAIT);
  });
  // The highlight shows only while the box has the focus; a class, so no card is redrawn under the pointer.
  box.addEventListener("focus", () => mark($("search"), "typing", true));
  box.addEventListener("blur", () => mark($("search"), "typing", false));
  // The box's own keys move the highlight and take the song; they are editing, not actions.
  box.addEventListener("keydown", onBoxKey);
  $("plBox").addEventListener("input", drawPlaylists);
  $("plBox").addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      const first = playlistsMatching(S.playlists, $("plBox").value)[0];
      if (first) pick(first.id);
    } else if (e.key === "Escape") {
      e.preventDefault();
      close();
    }
  });
  function pick(id) {
    S.playlist = id;
    box.value = "";
    drawPlaylists();
    drawFrame();
    run();
    box.focus();
  }
  $("plList").addEventListener("click", (e) => {
    const li = e.target.closest("li[data-pl]");
    if (li) pick(li.dataset.pl);
  });

  // ---- the cards' keys ----
  const cardOf = (el) => S.cards[Number(el.closest("li[data-c]")?.dataset.c)];
  const indexOf = (el) => Number(el.closest("li[data-c]")?.dataset.c);
  const live = () => !!view();
  actions.define("search.open", { label: "🔍 Search", enabled: live, run: () => show("k") });
  actions.define("search.close", { label: "Close", run: close });
  actions.define("search.source", {
    label: "Where to search",
    run: (el) => {
      S.source = el.dataset.source;
      drawFrame();
      run();
      box.focus();
    },
  });
  actions.define("search.versions", {
    label: "Other versions",
    run: (el) => {
      const g = cardOf(el)?.group;
      if (!g) return;
      if (S.opened.has(g.key)) S.opened.delete(g.key);
      else S.opened.add(g.key);
      render();
    },
  });
  actions.define("search.add", {
    label: "Add to the singer",
    run: async (el) => {
      const i = indexOf(el);
      const c = S.cards[i];
      if (c && (await addFor(page.selected, c.it, false))) {
        S.added.add(i);
        render();
      }
    },
  });
  actions.define("search.load", {
    label: "Add and load",
    run: async (el) => {
      const c = cardOf(el);
      if (c && (await addFor(page.selected, c.it, true))) close();
    },
  });
  const queueAction = (mode) => async (el) => {
    const i = indexOf(el);
    const c = S.cards[i];
    if (c && (await queue(c.it, mode)).ok) {
      S.added.add(i);
      render();
    }
  };
  actions.define("search.queue", { label: "Add to the end of Up next", run: queueAction("play") });
  actions.define("search.next", { label: "Play after this one", run: queueAction("next") });
  actions.define("search.now", {
    label: "Mix it in now",
    run: (el) => {
      const c = cardOf(el);
      if (c) gateway.command({ cmd: "mNow", id: c.it.id });
    },
  });
  actions.define("search.playlistPlay", {
    label: "▶ Play playlist",
    run: async () => {
      if (S.playlist && (await gateway.command({ cmd: "mPlaylist", id: S.playlist, mode: "now" })).ok) close();
    },
  });
  actions.define("search.playlistAdd", {
    label: "＋ All to Up next",
    run: async () => {
      if (S.playlist && (await gateway.command({ cmd: "mPlaylist", id: S.playlist, mode: "add" })).ok) {
        S.plAdded = true;
        render();
      }
    },
  });
  // Just typing a letter anywhere opens the search, and the key lands in its box.
  actions.define("search.type", {
    label: "Type to search",
    enabled: live,
    run: () => {
      const was = isOpen();
      $("search").hidden = false;
      box.value = "";
      if (!was) S.key = null;
      drawFrame();
      if (S.mode === "m") loadPlaylists();
      box.focus();
    },
  });

  // What a card or playlist row is when it is dragged, for the drag code.
  function draggedAt(el) {
    const pl = el.closest("#plList li[data-pl]");
    if (pl) return pl.dataset.pl ? { kind: "playlist", id: pl.dataset.pl } : null;
    const c = el.closest("#sList li[data-c]") && cardOf(el);
    if (!c) return null;
    return S.mode === "m" ? { kind: "track", id: c.it.id } : { kind: "song", it: c.it };
  }
  // A song dropped somewhere: added (and loaded) for that singer.
  const addDropped = (singerId, it, load) => addFor(singerId, it, load);

  return {
    render,
    run,
    isOpen,
    close,
    draggedAt,
    addDropped,
    open: () => show("k"),
    openMusic: (keepPlaylist) => show("m", keepPlaylist ? undefined : ""),
  };
}
