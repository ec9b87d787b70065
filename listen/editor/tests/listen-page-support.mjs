// What the Listen page tests share: the page behind a scripted bridge (the shell's page host
// answering from a table), the preview served as plain files (the page script as the build
// bundles it), and the snapshot the preview starts from, which the scripted answers are made of.

import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, openEditorPage } from "../../../shell/tests/browser/page-harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../../..");
export const webDir = path.join(repoRoot, "listen/web");
const layerDir = () => {
  if (!process.env.TOVEL_PAGE_LAYER_DIR) throw new Error("set TOVEL_PAGE_LAYER_DIR to the built page layer");
  return process.env.TOVEL_PAGE_LAYER_DIR;
};
// The page script is bundled from listen/web/src by the build.
const pageScript = () => {
  if (!process.env.TOVEL_LISTEN_APP_JS) throw new Error("set TOVEL_LISTEN_APP_JS to the built page script");
  return process.env.TOVEL_LISTEN_APP_JS;
};

// The preview's own snapshot, as the editor would answer "initialize" (guide already seen).
export function snapshot(edit) {
  const s = JSON.parse(readFileSync(path.join(webDir, "parameter-schema.json"), "utf8"));
  s.ui.onboardingDone = true;
  s.isStandalone = false;
  if (edit) edit(s);
  return s;
}

export async function waitReady(page) {
  await page.waitForFunction(() => window.tovelListenPage && window.tovelListenPage.ready, null, { timeout: 15000 });
}

// The page archive as the build packs it, answered by the shell's page host from `answers`.
export async function openScriptedPage(answers, viewport = { width: 1100, height: 700 }) {
  const layer = layerDir();
  const editor = await openEditorPage({
    host: process.env.TOVEL_SHELL_PAGE_HOST,
    product: "listen",
    pages: webDir,
    files: {
      "app.js": pageScript(),
      "tovel-bridge-client.js": path.join(layer, "tovel-bridge-client.js"),
      "tovel-compat.js": path.join(layer, "tovel-compat.js"),
      "tovel-compat.css": path.join(layer, "tovel-compat.css"),
      "tovel-dialog-base.css": path.join(layer, "tovel-dialog-base.css"),
      "shared/reverb.css": path.join(layer, "shared/reverb.css"),
    },
    answers,
    initValue: "0.6.5",
  });
  await editor.page.setViewportSize(viewport);
  await waitReady(editor.page);
  return editor;
}

// The page on plain files (no editor): the preview stand-in answers.
export async function openPreviewPage(viewport = { width: 1100, height: 700 }) {
  const layer = layerDir();
  const script = pageScript();
  const types = { html: "text/html", js: "text/javascript", css: "text/css", json: "application/json", png: "image/png" };
  const server = createServer(async (request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname).slice(1) || "index.html";
    if (name.includes("..")) return response.writeHead(404).end();
    const own = { "tovel-bridge-client.js": path.join(layer, "tovel-bridge-client.js"), "app.js": script };
    const candidates = own[name] ? [own[name]] : [path.join(webDir, name), path.join(layer, name)];
    for (const file of candidates) {
      try {
        const body = await readFile(file);
        response.writeHead(200, { "content-type": types[name.split(".").pop()] || "application/octet-stream" });
        return response.end(body);
      } catch {}
    }
    response.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const browser = await launchBrowser();
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.setViewportSize(viewport);
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await waitReady(page);
  return {
    page,
    errors,
    async close() {
      await browser.close();
      server.close();
    },
  };
}

// One call through the page's own road: {result} or {error}.
export const pageCall = (page, command, data) =>
  page.evaluate(
    ([c, d]) => window.tovelListenPage.send(c, d).then((result) => ({ result }), (error) => ({ error: error.message })),
    [command, data],
  );

export const framesSeen = (page) => page.evaluate(() => window.tovelListenPage.frames);

// Emits a frame and waits until the page has taken it.
export async function emitFrame(editor, frame) {
  const before = await framesSeen(editor.page);
  editor.host.emit("tovelFrame", frame);
  await editor.page.waitForFunction((n) => window.tovelListenPage.frames > n, before, { timeout: 5000 });
}

export const text = (page, selector) => page.textContent(selector);
