// The phones' page: one websocket to the relay for the room's state, the
// searches, the requests and their answers.
"use strict";

const closedText = "This room isn't open - check the code on the TV";
const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
const room = params.get("k") || "";

function phoneId() {
  let id = localStorage.getItem("velmora.phone");
  if (!/^[0-9a-f]{16}$/.test(id || "")) {
    const bytes = crypto.getRandomValues(new Uint8Array(8));
    id = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    localStorage.setItem("velmora.phone", id);
  }
  return id;
}

let ws = null;
let seq = 0;
let requestsOpen = false;
let laptopOnline = true;
let roomClosed = false;
const waiting = new Map(); // n -> what to do with the reply's body
const byRid = new Map(); // request id -> the line that shows its answer

function notice() {
  let text = "";
  if (roomClosed) text = closedText;
  else if (!laptopOnline) text = "The KJ's laptop isn't connected right now.";
  else if (!requestsOpen) text = "Requests are closed right now.";
  $("notice").textContent = text;
  $("notice").hidden = text === "";
}

function showAnswer(text) {
  $("answer").textContent = text;
  $("answer").hidden = text === "";
}

function send(msg, onBody) {
  if (!ws || ws.readyState !== WebSocket.OPEN) {
    showAnswer("Not connected - trying again…");
    return false;
  }
  msg.n = ++seq;
  waiting.set(msg.n, onBody);
  ws.send(JSON.stringify(msg));
  return true;
}

function showState(s) {
  $("venue").textContent = s.venue || "Song requests";
  $("welcome").textContent = s.welcome || "";
  const next = Array.isArray(s.next) ? s.next : [];
  $("next").replaceChildren(
    ...next.map((name) => {
      const li = document.createElement("li");
      li.textContent = name;
      return li;
    }),
  );
  $("next-box").hidden = next.length === 0;
  requestsOpen = s.open === true;
  notice();
}

function request(item, said, button) {
  const name = $("name").value.trim();
  if (name === "") {
    said.textContent = "Type your name first.";
    $("name").focus();
    return;
  }
  localStorage.setItem("velmora.name", name);
  button.disabled = true;
  const sent = send({ t: "req", name, item }, (body) => {
    if (body.error) {
      said.textContent = body.error;
      button.disabled = false;
      return;
    }
    said.textContent = "Asked - waiting for the KJ";
    if (body.rid) byRid.set(body.rid, said);
  });
  if (!sent) button.disabled = false;
}

function showResults(items) {
  $("results").replaceChildren(
    ...items.map((item) => {
      const li = document.createElement("li");
      const song = document.createElement("div");
      song.className = "song";
      const title = document.createElement("div");
      title.className = "title";
      title.textContent = item.title || "";
      if (item.src === "kf") {
        const mark = document.createElement("span");
        mark.className = "kf";
        mark.textContent = "KaraFun";
        title.append(mark);
      }
      const artist = document.createElement("div");
      artist.className = "artist";
      artist.textContent = item.artist || "";
      const said = document.createElement("div");
      said.className = "said";
      song.append(title, artist, said);
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = "Request";
      button.addEventListener("click", () => request(item, said, button));
      li.append(song, button);
      return li;
    }),
  );
}

function onMessage(ev) {
  let m;
  try {
    m = JSON.parse(ev.data);
  } catch {
    return;
  }
  if (m.t === "state") showState(m);
  else if (m.t === "laptop") {
    laptopOnline = m.online === true;
    notice();
  } else if (m.t === "reply") {
    const then = waiting.get(m.n);
    waiting.delete(m.n);
    if (then && m.body && typeof m.body === "object") then(m.body);
  } else if (m.t === "status") {
    const said = byRid.get(m.rid);
    if (said) said.textContent = m.text || "";
  }
}

function connect() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  ws = new WebSocket(`${scheme}//${location.host}/phone?k=${encodeURIComponent(room)}&p=${phoneId()}`);
  ws.addEventListener("message", onMessage);
  ws.addEventListener("open", () => showAnswer(""));
  ws.addEventListener("close", (ev) => {
    waiting.clear();
    if (ev.code === 4404) {
      roomClosed = true;
      notice();
      return;
    }
    if (ev.code === 1013) showAnswer("The room is full right now - trying again in a little while.");
    setTimeout(connect, ev.code === 1013 ? 30000 : 3000);
  });
}

$("name").value = localStorage.getItem("velmora.name") || "";
$("name").addEventListener("change", () => localStorage.setItem("velmora.name", $("name").value.trim()));
$("search-form").addEventListener("submit", (ev) => {
  ev.preventDefault();
  const q = $("q").value.trim();
  if (q === "") return;
  showAnswer("Searching…");
  send({ t: "search", q }, (body) => {
    if (body.error) {
      showAnswer(body.error);
      return;
    }
    const items = Array.isArray(body.items) ? body.items : [];
    showAnswer(items.length === 0 ? "Nothing found - try other words." : "");
    showResults(items);
  });
});
connect();
