// The stage's cost per animation frame in headless Chromium (SwiftShader's WebGL): the
// demonstration page from a static server on 127.0.0.1 in its dark theme (the particle dust),
// its life field filled to 12000 particles, a meter frame every second animation frame (30 Hz
// at 60). update is the simulation, draw the rest of the step (buffer uploads and the render
// call; SwiftShader's own drawing runs in the GPU process and shows in frame_interval_ms).
// Prints one line:
// RESULT stage particles=… frames=… p50_ms=… p99_ms=… update_p50_ms=… update_p99_ms=…
//        draw_p50_ms=… draw_p99_ms=… limit_ms=4 budget_ms=16 load_1min=…
// (the machine's load average beside the figures: on a loaded machine the tail is mostly time
// the page's thread waited for a processor)
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const { launchStudioBrowser, serveFolder, waitForStudio } = await import(path.join(here, "../../plugins/reverb/tests/browser/studio-harness.mjs"));
const folder = process.argv[2];

const server = await serveFolder(folder);
const browser = await launchStudioBrowser();
try {
  const page = await browser.newPage();
  await page.goto(server.url);
  await waitForStudio(page, false);
  const result = await page.evaluate(async () => {
    const studio = window.__tovelStudio;
    // The particle dust: the picture that draws the 12000 particles.
    studio.setTheme("dark");
    const scene = studio.scene;
    if (!scene) return { error: "no stage (no WebGL)" };
    // The benchmark drives the frame loop itself.
    clearInterval(scene.timer);
    scene.timer = 0;
    const values = Object.assign({}, studio.parameters, { decay: 20, predelay: 0 });
    Object.assign(scene.life.parameters, values);
    let t = performance.now() / 1000;
    const frame = (time) => ({ time, duration: 1 / 30, dryRms: 0.3, wetRms: 0.05, peak: 0.5, pan: 0, wetPan: 0, correlation: 0.2, dry: [0.2, 0.1, 0.05, 0.02], wet: [0.05, 0.03, 0.02, 0.01], peaks: [0.5, 0.5, 0.3, 0.3] });
    while (scene.life.count < scene.life.capacity) scene.life.ingest(frame(t), values);
    const totals = [];
    const updates = [];
    const draws = [];
    const intervals = [];
    let last = null;
    const originalUpdate = scene.life.update.bind(scene.life);
    let updateMs = 0;
    scene.life.update = (time, v) => {
      const a = performance.now();
      originalUpdate(time, v);
      updateMs = performance.now() - a;
    };
    const frames = 300;
    await new Promise((resolve) => {
      let n = 0;
      const tick = () => {
        t = performance.now() / 1000;
        if (n % 2 === 0) scene.ingest(frame(t));
        const a = performance.now();
        if (last !== null) intervals.push(a - last);
        last = a;
        scene.step();
        const total = performance.now() - a;
        if (n >= 30) {
          totals.push(total);
          updates.push(updateMs);
          draws.push(total - updateMs);
        }
        if (++n < frames + 30) requestAnimationFrame(tick);
        else resolve();
      };
      requestAnimationFrame(tick);
    });
    const q = (list, p) => {
      const s = list.slice().sort((x, y) => x - y);
      return s[Math.min(s.length - 1, Math.floor(p * s.length))];
    };
    return { particles: scene.life.count, frames: totals.length, p50: q(totals, 0.5), p99: q(totals, 0.99), up50: q(updates, 0.5), up99: q(updates, 0.99), dr50: q(draws, 0.5), dr99: q(draws, 0.99), revision: scene.revision, interval: q(intervals, 0.5) };
  });
  if (result.error) {
    console.log("ERROR " + result.error);
    process.exitCode = 1;
  } else {
    const f = (x) => x.toFixed(3);
    console.log(`RESULT stage particles=${result.particles} frames=${result.frames} three=r${result.revision} p50_ms=${f(result.p50)} p99_ms=${f(result.p99)} update_p50_ms=${f(result.up50)} update_p99_ms=${f(result.up99)} draw_p50_ms=${f(result.dr50)} draw_p99_ms=${f(result.dr99)} frame_interval_ms=${f(result.interval)} limit_ms=4 budget_ms=16 load_1min=${os.loadavg()[0].toFixed(1)}`);
  }
} finally {
  await browser.close();
  await server.close();
}
