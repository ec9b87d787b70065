// The listener page as a person uses it: headless Chromium opens the page from the real relay,
// joins a room fed by the test publisher (packets from the Listen encoders), and the samples in
// the player's ring are compared with what the C++ decoders make of the same packets.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { assertMeterShowsScale, meterScaleSamples } from "../../shell/tests/browser/page-harness.mjs";

const require = createRequire(import.meta.url);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const { chromium } = require(path.join(repoRoot, "node_modules", "playwright-core"));
const relayBin = process.env.TOVEL_RELAY_BIN;
const publisherBin = process.env.TOVEL_WEB_PUBLISHER;

let relay, port, browser, profile, work;
let roomCounter = 0;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

async function startRelay() {
  port = await freePort();
  relay = spawn(relayBin, ["-addr", `127.0.0.1:${port}`], { stdio: ["ignore", "ignore", "pipe"], env: { PATH: process.env.PATH, HOME: process.env.HOME } });
  relay.stderr.resume();
  for (let i = 0; i < 100; i++) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/healthz`);
      if (r.ok) return;
    } catch { /* not up yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("relay did not start");
}

before(async () => {
  assert.ok(relayBin && publisherBin, "TOVEL_RELAY_BIN and TOVEL_WEB_PUBLISHER must be set");
  work = await mkdtemp(path.join(tmpdir(), "tovel-webtest-"));
  await startRelay();
  profile = path.join(work, "profile");
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TOVEL_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--autoplay-policy=no-user-gesture-required"],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (relay) relay.kill("SIGTERM");
  if (work) await rm(work, { recursive: true, force: true });
});

// Starts the publisher; resolves with { lines, waitLine(text), stop(), refPath }.
function startPublisher(room, opts) {
  const refPath = path.join(work, `${room}.f32`);
  const args = ["--port", String(port), "--room", room, "--codec", opts.codec, "--ref", refPath, "--packets", String(opts.packets || 40)];
  if (opts.password) args.push("--password", opts.password);
  if (opts.e2ee) args.push("--e2ee");
  if (opts.malformed) args.push("--malformed");
  if (opts.heartbeat) args.push("--heartbeat");
  if (opts.rate) args.push("--rate", String(opts.rate));
  if (opts.extra) args.push(...opts.extra);
  const child = spawn(publisherBin, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on("line", (l) => {
    lines.push(l);
    for (const w of waiters.splice(0)) (lines.includes(w.text) ? w.resolve : (x) => waiters.push(w))();
  });
  let exited = false;
  child.on("exit", () => { exited = true; for (const w of waiters.splice(0)) w.reject(new Error("publisher exited")); });
  const waitLine = (text, ms = 20000) =>
    new Promise((resolve, reject) => {
      if (lines.includes(text)) return resolve();
      if (exited) return reject(new Error("publisher exited"));
      const w = { text, resolve, reject };
      waiters.push(w);
      setTimeout(() => reject(new Error(`no "${text}" from the publisher`)), ms);
    });
  return {
    refPath,
    waitLine,
    stop: () => new Promise((resolve) => { if (exited) return resolve(); child.on("exit", resolve); child.stdin.end(); }),
  };
}

async function openPage(query = "", { room, password, lang = "en" } = {}) {
  const page = await browser.newPage();
  await page.addInitScript((l) => { try { localStorage.setItem("tovel_listen_lang", l); } catch {} }, lang);
  await page.goto(`http://127.0.0.1:${port}/${query}`);
  if (room !== undefined) await page.fill("#roomInput", room);
  if (password !== undefined) await page.fill("#pwdInput", password);
  return page;
}

async function ringOf(page, frames) {
  return page.evaluate(async (n) => {
    const p = await window.tovelListenProbe.ring(0, n);
    return p ? { write: p.write, left: Array.from(p.left), right: Array.from(p.right) } : null;
  }, frames);
}

async function waitRing(page, frames, ms = 15000) {
  const end = Date.now() + ms;
  let r;
  while (Date.now() < end) {
    r = await ringOf(page, frames);
    if (r && r.write >= frames) return r;
    await new Promise((res) => setTimeout(res, 100));
  }
  return r;
}

async function reference(refPath) {
  const buf = await readFile(refPath);
  const f = new Float32Array(buf.buffer, buf.byteOffset, buf.byteLength / 4);
  const left = [], right = [];
  for (let i = 0; i < f.length; i += 2) {
    left.push(f[i]);
    right.push(f[i + 1]);
  }
  return { left, right };
}

const text = (page, sel) => page.locator(sel).textContent();

const cases = [
  { codec: "pcm16", frames: 240, label: "16-bit PCM · 48.0k" },
  { codec: "pcm24", frames: 160, label: "24-bit Lossless · 44.1k", rate: 44100 },
  { codec: "l24z", frames: 160, label: "24-bit Lossless · 48.0k" },
  { codec: "adpcm", frames: 480, label: "ADPCM 384k · 48.0k" },
  { codec: "opus", frames: 480, label: "Opus 192k · 48.0k", tolerance: true },
];

test("a room with a plain password opened from a share link shows no encryption tag", async () => {
  const room = `KX-PLAIN${++roomCounter}`;
  const password = "plain pass";
  const pub = startPublisher(room, { codec: "pcm16", e2ee: false, password, packets: 400 });
  await pub.waitLine("joined");
  const page = await openPage(`?room=${encodeURIComponent(room)}#k=${encodeURIComponent(password)}`);
  try {
    await page.click("#listenBtn");
    await page.waitForFunction(() => document.querySelector("#statusText").textContent === "Live Audio", null, { timeout: 8000 });
    assert.equal(await page.locator("#e2eeTag").isVisible(), false);
    assert.equal(await page.locator("#errorBox").isVisible(), false);
  } finally {
    await page.close();
    await pub.stop();
  }
});

for (const c of cases) {
  for (const e2ee of [false, true]) {
    test(`${c.codec}${e2ee ? " with e2ee" : ""}: the ring holds the decoded programme`, async () => {
      const room = `KX-${c.codec.toUpperCase()}${e2ee ? "E" : ""}${++roomCounter}`;
      const password = e2ee ? "s3cret pass" : "";
      // A second of programme, sent at twice real time, so the player is still playing when it ends.
      const packets = Math.ceil((c.rate || 48000) / c.frames);
      const pub = startPublisher(room, { codec: c.codec, e2ee, password, rate: c.rate, packets });
      await pub.waitLine("joined");
      // The e2ee link hint carries the password in the fragment, as a share link does.
      const page = e2ee
        ? await openPage(`?room=${encodeURIComponent(room)}#k=${encodeURIComponent(password)}`)
        : await openPage("", { room });
      const roomAsks = [];
      page.on("request", (r) => { if (r.url().includes("/api/room")) roomAsks.push(r.url()); });
      try {
        await page.click("#listenBtn");
        await page.waitForFunction(() => document.querySelector("#statusText").textContent === "Live Audio", null, { timeout: 8000 });
        assert.deepEqual(roomAsks, [], "no room lookup without a typed password");
        await pub.waitLine("sent");
        const ref = await reference(pub.refPath);
        assert.equal(ref.left.length, packets * c.frames);
        // Enciphered audio sounds from the eighth clean packet on (a wrong key's rare pass is never played).
        const skip = e2ee ? 7 * c.frames : 0;
        const want = ref.left.length - skip;
        const ring = await waitRing(page, want);
        assert.ok(ring, "the engine exists");
        if (!c.tolerance) {
          assert.equal(ring.write, want, "exactly the programme's frames were written");
          for (let i = 0; i < want; i++) {
            if (ring.left[i] !== ref.left[skip + i] || ring.right[i] !== ref.right[skip + i])
              assert.fail(`frame ${i}: page ${ring.left[i]}/${ring.right[i]}, C++ ${ref.left[skip + i]}/${ref.right[skip + i]}`);
          }
        } else {
          // The browser's Opus decoder: same stream, compared after its start-up.
          assert.ok(ring.write >= want - 480 && ring.write <= want + 960, `about ${want} frames, got ${ring.write}`);
          let worst = 0;
          for (let i = 2400; i < want - 480; i++) worst = Math.max(worst, Math.abs(ring.left[i] - ref.left[skip + i]), Math.abs(ring.right[i] - ref.right[skip + i]));
          assert.ok(worst < 0.02, `largest difference ${worst}`);
        }
        assert.equal(await text(page, "#codecReadout"), c.label);
        const lastMs = 61234 + (packets - 1) * 10;
        const tc = `${String(Math.floor(lastMs / 60000)).padStart(2, "0")}:${String(Math.floor(lastMs / 1000) % 60).padStart(2, "0")}.${Math.floor(lastMs / 100) % 10}`;
        assert.equal(await text(page, "#tcReadout"), tc);
        assert.equal(await page.locator("#e2eeTag").isVisible(), e2ee);
        if (e2ee) assert.equal(await text(page, "#e2eeTag"), "E2EE");
        assert.equal(await page.locator("#errorBox").isVisible(), false);
      } finally {
        await page.close();
        await pub.stop();
      }
    });
  }
}

test("malformed packets leave the ring as the good ones made it", async () => {
  const room = `KX-BAD${++roomCounter}`;
  const pub = startPublisher(room, { codec: "pcm16", malformed: true, packets: 20 });
  await pub.waitLine("joined");
  const page = await openPage("", { room });
  try {
    await page.click("#listenBtn");
    await pub.waitLine("sent");
    const ref = await reference(pub.refPath);
    const ring = await waitRing(page, ref.left.length);
    assert.equal(ring.write, ref.left.length);
    assert.deepEqual(ring.left.slice(0, 480), ref.left.slice(0, 480));
    assert.equal(await page.locator("#errorBox").isVisible(), false);
  } finally {
    await page.close();
    await pub.stop();
  }
});

test("e2ee room: a wrong password is refused by the relay, a wrong media key shows the locked texts", async () => {
  const room = `KX-LOCK${++roomCounter}`;
  // Thousands of packets: a wrong key passes the one-byte check about once in 256 packets, and
  // none of those may sound.
  const pub = startPublisher(room, { codec: "pcm16", e2ee: true, password: "right", packets: 4000 });
  await pub.waitLine("joined");
  // Wrong password: the relay compares auth tokens and closes with 4003.
  let page = await openPage(`?room=${room}`, { password: "wrong" });
  const roomAsks = [];
  page.on("request", (r) => { if (r.url().includes("/api/room")) roomAsks.push(r.url()); });
  try {
    await page.click("#listenBtn");
    await page.waitForFunction(() => !document.querySelector("#errorBox").hidden, null, { timeout: 8000 });
    assert.equal(await text(page, "#errorBox"), "Incorrect room password");
    assert.equal(await text(page, "#listenBtn"), "Tap to Start Listening");
    // The idle status follows the refusal on the page's next status refresh.
    await page.waitForFunction(() => document.querySelector("#statusText").textContent === "Ready", null, { timeout: 5000 })
      .catch(() => {});
    assert.equal(await text(page, "#statusText"), "Ready", "listening stopped");
    assert.equal(roomAsks.length, 1, "a typed password without the link's hint asks the room first");
    await page.click("#langBtn");
    assert.equal(await text(page, "#errorBox"), "房间密码错误，请重新输入");
    assert.equal(await text(page, "#statusText"), "准备就绪");
  } finally {
    await page.close();
  }
  // The right token with a different media key: admitted, but nothing deciphers.
  page = await openPage(`?room=${room}`, { lang: "zh" });
  try {
    await page.evaluate(() => {}); // page ready
    const token = await page.evaluate(async (r) => {
      const { deriveAuthToken } = await import("./kvx.js");
      const { AUTH_LABEL } = await import("./e2ee-labels.js");
      return deriveAuthToken(AUTH_LABEL, r, "right");
    }, room);
    await page.fill("#pwdInput", token);
    await page.click("#listenBtn");
    await page.waitForFunction(() => document.querySelector("#errorBox").textContent.includes("端到端加密"), null, { timeout: 15000 });
    assert.equal(await text(page, "#errorBox"), "端到端加密：请输入正确的访问密码以解密声音");
    assert.equal(await text(page, "#e2eeTag"), "需密码解密");
    assert.equal(await text(page, "#statusText"), "连接异常");
    await pub.waitLine("sent", 60000);
    await new Promise((r) => setTimeout(r, 500)); // the last packets on their way
    const ring = await ringOf(page, 1);
    assert.equal(ring.write, 0, "no noise reaches the player");
    assert.equal(await text(page, "#listenBtn"), "断开监听", "the socket stays open");
  } finally {
    await page.close();
    await pub.stop();
  }
});

test("buffer modes, volume, mono, language and the stored settings", async () => {
  const page = await openPage("", { lang: "zh" });
  try {
    assert.equal(await page.title(), "Tovel Listen · 远程审听");
    assert.equal(await text(page, "#listenBtn"), "点击开始监听");
    assert.equal(await text(page, "#statusText"), "准备就绪");
    assert.equal(await text(page, "#langBtn"), "EN");
    await page.click("#langBtn");
    assert.equal(await text(page, "#listenBtn"), "Tap to Start Listening");
    assert.equal(await text(page, "#statusText"), "Ready");
    assert.equal(await text(page, "#langBtn"), "中文");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    assert.equal(await page.evaluate(() => localStorage.getItem("tovel_listen_lang")), "en");
    await page.click("#listenBtn");
    assert.equal(await text(page, "#errorBox"), "Please enter Room ID");
    // A text already shown follows the language too.
    await page.click("#langBtn");
    assert.equal(await text(page, "#errorBox"), "请输入房间号 / Room ID");
    await page.click("#langBtn");
    assert.equal(await text(page, "#errorBox"), "Please enter Room ID");
    await page.selectOption("#bufSelect", "1500");
    assert.equal(await page.evaluate(() => localStorage.getItem("tovel_listen_buffer")), "1500");
    await page.fill("#volSlider", "0.37");
    assert.equal(await text(page, "#volReadout"), "37%");
    await page.click("#monoBtn");
    assert.equal(await page.getAttribute("#monoBtn", "aria-pressed"), "true");
    // A pasted link fills both fields.
    await page.fill("#roomInput", `http://127.0.0.1:${port}/?room=KX-PASTE#k=pw`);
    assert.equal(await page.inputValue("#roomInput"), "KX-PASTE");
    assert.equal(await page.inputValue("#pwdInput"), "pw");
  } finally {
    await page.close();
  }
  const again = await openPage("", { lang: "en" });
  try {
    assert.equal(await again.inputValue("#bufSelect"), "1500");
    await again.evaluate(() => localStorage.setItem("tovel_listen_buffer", "450"));
    await again.reload();
    assert.equal(await again.inputValue("#bufSelect"), "0", "an unknown stored mode gives the default");
  } finally {
    await again.close();
  }
});

// The meter's colour scale runs along the whole bar and the fill only reveals it: a tone well
// below full scale must not end in the clipping red. The publisher plays −12 dBFS on the right.
test("a meter's fill shows the part of the colour scale its level reaches, not the whole scale", async () => {
  const room = "KX-METER";
  const pub = startPublisher(room, { codec: "pcm16", packets: 1500 });
  await pub.waitLine("joined");
  const page = await openPage(`?room=${room}`);
  try {
    await page.click("#listenBtn");
    await page.waitForFunction(() => parseFloat(document.getElementById("meterR").style.width) > 50, null, { timeout: 15000 });
    const seen = await meterScaleSamples(page, "#meterR >> xpath=..", "#meterR", { horizontal: true });
    assert.ok(seen.filled > 0.5 && seen.filled < 0.95, `the right meter filled to ${seen.filled}`);
    assertMeterShowsScale(seen, "right meter");
  } finally {
    await page.close();
    await pub.stop();
  }
});

test("the player follows the host's target and a chosen mode, then a disconnect resets it", async () => {
  const room = `KX-MODE${++roomCounter}`;
  const pub = startPublisher(room, { codec: "pcm16", packets: 400, heartbeat: true });
  await pub.waitLine("joined");
  const page = await openPage("", { room });
  try {
    await page.click("#listenBtn");
    // Packets say 300 ms; the readout settles near it while playing in follow mode.
    await page.waitForFunction(() => document.querySelector("#statusText").textContent === "Live Audio", null, { timeout: 10000 });
    await page.selectOption("#bufSelect", "1500");
    // Sent at twice real time, the buffer grows toward the larger target instead of being trimmed back.
    await page.waitForFunction(() => parseInt(document.querySelector("#bufReadout").textContent, 10) > 700, null, { timeout: 10000 });
    await pub.waitLine("sent");
    await page.waitForFunction(() => document.querySelector("#statusText").textContent === "Host Paused / Waiting", null, { timeout: 10000 });
    await page.click("#listenBtn");
    assert.equal(await text(page, "#bufReadout"), "0 ms");
    assert.equal(await text(page, "#statusText"), "Ready");
    const ring = await ringOf(page, 1);
    assert.equal(ring.write, 0);
  } finally {
    await page.close();
    await pub.stop();
  }
});

test("the script-processor fallback plays the same samples", async () => {
  const room = `KX-FB${++roomCounter}`;
  const pub = startPublisher(room, { codec: "l24z", packets: 30 });
  await pub.waitLine("joined");
  const page = await openPage("?player=fallback", { room });
  try {
    await page.click("#listenBtn");
    await pub.waitLine("sent");
    const ref = await reference(pub.refPath);
    const ring = await waitRing(page, ref.left.length);
    assert.equal(await page.evaluate(() => window.tovelListenProbe.engineKind()), "fallback");
    assert.equal(ring.write, ref.left.length);
    assert.deepEqual(ring.right, ref.right);
  } finally {
    await page.close();
    await pub.stop();
  }
});

test("without a browser Opus decoder the Opus text shows once, and a switch to 16-bit PCM clears it", async () => {
  const room = `KX-NOOPUS${++roomCounter}`;
  const pub = startPublisher(room, { codec: "opus", packets: 50, extra: ["--then-pcm16", "200"] });
  await pub.waitLine("joined");
  const page = await browser.newPage();
  await page.addInitScript(() => {
    localStorage.setItem("tovel_listen_lang", "en");
    delete window.AudioDecoder;
    window.__errorTexts = [];
    new MutationObserver(() => {
      const box = document.querySelector("#errorBox");
      if (box && !box.hidden && box.textContent) window.__errorTexts.push(box.textContent);
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.fill("#roomInput", room);
  try {
    await page.click("#listenBtn");
    await page.waitForFunction(() => document.querySelector("#errorBox").textContent.includes("cannot decode Opus"), null, { timeout: 10000 });
    assert.match(await text(page, "#errorBox"), /16-bit PCM.*\(no AudioDecoder\)$/);
    assert.equal(await text(page, "#statusText"), "Connection Error");
    await page.waitForFunction(() => document.querySelector("#statusText").textContent === "Live Audio", null, { timeout: 10000 });
    assert.equal(await page.locator("#errorBox").isVisible(), false);
    assert.equal(await text(page, "#codecReadout"), "16-bit PCM · 48.0k");
    const shown = await page.evaluate(() => new Set(window.__errorTexts).size);
    assert.equal(shown, 1, "one Opus text, not one per packet");
  } finally {
    await page.close();
    await pub.stop();
  }
});

test("an error that stands while listening follows a change of language, box and badge", async () => {
  const room = `KX-OPUSLANG${++roomCounter}`;
  const pub = startPublisher(room, { codec: "opus", packets: 20 });
  await pub.waitLine("joined");
  const page = await browser.newPage();
  await page.addInitScript(() => {
    localStorage.setItem("tovel_listen_lang", "en");
    delete window.AudioDecoder;
  });
  await page.goto(`http://127.0.0.1:${port}/?room=${room}`);
  try {
    await page.click("#listenBtn");
    await page.waitForFunction(() => document.querySelector("#errorBox").textContent.includes("cannot decode Opus"), null, { timeout: 10000 });
    await page.click("#langBtn");
    assert.match(await text(page, "#errorBox"), /^当前浏览器无法在网页中解码 Opus.*桌面版。 \(no AudioDecoder\)$/);
    assert.equal(await text(page, "#statusText"), "连接异常");
    assert.equal(await text(page, "#listenBtn"), "断开监听");
    await page.click("#langBtn");
    assert.match(await text(page, "#errorBox"), /^This browser cannot decode Opus.*desktop app\. \(no AudioDecoder\)$/);
    assert.equal(await text(page, "#statusText"), "Connection Error");
  } finally {
    await page.close();
    await pub.stop();
  }
});

test("room badges: watermark overlay, expiry countdown, and the listener limit", async () => {
  const room = `KX-WM${++roomCounter}`;
  const pub = startPublisher(room, { codec: "pcm16", packets: 50, extra: ["--watermark", "--expire-min", "90", "--max-listeners", "1"] });
  await pub.waitLine("joined");
  const first = await openPage("", { room });
  const second = await openPage("", { room });
  try {
    await first.click("#listenBtn");
    await first.waitForFunction(() => !document.querySelector("#watermark").hidden, null, { timeout: 8000 });
    assert.match(await text(first, "#watermark"), new RegExp(`^Tovel Listen · ${room} · \\d{4}$`));
    assert.match(await text(first, "#expiryTag"), /^Exp 1:(29|30):\d\d$/);
    await second.click("#listenBtn");
    await second.waitForFunction(() => !document.querySelector("#errorBox").hidden, null, { timeout: 8000 });
    assert.equal(await text(second, "#errorBox"), "Room listener limit reached");
    assert.equal(await text(second, "#listenBtn"), "Tap to Start Listening");
    await first.click("#listenBtn");
    assert.equal(await first.locator("#watermark").isVisible(), false);
    assert.equal(await first.locator("#expiryTag").isVisible(), false);
  } finally {
    await first.close();
    await second.close();
    await pub.stop();
  }
});

test("phone and desktop windows: nothing runs off the page, the header keeps one line, the meters line up, the watermark stays inside", async () => {
  const room = "KX-A_ROOM_ID_OF_32_CHARACTERS_XY";
  const pub = startPublisher(room, { codec: "pcm16", packets: 50, extra: ["--watermark", "--expire-min", "90"] });
  await pub.waitLine("joined");
  const windows = [
    { width: 320, height: 568 },
    { width: 390, height: 844 },
    { width: 1440, height: 900 },
  ];
  try {
    for (const lang of ["zh", "en"]) {
      for (const size of windows) {
        // The watermark's two extremes of its random place, in turn.
        for (const random of [0, 0.999]) {
          const where = `${lang} ${size.width}x${size.height} random ${random}`;
          const page = await browser.newPage();
          await page.setViewportSize(size);
          await page.addInitScript(({ l, r }) => {
            localStorage.setItem("tovel_listen_lang", l);
            Math.random = () => r;
          }, { l: lang, r: random });
          try {
            await page.goto(`http://127.0.0.1:${port}/?room=${room}`);
            await page.click("#listenBtn");
            await page.waitForFunction(() => !document.querySelector("#watermark").hidden && !document.querySelector("#expiryTag").hidden,
              null, { timeout: 8000 });
            const m = await page.evaluate(() => {
              const lines = (el) => {
                const range = document.createRange();
                range.selectNodeContents(el);
                return new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size;
              };
              const bar = (sel) => document.querySelector(sel).parentElement.getBoundingClientRect();
              const mark = document.querySelector("#watermark span").getBoundingClientRect();
              return {
                scrollWidth: document.documentElement.scrollWidth,
                brandLines: lines(document.querySelector("#brand")),
                tagLines: lines(document.querySelector(".tag")),
                barL: bar("#meterL"),
                barR: bar("#meterR"),
                mark: { left: mark.left, right: mark.right, top: mark.top, bottom: mark.bottom },
                text: document.querySelector("#watermark").textContent,
              };
            });
            assert.ok(m.scrollWidth <= size.width, `${where}: the page is ${m.scrollWidth} px wide`);
            assert.equal(m.brandLines, 1, `${where}: the brand wraps`);
            assert.equal(m.tagLines, 1, `${where}: the tag wraps`);
            assert.equal(m.barL.left, m.barR.left, `${where}: the meter bars start apart`);
            assert.equal(m.barL.right, m.barR.right, `${where}: the meter bars end apart`);
            assert.match(m.text, new RegExp(`^Tovel Listen · ${room} · \\d{4}$`));
            assert.ok(m.mark.left >= 0 && m.mark.top >= 0 && m.mark.right <= size.width && m.mark.bottom <= size.height,
              `${where}: the watermark reaches ${JSON.stringify(m.mark)}`);
          } finally {
            await page.close();
          }
        }
      }
    }
  } finally {
    await pub.stop();
  }
});

test("a room id the relay would refuse is said at once, with no socket; blanks around a good one are dropped", async () => {
  const page = await openPage("", { lang: "en" });
  const sockets = [];
  page.on("websocket", (ws) => sockets.push(ws.url()));
  try {
    for (const room of ["ab", "房间一", "KX.001", "my room", "K".repeat(33)]) {
      await page.fill("#roomInput", room);
      await page.click("#listenBtn");
      assert.equal(await text(page, "#errorBox"), "Room ID: 3 to 32 letters, digits, _ or -", room);
      assert.equal(await text(page, "#listenBtn"), "Tap to Start Listening", room);
      assert.equal(await text(page, "#statusText"), "Ready", room);
    }
    await page.click("#langBtn");
    assert.equal(await text(page, "#errorBox"), "房间号为 3 到 32 位字母、数字、_ 或 -");
    await page.click("#langBtn");
    assert.deepEqual(sockets, []);
    for (const room of ["  abc ", `${"K".repeat(31)}_`]) {
      await page.fill("#roomInput", room);
      await page.click("#listenBtn");
      await page.waitForFunction(() => document.querySelector("#statusText").textContent === "Waiting for Producer…", null, { timeout: 8000 });
      assert.equal(await page.locator("#errorBox").isVisible(), false);
      assert.match(sockets.at(-1), new RegExp(`[?&]room=${room.trim()}&`));
      await page.click("#listenBtn");
    }
  } finally {
    await page.close();
  }
});

test("a relay that goes away is reconnected to when it returns, and a disconnect then lets the screen sleep", async () => {
  const page = await browser.newPage();
  // Every screen wake lock the page is given, to see that none outlives the disconnect.
  await page.addInitScript(() => {
    localStorage.setItem("tovel_listen_lang", "en");
    window.__wakeLocks = [];
    const request = navigator.wakeLock.request.bind(navigator.wakeLock);
    navigator.wakeLock.request = async (type) => {
      const lock = await request(type);
      window.__wakeLocks.push(lock);
      return lock;
    };
  });
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.fill("#roomInput", "KX-GONE");
  try {
    await page.click("#listenBtn");
    await page.waitForFunction(() => document.querySelector("#statusText").textContent === "Waiting for Producer…", null, { timeout: 8000 });
    relay.kill("SIGTERM");
    await new Promise((r) => relay.once("exit", r));
    await page.waitForFunction(() => document.querySelector("#statusText").textContent === "Connecting…", null, { timeout: 8000 });
    relay = spawn(relayBin, ["-addr", `127.0.0.1:${port}`], { stdio: ["ignore", "ignore", "pipe"], env: { PATH: process.env.PATH, HOME: process.env.HOME } });
    relay.stderr.resume();
    await page.waitForFunction(() => document.querySelector("#statusText").textContent === "Waiting for Producer…", null, { timeout: 15000 });
    assert.equal(await page.locator("#errorBox").isVisible(), false);
    await page.click("#listenBtn");
    await page.waitForFunction(() => window.__wakeLocks.length > 0 && window.__wakeLocks.every((l) => l.released), null, { timeout: 5000 })
      .catch(() => {});
    const locks = await page.evaluate(() => window.__wakeLocks.map((l) => l.released));
    assert.ok(locks.length > 0, "listening keeps the screen on");
    assert.deepEqual(locks, locks.map(() => true), "every wake lock is released by the disconnect");
  } finally {
    await page.close();
  }
});

test("a live room that falls silent for 5 s is reconnected", async () => {
  const room = `KX-QUIET${++roomCounter}`;
  const pub = startPublisher(room, { codec: "pcm16", packets: 20 });
  await pub.waitLine("joined");
  const page = await openPage("", { room });
  const sockets = [];
  page.on("websocket", (ws) => sockets.push(Date.now()));
  try {
    await page.click("#listenBtn");
    await pub.waitLine("sent");
    const sentAt = Date.now();
    await page.waitForFunction(() => document.querySelector("#statusText").textContent !== "Ready", null, { timeout: 3000 });
    for (let i = 0; i < 100 && sockets.length < 2; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(sockets.length, 2, "one reconnect");
    const after = sockets[1] - sentAt;
    // Not before the page's 5 s of silence; the margins cover when this process hears of the
    // last packet and of the new socket on a loaded machine.
    assert.ok(after > 4000 && after < 10000, `reconnected ${after} ms after the last packet`);
  } finally {
    await page.close();
    await pub.stop();
  }
});
