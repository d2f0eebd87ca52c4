// The search: a box over the decks and the library's answers as cards. For
// karaoke each is added to (or added and loaded for) the chosen singer; in
// the music mode each is queued on deck B (or played at once).
import { esc } from "../shared/format.js";
import { $, put, mark } from "./dom.js";
import { page, singerById } from "./page.js";
import { coverTile } from "./covers.js";

export function setupSearch(ctx) {
  const { actions } = ctx;
  const search = { key: null, items: [], error: "", hi: 0, added: new Set(), timer: 0, music: false };
  const isOpen = () => !$("search").hidden;

  // Karaoke or music: the title, the box's hint and what the cards offer follow.
  function setMode(music) {
    if (search.music === music) return;
    search.music = music;
    search.key = null;
    $("sBox").value = ""; // a karaoke query means nothing to the music, and back
    $("search").classList.toggle("music", music);
    $("sTitle").textContent = music ? "🎵 Music" : "🎤 Karaoke songs";
    $("sBox").placeholder = music ? "Search your music…" : "Search your karaoke songs…";
    $("sBox").setAttribute("aria-label", music ? "Search music" : "Search karaoke songs");
  }
  function open() {
    setMode(false);
    $("search").hidden = false;
    run();
    $("sBox").focus();
  }
  // The music search; picking playlists in it comes with the playlists list.
  function openMusic() {
    setMode(true);
    $("search").hidden = false;
    run(true);
    $("sBox").focus();
  }
  function close() {
    $("search").hidden = true;
    $("sBox").value = "";
    search.key = null;
    search.items = [];
    search.error = "";
    search.hi = 0;
    put($("sList"), "");
  }
  async function run(force) {
    const q = $("sBox").value.trim();
    const keyNow = search.music ? "music:" + q : q + ":" + page.selected;
    if (!force && keyNow === search.key) return;
    search.key = keyNow;
    search.added.clear();
    if (!q) {
      search.items = [];
      search.error = "";
      render();
      return;
    }
    const which = search.music ? "music" : "karaoke";
    const got = await ctx.gateway.request(`/api/search?which=${which}&q=` + encodeURIComponent(q));
    if (search.key !== keyNow) return; // a newer search is on its way
    search.items = got.ok && Array.isArray(got.data) ? got.data : [];
    search.error = got.ok ? "" : got.error;
    search.hi = 0;
    render();
  }

  function card(it, i, s) {
    const kind = it.kind === "video" ? "Video" : it.kind === "audio" ? "Audio" : "CD+G";
    const what = kind + (it.disc ? " · " + it.disc : "");
    const added = search.added.has(it.id);
    const cls = ["card", i === search.hi ? "hi" : "", added ? "added" : ""].filter(Boolean).join(" ");
    const tile = it.kind === "video" ? "▶ VIDEO" : it.kind === "audio" ? "♪" : "CD+G";
    const addTip = esc("Add to " + (s ? s.name : "the singer"));
    const add = added
      ? '<span class="addedMark">✓ added</span>'
      : `<button type="button" class="key small" data-action="search.add" title="${addTip}">${esc(s ? "+ " + s.name : "Add")}</button>`;
    return (
      `<li class="${cls}" data-i="${i}"><div class="tile">${tile}</div><div class="cardText"><b>${esc(it.title)}</b>` +
      `<span>${esc(it.artist)}</span><small>${esc(what)}</small></div><div class="cardKeys">${add}` +
      '<button type="button" class="key small" data-action="search.load" title="Add and load">Load</button></div></li>'
    );
  }

  function musicCard(it, i) {
    const added = search.added.has(it.id);
    const cls = ["card", i === search.hi ? "hi" : "", added ? "added" : ""].filter(Boolean).join(" ");
    const add = added
      ? '<span class="addedMark">✓ queued</span>'
      : '<button type="button" class="key small" data-action="search.queue" title="Add to Up next">＋ Queue</button>';
    return (
      `<li class="${cls}" data-i="${i}">${coverTile(it)}<div class="cardText"><b>${esc(it.title)}</b>` +
      `<span>${esc(it.artist)}</span><small>${it.kind === "video" ? "Video" : "Audio"}</small></div>` +
      `<div class="cardKeys">${add}<button type="button" class="key small" data-action="search.playNow" title="Play it now">▶ Now</button></div></li>`
    );
  }

  function render(follow) {
    if (!page.view || !isOpen()) return;
    const s = singerById(page.selected);
    put(
      $("sFor"),
      search.music ? "Enter adds to Up next" : s ? `Enter adds to <b>${esc(s.name)}</b>` : "Pick a singer on the left",
    );
    if (!$("sBox").value.trim()) {
      const n = (page.view.library?.[search.music ? "music" : "karaoke"] || 0).toLocaleString();
      put($("sList"), `<li class="note">Type to search ${n} ${search.music ? "music tracks" : "karaoke songs"}.</li>`);
      return;
    }
    if (search.error) {
      put($("sList"), `<li class="note bad">${esc(search.error)}</li>`);
      return;
    }
    if (!search.items.length) {
      put($("sList"), '<li class="note">Nothing found.</li>');
      return;
    }
    put($("sList"), search.items.map((it, i) => (search.music ? musicCard(it, i) : card(it, i, s))).join(""));
    if (search.music) ctx.covers.watch($("sList"));
    if (follow) $("sList").querySelector("li.hi")?.scrollIntoView({ block: "nearest" });
  }

  async function queueFound(it) {
    const ans = await ctx.gateway.command({ cmd: "mQueue", ids: [it.id] });
    if (ans.ok) {
      search.added.add(it.id);
      render();
    }
    return ans.ok;
  }

  async function addFound(it, load) {
    const singerId = page.selected;
    if (!singerId) {
      ctx.flash("Pick a singer on the left first.", false);
      return false;
    }
    const song = { src: "file", libId: it.id, title: it.title, artist: it.artist || "" };
    const ans = await ctx.gateway.command({ cmd: "addSong", singerId, song });
    if (!ans.ok) return false;
    if (load)
      setTimeout(() => {
        const songs = singerById(singerId)?.songs || [];
        if (songs.length) ctx.gateway.command({ cmd: "load", singerId, songId: songs[songs.length - 1].id });
      }, 150);
    return true;
  }

  const box = $("sBox");
  box.addEventListener("input", () => {
    clearTimeout(search.timer);
    search.timer = setTimeout(() => run(), 180);
  });
  // The highlight shows only while the box has the focus; a class, so no card is redrawn under the pointer.
  box.addEventListener("focus", () => mark($("search"), "typing", true));
  box.addEventListener("blur", () => mark($("search"), "typing", false));
  // The box's own keys move the highlight and take the song; they are editing, not actions.
  box.addEventListener("keydown", async (e) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const last = Math.max(0, search.items.length - 1);
      search.hi = Math.min(Math.max(0, search.hi + (e.key === "ArrowDown" ? 1 : -1)), last);
      render(true);
    } else if (e.key === "Enter") {
      e.preventDefault();
      const it = search.items[search.hi];
      if (it && search.music) await queueFound(it);
      else if (it && (await addFound(it, e.shiftKey))) close();
    } else if (e.key === "Escape") {
      e.preventDefault();
      close();
    }
  });

  const itemOf = (el) => search.items[Number(el.closest("li[data-i]")?.dataset.i)];
  actions.define("search.open", { label: "🔍 Search", enabled: () => !!page.view, run: open });
  actions.define("search.close", { label: "Close", run: close });
  actions.define("search.add", {
    label: "Add to the singer",
    run: async (el) => {
      const it = itemOf(el);
      if (it && (await addFound(it, false))) {
        search.added.add(it.id);
        render();
      }
    },
  });
  actions.define("search.load", {
    label: "Add and load",
    run: async (el) => {
      const it = itemOf(el);
      if (it && (await addFound(it, true))) close();
    },
  });
  actions.define("search.queue", {
    label: "Add to Up next",
    run: (el) => {
      const it = itemOf(el);
      if (it) queueFound(it);
    },
  });
  actions.define("search.playNow", {
    label: "Play it now",
    run: async (el) => {
      const it = itemOf(el);
      if (it && (await ctx.gateway.command({ cmd: "mNow", id: it.id })).ok) close();
    },
  });
  // Just typing a letter anywhere opens the search, and the key lands in its box.
  actions.define("search.type", {
    label: "Type to search",
    enabled: () => !!page.view,
    run: () => {
      if (!isOpen()) {
        setMode(false);
        $("search").hidden = false;
      }
      box.value = "";
      box.focus();
    },
  });

  return { render, run, isOpen, close, openMusic };
}
