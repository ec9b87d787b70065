// Paint time per animation frame of Tovel EQ's page, in headless Chromium against the real
// editor and processor (pink noise in): with no bands, then with 24 bands, the spectrum and
// peak picking on. Prints one "RESULT paint case=<name> p50_ms=... p95_ms=... frames=..." line
// per case.
//
//   node eq_page_bench.mjs --host <tovel_product_page_host_eq> [--frames 600]

import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { openEditorPage } from "../../shell/tests/browser/page-harness.mjs";

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const host = arg("--host");
const frames = Number(arg("--frames", 600));
if (!host) {
  console.error("usage: eq_page_bench.mjs --host <tovel_product_page_host_eq>");
  process.exit(2);
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

async function measure(page, name) {
  const samples = await page.evaluate(
    (count) =>
      new Promise((resolve) => {
        const a = window.tovelEqPage;
        a.paintSamples = [];
        const check = () => {
          if (a.paintSamples.length >= count) {
            const s = a.paintSamples;
            a.paintSamples = null;
            resolve(s);
          } else setTimeout(check, 50);
        };
        check();
      }),
    frames,
  );
  const sorted = samples.slice().sort((x, y) => x - y);
  const line = `RESULT paint case=${name} p50_ms=${quantile(sorted, 0.5).toFixed(3)} p95_ms=${quantile(sorted, 0.95).toFixed(3)} max_ms=${sorted.at(-1).toFixed(3)} frames=${samples.length}`;
  console.log(line);
}

const home = await mkdtemp(path.join(tmpdir(), "tovel-eq-page-bench-"));
process.env.HOME = home;
process.env.TOVEL_TEST_PREFERENCES_DIR = path.join(home, "prefs");
process.env.DISPLAY = process.env.DISPLAY || ":999";
const editor = await openEditorPage({ host, product: "eq" });
try {
  const { page } = editor;
  await page.setViewportSize({ width: 1100, height: 750 });
  await page.waitForFunction(() => window.tovelEqPage && window.tovelEqPage.ready, null, { timeout: 15000 });
  await editor.host.request({ type: "audio", signal: "pink", levelDb: -12 });
  await page.evaluate(() => window.tovelEqPage.request("ui", { spectrum: true, spectrumPost: true, spectrumPre: true, spectrumGrab: false }));
  await page.waitForFunction(() => window.tovelEqPage.spectrum.shown.main.length > 0, null, { timeout: 10000 });
  await measure(page, "no_bands");

  await page.evaluate(async () => {
    const a = window.tovelEqPage;
    for (let n = 0; n < 24; n++) {
      await a.command("addBand", { freq: 30 * Math.pow(600, n / 23), gain: ((n % 7) - 3) * 2 });
    }
    // a few dynamic bands, so the dynamic curves are drawn as well
    a.begin();
    for (let n = 2; n <= 24; n += 3) a.set(`band${n}_dynamic`, 1);
    await a.end();
    await a.request("ui", { spectrumGrab: true });
  });
  await page.waitForFunction(() => document.querySelectorAll(".node").length === 24);
  await measure(page, "bands_24_spectrum_peaks");
} finally {
  await editor.close();
  await rm(home, { recursive: true, force: true });
}
