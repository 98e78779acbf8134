// Shared helpers of the agent's pages: calls into the desktop client (window.external),
// small DOM builders that only ever set text, and the marketplace's HTTP calls.
(function (global) {
  'use strict';

  var logOn = false;

  function log() {
    if (logOn && global.console) global.console.log.apply(global.console, arguments);
  }

  // The client's method, or undefined when the page runs outside the client (a plain browser).
  function method(name) {
    var ext = global.external;
    if (!ext) return undefined;
    try {
      var fn = ext[name];
      return typeof fn === 'function' ? fn : undefined;
    } catch (e) {
      return undefined;
    }
  }

  /// Calls ef_<name> on the client. Returns `fallback` when the client is absent or the call
  /// fails: the page must keep working either way.
  function ef(name, args, fallback) {
    var fn = method(name);
    if (!fn) return fallback;
    try {
      var r = fn.apply(global.external, args || []);
      return r === undefined || r === null ? fallback : r;
    } catch (e) {
      log('client call failed', name, e);
      return fallback;
    }
  }

  function hasClient() {
    return !!method('ef_GetLoginInfo');
  }

  /// A number from the client; UI4 values arrive as numbers, but be lenient with text.
  function num(v, fallback) {
    var n = typeof v === 'number' ? v : parseInt(v, 10);
    return isFinite(n) ? n : fallback;
  }

  /// True for a server id the client can use (GetBestServer answers -1, seen as 4294967295
  /// through an unsigned result, when it has none).
  function isServerId(v) {
    var n = num(v, -1);
    return n >= 0 && n < 0xFFFFFFFF;
  }

  function $(id) { return global.document.getElementById(id); }

  /// Element with class and text; never parses markup.
  function el(tag, cls, text) {
    var e = global.document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  function pad(n) { return (n < 10 ? '0' : '') + n; }

  function clock(d) {
    return pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
  }

  function stamp(d) {
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' + clock(d);
  }

  /// Hands a failed marketplace request to the client's failure-report queue.
  function reportFailure(code, what, detail) {
    ef('ef_OnCGIReturnFormServer', [code, 0, what, 'type:web|' + what + '|' + detail]);
  }

  /// POSTs a form body; resolves to {status, data} where data is the parsed JSON answer (or
  /// null). Network failures resolve with status 0.
  function post(path, fields) {
    var body = new URLSearchParams();
    Object.keys(fields).forEach(function (k) { body.append(k, String(fields[k])); });
    return request(path, { method: 'POST', body: body, credentials: 'same-origin' });
  }

  function get(path) {
    return request(path, { method: 'GET', credentials: 'same-origin', cache: 'no-store' });
  }

  function request(path, init) {
    return global.fetch(path, init).then(function (res) {
      return res.text().then(function (text) {
        var data = null;
        try { data = text ? JSON.parse(text) : null; } catch (e) { data = null; }
        return { status: res.status, data: data };
      });
    }, function () {
      return { status: 0, data: null };
    });
  }

  function query(name) {
    return new URLSearchParams(global.location.search).get(name);
  }

  global.Lanyx = {
    ef: ef,
    hasClient: hasClient,
    num: num,
    isServerId: isServerId,
    $: $,
    el: el,
    clock: clock,
    stamp: stamp,
    post: post,
    get: get,
    query: query,
    reportFailure: reportFailure,
    log: log,
    setLogging: function (on) { logOn = !!on; },
  };
})(window);
