// The TV page's named actions, in one table: each says which keys or which
// mouse gesture start it. The page has no buttons; keys and the mouse are
// bound to the table here and nowhere else.

function toggleFullscreen(doc) {
  const p = doc.fullscreenElement ? doc.exitFullscreen() : doc.documentElement.requestFullscreen();
  if (p) p.catch(() => {});
}

export function tvActions({ doc, gateway }) {
  return Object.freeze({
    // The browser's own full screen, from the keyboard.
    fullscreen: { keys: ["f", "F"], run: () => toggleFullscreen(doc) },
    // A double-click also asks the program to move the TV window out of or
    // back into full screen; a retired page asks nothing.
    flipWindow: {
      gesture: "dblclick",
      run: () => {
        if (gateway.retired) return;
        toggleFullscreen(doc);
        gateway.fullscreen();
      },
    },
  });
}

export function bindActions(actions, doc) {
  const list = Object.values(actions);
  doc.addEventListener("keydown", (e) => {
    for (const a of list) if (a.keys && a.keys.includes(e.key)) a.run();
  });
  for (const a of list) if (a.gesture) doc.addEventListener(a.gesture, () => a.run());
}
