// Tovel Listen's page in WebKitGTK: the VST3 in the editor host on a private Xvfb, clicked with
// xdotool where Chromium lays the same page out. The page's quality chip reaches the host as
// Stream Quality, and the page shows no start-up banner (a screenshot is kept when asked).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { startXvfb } from "../../../shell/tests/browser/xvfb.mjs";
import { openEditorPage } from "../../../shell/tests/browser/page-harness.mjs";
import { waitReady } from "./listen-page-support.mjs";

const pageHost = process.env.TOVEL_PRODUCT_PAGE_HOST;
const editorHost = process.env.TOVEL_EDITOR_HOST;
const bundle = process.env.TOVEL_LISTEN_VST3;
const screenshots = process.env.TOVEL_SCREENSHOT_DIR;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let xvfb, home, env;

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
  home = await mkdtemp(path.join(tmpdir(), "tovel-listen-webkit-"));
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
  if (xvfb && xvfb.exitCode === null) xvfb.kill();
  if (home) await rm(home, { recursive: true, force: true });
});

// The centre of a control in the window, as Chromium lays the page out at the editor's size.
async function centreInChromium(selector, width, height) {
  process.env.DISPLAY = ":999";
  process.env.TOVEL_TEST_PREFERENCES_DIR = path.join(home, "chromium-prefs");
  const editor = await openEditorPage({ host: pageHost, product: "listen" });
  try {
    await editor.page.setViewportSize({ width, height });
    await waitReady(editor.page);
    const box = await editor.page.locator(selector).boundingBox();
    return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  } finally {
    await editor.close();
  }
}

test("the VST3's page in WebKitGTK: a click on 24-bit Lossless reaches the host, no banner", async () => {
  assert.ok(pageHost && editorHost && bundle, "set TOVEL_PRODUCT_PAGE_HOST, TOVEL_EDITOR_HOST and TOVEL_LISTEN_VST3");
  const child = spawn(editorHost, ["vst3", bundle], { env, stdio: ["pipe", "pipe", "ignore"], detached: true });
  const lines = [];
  let buffer = "";
  child.stdout.on("data", (chunk) => {
    buffer += chunk;
    const parts = buffer.split("\n");
    buffer = parts.pop();
    lines.push(...parts);
  });
  const waitLine = (re, ms = 30000) => until(`a line like ${re}`, () => lines.map((l) => re.exec(l)).find(Boolean), ms);
  const send = (line) => child.stdin.write(line + "\n");
  try {
    await waitLine(/^loaded /);
    send("open");
    const opened = await waitLine(/^opened (\d+) (\d+) (\d+)/);
    const [width, height] = [Number(opened[2]), Number(opened[3])];
    assert.deepEqual([width, height], [715, 455]);
    const spot = await centreInChromium('[data-quality-value="2"]', width, height);
    const quality = async () => {
      const asked = lines.length;
      send("param Stream Quality");
      const m = await until("the host's answer", () => lines.slice(asked).map((l) => /^param Stream Quality (\S+)$/.exec(l)).find(Boolean), 5000);
      return Number(m[1]);
    };
    assert.notEqual(await quality(), 1);
    // The page may still be loading: click again only when nothing arrived for a while.
    await until("Stream Quality 24-bit in the host", async () => {
      x("xdotool", ["mousemove", "--window", opened[1], String(spot.x), String(spot.y), "click", "1"]);
      for (let i = 0; i < 15; i++) {
        await sleep(200);
        if ((await quality()) === 1) return true;
      }
      return false;
    }, 60000);
    await sleep(1500);
    if (screenshots) x("import", ["-window", "root", path.join(screenshots, "listen-vst3-webkitgtk.png")]);
    const shot = path.join(home, "editor.png");
    x("import", ["-window", opened[1], shot]);
    assert.equal(x("identify", ["-format", "%w %h", shot]), `${width} ${height}`);
    // The start-up banner is a cream strip along the bottom of the window: the page's own
    // bottom rows are dark stone.
    const probe = x("convert", [shot, "-crop", `${width - 40}x6+20+${height - 22}`, "-resize", "1x1!", "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]", "info:"]);
    const [r, g, b] = probe.trim().split(/\s+/).map(Number);
    assert.ok(r < 120 && g < 120 && b < 120, `the bottom of the page is ${probe.trim()}, not a banner`);
    send("close");
    await waitLine(/^closed$/);
    send("quit");
    await waitLine(/^unloaded$/);
  } finally {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {}
  }
});
