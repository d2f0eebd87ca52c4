// The slideshow layer: two stacked pictures; a new slide loads into the one
// underneath and fades in over the other once it has loaded.
const DROP_OLD_MS = 1500; // after the cross-fade, the old picture lets go of its file

// imgs: the two picture slots; repaint: runs when the slideshow starts or ends.
export function createSlides({ imgs, repaint }) {
  let src = "";
  let top = 0; // which slot is on top

  function show(next) {
    next = next || "";
    if (next === src) return;
    const wasUp = src !== "";
    src = next;
    if (!next) {
      for (const img of imgs) {
        img.onload = null;
        img.classList.remove("on");
        img.removeAttribute("src");
      }
      if (wasUp) repaint();
      return;
    }
    const slot = imgs[1 - top];
    // A picture that fails to load is ignored: the one on top stays.
    slot.onload = () => {
      if (src !== next) return;
      const old = imgs[top];
      slot.classList.add("on");
      old.classList.remove("on");
      top = imgs.indexOf(slot);
      setTimeout(() => {
        if (imgs[top] !== old) old.removeAttribute("src");
      }, DROP_OLD_MS);
    };
    slot.src = next;
    if (!wasUp) repaint();
  }

  return { show, up: () => src !== "" };
}
