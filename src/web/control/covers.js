// Album covers for the cover tiles: a tile asks for /cover/<id> only when it
// comes within 200 px of view, and at most two load at a time, so pictures
// never tie up the few connections a key press needs. A cover that fails is
// not asked for again; its tile keeps its "♪".
import { esc } from "../shared/format.js";

const AT_ONCE = 2;

// A track's cover tile: "▶" on blue for a video, else "♪" with the album
// cover laid over it once it has loaded.
export function coverTile(it, cls = "tile ctile") {
  if (it.kind === "video") return `<div class="${cls} video">▶</div>`;
  if (!it.id || it.kind === "gone") return `<div class="${cls}">♪</div>`;
  return `<div class="${cls}" data-cover="${esc(it.id)}">♪</div>`;
}

export function createCovers() {
  const known = new Map(); // id → "ok" | "bad"
  const waiting = []; // tiles come into view, not yet loading
  let loading = 0;

  // One watcher per scrolling list: the 200 px count from the list's own edges.
  const watchers = new Map();
  function watcherOf(scroller) {
    let w = watchers.get(scroller);
    if (w) return w;
    w = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          if (!e.isIntersecting) continue;
          w.unobserve(e.target);
          waiting.push(e.target);
        }
        pump();
      },
      { root: scroller, rootMargin: "200px" },
    );
    watchers.set(scroller, w);
    return w;
  }

  function lay(tile, img) {
    img.className = "cover";
    img.alt = "";
    tile.appendChild(img);
  }
  function pump() {
    while (loading < AT_ONCE && waiting.length) {
      const tile = waiting.shift();
      const id = tile.dataset.cover;
      if (!tile.isConnected || tile.querySelector("img.cover")) continue;
      if (known.get(id) === "bad") continue;
      loading++;
      const img = new Image();
      const done = (ok) => {
        loading--;
        known.set(id, ok ? "ok" : "bad");
        if (ok) img.classList.add("in");
        else img.remove();
        pump();
      };
      img.onload = () => done(true);
      img.onerror = () => done(false);
      img.src = "/cover/" + encodeURIComponent(id);
      lay(tile, img);
    }
  }

  // Looks for new tiles (those with data-cover) in root, a list that scrolls
  // (or a box that does not: then the window counts).
  function watch(root) {
    const scroller = getComputedStyle(root).overflowY === "auto" ? root : null;
    for (const tile of root.querySelectorAll(".tile[data-cover]:not([data-watched])")) {
      tile.dataset.watched = "1";
      const id = tile.dataset.cover;
      const was = known.get(id);
      if (was === "bad") continue;
      if (was === "ok") {
        const img = new Image();
        img.src = "/cover/" + encodeURIComponent(id); // from the browser's cache
        img.onload = () => img.classList.add("in");
        img.onerror = () => img.remove();
        lay(tile, img);
      } else watcherOf(scroller).observe(tile);
    }
  }
  return { watch, loading: () => loading };
}
