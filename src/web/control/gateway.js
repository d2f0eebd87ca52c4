// The only way to the program: commands to /api/cmd with their confirmation,
// the event stream, and every other request the page makes. It alone decides
// that the app is not answering, and only when a request got no answer at
// all; an answer, even a 404 or a 500, is told as what it is.
export const NOT_ANSWERING = "The app isn't answering.";

// What a refused or failed answer says: its own error when it has one, else
// its status and its text.
export function answerError(status, body) {
  let data = null;
  try {
    data = JSON.parse(body);
  } catch {
    /* not JSON: the text says it */
  }
  if (data && typeof data.error === "string" && data.error) return data.error;
  const words = String(body || "")
    .replace(/<[^>]*>/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 160);
  return "HTTP " + status + (words ? ": " + words : "");
}

// Opens the confirmation text of a refused command: up to and including the
// last "). " is what is going on, the rest the question for the Yes button.
export function confirmParts(text) {
  const cut = text.lastIndexOf("). ");
  const message = (cut >= 0 ? text.slice(0, cut + 3) : text).trim();
  let question = cut >= 0 ? text.slice(cut + 3).trim() : "Do it?";
  if (question.endsWith("?")) question = question.slice(0, -1);
  return { message, yes: "Yes — " + question.charAt(0).toLowerCase() + question.slice(1) };
}

// hooks: noAnswer() (the one "not answering" signal), refused(error),
// confirm(command, text) for a command the engine wants confirmed.
export function createGateway(hooks) {
  // One request: {ok, status, data, error, noAnswer}. quiet: a background
  // request whose failure the host need not hear about.
  async function request(url, { method = "GET", json, body, quiet = false } = {}) {
    const init = { method };
    if (json !== undefined) {
      init.headers = { "Content-Type": "application/json" };
      init.body = JSON.stringify(json);
    } else if (body !== undefined) init.body = body;
    let res, text;
    try {
      res = await fetch(url, init);
      text = await res.text();
    } catch {
      if (!quiet) hooks.noAnswer();
      return { ok: false, status: 0, data: null, error: NOT_ANSWERING, noAnswer: true };
    }
    if (!res.ok) return { ok: false, status: res.status, data: null, error: answerError(res.status, text) };
    let data = text;
    if ((res.headers.get("Content-Type") || "").includes("json")) {
      try {
        data = JSON.parse(text);
      } catch {
        return { ok: false, status: res.status, data: null, error: answerError(res.status, text) };
      }
    }
    return { ok: true, status: res.status, data, error: "" };
  }

  // A media file's bytes for a preview, or null: a preview that cannot be had
  // leaves the words in its place and troubles nobody.
  async function bytes(url) {
    try {
      const res = await fetch(url);
      return res.ok ? await res.arrayBuffer() : null;
    } catch {
      return null;
    }
  }

  // A command; answers {ok, error}. A refusal is shown (or asked about) here.
  async function command(c) {
    const got = await request("/api/cmd", { method: "POST", json: c });
    let ans;
    if (got.noAnswer) return { ok: false, error: NOT_ANSWERING, noAnswer: true };
    if (got.ok && got.data && typeof got.data === "object")
      ans = { ok: !!got.data.ok, error: String(got.data.error || "") };
    else ans = { ok: false, error: got.ok ? answerError(got.status, String(got.data)) : got.error };
    if (!ans.ok) {
      if (ans.error.startsWith("confirm: ")) hooks.confirm(c, ans.error.slice("confirm: ".length));
      else hooks.refused(ans.error);
    }
    return ans;
  }

  // A request whose answer is {ok, error} like a command's (uploads, reports).
  async function ask(url, options) {
    const got = await request(url, options);
    if (!got.ok) return { ok: false, error: got.error, noAnswer: !!got.noAnswer };
    const d = got.data && typeof got.data === "object" ? got.data : {};
    return { ...d, ok: !!d.ok, error: String(d.error || "") };
  }

  // The event stream: handlers by event name, plus open and lost. The browser
  // reconnects by itself; a message that is not JSON is skipped.
  function events(handlers) {
    const es = new EventSource("/events");
    es.addEventListener("open", () => handlers.open?.());
    es.addEventListener("error", () => handlers.lost?.());
    for (const [name, fn] of Object.entries(handlers)) {
      if (name === "open" || name === "lost") continue;
      es.addEventListener(name, (e) => {
        let data;
        try {
          data = JSON.parse(e.data);
        } catch {
          return;
        }
        fn(data);
      });
    }
    return es;
  }

  return { request, command, ask, bytes, events };
}
