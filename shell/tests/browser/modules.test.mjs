// The shared page modules in headless Chromium, in the configurations the pages use them in:
// the notice line (hold, sticky, shown by class or by `hidden`) and the tooltip (delay or at
// once, skipped elements, leaving, Escape, a press). Time is Playwright's clock, run forward.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./page-harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.resolve(here, "../../web/modules");

const html = `<!doctype html><meta charset="utf-8">
<style>button { display: block; width: 120px; height: 40px; margin: 20px; } #tooltip { position: fixed; }</style>
<p id="notice"></p><p id="line" hidden></p><div id="tooltip" hidden></div>
<button id="a" data-tip="a">A</button><button id="b" data-tip="b">B</button><button id="off" data-tip="off" disabled>off</button>
<button id="plain">plain</button>
<script type="module">
import { notice } from "./modules/call-road.js";
import { tooltip } from "./modules/tooltips.js";
window.notices = {
  byClass: notice({ holdMs: 3500, hideClearsError: true }),
  byHidden: notice({ id: "line", holdMs: 2450, byHidden: true }),
};
window.makeTips = (options) => {
  const tips = tooltip(Object.assign({
    node: () => document.getElementById("tooltip"),
    text: (key) => "tip " + key,
    off: () => false,
    place: (tip) => { tip.style.left = "300px"; tip.style.top = "10px"; },
  }, options, { skip: options.skipDisabled ? (el) => el.disabled : undefined }));
  tips.wire();
  window.tips = tips;
};
window.loaded = true;
</script>`;

let server, browser, url;

before(async () => {
  server = createServer(async (request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    if (name === "/") return response.writeHead(200, { "content-type": "text/html" }).end(html);
    const m = /^\/modules\/([a-z-]+\.js)$/.exec(name);
    if (!m) return response.writeHead(404).end();
    response.writeHead(200, { "content-type": "text/javascript" }).end(await readFile(path.join(modules, m[1])));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  url = `http://127.0.0.1:${server.address().port}/`;
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

async function open() {
  const page = await browser.newPage();
  await page.clock.install();
  await page.goto(url);
  await page.waitForFunction(() => window.loaded);
  return page;
}

const shown = (page, id) =>
  page.evaluate((i) => {
    const n = document.getElementById(i);
    return { text: n.textContent, hidden: n.hidden, classes: n.className };
  }, id);

test("the notice holds for its time, a sticky one until the next, by class or by hidden", async () => {
  const page = await open();
  try {
    await page.evaluate(() => window.notices.byClass("refused", true));
    assert.deepEqual(await shown(page, "notice"), { text: "refused", hidden: false, classes: "error visible" });
    await page.clock.runFor(3400);
    assert.equal((await shown(page, "notice")).classes, "error visible");
    await page.clock.runFor(200);
    assert.equal((await shown(page, "notice")).classes, "");

    // A sticky notice outlives the hold, and the hold of the one before it.
    await page.evaluate(() => window.notices.byClass("first"));
    await page.clock.runFor(2000);
    await page.evaluate(() => window.notices.byClass("start-up failed", false, true));
    await page.clock.runFor(10000);
    assert.deepEqual(await shown(page, "notice"), { text: "start-up failed", hidden: false, classes: "visible" });
    await page.evaluate(() => window.notices.byClass("next"));
    await page.clock.runFor(3600);
    assert.equal((await shown(page, "notice")).classes, "");

    // By hidden: no classes; a newer notice restarts the time.
    await page.evaluate(() => window.notices.byHidden("one"));
    assert.deepEqual(await shown(page, "line"), { text: "one", hidden: false, classes: "" });
    await page.clock.runFor(2000);
    await page.evaluate(() => window.notices.byHidden("two"));
    await page.clock.runFor(2000);
    assert.deepEqual(await shown(page, "line"), { text: "two", hidden: false, classes: "" });
    await page.clock.runFor(500);
    assert.equal((await shown(page, "line")).hidden, true);
  } finally {
    await page.close();
  }
});

test("tooltips: after the delay or at once, none on a skipped element, hidden by leaving, Escape and a press", async () => {
  const cases = [
    // the Reverb's, the EQ's, the Delay's and the Comp's
    { options: { delayMs: 450, holdOnTarget: true, keepOnLeave: true, pressCapture: true, hideOnEscape: true, skipDisabled: true } },
    { options: { delayMs: 0, holdOnTarget: true, keepOnLeave: true, pressCapture: true, skipDisabled: true } },
    { options: { delayMs: 300, holdOnTarget: true, pressCapture: true } },
    { options: { delayMs: 550, hideOnBlur: true } },
  ];
  for (const { options } of cases) {
    const label = JSON.stringify(options);
    const page = await open();
    try {
      await page.evaluate((o) => window.makeTips(o), options);
      const tip = () => shown(page, "tooltip");
      await page.hover("#a");
      assert.equal((await tip()).hidden, options.delayMs > 0, label);
      await page.clock.runFor(options.delayMs + 50);
      assert.deepEqual([(await tip()).hidden, (await tip()).text], [false, "tip a"], label);

      // Over another element without a tip: hidden (by leaving, or by the pointer's arrival).
      await page.hover("#plain");
      await page.clock.runFor(600);
      assert.equal((await tip()).hidden, true, label);

      // A skipped (disabled) element shows none; unskipped, a disabled button still shows its tip.
      // (Chromium sends no pointer events to a disabled button; the event stands in for one.)
      await page.evaluate(() => document.getElementById("off").dispatchEvent(new PointerEvent("pointerover", { bubbles: true })));
      await page.clock.runFor(600);
      assert.equal((await tip()).hidden, !!options.skipDisabled, label);

      await page.hover("#b");
      await page.clock.runFor(600);
      assert.equal((await tip()).text, "tip b", label);
      await page.keyboard.press("Escape");
      assert.equal((await tip()).hidden, !!options.hideOnEscape, label);
      await page.mouse.down();
      await page.mouse.up();
      assert.equal((await tip()).hidden, true, label);
    } finally {
      await page.close();
    }
  }
});
