"use strict";
// How much memory this script's Chromium holds, read from /proc: the
// benchmarks of the TV page's memory over a night share it.
const fs = require("node:fs");

// The renderers' and the browser's private resident memory (RssAnon, MB) of
// this script's Chromium.
function chromiumMB() {
  const parent = new Map();
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      parent.set(pid, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    } catch {
      /* gone */
    }
  }
  const mine = (pid) => {
    for (let p = parent.get(pid); p && p !== "1" && p !== "0"; p = parent.get(p))
      if (p === String(process.pid)) return true;
    return false;
  };
  const out = { renderers: 0, browser: 0 };
  for (const pid of parent.keys()) {
    try {
      if (!mine(pid)) continue;
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8");
      const kb = Number(/RssAnon:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
      if (cmd.includes("--type=renderer")) out.renderers += kb / 1024;
      else if (!cmd.includes("--type=") && /chrom/i.test(cmd)) out.browser += kb / 1024;
    } catch {
      /* gone */
    }
  }
  return out;
}

module.exports = { chromiumMB };
