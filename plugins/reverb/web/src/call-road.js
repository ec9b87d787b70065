// The call road to the plug-in: the native function with its 5 s time-out, and the queue that
// sends calls one after another.
import { nativeBridge } from "../../../../shell/web/modules/call-road.js";

export const TIMEOUT_TEXT = "插件连接超时，请重新打开窗口。";

// The framework's native-function protocol over window.__JUCE__, with the 5 s time-out: the
// page's initialisation key "tovel" need only be present; an answer with an "error" member
// rejects with it; without the native bridge a call settles with nothing.
export function createBridge(timeoutMs = 5000) {
  return nativeBridge({
    initialisationKey: "tovel",
    keyPresent: true,
    timeoutMs,
    timeoutText: TIMEOUT_TEXT,
    errorOf: (result) => (result !== null && typeof result === "object" && "error" in result ? String(result.error) : null),
    offline: () => Promise.resolve(undefined),
  });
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
