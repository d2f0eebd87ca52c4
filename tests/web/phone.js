// A scripted guest's phone: it joins a room on the relay over its websocket as
// the phones' page does, searches and asks for songs, and keeps what the relay
// sends it (the room's states and the statuses of its requests).
"use strict";
const WebSocket = require("ws");
const { until } = require("./harness");

// Opens /phone?k=ROOM&p=PHONEID on the relay (its http(s) address); answers
// once the socket is open. options.ca trusts a test's own certificate.
function phone(relayBase, room, phoneId, options = {}) {
  const base = relayBase.replace(/\/$/, "").replace(/^http/, "ws");
  const url = `${base}/phone?k=${encodeURIComponent(room)}&p=${encodeURIComponent(phoneId)}`;
  const ws = new WebSocket(url, options.ca ? { ca: options.ca } : {});
  const p = {
    id: phoneId,
    ws,
    states: [], // every {"t":"state"} in order
    statuses: [], // every {"t":"status"} in order
    replies: [], // every {"t":"reply"} in order
    others: [], // anything else the relay sent
    closed: null, // {code, reason} once the relay closed the socket
  };
  let seq = 0;
  const waiting = new Map(); // n → { resolve, reject } of the reply's body
  ws.on("message", (data) => {
    let m;
    try {
      m = JSON.parse(String(data));
    } catch {
      p.others.push(String(data));
      return;
    }
    if (m.t === "state") p.states.push(m);
    else if (m.t === "status") p.statuses.push(m);
    else if (m.t === "reply") {
      p.replies.push(m);
      const done = waiting.get(m.n);
      if (done) {
        waiting.delete(m.n);
        done.resolve(m.body);
      }
    } else p.others.push(m);
  });
  ws.on("close", (code, reason) => {
    p.closed = { code, reason: String(reason) };
    // What was asked is never answered now: say so rather than wait forever.
    for (const done of waiting.values()) done.reject(new Error(`the relay closed the phone (${code} ${reason})`));
    waiting.clear();
  });
  // Sends a message numbered with the next n; answers the reply's body.
  p.ask = (msg) => {
    if (ws.readyState !== WebSocket.OPEN) return Promise.reject(new Error("the phone is not connected"));
    const n = ++seq;
    const body = new Promise((resolve, reject) => waiting.set(n, { resolve, reject }));
    ws.send(JSON.stringify({ ...msg, n }));
    return body;
  };
  p.search = (q) => p.ask({ t: "search", q });
  p.request = (name, item) => p.ask({ t: "req", name, item });
  // The latest status of that request that matches pred, once one has come.
  p.waitStatus = (rid, pred = () => true, ms) =>
    until(() => p.statuses.findLast((s) => s.rid === rid && pred(s)), "a status of " + rid, ms);
  p.waitState = (pred = () => true, ms) => until(() => p.states.findLast(pred), "a room state", ms);
  p.waitClosed = (ms) => until(() => p.closed, "the relay closing the phone's socket", ms);
  p.close = () =>
    new Promise((resolve) => {
      if (ws.readyState === WebSocket.CLOSED) return resolve();
      ws.once("close", () => resolve());
      ws.close();
    });
  return new Promise((resolve, reject) => {
    ws.once("open", () => resolve(p));
    ws.once("error", reject);
    ws.once("unexpected-response", (req, res) => reject(new Error("the relay answered " + res.statusCode)));
  });
}

// A phone id as the page makes one: 16 random hex characters.
function phoneId() {
  return require("node:crypto").randomBytes(8).toString("hex");
}

module.exports = { phone, phoneId };
