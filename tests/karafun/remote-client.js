// Remote-control client of the stand-in KaraFun, served as its remote library.
// A plain browser script: it defines window.WebKCS and nothing else.
//
//   var client = WebKCS.Client.fromAddress("ws://127.0.0.1:PORT/kcs/SESSION");
//
// The client connects at once (handlers added in the same turn see everything).
//   addReadyHandler(fn)          fn() each time the session accepts this remote,
//                                also after every reconnect.
//   addCloseHandler(fn)          fn({ code, reason }) when the session is closed:
//                                by the service (4220 KaraFun left, 4210 Remote
//                                control off, 4221 code changed, 4403 removed),
//                                by close(), or after a lost connection could
//                                not be made again (1006).
//   addEventHandler(fn)          fn(type, data) for each event the service
//                                sends, e.g. ("remote.StatusEvent", status).
//   send(type, payload)          a Promise of the reply { content: ... }; a
//                                refusal rejects with a KcsError, which has
//                                getErrorCode() and getMessage() (also .code
//                                and .message). Not connected: code 5; no
//                                answer in 30 s: code 7.
//   close(code, reason)          closes for good (until reconnect()).
//   reconnect()                  drops the connection and makes a new one, at
//                                the address the URL provider gives, if set.
//   setUrlProvider(fn)           fn() returns a Promise of a session address.
//   setErrorHandler(fn)          fn(KcsError) on socket errors.
//   setReconnectHandler(fn)      fn(attempt) when a new connection is tried.
//   setLostConnectionHandler(fn) fn() when the connection broke without a
//                                closing code; the client then tries again by
//                                itself every second, up to ten times.
//
// Wire format (JSON text frames): to the service {id, type, payload}; from it
// {ready: {...}}, {id, content} or {id, error: {code, message}}, and
// {event, data}.
(function () {
  "use strict";
  var root = typeof window !== "undefined" ? window : globalThis;
  var answerMs = 30000;
  var retryMs = 1000;
  var maxRetries = 10;

  class KcsError extends Error {
    constructor(code, message) {
      super(message);
      this.name = "KcsError";
      this.code = code;
      this.type = code;
    }
    getErrorCode() {
      return this.code;
    }
    getMessage() {
      return this.message;
    }
  }

  function callAll(list, args) {
    list.slice().forEach(function (fn) {
      try {
        fn.apply(null, args);
      } catch (e) {
        if (root.console) root.console.error("WebKCS handler failed:", e);
      }
    });
  }

  class Client {
    constructor(url) {
      this._url = url;
      this._ws = null;
      this._ready = false;
      this._stopped = false;
      this._attempt = 0;
      this._retries = 0;
      this._retryTimer = null;
      this._nextId = 1;
      this._pending = new Map();
      this._onReady = [];
      this._onClose = [];
      this._onEvent = [];
      this._urlProvider = null;
      this._onError = null;
      this._onReconnect = null;
      this._onLost = null;
      this._open(url);
    }

    addReadyHandler(fn) {
      this._onReady.push(fn);
    }
    addCloseHandler(fn) {
      this._onClose.push(fn);
    }
    addEventHandler(fn) {
      this._onEvent.push(fn);
    }
    setUrlProvider(fn) {
      this._urlProvider = fn;
    }
    setErrorHandler(fn) {
      this._onError = fn;
    }
    setReconnectHandler(fn) {
      this._onReconnect = fn;
    }
    setLostConnectionHandler(fn) {
      this._onLost = fn;
    }

    send(type, payload) {
      var self = this;
      return new Promise(function (resolve, reject) {
        var ws = self._ws;
        if (!ws || !self._ready || ws.readyState !== 1) {
          reject(new KcsError(5, "not connected"));
          return;
        }
        var id = self._nextId++;
        var timer = setTimeout(function () {
          self._pending.delete(id);
          reject(new KcsError(7, "no answer in time"));
        }, answerMs);
        self._pending.set(id, { resolve: resolve, reject: reject, timer: timer });
        ws.send(JSON.stringify({ id: id, type: type, payload: payload === undefined ? {} : payload }));
      });
    }

    close(code, reason) {
      this._stopped = true;
      clearTimeout(this._retryTimer);
      var ws = this._ws;
      if (!ws) return;
      try {
        ws.close(code || 1000, reason || "");
      } catch (e) {
        ws.close();
      }
    }

    reconnect() {
      this._stopped = false;
      this._retries = 0;
      this._drop();
      this._again();
    }

    // Forgets the socket now without telling anybody: its late events are ignored.
    _drop() {
      clearTimeout(this._retryTimer);
      var ws = this._ws;
      this._ws = null;
      this._ready = false;
      this._failPending("connection closed");
      if (ws) {
        try {
          ws.close(1000, "reconnect");
        } catch (e) {
          /* already closed */
        }
      }
    }

    _again() {
      var self = this;
      var attempt = ++this._attempt;
      if (this._onReconnect) callAll([this._onReconnect], [attempt]);
      var address = this._urlProvider
        ? Promise.resolve()
            .then(function () {
              return self._urlProvider();
            })
            .then(
              function (url) {
                return typeof url === "string" && url ? url : self._url;
              },
              function (e) {
                self._error(e);
                return self._url;
              },
            )
        : Promise.resolve(this._url);
      address.then(function (url) {
        if (self._stopped || attempt !== self._attempt) return;
        self._url = url;
        self._open(url);
      });
    }

    _open(url) {
      var self = this;
      var ws;
      try {
        ws = new root.WebSocket(url);
      } catch (e) {
        this._error(e);
        setTimeout(function () {
          callAll(self._onClose, [{ code: 1006, reason: "bad address" }]);
        }, 0);
        return;
      }
      this._ws = ws;
      ws.onmessage = function (ev) {
        if (ws === self._ws) self._message(ev.data);
      };
      ws.onerror = function () {
        if (ws === self._ws) self._error(new KcsError(5, "socket error"));
      };
      ws.onclose = function (ev) {
        if (ws === self._ws) self._closed(ev.code, ev.reason);
      };
    }

    _message(text) {
      var msg;
      try {
        msg = JSON.parse(String(text));
      } catch (e) {
        return;
      }
      if (!msg || typeof msg !== "object") return;
      if (msg.ready) {
        this._ready = true;
        this._retries = 0;
        callAll(this._onReady, []);
      } else if (typeof msg.event === "string") {
        callAll(this._onEvent, [msg.event, msg.data]);
      } else if (msg.id !== undefined && this._pending.has(msg.id)) {
        var p = this._pending.get(msg.id);
        this._pending.delete(msg.id);
        clearTimeout(p.timer);
        if (msg.error) p.reject(new KcsError(msg.error.code, msg.error.message));
        else p.resolve({ content: msg.content });
      }
    }

    _error(e) {
      var err = e instanceof KcsError ? e : new KcsError(5, (e && e.message) || String(e));
      if (this._onError) callAll([this._onError], [err]);
    }

    _failPending(message) {
      var pending = this._pending;
      this._pending = new Map();
      pending.forEach(function (p) {
        clearTimeout(p.timer);
        p.reject(new KcsError(5, message));
      });
    }

    _closed(code, reason) {
      var self = this;
      this._ws = null;
      this._ready = false;
      this._failPending("connection closed");
      var broken = code === 1006 || code === 1001 || code === 1005;
      if (!this._stopped && broken && this._retries < maxRetries) {
        this._retries++;
        if (this._onLost) callAll([this._onLost], []);
        this._retryTimer = setTimeout(function () {
          self._again();
        }, retryMs);
        return;
      }
      callAll(this._onClose, [{ code: code, reason: reason || "" }]);
    }
  }

  root.WebKCS = {
    Client: {
      fromAddress: function (url) {
        return new Client(url);
      },
    },
    KcsError: KcsError,
  };
})();
