// The TV page's only route to the program: the event stream with its
// reconnects and the one "reconnecting…" signal, the retire rule, and the
// fire-and-forget posts (reports, levels, page errors, full-screen requests).
// Once the page is retired it sends nothing and hears nothing more.
import { messageOf } from "./players.js";

const MAX_PAGE_ERRORS = 20;
const RECONNECT_MS = 1000;

// The page's own id: 8 random base-36 characters.
export function newPageId() {
  return Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => (b % 36).toString(36)).join("");
}

// The per-run key the program wrote into the page it served; only a page
// carrying it may take over as the TV.
export function pageKey(doc) {
  const meta = doc.querySelector('meta[name="velmora-page-key"]');
  return meta ? meta.content : "";
}

export class Gateway {
  // lost: the "reconnecting…" element; key: the page's key.
  constructor({ lost, key }) {
    this.id = newPageId();
    this.key = key;
    this.lost = lost;
    this.retired = false;
    this.errorsSent = 0;
    this.events = null;
    this.handlers = {};
    this.onRetire = () => {};
  }

  post(path, body, keepalive) {
    if (this.retired) return;
    const init = { method: "POST", keepalive: !!keepalive };
    if (body !== undefined) {
      init.body = JSON.stringify(body);
      init.headers = { "Content-Type": "application/json" };
    }
    fetch(path, init).catch(() => {});
  }

  // Reports go with keepalive, so the last one survives the page being replaced.
  report(record) {
    this.post("/report", record, true);
  }

  levels(body) {
    this.post("/level", body);
  }

  // The KaraFun bridge's notes for the program's log, plain text; keepalive
  // lets the last ones out while the page unloads.
  kfNote(text) {
    if (this.retired) return;
    fetch("/kflog", { method: "POST", body: text, keepalive: true }).catch(() => {});
  }

  fullscreen() {
    this.post("/fullscreen");
  }

  pageError(msg, src, line) {
    if (this.retired || this.errorsSent >= MAX_PAGE_ERRORS) return;
    this.errorsSent++;
    this.post("/jserr", { msg: String(msg), src: src || location.origin + location.pathname, line: line || 0 });
  }

  // Sends the page's script errors and unhandled rejections to the program.
  catchErrors(win) {
    win.addEventListener("error", (e) => this.pageError(e.message, e.filename, e.lineno));
    win.addEventListener("unhandledrejection", (e) => this.pageError("unhandled: " + messageOf(e.reason)));
  }

  // handlers: event name → function of the message's data; onRetire runs once
  // the page has been replaced by another TV page.
  listen(handlers, onRetire) {
    this.handlers = handlers;
    this.onRetire = onRetire;
    this.connect();
  }

  connect() {
    const events = new EventSource("/events?id=" + this.id + "&key=" + encodeURIComponent(this.key));
    this.events = events;
    events.onopen = () => this.lost.classList.remove("on");
    events.onerror = () => {
      if (this.retired) return;
      this.lost.classList.add("on");
      // The browser retries dropped streams itself, but not one that was refused.
      if (events.readyState === EventSource.CLOSED) setTimeout(() => this.retired || this.reconnect(), RECONNECT_MS);
    };
    for (const [name, handler] of Object.entries(this.handlers))
      events.addEventListener(name, (e) => {
        if (!this.retired) handler(JSON.parse(e.data));
      });
    events.addEventListener("retire", (e) => {
      const m = JSON.parse(e.data);
      // The program names the page it keeps: a retire that names this one is not for it.
      if (!this.retired && m && m.keep !== this.id) this.retire();
    });
  }

  // A refused stream is most often a page kept open across a restart of the
  // program, whose key is that of the run before: when the program now serves
  // the page with another key, load it afresh; otherwise try the stream again.
  async reconnect() {
    let served = "";
    try {
      const res = await fetch(location.pathname, { cache: "no-store" });
      if (res.ok) served = pageKey(new DOMParser().parseFromString(await res.text(), "text/html"));
    } catch {
      // The program is not answering yet: try the stream again.
    }
    if (this.retired) return;
    if (served && served !== this.key) location.reload();
    else this.connect();
  }

  retire() {
    this.retired = true;
    this.events.close();
    this.onRetire();
  }
}
