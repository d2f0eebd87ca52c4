// The two decks' sound displays, drawn from the TV page's meter readings:
// vintage VU meters beside the titles, or (the "wave" setting) a waveform
// scrolling behind them. Deck A is the karaoke side, deck B the music side.
import { vuAngle, readingsOf, joinQueue, waveStep, smoothed, waveHeight } from "./logic.js";

const COLOURS = ["#ffc24a", "#3ddc97"]; // karaoke amber, music green

// The dial: 120×70 units, the marks 20 … +3 (red above 0), "VU", the needle's hub.
function faceSVG() {
  const cx = 60;
  const cy = 66;
  const at = (deg, r) => {
    const a = ((deg - 90) * Math.PI) / 180;
    return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
  };
  const arc = (from, to, r) => {
    const [x1, y1] = at(from, r);
    const [x2, y2] = at(to, r);
    return `M${x1.toFixed(1)} ${y1.toFixed(1)} A${r} ${r} 0 0 1 ${x2.toFixed(1)} ${y2.toFixed(1)}`;
  };
  const zero = vuAngle(0.125);
  let svg = `<rect x="0" y="0" width="120" height="70" rx="4" class="dial"></rect>`;
  svg += `<path d="${arc(-50, zero, 48)}" class="arc"></path><path d="${arc(zero, 50, 48)}" class="arc red"></path>`;
  for (const t of [-20, -10, -7, -5, -3, 0, 3]) {
    const deg = vuAngle(0.125 * Math.pow(10, t / 20));
    const [x1, y1] = at(deg, 48);
    const [x2, y2] = at(deg, 54);
    const [tx, ty] = at(deg, 60);
    const red = t > 0 ? " red" : "";
    const label = t > 0 ? "+" + t : String(-t);
    svg += `<line x1="${x1.toFixed(1)}" y1="${y1.toFixed(1)}" x2="${x2.toFixed(1)}" y2="${y2.toFixed(1)}" class="mark${red}"></line>`;
    svg += `<text x="${tx.toFixed(1)}" y="${(ty + 2).toFixed(1)}" class="num${red}">${label}</text>`;
  }
  return svg + `<text x="60" y="48" class="vuWord">VU</text>`;
}

// meters: the two .vu boxes; waves: the two canvases behind the readouts.
export function setupMeters(meters, waves) {
  const face = faceSVG();
  for (const m of meters) m.querySelector(".face").innerHTML = face;
  const needle = (d, v) => {
    const el = meters[d].querySelector(".needle");
    const t = `rotate(${vuAngle(v).toFixed(1)}deg)`;
    if (el.style.transform !== t) el.style.transform = t;
  };
  needle(0, 0);
  needle(1, 0);

  const w = { queues: [[], []], hist: [[], []], pos: 0 };
  let mode = "vu";
  let raf = 0;
  let lastFrame = 0; // 0: the next frame is the first
  let lastReadings = 0;

  function setMode(m) {
    m = m === "wave" ? "wave" : "vu";
    if (m === mode) return;
    mode = m;
    for (const el of meters) el.hidden = mode === "wave";
    for (const c of waves) c.hidden = mode !== "wave";
    if (mode === "vu") {
      // Back to the needles: nothing of the waveform stays.
      w.queues = [[], []];
      w.hist = [[], []];
      w.pos = 0;
      for (const c of waves) c.getContext("2d").clearRect(0, 0, c.width, c.height);
    }
  }

  function lvl(l) {
    needle(0, l.k);
    needle(1, l.m);
    if (mode !== "wave") return;
    joinQueue(w.queues[0], readingsOf(l.ks, l.k));
    joinQueue(w.queues[1], readingsOf(l.ms, l.m));
    lastReadings = performance.now();
    if (!raf) {
      lastFrame = 0;
      raf = requestAnimationFrame(frame);
    }
  }

  function frame(t) {
    raf = 0;
    if (mode !== "wave") return;
    const dt = lastFrame ? Math.min(0.1, (t - lastFrame) / 1000) : 0;
    lastFrame = t;
    waveStep(w, dt);
    for (let d = 0; d < 2; d++) draw(d);
    // The picture stands still 1.5 s after the last readings.
    if (performance.now() - lastReadings < 1500) raf = requestAnimationFrame(frame);
  }

  function draw(d) {
    const c = waves[d];
    const ratio = window.devicePixelRatio || 1;
    const r = c.getBoundingClientRect();
    const wide = Math.max(1, Math.round(r.width * ratio));
    const high = Math.max(1, Math.round(r.height * ratio));
    if (c.width !== wide || c.height !== high) {
      c.width = wide;
      c.height = high;
    }
    const g = c.getContext("2d");
    g.clearRect(0, 0, wide, high);
    const h = w.hist[d];
    const mid = high / 2;
    const step = 3 * ratio;
    const shift = w.pos * step;
    const xs = [];
    const ys = [];
    for (let i = h.length - 1, k = 0; i >= 0; i--, k++) {
      const x = wide - k * step - shift;
      xs.push(x);
      ys.push(waveHeight(smoothed(h, i), mid / ratio) * ratio);
      if (x < 0) break;
    }
    if (xs.length > 1) {
      // The envelope: through the tops from right to left, back along the bottoms.
      g.beginPath();
      g.moveTo(xs[0], mid - ys[0]);
      for (let i = 1; i < xs.length; i++) {
        const cx = (xs[i - 1] + xs[i]) / 2;
        g.bezierCurveTo(cx, mid - ys[i - 1], cx, mid - ys[i], xs[i], mid - ys[i]);
      }
      g.lineTo(xs[xs.length - 1], mid + ys[ys.length - 1]);
      for (let i = xs.length - 2; i >= 0; i--) {
        const cx = (xs[i + 1] + xs[i]) / 2;
        g.bezierCurveTo(cx, mid + ys[i + 1], cx, mid + ys[i], xs[i], mid + ys[i]);
      }
      g.closePath();
      const fill = g.createLinearGradient(0, 0, 0, high);
      const col = COLOURS[d];
      fill.addColorStop(0, col + "22");
      fill.addColorStop(0.5, col + "cc");
      fill.addColorStop(1, col + "22");
      g.fillStyle = fill;
      g.fill();
    }
    g.fillStyle = "rgba(255, 255, 255, 0.12)";
    g.fillRect(0, Math.round(mid) - ratio / 2, wide, ratio);
    // The left side fades out, so the titles over it stay readable.
    g.globalCompositeOperation = "destination-in";
    const fade = g.createLinearGradient(0, 0, wide, 0);
    fade.addColorStop(0, "rgba(0,0,0,0.22)");
    fade.addColorStop(0.55, "rgba(0,0,0,0.4)");
    fade.addColorStop(0.85, "rgba(0,0,0,1)");
    fade.addColorStop(1, "rgba(0,0,0,1)");
    g.fillStyle = fade;
    g.fillRect(0, 0, wide, high);
    g.globalCompositeOperation = "source-over";
  }

  // What the tests and the host can see of it: readings kept per deck.
  const kept = () => [w.hist[0].length, w.hist[1].length];
  return { lvl, setMode, kept };
}
