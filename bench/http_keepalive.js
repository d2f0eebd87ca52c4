// Kept-alive requests as a page makes them: Node's fetch reuses its
// connection, as the browser does. Starts the given program (default: this
// tree's build) and prints the median and 90th percentile of 100 /api/ping
// fetches on one reused connection.
//   node bench/http_keepalive.js [path/to/velmora]
"use strict";
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { freePort, sleep } = require("../tests/web/harness");

(async () => {
  const bin = process.argv[2] || path.resolve(__dirname, "../build/src/app/velmora");
  const data = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-keepalive-"));
  const port = await freePort();
  const tvport = await freePort();
  const proc = spawn(bin, ["-headless", "-data", data, "-port", String(port), "-tvport", String(tvport)], {
    stdio: "ignore",
  });
  const ping = `http://127.0.0.1:${port}/api/ping`;
  try {
    for (let i = 0; i < 200; i++) {
      try {
        if ((await fetch(ping)).ok) break;
      } catch {
        /* not listening yet */
      }
      await sleep(25);
    }
    const ms = [];
    for (let i = 0; i < 100; i++) {
      const t = performance.now();
      await (await fetch(ping)).text();
      ms.push(performance.now() - t);
    }
    ms.sort((a, b) => a - b);
    console.log(`${bin}: kept-alive /api/ping median ${ms[50].toFixed(2)} ms, 90th percentile ${ms[90].toFixed(2)} ms`);
  } finally {
    proc.kill("SIGKILL");
    fs.rmSync(data, { recursive: true, force: true });
  }
})();
