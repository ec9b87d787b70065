// The page side of the editor's native function: calls over the framework's
// "__juce__invoke" and "__juce__complete" events, the editor's bridge as a page finds it, the
// one queue every command goes through, and the notification line that shows what failed.

// options: backend() gives the object to emit on (read at each call, so a page may pick
// the native backend or its preview double after wiring); functionName ("tovel");
// timeoutText, the text a call rejects with when unanswered; timeoutMs (5000); errorOf(result),
// the text an answer is refused with, or null to settle with the answer itself (without it
// every answer settles). Returns call(command, data), which sends
// {name, params: [command, data], resultId} with result IDs from 0 (no data sends {}), and
// complete(payload), the listener for "__juce__complete". A late answer finds no call and is
// ignored.
export function callRoad(options) {
  var timeoutMs = options.timeoutMs === undefined ? 5000 : options.timeoutMs;
  var nextResultId = 0;
  var pending = new Map();

  function call(command, data) {
    var id = nextResultId++;
    return new Promise(function (resolve, reject) {
      var timer = setTimeout(function () {
        pending.delete(id);
        reject(new Error(options.timeoutText));
      }, timeoutMs);
      pending.set(id, { resolve: resolve, reject: reject, timer: timer });
      options.backend().emitEvent("__juce__invoke", {
        name: options.functionName || "tovel",
        params: [command, data === undefined ? {} : data],
        resultId: id,
      });
    });
  }

  function complete(payload) {
    var entry = payload && pending.get(payload.promiseId);
    if (!entry) return;
    pending.delete(payload.promiseId);
    clearTimeout(entry.timer);
    var error = options.errorOf ? options.errorOf(payload.result) : null;
    if (error !== null) entry.reject(new Error(error));
    else entry.resolve(payload.result);
  }

  return { call: call, complete: complete };
}

// The editor's bridge as a page finds it: window.__JUCE__, whose initialisation data holds the
// page's key. options: initialisationKey; keyPresent (the key need only be there, whatever its
// value; else its value must be set); functionName, timeoutText, timeoutMs and errorOf as for
// callRoad; offline(command, data), what a call gives without the native bridge.
// Returns { native, initialisationValue, call(command, data), on(eventId, listener) -> handle,
// off(handle) }; without the native bridge on() and off() do nothing.
export function nativeBridge(options) {
  var juce = window.__JUCE__;
  var data = juce && juce.initialisationData;
  var key = options.initialisationKey;
  var found = !!(data && key) && (options.keyPresent ? Object.prototype.hasOwnProperty.call(data, key) : !!data[key]);
  var native = !!(found && juce.backend);
  var road = callRoad({
    backend: function () { return juce.backend; },
    functionName: options.functionName,
    timeoutText: options.timeoutText,
    timeoutMs: options.timeoutMs,
    errorOf: options.errorOf,
  });

  if (native) juce.backend.addEventListener("__juce__complete", road.complete);

  function call(command, callData) {
    return native ? road.call(command, callData) : options.offline(command, callData);
  }

  function on(eventId, listener) {
    return native ? juce.backend.addEventListener(eventId, listener) : null;
  }

  function off(handle) {
    if (native && handle) juce.backend.removeEventListener(handle);
  }

  return {
    native: native,
    initialisationValue: native ? data[key] : undefined,
    call: call,
    on: on,
    off: off,
  };
}

// One chain: run(command, data) starts only once the previous command has been answered
// (or has failed), so the editor sees the commands in the order made.
export function serialQueue(run) {
  var queue = Promise.resolve();
  return function enqueue(command, data) {
    var result = queue.then(function () { return run(command, data); });
    queue = result.catch(function () {});
    return result;
  };
}

// The notification line: notify(text, isError, sticky) shows the text, marked as an error or
// not, for holdMs (a sticky one until the next notice). options: id ("notice"), holdMs,
// hideClearsError (the error mark goes when the line hides; else it stays until the next
// notice), byHidden (the line shows and hides by its hidden attribute, without the classes).
// The text is set only when it differs from the line's.
export function notice(options) {
  var timer = null;
  return function notify(text, isError, sticky) {
    var n = document.getElementById(options.id || "notice");
    text = text === undefined || text === null ? "" : String(text); // as textContent takes it
    if (n.textContent !== text) n.textContent = text;
    if (options.byHidden) {
      n.hidden = false;
    } else {
      n.classList.toggle("error", !!isError);
      n.classList.add("visible");
    }
    clearTimeout(timer);
    if (sticky) return;
    timer = setTimeout(function () {
      if (options.byHidden) {
        n.hidden = true;
        return;
      }
      n.classList.remove("visible");
      if (options.hideClearsError) n.classList.remove("error");
    }, options.holdMs);
  };
}
