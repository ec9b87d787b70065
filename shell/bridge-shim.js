// Served by the editor's bridge before any script of the page runs. It gives the
// page the framework's window.__JUCE__ object (initialisationData and a backend with
// addEventListener / removeEventListener / emitEvent) over one WebSocket to the editor.
(function () {
  "use strict";

  var initialisationData = /*@INITIALISATION_DATA@*/{};

  var script = document.currentScript;
  var socketUrl = new URL("ws", script && script.src ? script.src : location.href);
  socketUrl.protocol = socketUrl.protocol === "https:" ? "wss:" : "ws:";

  var maxWaiting = 1000;
  var waiting = [];
  var socket = null;

  function post(text) {
    if (socket !== null && socket.readyState === 1) {
      socket.send(text);
    } else if (socket !== null && socket.readyState === 0 && waiting.length < maxWaiting) {
      // Calls made while the page loads go out once the socket is open.
      waiting.push(text);
    }
  }

  function ListenerList() {
    this.listeners = new Map();
    this.listenerId = 0;
  }
  ListenerList.prototype.addListener = function (fn) {
    var id = this.listenerId++;
    this.listeners.set(id, fn);
    return id;
  };
  ListenerList.prototype.removeListener = function (id) {
    this.listeners.delete(id);
  };
  ListenerList.prototype.callListeners = function (payload) {
    Array.from(this.listeners.values()).forEach(function (fn) {
      try {
        fn(payload);
      } catch (e) {
        // One failing listener must not keep the event from the others.
        setTimeout(function () { throw e; }, 0);
      }
    });
  };

  function EventListenerList() {
    this.eventListeners = new Map();
  }
  EventListenerList.prototype.addEventListener = function (eventId, fn) {
    if (!this.eventListeners.has(eventId)) this.eventListeners.set(eventId, new ListenerList());
    return [eventId, this.eventListeners.get(eventId).addListener(fn)];
  };
  EventListenerList.prototype.removeEventListener = function (handle) {
    if (!Array.isArray(handle)) return;
    var list = this.eventListeners.get(handle[0]);
    if (list) list.removeListener(handle[1]);
  };
  EventListenerList.prototype.emitEvent = function (eventId, payload) {
    var list = this.eventListeners.get(eventId);
    if (list) list.callListeners(payload);
  };

  function Backend() {
    this.listeners = new EventListenerList();
  }
  Backend.prototype.addEventListener = function (eventId, fn) {
    return this.listeners.addEventListener(eventId, fn);
  };
  Backend.prototype.removeEventListener = function (handle) {
    this.listeners.removeEventListener(handle);
  };
  Backend.prototype.emitEvent = function (eventId, object) {
    post(JSON.stringify({ eventId: eventId, payload: object }));
  };
  Backend.prototype.emitByBackend = function (eventId, text) {
    this.listeners.emitEvent(eventId, JSON.parse(text));
  };

  var backend = new Backend();

  window.__JUCE__ = {
    postMessage: post,
    initialisationData: initialisationData,
    backend: backend,
  };

  socket = new WebSocket(socketUrl.href);
  socket.onopen = function () {
    var queued = waiting;
    waiting = [];
    queued.forEach(function (text) { socket.send(text); });
  };
  socket.onmessage = function (message) {
    if (typeof message.data !== "string") return;
    var event;
    try {
      event = JSON.parse(message.data);
    } catch (e) {
      return;
    }
    if (event && typeof event.eventId === "string") backend.listeners.emitEvent(event.eventId, event.payload);
  };
  socket.onclose = function () {
    waiting = [];
  };
})();
