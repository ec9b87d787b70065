// Tovel EQ under a private Xvfb, its page in WebKitGTK, clicked with xdotool where Chromium lays
// the same page out: in the VST3 and the LV2 inside the editor host the add-band button makes
// the host see Band 1 Present; in the Standalone, which opens at 85 % to fit the 1280 x 800
// screen, the spectrum button writes spectrum false into the user's preferences file.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { startXvfb } from "../../../../shell/tests/browser/xvfb.mjs";
import { openEditorPage } from "../../../../shell/tests/browser/page-harness.mjs";

const program = process.env.TOVEL_EQ_STANDALONE;
const pageHost = process.env.TOVEL_PRODUCT_PAGE_HOST;
const editorHost = process.env.TOVEL_EDITOR_HOST;
const plugins = [
  ["vst3", process.env.TOVEL_EQ_VST3],
  ["lv2", process.env.TOVEL_EQ_LV2, process.env.TOVEL_EQ_LV2_URI],
];
const screenshots = process.env.TOVEL_SCREENSHOT_DIR;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let xvfb, app, home, env;

async function until(what, check, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out: ${what}`);
    await sleep(100);
  }
}


const x = (cmd, args) => execFileSync(cmd, args, { env, encoding: "utf8" });

before(async () => {
  assert.ok(program, "set TOVEL_EQ_STANDALONE to the Standalone program");
  home = await mkdtemp(path.join(tmpdir(), "tovel-eq-standalone-"));
  const started = await startXvfb();
  xvfb = started.server;
  env = {
    ...process.env,
    DISPLAY: started.display,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"),
    TOVEL_TEST_PREFERENCES_DIR: path.join(home, "prefs"),
    NO_AT_BRIDGE: "1",
  };
});

after(async () => {
  // The program and the web view's process it started, then the server.
  if (app && app.exitCode === null) {
    try {
      process.kill(-app.pid, "SIGTERM");
    } catch {}
    const end = Date.now() + 10000;
    while (app.exitCode === null && app.signalCode === null && Date.now() < end) await sleep(100);
    try {
      process.kill(-app.pid, "SIGKILL");
    } catch {}
  }
  if (xvfb && xvfb.exitCode === null) xvfb.kill();
  if (home) await rm(home, { recursive: true, force: true });
});

// Where the page puts a control, in design pixels, as Chromium lays it out at 1100 x 750.
async function centreInChromium(selector) {
  // The page host's framework stays off every real display; its preferences stay in the test's home.
  process.env.DISPLAY = ":999";
  process.env.TOVEL_TEST_PREFERENCES_DIR = path.join(home, "chromium-prefs");
  const editor = await openEditorPage({ host: pageHost, product: "eq" });
  try {
    await editor.page.setViewportSize({ width: 1100, height: 750 });
    await editor.page.waitForFunction(() => window.tovelEqPage && window.tovelEqPage.ready, null, { timeout: 15000 });
    const box = await editor.page.locator(selector).boundingBox();
    return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  } finally {
    await editor.close();
  }
}

const readPrefs = async (file) => {
  try {
    return JSON.parse(await readFile(file, "utf8"));
  } catch {
    return null;
  }
};

// The editor host on standard input and output, one line each way.
function startEditorHost(args) {
  const child = spawn(editorHost, args, { env, stdio: ["pipe", "pipe", "ignore"], detached: true });
  const lines = [];
  let buffer = "";
  child.stdout.on("data", (chunk) => {
    buffer += chunk;
    const parts = buffer.split("\n");
    buffer = parts.pop();
    lines.push(...parts);
  });
  const waitLine = (re, ms = 30000) => until(`a line like ${re}`, () => lines.map((l) => re.exec(l)).find(Boolean), ms);
  return { child, lines, waitLine, send: (text) => child.stdin.write(text + "\n") };
}

for (const [format, bundle, uri] of plugins) {
  test(`the ${format.toUpperCase()} in the editor host: a click on the page's add-band button reaches the host`, async () => {
    assert.ok(editorHost && bundle, "set TOVEL_EDITOR_HOST and the plug-in bundles");
    const spot = await centreInChromium("#add-band");
    const host = startEditorHost([format, bundle, ...(uri ? [uri] : [])]);
    try {
      await host.waitLine(/^loaded /);
      host.send("open");
      const opened = await host.waitLine(/^opened (\d+) (\d+) (\d+)/);
      assert.deepEqual([opened[2], opened[3]], ["1100", "750"]);
      const present = async () => {
        const asked = host.lines.length;
        host.send("param Band 1 Present");
        const m = await until("the host's answer", () => host.lines.slice(asked).map((l) => /^param Band 1 Present (\S+)$/.exec(l)).find(Boolean), 5000);
        return Number(m[1]);
      };
      assert.equal(await present(), 0);
      // The page may still be loading: click again only when nothing arrived for a while.
      await until(
        "Band 1 Present in the host",
        async () => {
          x("xdotool", ["mousemove", "--window", opened[1], String(spot.x), String(spot.y), "click", "1"]);
          for (let i = 0; i < 15; i++) {
            await sleep(200);
            if ((await present()) === 1) return true;
          }
          return false;
        },
        60000,
      );
      if (screenshots) x("import", ["-window", "root", path.join(screenshots, `eq-${format}-webkitgtk.png`)]);
      host.send("close");
      await host.waitLine(/^closed$/);
      host.send("quit");
      await host.waitLine(/^unloaded$/);
    } finally {
      try {
        process.kill(-host.child.pid, "SIGKILL");
      } catch {}
    }
  });
}

test("the Standalone opens at 935 x 638 on a 1280 x 800 screen and a click on its page's spectrum button reaches the editor", async () => {
  assert.ok(pageHost, "set TOVEL_PRODUCT_PAGE_HOST to the EQ page host program");
  // At 100 % its window (title bar and muted-input notice included) would be taller than the
  // screen: it opens at 85 %, where the page is the design scaled from its top-left corner.
  const design = await centreInChromium("#spectrum-toggle");
  const spot = { x: Math.round(design.x * 0.85), y: Math.round(design.y * 0.85) };
  app = spawn(program, [], { env, stdio: "ignore", detached: true });
  const prefsFile = path.join(home, "prefs", "Tovel EQ.json");

  const editorWindow = await until("the editor inside the window", async () => {
    // The framework makes the window again while it sets it up: a window gone during the
    // query fails it, and the next look sees the new one.
    let tree;
    try {
      tree = x("xwininfo", ["-root", "-tree"]);
    } catch {
      return null;
    }
    if (!/"Tovel EQ"/.test(tree)) return null;
    const m = /\b935x638\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(tree);
    return m ? { x: Number(m[1]), y: Number(m[2]) } : null;
  });

  // The page may still be loading when the window shows: click again only when a click
  // has had time to arrive and nothing was written.
  const prefs = await until(
    "spectrum false in the preferences file",
    async () => {
      x("xdotool", ["mousemove", String(editorWindow.x + spot.x), String(editorWindow.y + spot.y), "click", "1"]);
      for (let i = 0; i < 30; i++) {
        await sleep(100);
        const p = await readPrefs(prefsFile);
        if (p && p.spectrum === false) return p;
      }
      return null;
    },
    60000,
  );
  assert.equal(prefs.spectrum, false);
  assert.equal(prefs.spectrumGrab, false);
  assert.equal(prefs.scale, 1, "the window's fit to the screen is not the user's scale");

  if (screenshots) {
    await sleep(1000);
    x("import", ["-window", "root", path.join(screenshots, "eq-standalone-webkitgtk.png")]);
  }
});
