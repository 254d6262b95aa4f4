/*
 * Holds the page-side half of the command bridge as a script template and fills in a window's
 * label and token. In the page, each call goes through post, which serialises it, puts the token
 * in front and turns the native answer into a resolved or rejected promise; plugin(name) only
 * builds the "plugin:name|op" command for it. Listeners share one map, filled after the native
 * side has accepted the listen call, so a failed listen registers nothing. Events come back
 * through dispatch, which walks a copy of the handlers, so one may unlisten during delivery.
 */
#include "shell/injected_script.hpp"

#include <nlohmann/json.hpp>

namespace norvane::shell {

namespace {

// Replies are JSON texts {"ok", "value" | "error"}; a failed call rejects with the error text
// itself (a string), as the commands' callers expect. Events arrive through
// __NORVANE_IPC__.dispatch, called by the native side with an array of {"event", "payload"}.
// A close request of the window reaches the page's listeners of "norvane://close-requested";
// without any listener the window is destroyed, as a plain window would close.
constexpr std::string_view kScript = R"JS(
(function () {
  'use strict';
  if (window.__NORVANE__) return;
  var LABEL = __LABEL__;
  // Leads every message; the native side ignores messages without it. It lives only in this
  // closure and in the text handed to the native side, never in an object a page hook could see.
  var TOKEN = __TOKEN__;
  var CLOSE_REQUESTED = 'norvane://close-requested';
  // Taken before any page script runs, so later replacements of these cannot see the messages.
  var handlers = window.webkit && window.webkit.messageHandlers;
  var send = handlers && handlers.ipc ? handlers.ipc.postMessage.bind(handlers.ipc) : null;
  var stringify = JSON.stringify, parse = JSON.parse;
  function post(cmd, args) {
    if (!send) return Promise.reject('Native bridge is not available');
    var text;
    try {
      text = stringify({ cmd: cmd, args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject('Arguments of ' + cmd + ' cannot be sent: ' + e);
    }
    return send(TOKEN + text).then(function (answer) {
      var reply = parse(answer);
      if (reply.ok) return reply.value === undefined ? null : reply.value;
      throw reply.error;
    });
  }
  function plugin(name) {
    return function (op, args) { return post('plugin:' + name + '|' + op, args); };
  }
  var listeners = new Map();
  var nextId = 1;
  function dispatchOne(message) {
    var handlers = listeners.get(message.event);
    if (message.event === CLOSE_REQUESTED && (!handlers || handlers.size === 0)) {
      post('plugin:window|destroy', {}).catch(function (e) { console.error(e); });
      return;
    }
    if (!handlers) return;
    Array.from(handlers.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: message.event, id: entry[0], payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    });
  }
  // Each event of the batch reaches its listeners as a lone event would, in order; whatever one
  // of them does cannot keep the rest of the batch from theirs.
  function dispatch(messages) {
    for (var i = 0; i < messages.length; i++) {
      try {
        dispatchOne(messages[i]);
      } catch (e) {
        console.error(e);
      }
    }
  }
  function listen(event, handler) {
    return post('plugin:event|listen', { event: event }).then(function () {
      var id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return function unlisten() {
        var handlers = listeners.get(event);
        if (handlers && handlers.delete(id)) {
          post('plugin:event|unlisten', { event: event, id: id }).catch(function () {});
        }
      };
    });
  }
  var store = plugin('store');
  var api = {
    core: { invoke: function (cmd, args) { return post(String(cmd), args); } },
    event: {
      listen: listen,
      emit: function (event, payload) {
        return post('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload })
          .then(function () {});
      },
      emitTo: function (target, event, payload) {
        return post('plugin:event|emit_to',
          { target: target, event: event, payload: payload === undefined ? null : payload })
          .then(function () {});
      }
    },
    store: {
      load: function (path) { return store('load', { path: path }).then(function () {}); },
      get: function (path, key) { return store('get', { path: path, key: key }); },
      set: function (path, key, value) {
        return store('set', { path: path, key: key, value: value === undefined ? null : value })
          .then(function () {});
      },
      save: function (path) { return store('save', { path: path }).then(function () {}); },
      delete: function (path, key) { return store('delete', { path: path, key: key }); },
      clear: function (path) { return store('clear', { path: path }).then(function () {}); },
      keys: function (path) { return store('keys', { path: path }); }
    },
    window: { label: LABEL, call: plugin('window') },
    // The window and its one web view, as one: the window's operations, and the view's.
    webviewWindow: { label: LABEL, call: plugin('window'), webview: plugin('webview') },
    webview: { call: plugin('webview') },
    dialog: { call: plugin('dialog') },
    path: { call: plugin('path') },
    fs: { call: plugin('fs') },
    app: { call: plugin('app') },
    // Granted, but this shell draws no menus or tray icons and holds no images: their calls are
    // answered "not supported".
    image: { call: plugin('image') },
    menu: { call: plugin('menu') },
    tray: { call: plugin('tray') },
    // Physical pixels per logical pixel of the page.
    dpi: { scaleFactor: function () { return window.devicePixelRatio || 1; } },
    // The shell takes no stand-in answers: a page's own tests replace this whole object instead.
    mocks: {}
  };
  Object.keys(api).forEach(function (k) { Object.freeze(api[k]); });
  Object.defineProperty(window, '__NORVANE__', { value: Object.freeze(api), writable: false, configurable: false });
  Object.defineProperty(window, '__NORVANE_IPC__', {
    value: Object.freeze({ dispatch: dispatch }), writable: false, configurable: false, enumerable: false
  });
})();
)JS";

}  // namespace

// Returns a complete script for one window, to be run at the start of each page. The script leaves
// at once when window.__NORVANE__ already exists, so running it twice in the same page keeps the
// first label and token. Both API objects are defined as neither writable nor configurable, so a
// page cannot assign over or redefine them. Whoever checks incoming messages must know the same
// bridge_token that was passed here.
std::string injected_script(std::string_view window_label, std::string_view bridge_token) {
  // A fresh copy for each call: kScript is a constant shared by all windows and must keep its
  // placeholders for the next one.
  std::string script(kScript);
  // Replaces the first occurrence only, so a placeholder may stand just once in the template,
  // comments included. If an edit to the script removes one, find returns npos and replace throws
  // std::out_of_range, so no script with a missing value is returned.
  auto put = [&script](const std::string& placeholder, std::string_view value) {
    // The placeholders stand without quotes in the script, and dump() supplies both the quotes and
    // the escaping: main turns __LABEL__ into "main", and a quote or backslash inside a value
    // cannot end the literal early. Here 9 characters give way to 6, so positions shift and each
    // call searches the text anew. Text that is not valid UTF-8 makes dump() throw.
    script.replace(script.find(placeholder), placeholder.size(), nlohmann::json(std::string(value)).dump());
  };
  // Ends up in LABEL, which both the window and the webviewWindow objects show to the page as
  // their label.
  put("__LABEL__", window_label);
  // The script engine reads the literal back to the original text, so what post puts before its
  // JSON is exactly the token given here, without quotes.
  put("__TOKEN__", bridge_token);
  return script;
}

}  // namespace norvane::shell
