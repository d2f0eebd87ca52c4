// Drag and drop across the page: songs from the search onto singers and
// deck A, tracks and playlists onto deck B and into Up next, singers and
// songs to other places, and sound files from outside onto a singer's row.
// What is dragged is held here (the browser only shows its data on the
// drop); each place it may land says what the drop does and how it is shown:
// "dropOn" for a copy, "dropLine" for a move to that place.
import { $, mark } from "./dom.js";
import { page } from "./page.js";

export function setupDrag(ctx) {
  let held = null; // {kind, …}: song, track, playlist, singer, nextSong, mySong
  let lit = null; // the element showing where it would land
  const cmd = (c) => ctx.gateway.command(c);

  // What the dragged element is.
  function liftedAt(el) {
    const found = ctx.draggedAt(el);
    if (found) return found;
    const next = el.closest("#rotation li[data-next]");
    if (next) return { kind: "nextSong", singerId: next.closest("li.singer").dataset.id, songId: next.dataset.next };
    const singer = el.closest("#rotation li.singer[data-id]");
    if (singer) return { kind: "singer", id: singer.dataset.id, place: Number(singer.dataset.place) };
    const song = el.closest("#songs li[data-song]");
    if (song) return { kind: "mySong", songId: song.dataset.song };
    return null;
  }

  // Where the thing held would land under el, and what landing does; null
  // where it cannot land.
  function landingAt(el) {
    if (!held) return null;
    const row = el.closest("#rotation li.singer[data-id]");
    const deckA = el.closest("#deckA");
    const deckB = el.closest("#deckB");
    const upRow = el.closest("#unList li[data-i]");
    const upNext = el.closest("#upNext");
    const songRow = el.closest("#songs li[data-song]");
    const songs = el.closest("#songs");
    switch (held.kind) {
      case "song": {
        const it = held.it;
        if (row) return { el: row, cls: "dropOn", go: () => ctx.addDropped(row.dataset.id, it, false) };
        if (songs) return { el: songs, cls: "dropOn", go: () => ctx.addDropped(page.selected, it, false) };
        if (deckA) return { el: deckA, cls: "dropOn", go: () => ctx.addDropped(page.selected, it, true) };
        return null;
      }
      case "track": {
        const id = held.id;
        const ids = [id];
        if (deckB) return { el: deckB, cls: "dropOn", go: () => cmd({ cmd: "mNow", id }) };
        if (upRow) {
          const to = Number(upRow.dataset.i);
          return { el: upRow, cls: "dropLine", go: () => cmd({ cmd: "mQueue", ids, mode: "at", to }) };
        }
        if (upNext) return { el: upNext, cls: "dropOn", go: () => cmd({ cmd: "mQueue", ids, mode: "play" }) };
        return null;
      }
      case "playlist": {
        const id = held.id;
        if (upNext) return { el: upNext, cls: "dropOn", go: () => cmd({ cmd: "mPlaylist", id, mode: "add" }) };
        if (deckB) return { el: deckB, cls: "dropOn", go: () => cmd({ cmd: "mPlaylist", id, mode: "now" }) };
        return null;
      }
      case "singer": {
        if (!row || row.dataset.id === held.id) return null;
        const c = { cmd: "moveSinger", id: held.id, to: Number(row.dataset.place) };
        return { el: row, cls: "dropLine", go: () => cmd(c) };
      }
      case "nextSong": {
        const target = el.closest("#rotation li[data-next]");
        const mine = target && target.closest("li.singer").dataset.id === held.singerId;
        if (!mine || target.dataset.next === held.songId) return null;
        const c = { cmd: "moveSong", singerId: held.singerId, songId: held.songId, to: Number(target.dataset.at) };
        return { el: target, cls: "dropLine", go: () => cmd(c) };
      }
      case "mySong": {
        if (!songRow || songRow.dataset.song === held.songId) return null;
        const all = [...$("songs").querySelectorAll("li[data-song]")];
        const to = all.indexOf(songRow);
        const c = { cmd: "moveSong", singerId: page.selected, songId: held.songId, to };
        return { el: songRow, cls: "dropLine", go: () => cmd(c) };
      }
    }
    return null;
  }

  function light(landing) {
    const el = landing?.el || null;
    if (lit && lit !== el) lit.classList.remove("dropOn", "dropLine");
    lit = el;
    if (el) mark(el, landing.cls, true);
  }
  function drop() {
    light(null);
    held = null;
    mark($("search"), "seeThrough", false);
  }
  const hasFiles = (e) => [...(e.dataTransfer?.types || [])].includes("Files");
  const fileRow = (e) => e.target.closest?.("#rotation li.singer[data-id]");

  document.addEventListener("dragstart", (e) => {
    held = liftedAt(e.target);
    if (!held) return;
    e.dataTransfer.effectAllowed = "copyMove";
    e.dataTransfer.setData("text/plain", held.it?.title || held.id || "");
    // A song being dragged lets the decks show through the search; after the
    // browser has taken its picture of the card.
    if (held.kind === "song" || held.kind === "track") setTimeout(() => held && mark($("search"), "seeThrough", true));
  });
  document.addEventListener("dragend", drop);
  document.addEventListener("dragover", (e) => {
    if (!held) {
      // A file from outside may land on a singer's row (their intro).
      if (hasFiles(e) && fileRow(e)) e.preventDefault();
      return;
    }
    const landing = landingAt(e.target);
    light(landing);
    if (!landing) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = landing.cls === "dropLine" ? "move" : "copy";
  });
  document.addEventListener("drop", (e) => {
    if (!held) {
      const row = fileRow(e);
      const file = e.dataTransfer?.files?.[0];
      if (row && file) {
        e.preventDefault();
        ctx.uploadIntro(row.dataset.id, file);
      }
      return;
    }
    const landing = landingAt(e.target);
    drop();
    if (!landing) return;
    e.preventDefault();
    landing.go();
  });
}
