// Page-test harness: a real editor-side bridge (tovel_shell_page_host) plus headless
// Chromium through playwright-core. See README.md beside this file.

import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const require = createRequire(import.meta.url);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const { chromium } = require(path.join(repoRoot, "node_modules", "playwright-core"));

export const chromiumPath = process.env.TOVEL_CHROMIUM || "/usr/bin/chromium";

// Flags that keep the browser quiet and off the network; playwright adds --no-sandbox
// by itself (it launches without the sandbox unless asked), which running as root needs.
export const chromiumFlags = [
  "--headless",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Starts the page host. options: { host, product, pages, files: {name: path}, answers, initValue, args }.
// Returns { root, calls, lines, waitFor(predicate, ms), waitForCall(command, ms), emit, setVisible,
// request(command, ms), stop }. request() is for hosts that reply to each command (the product
// page host): it resolves with the reply and rejects with the host's error message.
export async function startPageHost(options = {}) {
  const hostPath = options.host || process.env.TOVEL_SHELL_PAGE_HOST;
  if (!hostPath) throw new Error("set TOVEL_SHELL_PAGE_HOST to the page host program");

  const args = [];
  if (options.product) args.push("--product", options.product);
  if (options.pages) args.push("--pages", options.pages);
  for (const [name, file] of Object.entries(options.files || {})) args.push("--file", `${name}=${file}`);
  if (options.answers) args.push("--answers", JSON.stringify(options.answers));
  if (options.initValue) args.push("--init-value", options.initValue);
  args.push(...(options.args || []));

  const child = spawn(hostPath, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiters = new Set();
  let exited = false;

  const check = () => {
    for (const w of waiters) {
      const found = lines.find(w.predicate);
      if (found) {
        waiters.delete(w);
        clearTimeout(w.timer);
        w.resolve(found);
      }
    }
  };

  createInterface({ input: child.stdout }).on("line", (text) => {
    try {
      lines.push(JSON.parse(text));
    } catch {
      return;
    }
    check();
  });

  child.on("exit", () => {
    exited = true;
    for (const w of waiters) {
      clearTimeout(w.timer);
      w.reject(new Error("page host exited"));
    }
    waiters.clear();
  });

  const waitFor = (predicate, ms = 5000) =>
    new Promise((resolve, reject) => {
      const w = { predicate, resolve, reject };
      w.timer = setTimeout(() => {
        waiters.delete(w);
        reject(new Error("timed out waiting for the page host"));
      }, ms);
      waiters.add(w);
      check();
    });

  const send = (object) => child.stdin.write(JSON.stringify(object) + "\n");
  const ready = await waitFor((l) => l.type === "ready", 10000);
  let nextSeq = 1;

  const request = async (command, ms = 5000) => {
    const seq = nextSeq++;
    send({ ...command, seq });
    const reply = await waitFor((l) => (l.type === "reply" || l.type === "error") && l.seq === seq, ms);
    if (reply.type === "error") throw new Error(reply.message);
    return reply;
  };

  return {
    root: ready.root,
    lines,
    get calls() {
      return lines.filter((l) => l.type === "call");
    },
    waitFor,
    waitForCall: (command, ms) => waitFor((l) => l.type === "call" && l.command === command, ms),
    emit: (eventId, payload) => send({ type: "emit", eventId, payload }),
    setVisible: (value) => send({ type: "visible", value }),
    request,
    async stop() {
      if (exited) return;
      const gone = new Promise((resolve) => child.on("exit", resolve));
      send({ type: "quit" });
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
      await gone;
      clearTimeout(timer);
    },
  };
}

// Headless Chromium with a fresh profile. Returns { context, newPage(), close() }.
export async function launchBrowser() {
  const profile = await mkdtemp(path.join(tmpdir(), "tovel-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumFlags,
  });
  return {
    context,
    newPage: () => context.newPage(),
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Both at once, for the common case: the page of `pages` open at the bridge root.
export async function openEditorPage(options = {}) {
  const host = await startPageHost(options);
  let browser;
  try {
    browser = await launchBrowser();
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e));
    await page.goto(host.root);
    return {
      host,
      browser,
      page,
      errors,
      async close() {
        await browser.close();
        await host.stop();
      },
    };
  } catch (e) {
    if (browser) await browser.close();
    await host.stop();
    throw e;
  }
}

// The page's notice as a user sees it: the base sheet keeps `.notice` transparent until it also
// has `.visible`, so a notice counts as shown only laid out and fully opaque, not merely unhidden.
// Waits until the notice shows `text` (any text when null) to the eye, or until it is gone.
export async function waitNoticeShown(page, text = null, timeout = 6000, selector = "#notice") {
  await page.waitForFunction(([sel, want]) => {
    const n = document.querySelector(sel);
    const style = getComputedStyle(n);
    return (want === null || n.textContent === want) && !n.hidden && style.display !== "none" && Number(style.opacity) === 1;
  }, [selector, text], { timeout });
}

export async function waitNoticeGone(page, timeout = 6000, selector = "#notice") {
  await page.waitForFunction((sel) => {
    const n = document.querySelector(sel);
    return n.hidden || getComputedStyle(n).display === "none" || Number(getComputedStyle(n).opacity) === 0;
  }, selector, { timeout });
}

// How long notices stay shown, timed by the page's own clock from its `visible` class coming to
// its going: a test cannot time that from outside on a busy machine. Call before the notice
// comes; noticeSpans gives one span (ms) for each notice that has come and gone since.
export async function recordNoticeSpans(page, selector = "#notice") {
  await page.evaluate((sel) => {
    const n = document.querySelector(sel);
    const spans = (window.__tovelNoticeSpans = []);
    let since = n.classList.contains("visible") ? performance.now() : null;
    new MutationObserver(() => {
      const on = n.classList.contains("visible");
      if (on && since === null) since = performance.now();
      if (!on && since !== null) {
        spans.push(performance.now() - since);
        since = null;
      }
    }).observe(n, { attributes: true, attributeFilter: ["class"] });
  }, selector);
}

export const noticeSpans = (page) => page.evaluate(() => window.__tovelNoticeSpans);

// A level meter's colour scale as a user sees it. The scale belongs to the bar's whole length and
// the fill only reveals the part the level reaches, so the colour at a place on the fill is the
// scale's colour at that place of the bar (a fill that squeezed the whole scale into itself would
// end every level in the clipping colour). Pictures the bar (`bar`, a selector) until two
// pictures agree, finds the fill as the run of pixels from the bar's start (its bottom, or its
// left when `horizontal`) that differ from the bar's empty far end, and samples it at `points`
// (fractions of the run). The scale is the one the fill declares (`fill`, its computed gradient,
// laid along the bar). Returns { filled (fraction of the bar), samples: [{ at, rgb, want }] }.
export async function meterScaleSamples(page, bar, fill, { horizontal = false, points = [0.3, 0.6, 0.9] } = {}) {
  const stops = await page.evaluate((sel) => {
    const image = getComputedStyle(document.querySelector(sel)).backgroundImage;
    const found = [...image.matchAll(/rgba?\(([^)]*)\)(?:\s+(-?[\d.]+)%)?/g)].map((m) => ({
      rgb: m[1].split(",").slice(0, 3).map(Number),
      at: m[2] === undefined ? null : Number(m[2]) / 100,
    }));
    // Stops without a place are spread evenly between their placed neighbours.
    if (found.length && found[0].at === null) found[0].at = 0;
    if (found.length && found[found.length - 1].at === null) found[found.length - 1].at = 1;
    for (let i = 1; i < found.length; i++) {
      if (found[i].at !== null) continue;
      let j = i;
      while (found[j].at === null) j++;
      for (let k = i; k < j; k++) found[k].at = found[i - 1].at + ((found[j].at - found[i - 1].at) * (k - i + 1)) / (j - i + 1);
    }
    return found;
  }, fill);
  if (stops.length < 2) throw new Error(`${fill} declares no colour scale`);
  const scale = (f) => {
    if (f <= stops[0].at) return stops[0].rgb;
    for (let i = 1; i < stops.length; i++) {
      if (f <= stops[i].at) {
        const a = stops[i - 1], b = stops[i];
        const t = b.at > a.at ? (f - a.at) / (b.at - a.at) : 1;
        return a.rgb.map((v, c) => v + (b.rgb[c] - v) * t);
      }
    }
    return stops[stops.length - 1].rgb;
  };

  const look = async () => {
    const png = (await page.locator(bar).screenshot()).toString("base64");
    return page.evaluate(async ([data, across]) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const pixels = g.getImageData(0, 0, img.width, img.height).data;
      const length = across ? img.width : img.height;
      // Distance d from the bar's start, along its middle line.
      const at = (d) => {
        const x = across ? d : Math.floor(img.width / 2);
        const y = across ? Math.floor(img.height / 2) : img.height - 1 - d;
        const i = (y * img.width + x) * 4;
        return [pixels[i], pixels[i + 1], pixels[i + 2]];
      };
      const empty = at(length - 3);
      const differs = (p) => p.some((v, k) => Math.abs(v - empty[k]) > 12);
      let end = 1;
      while (end < length - 3 && differs(at(end))) end++;
      return { length, filled: end, line: Array.from({ length: end }, (_, d) => at(d)) };
    }, [png, horizontal]);
  };

  let seen = null;
  for (let attempt = 0; attempt < 20; attempt++) {
    const a = await look();
    const b = await look();
    if (Math.abs(a.filled - b.filled) <= 1) {
      seen = b;
      break;
    }
  }
  if (!seen) throw new Error(`the meter ${bar} never held still for a picture`);
  return {
    filled: seen.filled / seen.length,
    samples: points.map((p) => {
      const d = Math.min(seen.filled - 1, Math.floor(p * seen.filled));
      return { at: (d + 0.5) / seen.length, rgb: seen.line[d], want: scale((d + 0.5) / seen.length).map(Math.round) };
    }),
  };
}

// Asserts that every sample of meterScaleSamples shows the scale's colour at its place on the bar.
export function assertMeterShowsScale(result, name, tolerance = 24) {
  for (const s of result.samples) {
    if (!s.rgb.every((v, i) => Math.abs(v - s.want[i]) <= tolerance))
      throw new Error(`${name}: at ${(s.at * 100).toFixed(1)} % of the bar (filled to ${(result.filled * 100).toFixed(1)} %) ` +
        `the fill is rgb(${s.rgb}), the scale there is rgb(${s.want})`);
  }
}
