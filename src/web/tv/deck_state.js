// The deck's record and its state rules, apart from the players: which
// message is for the loaded song, what a load, an unload, a stop or a
// player's event does to the state, and whether that is a change worth a
// repaint and a report. It needs no page, so Node tests it as it stands.

export class DeckState {
  constructor() {
    this.token = 0; // 0: nothing loaded
    this.kind = ""; // "cdg" (also for a zip song), "video", "audio", "kf" or empty
    this.state = "idle";
    this.pressed = false; // Play was asked for this song
    this.err = "";
    this.seq = 0; // raised by every load; late work of an older load is dropped
    this.title = "";
    this.artist = "";
    this.singer = "";
  }

  // The same KaraFun song again (the link came back): only the bridge hears of it.
  relinks(m) {
    return m.kind === "kf" && this.kind === "kf" && m.token === this.token;
  }

  // Takes a new song; answers the load's sequence number.
  load(m) {
    this.seq++;
    this.token = m.token;
    this.kind = m.kind === "zip" ? "cdg" : m.kind || "";
    this.pressed = !!(m.pressed || m.play);
    this.err = "";
    this.state = "loading";
    this.title = m.title || "";
    this.artist = m.artist || "";
    this.singer = m.singer || "";
    return this.seq;
  }

  unload() {
    this.seq++;
    this.token = 0;
    this.kind = "";
    this.pressed = false;
    this.err = "";
    this.state = "idle";
  }

  // Whether a work of load `seq` is still wanted.
  current(seq) {
    return seq === this.seq;
  }

  // Every message but a load names the song it is for.
  accepts(m) {
    return this.token !== 0 && m.token === this.token;
  }

  // A song from files (not KaraFun's) is loaded.
  fromFiles() {
    return this.token !== 0 && this.kind !== "kf";
  }

  // Answers whether the state changed: the same state without a new error is none.
  set(state, err) {
    if (state === this.state && (!err || err === this.err)) return false;
    this.state = state;
    if (err) this.err = err;
    return true;
  }

  // A KaraFun song takes the state and error the bridge reports.
  adopt(report) {
    const state = report.state || this.state;
    const err = report.err || "";
    if (state === this.state && err === this.err) return false;
    this.state = state;
    this.err = err;
    return true;
  }

  // "pause": a song that would not play stays in error, there is nothing to pause.
  pause() {
    return this.state !== "error" && this.set("paused");
  }

  // "stop": the song waits for Play again; a ready song or one in error keeps its state.
  stop() {
    this.pressed = false;
    if (this.state === "ready" || this.state === "error") return false;
    return this.set("ready");
  }

  // The deck's player started playing.
  started() {
    return this.set("playing");
  }

  // The deck's player paused: a pause at the end is the end, not a pause.
  halted(atEnd) {
    return this.state === "playing" && !atEnd && this.set("paused");
  }

  finished() {
    return this.set("ended");
  }

  // A player error while the song is read is the load's to report.
  broke(text) {
    return this.state !== "loading" && this.set("error", text);
  }

  // The lyrics follow the audio while the song is on the screen.
  drawsLyrics() {
    return this.kind === "cdg" && (this.state === "playing" || this.state === "paused");
  }
}

// The texts of a load that failed.
export const fileMissing = (status) => "file not available (" + status + ")";
export const cannotPlay = (code) => "this file can't be played (" + (code || "?") + ")";
export const OPEN_TIMEOUT = "the file did not open within 30 s";
export const refused = (message) => "play was refused: " + message;
