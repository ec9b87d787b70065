// The stage inside the page against the real editor: which three.js build a browser gets, the
// page without a stage, the life field's births and deaths, the buffers drawn from it, and a
// lost graphics context.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { startPageHost } from "../../../../shell/tests/browser/page-harness.mjs";
import { launchStudioBrowser, routePageSources, waitForStudio } from "./studio-harness.mjs";

let home;
before(async () => {
  home = await mkdtemp(path.join(tmpdir(), "tovel-stage-home-"));
  process.env.XDG_CONFIG_HOME = home;
  process.env.TOVEL_TEST_PREFERENCES_DIR = path.join(home, "prefs");
});
after(() => rm(home, { recursive: true, force: true }));

async function open(webgl) {
  const host = await startPageHost({ host: process.env.TOVEL_PRODUCT_PAGE_HOST, product: "reverb" });
  const browser = await launchStudioBrowser({ webgl });
  await browser.context.addInitScript(() => localStorage.setItem("tovel-studio-language", "zh"));
  const page = await browser.newPage();
  await page.goto(host.root);
  await waitForStudio(page);
  return {
    host,
    page,
    async close() {
      assert.deepEqual(page.errors.map((e) => e.message), []);
      await browser.close();
      await host.stop();
    },
  };
}

for (const [webgl, expected] of [
  [2, 185],
  [1, 162],
  [0, null],
]) {
  test(`WebGL ${webgl || "none"}: ${expected ? "three.js r" + expected : "the page runs without a stage"}`, async () => {
    const s = await open(webgl);
    try {
      const info = await s.page.evaluate(() => ({ revision: window.__tovelStudio.scene ? window.__tovelStudio.scene.revision : null, note: document.getElementById("notification").textContent, canvas: !!document.querySelector("#stage canvas") }));
      assert.equal(info.revision, expected);
      assert.equal(info.canvas, expected !== null);
      if (expected === null) assert.equal(info.note, "未能启动三维画面，请使用支持图形加速的浏览器。");
      // The page works either way: a knob reaches the processor.
      await s.page.fill('.knob[data-key="mix"] .knob-value', "33");
      await s.page.press('.knob[data-key="mix"] .knob-value', "Enter");
      await s.page.waitForFunction(() => window.__calls.some((c) => c.command === "end"));
      // The host's own answer comes on another line than the page's calls: asked until it agrees.
      let mix;
      for (const end = Date.now() + 10000; Date.now() < end; await new Promise((r) => setTimeout(r, 50))) {
        mix = (await s.host.request({ type: "parameters" })).values.mix;
        if (mix === 33) break;
      }
      assert.equal(mix, 33);
      if (expected !== null) {
        await s.host.request({ type: "audio", signal: "sine", frequency: 330, levelDb: -12 });
        await s.page.waitForFunction(() => window.__tovelStudio.scene.life.count > 0, null, { timeout: 10000 });
      }
    } finally {
      await s.close();
    }
  });
}

test("life field: quiet frames birth nothing, loud ones at most 350 in mirrored pairs, a 1 s band dies at 68/60 s", async () => {
  const s = await open(2);
  try {
    await routePageSources(s.page);
    const r = await s.page.evaluate(async () => {
      const { LifeField } = await import(new URL("src/field.js", location.href).href);
      const values = { ...window.__tovelStudio.parameters, predelay: 0, attack: 0, decay: 1, bassMult: 1, highDb: 0 };
      const life = new LifeField(12000);
      const quiet = { time: 0, duration: 0.05, dryRms: 0.0000799, wetRms: 0.01, correlation: 0.3, dry: [1, 1, 1, 1], wet: [0, 0, 0, 0], peaks: [0, 0, 0, 0] };
      const quietBirths = life.ingest(quiet, values);
      const metricsFollow = life.metrics.wetRms === 0.01 && life.metrics.correlation === 0.3;
      const loud = { time: 0, duration: 0.05, dryRms: 1, wetRms: 0, correlation: 0, dry: [0.1, 0.2, 0.3, 0.4], wet: [0.1, 0.1, 0.1, 0.1], peaks: [0, 0, 0, 0] };
      const births = life.ingest(loud, values);
      let mirrored = true;
      for (let i = 0; i < births; i += 2) {
        const turn = life.direction[i + 1] - life.direction[i];
        if (Math.abs(turn - Math.PI) > 1e-5 || life.elevation[i + 1] !== -life.elevation[i] || life.birth[i] !== life.birth[i + 1]) mirrored = false;
      }
      // The particles age with T60 = 1 s in every band (no bass or high damping).
      Object.assign(life.parameters, values);
      const step = 0.001;
      const diedAt = new Float64Array(births).fill(NaN);
      // From before the earliest birth (a frame's particles may be born up to its duration early).
      for (let t = -0.1; t < 2; t += step) {
        life.update(t, values);
        for (let i = 0; i < births; i++) if (Number.isNaN(diedAt[i]) && !life.alive[i]) diedAt[i] = t - life.birth[i];
      }
      const ages = Array.from(diedAt);
      return { quietBirths, metricsFollow, births, count: life.count, mirrored, minAge: Math.min(...ages), maxAge: Math.max(...ages) };
    });
    assert.equal(r.quietBirths, 0);
    assert.ok(r.metricsFollow);
    assert.equal(r.births, 350);
    assert.equal(r.count, 0);
    assert.ok(r.mirrored);
    assert.ok(r.minAge >= 68 / 60 - 0.0005 && r.maxAge <= 68 / 60 + 0.0011, `${r.minAge} .. ${r.maxAge}`);
  } finally {
    await s.close();
  }
});

test("the colours and point sizes drawn are the life field's after births wrap the ring, a spell under the water surface and a clear", async () => {
  const s = await open(2);
  try {
    const r = await s.page.evaluate(async () => {
      const scene = window.__tovelStudio.scene;
      clearInterval(scene.timer);
      scene.timer = 0;
      const gl = scene.canvas.getContext("webgl2");
      // Which buffer each of the field's arrays is uploaded into.
      const proto = WebGL2RenderingContext.prototype;
      const bound = new Map();
      const buffers = new Map();
      const bind = proto.bindBuffer;
      proto.bindBuffer = function (target, buffer) {
        bound.set(target, buffer);
        return bind.call(this, target, buffer);
      };
      for (const method of ["bufferData", "bufferSubData"]) {
        const upload = proto[method];
        proto[method] = function (target, ...rest) {
          const data = rest[method === "bufferData" ? 0 : 1];
          if (ArrayBuffer.isView(data)) buffers.set(data, bound.get(target));
          return upload.call(this, target, ...rest);
        };
      }
      const life = scene.life;
      const frame = () => ({ time: performance.now() / 1000, duration: 0.05, dryRms: 1, wetRms: 0.1, correlation: 0, dry: [0.1, 0.2, 0.3, 0.4], wet: [0.1, 0.1, 0.1, 0.1], peaks: [0, 0, 0, 0] });
      const step = async (births) => {
        for (let k = 0; k < births; k++) scene.ingest(frame());
        await new Promise(requestAnimationFrame);
        await new Promise(requestAnimationFrame);
        scene.step();
      };
      const wrong = () => {
        const out = {};
        for (const name of ["color", "pointSize"]) {
          const array = life[name];
          const gpu = new Float32Array(array.length);
          gl.bindBuffer(gl.ARRAY_BUFFER, buffers.get(array));
          gl.getBufferSubData(gl.ARRAY_BUFFER, 0, gpu);
          out[name] = array.reduce((n, v, i) => n + (v !== gpu[i]), 0);
        }
        gl.bindBuffer(gl.ARRAY_BUFFER, null);
        return out;
      };
      scene.setAppearance({ surface: "dust" });
      const seen = [];
      // 350 births a frame, one or two frames a step: more than the ring holds.
      for (let n = 0; n < 24; n++) await step(1 + (n % 2));
      seen.push({ born: life.bornTotal, ...wrong() });
      scene.setAppearance({ surface: "water" });
      for (let n = 0; n < 5; n++) await step(2);
      scene.setAppearance({ surface: "dust" });
      await step(1);
      seen.push({ born: life.bornTotal, ...wrong() });
      scene.clear();
      await step(1);
      seen.push({ born: life.bornTotal, ...wrong() });
      return seen;
    });
    assert.ok(r[0].born > 12000, `${r[0].born} born`);
    assert.deepEqual(r.map(({ color, pointSize }) => ({ color, pointSize })), [0, 0, 0].map(() => ({ color: 0, pointSize: 0 })), JSON.stringify(r));
  } finally {
    await s.close();
  }
});

test("a lost graphics context pauses the stage with its notice and comes back", async () => {
  const s = await open(2);
  try {
    await s.page.evaluate(() => {
      const gl = window.__tovelStudio.scene.canvas.getContext("webgl2");
      window.__lose = gl.getExtension("WEBGL_lose_context");
      window.__lose.loseContext();
    });
    await s.page.waitForFunction(() => document.getElementById("notification").textContent === "画面暂停，正在恢复图形连接。");
    assert.equal(await s.page.evaluate(() => window.__tovelStudio.scene.lost), true);
    await s.page.evaluate(() => window.__lose.restoreContext());
    await s.page.waitForFunction(() => !window.__tovelStudio.scene.lost);
    const drawn = await s.page.evaluate(() => window.__tovelStudio.scene.framesDrawn);
    await s.page.waitForFunction((n) => window.__tovelStudio.scene.framesDrawn > n, drawn);
  } finally {
    await s.close();
  }
});
