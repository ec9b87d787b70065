// The call road to the plug-in: the native function with its 5 s time-out, and the queue that
// sends calls one after another.
export const TIMEOUT_TEXT = "插件连接超时，请重新打开窗口。";

// The framework's native-function protocol over window.__JUCE__, with the 5 s time-out.
export function createBridge(timeoutMs = 5000) {
  const juce = window.__JUCE__;
  const data = juce && juce.initialisationData;
  const native = !!(data && Object.prototype.hasOwnProperty.call(data, "tovel") && juce.backend);
  let nextId = 0;
  const pending = new Map();
  if (native) {
    juce.backend.addEventListener("__juce__complete", (payload) => {
      if (!payload) return;
      const entry = pending.get(payload.promiseId);
      if (!entry) return; // late or unknown: its call was already given up
      pending.delete(payload.promiseId);
      clearTimeout(entry.timer);
      const result = payload.result;
      if (result !== null && typeof result === "object" && "error" in result) entry.reject(new Error(String(result.error)));
      else entry.resolve(result);
    });
  }
  return {
    native,
    call(command, data) {
      if (!native) return Promise.resolve(undefined);
      return new Promise((resolve, reject) => {
        const id = nextId++;
        const timer = setTimeout(() => {
          pending.delete(id);
          reject(new Error(TIMEOUT_TEXT));
        }, timeoutMs);
        pending.set(id, { resolve, reject, timer });
        juce.backend.emitEvent("__juce__invoke", { name: "tovel", params: [command, data === undefined ? {} : data], resultId: id });
      });
    },
    on(eventId, fn) {
      if (native) juce.backend.addEventListener(eventId, fn);
    },
  };
}

// Calls one after another; waiting patches merge (values key by key, later values winning).
export function createQueue(call, { onAnswer, onError }) {
  let tail = Promise.resolve();
  let batch = null;
  const queue = {
    pending: 0,
    command(name, data) {
      batch = null;
      return run(name, () => data);
    },
    patch(data) {
      if (batch) {
        const values = Object.assign({}, batch.data.values, data.values || {});
        Object.assign(batch.data, data, { values });
        return batch.promise;
      }
      const mine = { data: Object.assign({}, data, { values: Object.assign({}, data.values || {}) }) };
      batch = mine;
      mine.promise = run("patch", () => {
        if (batch === mine) batch = null;
        return mine.data;
      });
      return mine.promise;
    },
    // Settles once every call queued so far has settled.
    drained() {
      return tail.then(() => undefined);
    },
  };
  function run(name, dataAtSend) {
    queue.pending++;
    const result = tail.then(async () => {
      try {
        const answer = await call(name, dataAtSend());
        onAnswer(answer, queue.pending === 1);
        return answer;
      } catch (e) {
        onError(e);
        return undefined;
      } finally {
        queue.pending--;
      }
    });
    tail = result;
    return result;
  }
  return queue;
}
