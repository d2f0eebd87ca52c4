// The program's peak memory while six requests at once ask for one large zip
// member (a 200 MB audio member, stored): starts the given program (default:
// this tree's build), scans a folder with that one zip, fetches the member six
// times concurrently and prints the process's peak resident size (VmHWM)
// before and after.
//   node bench/http_zip_memory.js [path/to/velmora]
"use strict";
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const bin = process.argv[2] || path.resolve(__dirname, "../build/src/app/velmora");
process.env.VELMORA_BIN = bin; // read by the harness as it loads
const h = require("../tests/web/harness");

const peakMB = (pid) => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) >> 10;

(async () => {
  const songs = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-zipmem-"));
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-zipmem-work-"));
  const audio = Buffer.alloc(200 << 20, 0x61);
  for (let i = 0; i < audio.length; i += 4096) audio[i] = (i >> 12) & 0xff;
  fs.writeFileSync(path.join(work, "song.mp3"), audio);
  fs.writeFileSync(path.join(work, "song.cdg"), Buffer.alloc(24 * 300));
  execFileSync("zip", ["-0", "-q", path.join(songs, "Big Band - Big Member.zip"), "song.cdg", "song.mp3"], {
    cwd: work,
  });
  fs.rmSync(work, { recursive: true, force: true });

  const v = await h.startVelmora();
  try {
    const { "Big Member": item } = await h.scanKaraoke(v, songs, ["Big Member"]);
    const before = peakMB(v.proc.pid);
    const sizes = await Promise.all(
      Array.from({ length: 6 }, async () => {
        const res = await fetch(`${v.ctl}/media/${item.id}?part=audio`);
        let n = 0;
        for await (const chunk of res.body) n += chunk.length;
        return n;
      }),
    );
    console.log(
      `${bin}: peak resident ${before} MB before, ${peakMB(v.proc.pid)} MB after six concurrent requests; ` +
        `each got ${sizes.map((n) => (n / 1048576).toFixed(0)).join(", ")} MB`,
    );
  } finally {
    await v.stop();
    fs.rmSync(songs, { recursive: true, force: true });
  }
})();
