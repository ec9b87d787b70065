// The listener page under load, in headless Chromium against the real relay binary.
//
//   node --experimental-websocket listen_page_bench.mjs decode|listeners --relay BIN --publisher BIN
//        [--seconds S] [--max-pages N] [--budget-s S]
//
// decode:    the test publisher feeds a room with real packets of each codec (plain and e2ee); a page
//            on the relay's origin takes them from /ws/listen as the page does, then times the page's
//            own decoders (kvx.js; Opus through WebCodecs) over them. Prints one line per case:
//            RESULT decode codec=.. e2ee=0|1 programme_s=.. ms_per_s=.. x_realtime=..
// listeners: 16-bit PCM packets made by the publisher are replayed at real time into one room while
//            listener pages are added step by step; a step drops when any page misses a packet
//            (sequence gap), reconnects, or its player runs dry. The ramp goes on past players that
//            run dry (counted apart) and stops at the first lost packet, the page bound or the time
//            budget. Prints a STEP line per step and
//            RESULT listeners no_drop=.. no_loss=.. first_underrun=.. first_loss=.. ...
import { spawn } from "node:child_process";
import { mkdtemp, rm, readFile } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, "../..");
const require = createRequire(import.meta.url);
const { chromium } = require(path.join(repoRoot, "node_modules", "playwright-core"));

const args = process.argv.slice(2);
const mode = args[0];
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : dflt;
};
const relayBin = opt("relay", process.env.TOVEL_RELAY_BIN);
const publisherBin = opt("publisher", process.env.TOVEL_WEB_PUBLISHER);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const log = (...a) => console.error("[listen_page]", ...a);

let work, relay, port;
const browsers = [];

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
    await sleep(100);
  }
  throw new Error("relay did not start");
}

async function launchBrowser() {
  const b = await chromium.launch({
    executablePath: process.env.TOVEL_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--autoplay-policy=no-user-gesture-required", "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows"],
  });
  browsers.push(b);
  return b;
}

// The test publisher; resolves lines as it prints them.
function startPublisher(room, codec, packets, { password, e2ee } = {}) {
  const argv = ["--port", String(port), "--room", room, "--codec", codec, "--ref", path.join(work, `${room}.f32`), "--packets", String(packets)];
  if (password) argv.push("--password", password);
  if (e2ee) argv.push("--e2ee");
  const child = spawn(publisherBin, argv, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  let exited = false;
  createInterface({ input: child.stdout }).on("line", (l) => lines.push(l));
  child.on("exit", () => { exited = true; });
  return {
    async waitLine(text, ms = 30000) {
      const end = Date.now() + ms;
      while (!lines.includes(text)) {
        if (exited) throw new Error(`publisher exited before "${text}"`);
        if (Date.now() > end) throw new Error(`no "${text}" from the publisher`);
        await sleep(20);
      }
    },
    stop: () => new Promise((resolve) => { if (exited) return resolve(); child.on("exit", resolve); child.stdin.end(); }),
  };
}

const CODECS = [
  { codec: "pcm16", frames: 240 },
  { codec: "pcm24", frames: 160 },
  { codec: "l24z", frames: 160 },
  { codec: "adpcm", frames: 480 },
  { codec: "opus", frames: 480 },
];

// In the page: listen to a room as the page does and keep the binary messages.
async function capture(page, room, password, e2ee, want) {
  return page.evaluate(async ({ room, password, e2ee, want }) => {
    const kvx = await import("./kvx.js");
    const labels = await import("./e2ee-labels.js");
    const key = e2ee ? kvx.deriveAuthToken(labels.AUTH_LABEL, room, password) : "";
    window.__mediaKey = e2ee ? kvx.deriveMediaKey(labels.MEDIA_LABEL, room, password) : null;
    window.__packets = [];
    const ws = new WebSocket(`ws://${location.host}/ws/listen?room=${encodeURIComponent(room)}&key=${encodeURIComponent(key)}&client=web&l24z=1`);
    ws.binaryType = "arraybuffer";
    await new Promise((resolve, reject) => {
      const timer = setTimeout(resolve, 30000);
      ws.onmessage = (e) => {
        if (typeof e.data === "string") return;
        const b = new Uint8Array(e.data);
        if (b.length > 24 && (b[6] | (b[7] << 8)) > 0) window.__packets.push(e.data);
        if (window.__packets.length >= want) { clearTimeout(timer); resolve(); }
      };
      ws.onerror = () => { clearTimeout(timer); reject(new Error("socket error")); };
    });
    ws.close();
    return window.__packets.length;
  }, { room, password, e2ee, want });
}

// In the page: the best of three timed passes of the page's decoders over the kept packets.
async function timeDecode(page, minProgrammeS) {
  return page.evaluate(async (minProgrammeS) => {
    const { decodeKvx1 } = await import("./kvx.js");
    const packets = window.__packets, key = window.__mediaKey;
    let perPass = 0;
    for (const p of packets) {
      const dv = new DataView(p);
      perPass += dv.getUint16(6, true) / dv.getUint32(8, true);
    }
    const reps = Math.max(1, Math.ceil(minProgrammeS / perPass));
    const isOpus = new Uint8Array(packets[0])[4] === 3;
    let sink = 0;
    const runPcm = () => {
      const t0 = performance.now();
      for (let r = 0; r < reps; r++) {
        for (const p of packets) {
          const res = decodeKvx1(p, key);
          if (!res || !res.left) throw new Error("a packet did not decode");
          sink += res.left[0] + res.right[res.right.length - 1];
        }
      }
      return { ms: performance.now() - t0, frames: 0 };
    };
    const runOpus = async () => {
      let frames = 0, failed = null;
      const dec = new AudioDecoder({
        output: (d) => { frames += d.numberOfFrames; d.close(); },
        error: (e) => { failed = e; },
      });
      dec.configure({ codec: "opus", sampleRate: 48000, numberOfChannels: 2 });
      const t0 = performance.now();
      let ts = 0;
      for (let r = 0; r < reps; r++) {
        for (const p of packets) {
          const res = decodeKvx1(p, key);
          if (!res || !res.opus) throw new Error("a packet did not decode");
          dec.decode(new EncodedAudioChunk({ type: "key", timestamp: ts, data: res.opus }));
          ts += 10000;
        }
      }
      await dec.flush();
      const ms = performance.now() - t0;
      dec.close();
      if (failed) throw new Error(String(failed));
      return { ms, frames };
    };
    let best = Infinity, frames = 0;
    for (let i = 0; i < 3; i++) {
      const r = isOpus ? await runOpus() : runPcm();
      if (r.ms < best) best = r.ms;
      frames = r.frames;
    }
    const programme = reps * perPass;
    return { programme, ms: best, frames, sink: Number.isFinite(sink) };
  }, minProgrammeS);
}

async function decodeBench() {
  const seconds = Number(opt("seconds", "3"));
  const browser = await launchBrowser();
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
  let n = 0;
  for (const c of CODECS) {
    for (const e2ee of [false, true]) {
      const room = `KX-DEC${++n}`;
      const password = e2ee ? "bench pass" : "";
      const packets = Math.ceil((48000 * seconds) / c.frames);
      const pub = startPublisher(room, c.codec, packets, { password, e2ee });
      try {
        await pub.waitLine("joined");
        const got = await capture(page, room, password, e2ee, packets);
        if (got < packets * 0.9) throw new Error(`${c.codec}: only ${got} of ${packets} packets arrived`);
        const r = await timeDecode(page, 20);
        const msPerS = r.ms / r.programme;
        console.log(`RESULT decode codec=${c.codec} e2ee=${e2ee ? 1 : 0} packets=${got} programme_s=${r.programme.toFixed(2)} ms_per_s=${msPerS.toFixed(4)} x_realtime=${(1000 / msPerS).toFixed(1)}`);
      } finally {
        await pub.stop();
      }
    }
  }
  await page.close();
}

// ---- Listener capacity ------------------------------------------------------------------------

// A stand-in publisher that replays captured packets at real time with fresh sequence numbers.
async function capturePcm16() {
  const room = "KX-SRC";
  const packets = 200; // one second of 240-frame packets: the test tones loop without a seam
  const pub = startPublisher(room, "pcm16", packets);
  try {
    await pub.waitLine("joined");
    const ws = new WebSocket(`ws://127.0.0.1:${port}/ws/listen?room=${room}&key=&client=web&l24z=1`);
    ws.binaryType = "arraybuffer";
    const got = [];
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no packets to replay")), 30000);
      ws.onmessage = (e) => {
        if (typeof e.data === "string") return;
        const b = new Uint8Array(e.data);
        if (b.length > 24 && (b[6] | (b[7] << 8)) > 0) got.push(b);
        if (got.length >= packets) { clearTimeout(timer); resolve(); }
      };
      ws.onerror = () => { clearTimeout(timer); reject(new Error("capture socket error")); };
    });
    ws.close();
    return got;
  } finally {
    await pub.stop();
  }
}

function startReplay(room, packets) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws/publish?room=${room}`);
  ws.binaryType = "arraybuffer";
  const frames = packets[0][6] | (packets[0][7] << 8);
  const periodMs = (frames / 48000) * 1000;
  const state = { sent: 0, timer: 0, lateMs: 0, sentAt: [] };
  const opened = new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = () => reject(new Error("publish socket error"));
  });
  ws.onmessage = () => {};
  state.ready = opened.then(() => {
    const t0 = performance.now();
    state.timer = setInterval(() => {
      const due = Math.floor((performance.now() - t0) / periodMs) + 1;
      state.lateMs = Math.max(state.lateMs, (due - state.sent - 1) * periodMs);
      while (state.sent < due) {
        const src = packets[state.sent % packets.length];
        const b = new Uint8Array(src);
        const dv = new DataView(b.buffer);
        dv.setUint32(12, (1000 + state.sent) >>> 0, true);
        dv.setUint32(16, Math.floor(state.sent * periodMs) >>> 0, true);
        ws.send(b);
        state.sentAt.push(Date.now());
        state.sent++;
      }
    }, 4);
  });
  state.stop = () => { clearInterval(state.timer); ws.close(); };
  return state;
}

// Installed in each listener page before its scripts: counts what arrives, without changing it.
function watchPage() {
  const w = (window.__bench = { msgs: 0, gaps: 0, sockets: 0, underruns: 0, last: -1, live: false });
  const Base = window.WebSocket;
  window.WebSocket = class extends Base {
    constructor(...a) {
      super(...a);
      w.sockets++;
      w.last = -1;
      this.addEventListener("message", (e) => {
        if (!(e.data instanceof ArrayBuffer) || e.data.byteLength < 24) return;
        const dv = new DataView(e.data);
        if (dv.getUint16(6, true) === 0) return;
        const seq = dv.getUint32(12, true);
        if (w.last >= 0 && seq !== ((w.last + 1) >>> 0)) w.gaps += Math.max(1, (seq - w.last - 1) | 0);
        w.last = seq;
        w.lastAt = Date.now();
        w.msgs++;
      });
    }
  };
  localStorage.setItem("tovel_listen_lang", "en");
  document.addEventListener("DOMContentLoaded", () => {
    const el = document.querySelector("#statusText");
    new MutationObserver(() => {
      const s = el.textContent;
      if (s === "Live Audio") w.live = true;
      else if (w.live && s === "Buffering…") { w.underruns++; w.live = false; }
      else if (s !== "Live Audio") w.live = false;
    }).observe(el, { childList: true, characterData: true, subtree: true });
  });
}

function cpuSeconds(pid) {
  return readFile(`/proc/${pid}/stat`, "utf8").then((s) => {
    const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
    return (Number(f[11]) + Number(f[12])) / 100;
  }).catch(() => NaN);
}

async function listenersBench() {
  const maxPages = Number(opt("max-pages", "64"));
  const budgetS = Number(opt("budget-s", "60"));
  const windowS = Number(opt("window-s", "4"));
  const perBrowser = 8;
  const steps = [1, 2, 4, 8, 16, 24, 32, 40, 48, 56, 64].filter((n) => n <= maxPages);
  const packets = await capturePcm16();
  const room = "KX-LOAD";
  const replay = startReplay(room, packets);
  await replay.ready;
  const pages = [];
  const started = Date.now();
  // Two bounds: packets the relay failed to deliver (sequence gaps, reconnects, a page behind), and
  // players that ran dry although every packet came (the browser side out of time).
  let noDrop = 0, noLoss = 0, firstUnderrun = 0, firstLoss = 0, relayCpu = NaN, tried = 0;
  const snap = () => Promise.all(pages.map((p) => p.evaluate(() => ({ ...window.__bench, now: Date.now() })).catch(() => null)));
  try {
    for (const n of steps) {
      if ((Date.now() - started) / 1000 > budgetS) {
        log(`time budget of ${budgetS} s reached before ${n} pages`);
        break;
      }
      let joinFailed = 0;
      const adding = [];
      while (pages.length + adding.length < n) {
        const index = pages.length + adding.length;
        if (index % perBrowser === 0 && browsers.length <= index / perBrowser) await launchBrowser();
        const b = browsers[Math.floor(index / perBrowser)];
        adding.push((async () => {
          const page = await b.newPage();
          await page.addInitScript(watchPage);
          await page.goto(`http://127.0.0.1:${port}/`);
          await page.fill("#roomInput", room);
          await page.click("#listenBtn");
          try {
            await page.waitForFunction(() => document.querySelector("#statusText").textContent === "Live Audio", null, { timeout: 15000 });
          } catch { joinFailed++; }
          return page;
        })());
      }
      pages.push(...(await Promise.all(adding)));
      await sleep(1000); // let the new players settle
      const before = await snap();
      const cpu0 = await cpuSeconds(relay.pid), sent0 = replay.sent, t0 = performance.now();
      await sleep(windowS * 1000);
      const after = await snap();
      const cpu1 = await cpuSeconds(relay.pid), sent1 = replay.sent, t1 = performance.now();
      let gaps = 0, reconnects = 0, underruns = 0, lost = 0, minMsgs = Infinity, lagMs = 0;
      for (let i = 0; i < pages.length; i++) {
        const a = before[i], z = after[i];
        if (!a || !z) { lost++; continue; }
        gaps += z.gaps - a.gaps;
        reconnects += z.sockets - a.sockets;
        underruns += z.underruns - a.underruns;
        minMsgs = Math.min(minMsgs, z.msgs - a.msgs);
        // How far behind the publisher the page's newest packet is, by the send time of the next one.
        const next = z.last + 1 - 1000;
        if (next >= 0 && next < replay.sentAt.length) lagMs = Math.max(lagMs, z.now - replay.sentAt[next]);
      }
      const sentInWindow = sent1 - sent0;
      // A page more than a second behind real time is not being served (its packets queue up).
      const behind = lagMs > 1000 ? 1 : 0;
      const loss = gaps + reconnects + lost + joinFailed + behind > 0;
      const cpuPct = ((cpu1 - cpu0) / ((t1 - t0) / 1000)) * 100;
      tried = n;
      console.log(`STEP listeners=${n} sent=${sentInWindow} min_received=${minMsgs} gaps=${gaps} reconnects=${reconnects} underruns=${underruns} max_lag_ms=${lagMs.toFixed(0)} join_failed=${joinFailed} relay_cpu_pct=${cpuPct.toFixed(1)} publisher_late_ms=${replay.lateMs.toFixed(0)}`);
      if (loss) {
        firstLoss = n;
        if (!firstUnderrun && underruns > 0) firstUnderrun = n;
        break;
      }
      noLoss = n;
      relayCpu = cpuPct;
      if (underruns > 0 && !firstUnderrun) firstUnderrun = n;
      if (!firstUnderrun) noDrop = n;
    }
  } finally {
    replay.stop();
  }
  console.log(`RESULT listeners no_drop=${noDrop} no_loss=${noLoss} first_underrun=${firstUnderrun} first_loss=${firstLoss} max_tried=${tried} relay_cpu_pct=${Number.isFinite(relayCpu) ? relayCpu.toFixed(1) : 0} elapsed_s=${((Date.now() - started) / 1000).toFixed(0)}`);
}

async function main() {
  if (!relayBin || !publisherBin || !["decode", "listeners"].includes(mode)) {
    console.error("usage: listen_page_bench.mjs decode|listeners --relay BIN --publisher BIN");
    process.exit(2);
  }
  if (mode === "listeners" && typeof WebSocket === "undefined") {
    console.error("listen_page_bench: this Node has no WebSocket; run it with --experimental-websocket");
    process.exit(2);
  }
  work = await mkdtemp(path.join(tmpdir(), "tovel-pagebench-"));
  try {
    await startRelay();
    if (mode === "decode") await decodeBench();
    else await listenersBench();
  } finally {
    for (const b of browsers) await b.close().catch(() => {});
    if (relay) relay.kill("SIGTERM");
    await rm(work, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (e) => {
  console.error("listen_page_bench:", e && e.stack ? e.stack : e);
  process.exit(1);
});
