// Starts the real velmora-relay on the loopback for a test, plain or with TLS,
// and makes a throw-away self-signed certificate for it with openssl.
"use strict";
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { sleep, binary } = require("./harness");

// Beside the program in the same build tree unless told.
const relayBinary = process.env.VELMORA_RELAY_BIN || path.resolve(path.dirname(binary), "../relay/velmora-relay");

// Starts the relay; options.port listens there again (a restart), options.cert
// and options.key serve TLS, options.args adds options (limits). Answers
// { base, port, proc, log(), stop() } once it printed its RELAY line.
async function startRelay(options = {}) {
  const args = ["-listen", "127.0.0.1:" + (options.port || 0)];
  if (options.cert) args.push("-cert", options.cert, "-key", options.key);
  args.push(...(options.args || []));
  const proc = spawn(relayBinary, args, { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let log = "";
  proc.stderr.on("data", (d) => {
    log += d;
  });
  const exited = new Promise((r) => proc.on("exit", (code) => r(code)));
  const line = await new Promise((resolve, reject) => {
    proc.stdout.on("data", (d) => {
      out += d;
      const m = /^RELAY (https?:\/\/127\.0\.0\.1:(\d+))\/\r?\n/m.exec(out);
      if (m) resolve(m);
    });
    proc.on("exit", (code) => reject(new Error(`velmora-relay ended (${code}) at start:\n${out}${log}`)));
  });
  return {
    base: line[1],
    port: Number(line[2]),
    proc,
    exited,
    log: () => log,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill("SIGTERM");
        await Promise.race([exited, sleep(3000)]);
        if (proc.exitCode === null && proc.signalCode === null) {
          proc.kill("SIGKILL");
          await exited;
        }
      }
    },
  };
}

// A self-signed certificate for 127.0.0.1 and localhost in a new temporary
// folder: answers { dir, cert, key, pem (the certificate's text), remove() }.
function selfSigned() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-cert-"));
  const cert = path.join(dir, "cert.pem");
  const key = path.join(dir, "key.pem");
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "rsa:2048",
      "-nodes",
      "-keyout",
      key,
      "-out",
      cert,
      "-days",
      "2",
      "-subj",
      "/CN=127.0.0.1",
      "-addext",
      "subjectAltName=IP:127.0.0.1,DNS:localhost",
      "-addext",
      "basicConstraints=critical,CA:TRUE",
    ],
    { stdio: "ignore" },
  );
  return {
    dir,
    cert,
    key,
    pem: fs.readFileSync(cert),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

// A TCP pass-through on the loopback to a port: what goes through it can be
// cut at once (cut()), as a dropped network would, while both ends stay up.
async function tcpProxy(toPort) {
  const net = require("node:net");
  const pairs = new Set();
  let count = 0;
  const srv = net.createServer((a) => {
    count++;
    const b = net.connect(toPort, "127.0.0.1");
    const pair = [a, b];
    pairs.add(pair);
    const end = () => {
      pairs.delete(pair);
      a.destroy();
      b.destroy();
    };
    a.on("error", end).on("close", end);
    b.on("error", end).on("close", end);
    a.pipe(b);
    b.pipe(a);
  });
  await new Promise((r) => srv.listen(0, "127.0.0.1", r));
  const port = srv.address().port;
  return {
    port,
    base: "http://127.0.0.1:" + port,
    connections: () => count,
    cut() {
      for (const [a, b] of pairs) {
        a.destroy();
        b.destroy();
      }
      pairs.clear();
    },
    close() {
      this.cut();
      return new Promise((r) => srv.close(r));
    },
  };
}

module.exports = { startRelay, selfSigned, tcpProxy, relayBinary };
