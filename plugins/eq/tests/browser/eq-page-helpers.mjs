// What the EQ page tests share: where a frequency and gain lie on the page at scale 1, the
// page's own calls as it sends them, and small waits.

export const PLOT = { left: 12, top: 88, areaX: 36, areaY: 22, areaW: 932, areaH: 342 };

export function plotPoint(freq, gain = 0, range = 12) {
  return {
    x: PLOT.left + PLOT.areaX + (Math.log(freq / 20) / Math.log(1000)) * PLOT.areaW,
    y: PLOT.top + PLOT.areaY + PLOT.areaH * (0.5 - gain / (2 * range)),
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Wraps the bridge's event channel so each call the page makes is kept, with its time.
export async function recordCalls(page) {
  await page.evaluate(() => {
    if (window.__eqCalls) {
      window.__eqCalls.length = 0;
      return;
    }
    window.__eqCalls = [];
    const backend = window.__JUCE__.backend;
    const emit = backend.emitEvent.bind(backend);
    backend.emitEvent = (id, payload) => {
      if (id === "__juce__invoke") window.__eqCalls.push({ command: payload.params[0], data: payload.params[1], at: performance.now() });
      return emit(id, payload);
    };
  });
}

export const calls = (page) => page.evaluate(() => window.__eqCalls.slice());

// Waits until every call the page made is answered and nothing is queued.
export const settled = (page) =>
  page.waitForFunction(() => {
    const a = window.tovelEqPage;
    return a.pendingEdits === 0 && !a.gesture && !a.sending && a.pendingSetValues.size === 0;
  }, null, { timeout: 10000 });

export const pageCall = (page, command, data) =>
  page.evaluate(
    ([c, d]) => window.tovelEqPage.request(c, d).then((result) => ({ ok: true, result }), (e) => ({ ok: false, error: e.message })),
    [command, data],
  );
