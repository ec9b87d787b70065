// The Listen page in headless Chromium on an editor's bridge, for bench_listen_editor: notes when
// each frame event reaches the page, before the page's own handlers see it.
//
//   node listen_editor_delivery.mjs URL STOPFILE
//
// Prints "ready" once the page has asked for its first state, then, once STOPFILE exists, one line
// "frame <meter.time> <arrival>" per frame (arrival: the page's wall clock in ms) and exits.
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromiumFlags, chromiumPath } from "../../shell/tests/browser/page-harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const { chromium } = require(path.join(here, "../../node_modules", "playwright-core"));

const [url, stopFile] = process.argv.slice(2);
const browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumFlags });
try {
  const page = await browser.newPage({ viewport: { width: 715, height: 455 } });
  // Before any script of the page: the bridge's socket stamps each frame as it arrives.
  await page.addInitScript(() => {
    window.__arrivals = [];
    const Native = window.WebSocket;
    window.WebSocket = new Proxy(Native, {
      construct(target, args) {
        const socket = new target(...args);
        socket.addEventListener("message", (event) => {
          const arrival = performance.timeOrigin + performance.now();
          if (typeof event.data !== "string" || !event.data.startsWith('{"eventId":"tovelFrame"')) return;
          const at = event.data.lastIndexOf('"meter":{"time":');
          if (at >= 0) window.__arrivals.push([parseFloat(event.data.slice(at + 16, at + 48)), arrival]);
        });
        return socket;
      },
    });
  });
  await page.goto(url);
  await page.waitForFunction(() => window.__arrivals.length > 0, null, { timeout: 30000 });
  console.log("ready");
  while (!existsSync(stopFile)) await new Promise((resolve) => setTimeout(resolve, 100));
  const arrivals = await page.evaluate(() => window.__arrivals);
  for (const [time, arrival] of arrivals) console.log(`frame ${time} ${arrival}`);
} finally {
  await browser.close();
}
