// Tovel Listen's editor page under a full frame load, in headless Chromium behind the shell's
// page host: 30 frames a second, each the whole snapshot with 50 notes and 15 roster rows, and
// four phone tiles in the grid each given a new 1080p JPEG every frame.
//
//   node listen_editor_page_bench.mjs [--seconds S]
//
// The frame's text is made between frames; what is timed is what the page's bridge does when a
// frame's message arrives (parse, the page's frame handler) plus the style and layout it
// leaves, per frame. Prints
//   RESULT frames n=.. p50_ms=.. p99_ms=.. max_ms=.. mean_ms=.. jpeg_kb=.. frame_kb=.. target_ms=8 load_1min=..
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const support = path.resolve(here, "../../listen/editor/tests/listen-page-support.mjs");
const { openScriptedPage, snapshot } = await import(support);

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : dflt;
};
const seconds = Number(opt("seconds", "10"));

const state = snapshot((s) => {
  s.stream.role = "send";
  s.stream.active = true;
  s.stream.status = "live";
  s.stream.comments = Array.from({ length: 50 }, (_, i) => ({
    id: String(i), role: i % 3 ? "client" : "host", author: `Listener ${i}`, text: `Note ${i}: the snare is a little early in this bar`,
    timeMs: i * 4000, barBeat: `${i + 1}|1`, createdAt: "20:15:0" + (i % 10),
  }));
  s.stream.onlinePeers = Array.from({ length: 15 }, (_, i) => ({
    id: i + 1, seatGen: 1, name: `Seat ${i + 1}`, clientKind: ["ios", "web", "plugin"][i % 3], speaking: i === 2, observer: i % 5 === 0, hasVideo: i < 4,
  }));
  s.stream.remoteVideoPeers = [1, 2, 3, 4].map((id) => ({ id, name: `Phone ${id}`, width: 1920, height: 1080, seq: 1, active: true }));
});

const editor = await openScriptedPage({ initialize: state });
const page = editor.page;
try {
  const result = await page.evaluate(async ({ state, seconds }) => {
    const listen = window.tovelListenPage;
    window.__parseOnly = !!(new URLSearchParams(location.search).get("x")) || (typeof process === "undefined" && window.__PARSE_ONLY);
    listen.video.layout = "grid";
    // Eight different 1080p pictures of noise over gradients, as JPEG.
    const canvas = document.createElement("canvas");
    canvas.width = 1920;
    canvas.height = 1080;
    const g = canvas.getContext("2d");
    const pictures = [];
    for (let k = 0; k < 8; k++) {
      const grad = g.createLinearGradient(0, 0, 1920, 1080);
      grad.addColorStop(0, `hsl(${k * 45}, 60%, 40%)`);
      grad.addColorStop(1, `hsl(${k * 45 + 120}, 60%, 60%)`);
      g.fillStyle = grad;
      g.fillRect(0, 0, 1920, 1080);
      const noise = g.getImageData(0, 0, 1920, 1080);
      for (let i = 0; i < noise.data.length; i += 4) {
        const n = (Math.random() - 0.5) * 40;
        noise.data[i] += n;
        noise.data[i + 1] += n;
        noise.data[i + 2] += n;
      }
      g.putImageData(noise, 0, 0);
      const b64 = canvas.toDataURL("image/jpeg", 0.85).slice("data:image/jpeg;base64,".length);
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      // The rest after the start marker, in base64 from a 15-byte head (a multiple of three),
      // so each frame's picture differs by a numbered comment segment only.
      let rest = "";
      const tail = bytes.subarray(2);
      for (let i = 0; i < tail.length; i += 0x8000) rest += String.fromCharCode.apply(null, tail.subarray(i, i + 0x8000));
      pictures.push({ rest: btoa(rest), size: bytes.length });
    }
    let counter = 0;
    const picture = (k) => {
      counter += 1;
      const head = new Uint8Array([0xff, 0xd8, 0xff, 0xfe, 0x00, 0x0b, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
      new DataView(head.buffer).setUint32(6, counter);
      return "data:image/jpeg;base64," + btoa(String.fromCharCode.apply(null, head)) + pictures[k].rest;
    };
    const backend = window.__JUCE__.backend;
    const times = [];
    let frameBytes = 0;
    const total = Math.round(seconds * 30);
    await new Promise((resolve) => {
      let n = 0;
      const timer = setInterval(() => {
        const frame = JSON.parse(JSON.stringify(state));
        frame.meter = { time: n, input: -20 + (n % 10), output: -18 + (n % 7), studioMic: -100 };
        frame.videoFrames = { peers: { 1: picture(n % 8), 2: picture((n + 2) % 8), 3: picture((n + 4) % 8), 4: picture((n + 6) % 8) }, studio: {} };
        const text = JSON.stringify(frame);
        frameBytes = text.length;
        const t0 = performance.now();
        if (window.__parseOnly) JSON.parse(text); else backend.emitByBackend("tovelFrame", text);
        void document.body.offsetHeight;
        times.push(performance.now() - t0);
        n += 1;
        if (n >= total) {
          clearInterval(timer);
          resolve();
        }
      }, 1000 / 30);
    });
    const tiles = [...document.querySelectorAll("#stage .tile .tile-image")].filter((p) => !p.hidden).length;
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    return {
      n: times.length, tiles, p50: at(0.5), p99: at(0.99), max: times[times.length - 1],
      mean: times.reduce((a, b) => a + b, 0) / times.length,
      jpegKb: pictures.reduce((a, p) => a + p.size, 0) / pictures.length / 1024, frameKb: frameBytes / 1024,
    };
  }, { state, seconds });
  if (result.tiles !== 4) throw new Error(`${result.tiles} tiles shown, not 4`);
  const f = (v) => v.toFixed(3);
  console.log(`RESULT frames n=${result.n} p50_ms=${f(result.p50)} p99_ms=${f(result.p99)} max_ms=${f(result.max)} mean_ms=${f(result.mean)} jpeg_kb=${result.jpegKb.toFixed(0)} frame_kb=${result.frameKb.toFixed(0)} target_ms=8 load_1min=${os.loadavg()[0].toFixed(1)}`);
  if (editor.errors.length) throw new Error(String(editor.errors[0]));
} finally {
  await editor.close();
}
