// The page compatibility layer, as built for the page archives, in headless Chromium:
// an engine with every facility is left alone; with the facilities deleted before the
// layer runs, each fill installs and works; the flex-gap emulation (forced here, since
// Chromium has native gaps); the start-up banner.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./page-harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.join(here, "pages/compat");
const layerDir = process.env.TOVEL_PAGE_LAYER_DIR;
// Where to put screenshots for a person to look at; none without it.
const shots = process.env.TOVEL_SCREENSHOT_DIR;
const BANNER_PREFIX = "界面加载异常，请记录此信息并重新打开插件：";

const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8" };

// Serves the fixtures over the built layer folder (a page's archive holds both side by
// side); `replace` fills placeholders in the HTML.
function startServer(folders, replace = {}) {
  const server = http.createServer(async (request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname).replace(/^\/+/, "");
    for (const folder of folders) {
      const file = path.resolve(folder, name);
      if (!file.startsWith(folder + path.sep)) break;
      try {
        let body = await readFile(file);
        const ext = path.extname(file);
        if (ext === ".html") {
          let text = body.toString("utf8");
          for (const [key, value] of Object.entries(replace)) text = text.replaceAll(key, value);
          body = Buffer.from(text);
        }
        response.writeHead(200, { "content-type": types[ext] || "application/octet-stream" });
        response.end(body);
        return;
      } catch {
        // Not in this folder.
      }
    }
    response.writeHead(404);
    response.end();
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })),
  );
}

// Names of every facility the layer may fill, read in the page.
const FACILITIES = `({
  hasOwn: Object.hasOwn, randomUUID: crypto.randomUUID, elementReplaceChildren: Element.prototype.replaceChildren,
  fragmentReplaceChildren: DocumentFragment.prototype.replaceChildren, at: Array.prototype.at, structuredClone: window.structuredClone,
  queueMicrotask: window.queueMicrotask, ResizeObserver: window.ResizeObserver, globalThis: globalThis, fromEntries: Object.fromEntries,
  replaceAll: String.prototype.replaceAll, finally: Promise.prototype.finally, PointerEvent: window.PointerEvent,
  setPointerCapture: Element.prototype.setPointerCapture, releasePointerCapture: Element.prototype.releasePointerCapture,
  showModal: HTMLDialogElement.prototype.showModal, CustomEvent: window.CustomEvent })`;

let browser;
let server;
let other;

before(async () => {
  assert.ok(layerDir, "set TOVEL_PAGE_LAYER_DIR to the built page-layer folder");
  other = await startServer([fixtures]);
  server = await startServer([fixtures, path.resolve(layerDir)], { __OTHER_ORIGIN__: other.origin });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  server?.close();
  other?.close();
});

// Past the refresh that a change schedules for the next animation frame.
const nextFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));

async function open(fixture, initScript) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  if (initScript) await page.addInitScript(initScript);
  await page.goto(`${server.origin}/${fixture}`);
  await page.waitForLoadState("load");
  await nextFrames(page);
  return { page, errors };
}

test("in an engine with every facility nothing is installed and nothing throws", async () => {
  const { page, errors } = await open("flex.html", `window.__before = ${FACILITIES};`);
  const same = await page.evaluate(`(() => { const after = ${FACILITIES}; return Object.keys(after).filter((k) => after[k] !== window.__before[k]); })()`);
  assert.deepEqual(same, [], "facilities replaced in a full engine");
  assert.deepEqual(await page.evaluate(() => window.__tovelCompatibility), { target: "safari11", installed: true });
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("tovel-legacy-flex-gap")), false);
  // No margins touched, no dialog overlay, and a broken image (an error event without a
  // message) shows no banner.
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("body *")].filter((e) => /margin/.test(e.style.cssText)).map((e) => e.id)), []);
  assert.equal(await page.evaluate(() => document.querySelector("._dialog_overlay, #tovel-startup-error")), null);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the forced flex-gap emulation sets main and cross gaps and keeps automatic margins", async () => {
  const { page, errors } = await open("flex.html", "window.__TOVEL_FORCE_LEGACY_FLEX_GAP = true;");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("tovel-legacy-flex-gap")), true);
  // The sheet from another origin is really unreadable, and was skipped without a fault.
  assert.equal(
    await page.evaluate(() => {
      const sheet = [...document.styleSheets].find((s) => s.href && s.href.endsWith("/other.css"));
      try {
        return sheet.cssRules.length >= 0 && "readable";
      } catch {
        return "unreadable";
      }
    }),
    "unreadable",
  );
  assert.deepEqual(errors, []);

  const margins = (ids, prop) => page.evaluate(([ids, prop]) => ids.map((id) => getComputedStyle(document.getElementById(id))[prop]), [ids, prop]);

  // Three children at 6px: the second and third get base + 6px, the first keeps its own.
  assert.deepEqual(await margins(["r1", "r2", "r3"], "marginLeft"), ["2px", "9px", "6px"]);
  assert.equal(await page.evaluate(() => document.getElementById("r1").style.marginLeft), "");

  // margin-left: auto from a style rule is never touched; it still pushes the child right.
  assert.deepEqual(await margins(["a1", "a2"], "marginLeft"), ["0px", "6px"]);
  const auto = await page.evaluate(() => {
    const row = document.getElementById("autoRow").getBoundingClientRect();
    const pushed = document.getElementById("a3");
    return { inline: pushed.style.marginLeft, right: pushed.getBoundingClientRect().right, rowRight: row.right };
  });
  assert.equal(auto.inline, "");
  assert.equal(auto.right, auto.rowRight);

  // Six 50px buttons in 200px at 8px / 4px: three per line; the fourth moved to line 2,
  // lost its main gap and, with the rest of line 2, got the cross gap.
  const ids = ["b1", "b2", "b3", "b4", "b5", "b6"];
  assert.deepEqual(await margins(ids, "marginLeft"), ["0px", "8px", "8px", "0px", "8px", "8px"]);
  assert.deepEqual(await margins(ids, "marginTop"), ["0px", "0px", "0px", "4px", "4px", "4px"]);
  const rects = await page.evaluate((ids) => ids.map((id) => document.getElementById(id).getBoundingClientRect().toJSON()), ids);
  assert.equal(rects[1].left - rects[0].right, 8);
  assert.equal(rects[3].left, rects[0].left);
  assert.equal(rects[3].top - rects[0].bottom, 4);

  // The main-gap side follows direction and writing direction.
  const sides = await page.evaluate(() =>
    [...document.querySelectorAll("#dirs .dir")].map((box) => {
      const main = box.dataset.main;
      return [...box.children].map((child) => {
        const s = getComputedStyle(child);
        const set = ["margin-left", "margin-right", "margin-top", "margin-bottom"].filter((p) => s.getPropertyValue(p) !== "0px");
        return set.map((p) => `${p === main ? "main" : p}=${s.getPropertyValue(p)}`).join(",");
      });
    }),
  );
  for (const children of sides) assert.deepEqual(children, ["", "main=5px", "main=5px"]);
  await page.close();
});

test("the emulation follows the page: hidden children, the page's own margins, removed containers", async () => {
  const { page, errors } = await open("flex.html", "window.__TOVEL_FORCE_LEGACY_FLEX_GAP = true;");
  const left = (id) => page.evaluate((id) => getComputedStyle(document.getElementById(id)).marginLeft, id);

  // Hiding the first child makes the second one first: it gets its own margin back.
  await page.evaluate(() => (document.getElementById("r1").hidden = true));
  await nextFrames(page);
  assert.deepEqual([await left("r2"), await left("r3")], ["3px", "6px"]);
  await page.evaluate(() => (document.getElementById("r1").hidden = false));
  await nextFrames(page);
  assert.deepEqual([await left("r2"), await left("r3")], ["9px", "6px"]);

  // A margin the page writes itself becomes the child's base, not lost to a restore.
  await page.evaluate(() => (document.getElementById("r3").style.marginLeft = "20px"));
  await nextFrames(page);
  assert.equal(await left("r3"), "26px");

  // A child moved into an earlier flex box brings none of its old box's margin along.
  await page.evaluate(() => document.getElementById("row3").insertBefore(document.getElementById("a2"), document.getElementById("r3")));
  await nextFrames(page);
  assert.equal(await left("a2"), "6px");

  // A container that leaves the document gets its children's inline margins back.
  const inline = await page.evaluate(async () => {
    const row = document.getElementById("wrapRow");
    row.remove();
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return [...row.children].map((b) => b.getAttribute("style") || "");
  });
  assert.deepEqual(inline, ["", "", "", "", "", ""]);
  assert.deepEqual(errors, []);
  await page.close();
});

// Deletes what older engines lack, before the layer runs; native pointer events are
// stopped as they arrive, so that only the layer's relayed ones reach the page.
const OLD_ENGINE = `(() => {
  delete Object.hasOwn; delete Crypto.prototype.randomUUID; delete Element.prototype.replaceChildren;
  delete DocumentFragment.prototype.replaceChildren; delete Array.prototype.at; delete window.structuredClone;
  delete window.queueMicrotask; delete window.ResizeObserver; delete window.globalThis; delete Object.fromEntries;
  delete String.prototype.replaceAll; delete Promise.prototype.finally; delete window.PointerEvent;
  delete Element.prototype.setPointerCapture; delete Element.prototype.releasePointerCapture;
  delete HTMLDialogElement.prototype.showModal; delete HTMLDialogElement.prototype.show;
  delete HTMLDialogElement.prototype.close; delete window.HTMLDialogElement;
  for (const type of ["pointerdown", "pointermove", "pointerup", "pointerover", "pointerout", "pointerenter", "pointerleave", "pointercancel"])
    window.addEventListener(type, (e) => { if (e.isTrusted) e.stopImmediatePropagation(); }, true);
})();`;

test("with the facilities deleted, each one gets its fill", async () => {
  const { page, errors } = await open("fills.html", OLD_ENGINE);
  assert.deepEqual(errors, []);
  assert.deepEqual(await page.evaluate(() => window.__tovelCompatibility), { target: "safari13", installed: true });

  const fills = await page.evaluate(async () => {
    const isFill = (f) => typeof f === "function" && !String(f).includes("[native code]");
    const out = {};
    out.installed = Object.fromEntries(
      Object.entries({
        hasOwn: Object.hasOwn, randomUUID: crypto.randomUUID, replaceChildren: Element.prototype.replaceChildren,
        at: Array.prototype.at, structuredClone, queueMicrotask, ResizeObserver, fromEntries: Object.fromEntries,
        replaceAll: String.prototype.replaceAll, finally: Promise.prototype.finally,
        setPointerCapture: Element.prototype.setPointerCapture,
      }).map(([k, f]) => [k, isFill(f)]),
    );
    out.globalThis = globalThis === window;
    out.at = [[1, 2, 3].at(-1), [1, 2, 3].at(1.7), [1, 2, 3].at(-1.5), [1, 2, 3].at(3), [1, 2, 3].at(-4), [1, 2, 3].at("x")];
    out.atHidden = [];
    for (const key in [7]) out.atHidden.push(key);
    const original = { a: [1, { b: "x" }], c: null };
    const copy = structuredClone(original);
    out.clone = [JSON.stringify(copy) === JSON.stringify(original), copy !== original && copy.a[1] !== original.a[1]];
    out.hasOwn = [Object.hasOwn({ a: 1 }, "a"), Object.hasOwn(Object.create({ a: 1 }), "a")];
    try {
      Object.hasOwn(null, "a");
      out.hasOwnNull = "no throw";
    } catch (e) {
      out.hasOwnNull = e.constructor.name;
    }
    const uuid = crypto.randomUUID();
    out.uuid = [/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(uuid), uuid !== crypto.randomUUID()];

    const box = document.createElement("div");
    box.innerHTML = "<b>old</b><i>kept</i>";
    const kept = box.lastChild;
    box.replaceChildren(kept, "text", 5, document.createElement("u"));
    out.replaceChildren = [...box.childNodes].map((n) => n.nodeName + ":" + n.textContent);
    const fragment = document.createDocumentFragment();
    fragment.append(document.createElement("p"));
    fragment.replaceChildren("only");
    out.fragment = [...fragment.childNodes].map((n) => n.nodeName);

    const entries = Object.fromEntries(new Map([["x", 1], ["__proto__", 2]]));
    out.fromEntries = [entries.x, Object.getPrototypeOf(entries) === Object.prototype, Object.hasOwn(entries, "__proto__")];
    out.replaceAll = ["a-b-c".replaceAll("-", "+"), "abc".replaceAll("", "-"), "a.b.c".replaceAll(".", (m, i) => i), "x".replaceAll(/x/g, "y")];
    try {
      "x".replaceAll(/x/, "y");
      out.replaceAllRegExp = "no throw";
    } catch (e) {
      out.replaceAllRegExp = e.constructor.name;
    }

    const order = [];
    setTimeout(() => order.push("timer"), 0);
    queueMicrotask(() => order.push("micro"));
    order.push("sync");
    await new Promise((r) => setTimeout(r, 20));
    out.microtaskOrder = order;

    const calls = [];
    out.finally = [
      await Promise.resolve(4).finally(() => calls.push("resolved")),
      await Promise.reject(new Error("no")).finally(() => calls.push("rejected")).catch((e) => e.message),
      await Promise.resolve(5).finally(() => { throw new Error("from callback"); }).catch((e) => e.message),
    ];
    out.finallyCalls = calls;

    const sized = document.getElementById("sized");
    out.resize = await new Promise((resolve) => {
      const widths = [];
      const observer = new ResizeObserver((list) => {
        widths.push(list[0].contentRect.width);
        if (widths.length === 1) sized.style.width = "140px";
        else {
          observer.disconnect();
          resolve(widths);
        }
      });
      observer.observe(sized);
    });
    return out;
  });

  assert.deepEqual(fills, {
    installed: {
      hasOwn: true, randomUUID: true, replaceChildren: true, at: true, structuredClone: true, queueMicrotask: true,
      ResizeObserver: true, fromEntries: true, replaceAll: true, finally: true, setPointerCapture: true,
    },
    globalThis: true,
    at: [3, 2, 3, undefined, undefined, 1],
    atHidden: ["0"],
    clone: [true, true],
    hasOwn: [true, false],
    hasOwnNull: "TypeError",
    uuid: [true, true],
    replaceChildren: ["I:kept", "#text:text", "#text:5", "U:"],
    fragment: ["#text"],
    fromEntries: [1, true, true],
    replaceAll: ["a+b+c", "-a-b-c-", "a1b3c", "y"],
    replaceAllRegExp: "TypeError",
    microtaskOrder: ["sync", "micro", "timer"],
    finally: [4, "no", "from callback"],
    finallyCalls: ["resolved", "rejected"],
    resize: [100, 140],
  });

  // An error thrown in a queued microtask reaches the window's error handlers.
  const message = await page.evaluate(
    () =>
      new Promise((resolve) => {
        window.addEventListener("error", (e) => resolve(e.message), { once: true });
        queueMicrotask(() => {
          throw new Error("micro boom");
        });
      }),
  );
  assert.match(message, /micro boom/);
  await page.close();
});

test("without pointer events, a drag that leaves the dial still reaches it", async () => {
  const { page, errors } = await open("fills.html", OLD_ENGINE);
  await page.mouse.move(80, 80);
  await page.evaluate(() => (window.seen = []));
  await page.mouse.down();
  await page.mouse.move(200, 80, { steps: 3 });
  await page.keyboard.down("Shift");
  await page.mouse.move(340, 80); // over the neighbour
  await page.keyboard.up("Shift");
  await page.mouse.up();
  await page.mouse.move(345, 85); // capture released: the neighbour sees this one
  await page.mouse.move(340, 80);
  await page.mouse.down(); // the neighbour cancels its pointerdown
  await page.mouse.up();

  const seen = await page.evaluate(() => window.seen);
  const onDial = seen.filter((e) => e.at === "dial");
  assert.equal(onDial[0].type, "pointerdown");
  assert.equal(onDial.at(-1).type, "pointerup");
  const moves = onDial.filter((e) => e.type === "pointermove");
  assert.ok(moves.some((e) => e.clientX === 340 && e.buttons === 1 && e.shiftKey), JSON.stringify(moves));
  for (const e of onDial) assert.deepEqual([e.pointerId, e.pointerType, e.isPrimary], [1, "mouse", true]);

  const later = seen.slice(seen.indexOf(onDial.at(-1)) + 1);
  assert.ok(later.length > 0 && later.every((e) => e.at === "elsewhere"), JSON.stringify(later));
  // A cancelled relayed pointerdown cancels its mouse event.
  assert.deepEqual(await page.evaluate(() => window.mouseDownCancelled), [false, true]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("without native modal dialogs, dialogs (also later ones) are registered with the polyfill", async () => {
  const { page, errors } = await open("fills.html", OLD_ENGINE);
  const result = await page.evaluate(async () => {
    const dialog = document.getElementById("settings");
    // The polyfill gives each dialog it registers its own methods.
    const out = { polyfilled: typeof dialog.showModal === "function" && Object.prototype.hasOwnProperty.call(dialog, "showModal") };
    const closed = new Promise((resolve) => dialog.addEventListener("close", () => resolve(dialog.returnValue)));
    dialog.showModal();
    out.open = dialog.open;
    out.backdrop = !!(dialog.nextElementSibling && dialog.nextElementSibling.classList.contains("backdrop"));
    out.backdropStyle = getComputedStyle(dialog.nextElementSibling).position;
    out.overlay = !!document.querySelector("._dialog_overlay");
    document.getElementById("ok").click(); // form method="dialog"
    out.returnValue = await closed;
    out.closed = !dialog.open;

    const later = document.createElement("dialog");
    document.body.appendChild(later);
    await new Promise((r) => setTimeout(r, 0));
    out.later = typeof later.showModal === "function";
    return out;
  });
  assert.deepEqual(result, { polyfilled: true, open: true, backdrop: true, backdropStyle: "fixed", overlay: true, returnValue: "ok", closed: true, later: true });
  assert.deepEqual(errors, []);
  if (shots) {
    await page.evaluate(() => document.getElementById("settings").showModal());
    await page.screenshot({ path: path.join(shots, "compat-dialog-chromium.png") });
  }
  await page.close();
});

test("a script error while loading shows the banner as text, a later one replaces it, native-loading goes", async () => {
  const { page, errors } = await open("banner.html");
  assert.equal(errors.length, 1);
  const read = () =>
    page.evaluate(() => {
      const banners = document.querySelectorAll("#tovel-startup-error");
      const b = banners[0];
      const s = getComputedStyle(b);
      return {
        count: banners.length,
        tag: b.tagName,
        role: b.getAttribute("role"),
        last: document.body.lastElementChild === b,
        text: b.textContent,
        markup: b.children.length,
        loading: document.documentElement.classList.contains("native-loading"),
        style: [s.position, s.bottom, s.left, s.right, s.zIndex, s.fontSize, s.borderRadius, s.backgroundColor],
      };
    });
  const first = await read();
  assert.deepEqual(first, {
    count: 1,
    tag: "P",
    role: "alert",
    last: true,
    text: BANNER_PREFIX + "Uncaught Error: head <b>failure</b>",
    markup: 0,
    loading: false,
    style: ["fixed", "12px", "12px", "12px", "2147483647", "12px", "8px", "rgb(255, 240, 208)"],
  });
  if (shots) await page.screenshot({ path: path.join(shots, "compat-banner-chromium.png") });

  await page.evaluate(() => {
    document.documentElement.classList.add("native-loading");
    setTimeout(() => {
      throw new Error("second");
    }, 0);
  });
  await page.waitForFunction(() => document.getElementById("tovel-startup-error").textContent.endsWith("second"));
  const second = await read();
  assert.equal(second.count, 1);
  assert.equal(second.text, BANNER_PREFIX + "Uncaught Error: second");
  assert.equal(second.loading, false);
  await page.close();
});
