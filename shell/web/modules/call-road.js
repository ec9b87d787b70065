// The page side of the editor's native function "tovel": calls over the framework's
// "__juce__invoke" and "__juce__complete" events, the one queue every command goes through,
// and the notification line that shows what failed.

// options: backend() gives the object to emit on (read at each call, so a page may pick
// the native backend or its preview double after wiring); timeoutText, the text a call
// rejects with when unanswered; timeoutMs (5000); errorOf(result), the text an answer is
// refused with, or null to settle with the answer itself (without it every answer settles).
// Returns call(command, data), which sends {name: "tovel", params: [command, data], resultId}
// with result IDs from 0, and complete(payload), the listener for "__juce__complete".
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
      options.backend().emitEvent("__juce__invoke", { name: "tovel", params: [command, data || {}], resultId: id });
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

// The notification line: notify(text, isError) shows the text, marked as an error or not,
// for holdMs. options: id ("notice"), holdMs, hideClearsError (the error mark goes when the
// line hides; else it stays until the next notice).
export function notice(options) {
  var timer = null;
  return function notify(text, isError) {
    var n = document.getElementById(options.id || "notice");
    n.textContent = text;
    n.classList.toggle("error", !!isError);
    n.classList.add("visible");
    clearTimeout(timer);
    timer = setTimeout(function () {
      n.classList.remove("visible");
      if (options.hideClearsError) n.classList.remove("error");
    }, options.holdMs);
  };
}
