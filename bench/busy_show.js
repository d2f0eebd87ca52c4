"use strict";
// A busy night's show for the benchmarks that load the control page: 40
// singers of two songs each (every fourth one with turns behind them) and 200
// regulars of three songs each, as the state file the program starts from.
const id = (p, i) => p + String(i).padStart(11, "0");

function busyShow() {
  const singers = Array.from({ length: 40 }, (_, i) => ({
    id: id("s", i),
    name: `Singer Number ${i}`,
    turns: i % 4,
    songs: [0, 1].map((k) => ({
      id: id("q", i * 2 + k),
      src: "file",
      libId: id("k", i * 2 + k),
      title: `A Song Title ${i}-${k}`,
      artist: "Some Band",
    })),
  }));
  const regulars = Array.from({ length: 200 }, (_, i) => ({
    name: `Regular Person ${i}`,
    nights: i % 17,
    last: `2025-${String((i % 12) + 1).padStart(2, "0")}-1${i % 10}`,
    sang: [0, 1, 2].map((k) => ({
      title: `Sung ${k}`,
      artist: "Band",
      src: "file",
      times: k + 1,
      last: 1760000000 + k,
    })),
  }));
  return {
    version: 1,
    active: 0,
    venues: [{ id: "0000000venue", name: "The Bench", singers, regulars }],
    settings: { autoNextSecs: 5, autoPlaySecs: 10, foot: true, footNames: 3 },
  };
}

// The command that sends one singer away (or back): a view that changes the
// rotation, the control page's heaviest kind.
const away = (i) => ({ cmd: "away", id: id("s", i % 40) });

module.exports = { busyShow, away };
