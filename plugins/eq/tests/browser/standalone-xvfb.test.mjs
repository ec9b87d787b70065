// Tovel EQ's Standalone under a private Xvfb: the window opens at the design size and the
// page in WebKitGTK reaches the real editor (its "ui" call writes the user's preferences file).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";

const program = process.env.TOVEL_EQ_STANDALONE;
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

// A display number of our own: one whose lock file nobody holds, on a server that stays up.
async function startXvfb() {
  for (let n = 470 + (process.pid % 40); n < 600; n++) {
    if (existsSync(`/tmp/.X${n}-lock`)) continue;
    const server = spawn("Xvfb", [`:${n}`, "-screen", "0", "1280x800x24", "-nolisten", "tcp"], { stdio: "ignore" });
    await sleep(500);
    if (server.exitCode === null) return { server, display: `:${n}` };
  }
  throw new Error("no free display");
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
  app = spawn(program, [], { env, stdio: "ignore", detached: true });
});

after(async () => {
  // The program and the web view's process it started, then the server.
  if (app && app.exitCode === null) {
    try {
      process.kill(-app.pid, "SIGTERM");
    } catch {}
    await sleep(500);
    try {
      process.kill(-app.pid, "SIGKILL");
    } catch {}
  }
  if (xvfb && xvfb.exitCode === null) xvfb.kill();
  if (home) await rm(home, { recursive: true, force: true });
});

test("the Standalone opens at 1100 x 750 and its page reaches the editor", async () => {
  const prefsFile = path.join(home, "prefs", "Tovel EQ.json");
  const prefs = await until("the page's ui call", async () => {
    try {
      return JSON.parse(await readFile(prefsFile, "utf8"));
    } catch {
      return null;
    }
  });
  assert.equal(prefs.language, "en");
  assert.equal(prefs.spectrumGrab, false);

  const tree = x("xwininfo", ["-root", "-tree"]);
  assert.match(tree, /"Tovel EQ"/, tree);
  assert.match(tree, /\b1100x750\+/, tree); // the editor inside the window

  if (screenshots) {
    await sleep(1000);
    x("import", ["-window", "root", path.join(screenshots, "eq-standalone-webkitgtk.png")]);
  }
});
