// Puts the layer rule's answer on the stage: the one layer that shows, and
// the "Up next" banner naming the song that waits for Play.
import { LAYERS, songText } from "./layers.js";

// el: the elements by id.
export function createStage({ el }) {
  function show(view, deck) {
    for (const id of LAYERS) el[id].classList.toggle("on", id === view.layer);
    if (view.banner) {
      el.uSinger.textContent = deck.singer;
      el.uSong.textContent = songText(deck.title, deck.artist);
    }
    el.upnext.classList.toggle("on", view.banner);
  }
  return { show };
}
