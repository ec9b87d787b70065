// Helpers of the studio page's Chromium tests: a browser with WebGL from SwiftShader (or
// with WebGL 2 or all WebGL taken away), a call recorder, a static server for the
// demonstration folder, and the page's source modules for tests that import one.
import { createServer } from "node:http";
import { readFile, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const require = createRequire(import.meta.url);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");
const { chromium } = require(path.join(repoRoot, "node_modules", "playwright-core"));

// SwiftShader's WebGL; the GPU process needs no display, and one that does not answer
// (the page host's :999) would take WebGL away.
const glFlags = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--autoplay-policy=no-user-gesture-required"];

// webgl: 2 (as the browser offers), 1 (no WebGL 2) or 0 (none).
function webglScript(webgl) {
  return `(() => {
    const level = ${webgl};
    if (level >= 2) return;
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, options) {
      if (kind === "webgl2") return null;
      if (level === 0 && (kind === "webgl" || kind === "experimental-webgl")) return null;
      return original.call(this, kind, options);
    };
  })();`;
}

// Every page call and answer, in order: window.__calls [{command, data, id, at}], window.__answers.
const recorderScript = `(() => {
  window.__calls = [];
  window.__answers = [];
  window.__drop = null; // a command name: its next call is held back (never answered)
  window.__held = [];
  let juce;
  Object.defineProperty(window, "__JUCE__", {
    configurable: true,
    get() { return juce; },
    set(value) {
      juce = value;
      const backend = value && value.backend;
      if (!backend) return;
      const emit = backend.emitEvent.bind(backend);
      backend.emitEvent = (id, payload) => {
        if (id === "__juce__invoke") {
          const [command, data] = payload.params;
          window.__calls.push({ command, data: JSON.parse(JSON.stringify(data)), id: payload.resultId, at: performance.now() });
          if (window.__drop === command) { window.__drop = null; window.__held.push(() => emit(id, payload)); return; }
        }
        return emit(id, payload);
      };
      const listen = backend.addEventListener.bind(backend);
      backend.addEventListener = (id, fn) => listen(id, id === "__juce__complete" ? (p) => { window.__answers.push({ id: p.promiseId, at: performance.now() }); fn(p); } : fn);
    },
  });
})();`;

export async function launchStudioBrowser({ webgl = 2 } = {}) {
  const profile = await mkdtemp(path.join(tmpdir(), "tovel-studio-"));
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== "DISPLAY"));
  const context = await chromium.launchPersistentContext(profile, { executablePath: process.env.TOVEL_CHROMIUM || "/usr/bin/chromium", headless: true, args: glFlags, env, viewport: { width: 1100, height: 700 } });
  await context.addInitScript(webglScript(webgl));
  await context.addInitScript(recorderScript);
  return {
    context,
    async newPage() {
      const page = context.pages()[0] && !context.pages()[0].url().startsWith("http") ? context.pages()[0] : await context.newPage();
      page.errors = [];
      page.on("pageerror", (e) => page.errors.push(e));
      return page;
    },
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

const types = { html: "text/html", js: "text/javascript", css: "text/css", wasm: "application/wasm" };

// Serves a folder on 127.0.0.1. options.missing: paths answered 404; options.replace: path -> text.
export async function serveFolder(folder, options = {}) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let name = decodeURIComponent(url.pathname);
    if (name === "/") name = "/studio.html";
    if ((options.missing || []).includes(name) || name.includes("..")) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = options.replace && name in options.replace ? Buffer.from(options.replace[name]) : await readFile(path.join(folder, name));
      res.writeHead(200, { "Content-Type": types[name.split(".").pop()] || "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}

// The archive carries the page script bundled; its modules come from web/src, answered under
// src/ beside the page, so that a test can import one module (and what it imports) there.
const sourceDir = path.join(repoRoot, "plugins", "reverb", "web", "src");
export async function routePageSources(page) {
  await page.route(/\/src\/[\w-]+\.js$/, (route) => {
    const name = new URL(route.request().url()).pathname.split("/").pop();
    return route.fulfill({ path: path.join(sourceDir, name), contentType: "text/javascript" });
  });
}

export const waitForStudio = (page, native = true) =>
  page.waitForFunction((n) => window.__tovelStudio && (!n || window.__tovelStudio.nativeReady), native, { timeout: 15000 });
