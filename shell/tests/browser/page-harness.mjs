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
