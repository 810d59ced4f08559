/*
 * vadiziv: the console's UI kit loader. This file is appended to jQuery and
 * Bootstrap's scripts to form vadiziv.js, so `$`, `jQuery` and the Bootstrap
 * plug-ins (dropdown, button, tooltip, modal, ...) exist as soon as the kit's
 * script has run.
 *
 *   vadiziv(list, callback)
 *     Loads every entry of `list` and calls `callback` with their values in
 *     the same order. An entry is
 *       - a kit module name ("popup", "template", "paging", "form"), loaded
 *         from modules/<name>.js beside vadiziv.js;
 *       - a name registered with vadiziv.config({paths: {...}}), loaded from
 *         that path (".js" is added when missing), relative to the page;
 *       - a plain script path ("../../../static/js/vector.js"), relative to
 *         the page.
 *     A script that registers nothing gives the value undefined, except the
 *     cookie plug-in, whose value is $.cookie.
 *     Callbacks run after the document is ready and strictly in the order in
 *     which vadiziv was called, so the layout's header script runs before a
 *     page's own script, and that before the footer's.
 *
 *   vadiziv.config({paths: {name: "path/without/extension"}})
 *   vadiziv.define(name, factory)   used by module files: factory($) returns
 *                                   the module's value.
 *   vadiziv.kitDir                  the kit's base address ("/static/vadiziv/").
 */
(function (window, document, $) {
  "use strict";

  var kitDir = (function () {
    var script = document.currentScript;
    if (!script) {
      var all = document.getElementsByTagName("script");
      for (var i = all.length - 1; i >= 0; i--) {
        if (/vadiziv\.js(\?|#|$)/.test(all[i].src)) {
          script = all[i];
          break;
        }
      }
    }
    var src = script ? script.src : "";
    return src.replace(/[?#].*$/, "").replace(/[^\/]*$/, "");
  })();

  var paths = {};        // registered name -> path
  var byUrl = {};        // absolute url -> {state, value, waiters}
  var defined = {};      // module name -> value, set by vadiziv.define
  var queue = [];        // pending calls, in call order
  var docReady = false;
  var flushing = false;

  function absolute(url) {
    var a = document.createElement("a");
    a.href = url;
    return a.href;
  }

  function withJs(path) {
    return /\.js(\?|#|$)/.test(path) ? path : path + ".js";
  }

  // Maps an entry of a vadiziv() list to the address it is loaded from and
  // the module name whose define() supplies its value.
  function resolve(entry) {
    if (Object.prototype.hasOwnProperty.call(paths, entry)) {
      return {url: absolute(withJs(paths[entry])), name: entry};
    }
    if (entry.indexOf("/") >= 0 || /\.js$/.test(entry)) {
      return {url: absolute(entry), name: null};
    }
    return {url: absolute(kitDir + "modules/" + entry + ".js"), name: entry};
  }

  function valueOf(entry, res) {
    if (res.name && Object.prototype.hasOwnProperty.call(defined, res.name)) {
      return defined[res.name];
    }
    if (entry === "cookies" && $.cookie) {
      return $.cookie;
    }
    var rec = byUrl[res.url];
    return rec ? rec.value : undefined;
  }

  function load(res) {
    var rec = byUrl[res.url];
    if (rec) {
      return rec;
    }
    rec = byUrl[res.url] = {state: "loading", value: undefined};
    var script = document.createElement("script");
    script.src = res.url;
    script.async = true;
    script.onload = function () {
      rec.state = "ready";
      flush();
    };
    script.onerror = function () {
      rec.state = "failed";
      if (window.console) {
        window.console.error("vadiziv: cannot load " + res.url);
      }
      flush();
    };
    (document.head || document.getElementsByTagName("head")[0]).appendChild(script);
    return rec;
  }

  function settled(call) {
    for (var i = 0; i < call.resolved.length; i++) {
      if (byUrl[call.resolved[i].url].state === "loading") {
        return false;
      }
    }
    return true;
  }

  // Runs the queued callbacks whose modules are all loaded, stopping at the
  // first one that still waits so that the call order is kept.
  function flush() {
    if (flushing || !docReady) {
      return;
    }
    flushing = true;
    try {
      while (queue.length && settled(queue[0])) {
        var call = queue.shift();
        var values = [];
        for (var i = 0; i < call.list.length; i++) {
          values.push(valueOf(call.list[i], call.resolved[i]));
        }
        if (typeof call.callback === "function") {
          try {
            call.callback.apply(window, values);
          } catch (err) {
            // Report the page's error as uncaught without stopping the
            // callbacks queued behind it.
            if (typeof window.reportError === "function") {
              window.reportError(err);
            } else {
              setTimeout(function () { throw err; }, 0);
            }
          }
        }
      }
    } finally {
      flushing = false;
    }
  }

  function vadiziv(list, callback) {
    if (typeof list === "function") {
      callback = list;
      list = [];
    }
    if (typeof list === "string") {
      list = [list];
    }
    list = list || [];
    var call = {list: list, callback: callback, resolved: []};
    for (var i = 0; i < list.length; i++) {
      var res = resolve(String(list[i]));
      call.resolved.push(res);
      load(res);
    }
    queue.push(call);
    flush();
    return vadiziv;
  }

  vadiziv.config = function (options) {
    if (options && options.paths) {
      for (var name in options.paths) {
        if (Object.prototype.hasOwnProperty.call(options.paths, name)) {
          paths[name] = options.paths[name];
        }
      }
    }
    return vadiziv;
  };

  vadiziv.define = function (name, factory) {
    defined[name] = typeof factory === "function" ? factory($) : factory;
    // A module's file is marked loaded by its script's load event; calls
    // queued behind it are flushed from there.
    return vadiziv;
  };

  vadiziv.kitDir = kitDir;
  vadiziv.version = "1.0.0";

  $(function () {
    docReady = true;
    flush();
  });

  window.vadiziv = vadiziv;
})(window, document, jQuery);
