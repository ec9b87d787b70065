// The 3-D stage: the life field as points, the input as strokes, and in the light theme a
// glassy water surface driven by the same signals. Drawn with three.js: the newer build
// where the browser offers WebGL 2, the last one with WebGL 1 otherwise.
import { DryLayer, LifeField, clamp } from "./field.js";

export const CONTEXT_LOST = "画面暂停，正在恢复图形连接。";

let chosenBuild = null;
export function probeWebGl2() {
  const probe = document.createElement("canvas");
  const gl = probe.getContext("webgl2", { antialias: false, powerPreference: "low-power" });
  const ok = !!gl;
  if (gl) {
    const lose = gl.getExtension("WEBGL_lose_context");
    if (lose) lose.loseContext();
  }
  return ok;
}
async function loadThree() {
  if (!chosenBuild) {
    const webgl2 = probeWebGl2();
    chosenBuild = { revision: webgl2 ? 185 : 162, module: import(webgl2 ? "./three-r185.module.js" : "./three-r162.module.js") };
  }
  return { THREE: await chosenBuild.module, revision: chosenBuild.revision };
}

const pointVertex = `
attribute vec3 color;
attribute float opacity;
attribute float pointSize;
uniform float pixelRatio;
uniform float layerGain;
varying vec3 vColor;
varying float vOpacity;
void main() {
  vec4 mv = modelViewMatrix * vec4(position, 1.0);
  gl_Position = projectionMatrix * mv;
  gl_PointSize = clamp(pointSize * pixelRatio * 13.5 / max(0.001, -mv.z), 1.0, 6.0 * pixelRatio);
  vColor = color;
  vOpacity = opacity * layerGain;
}`;
const pointFragment = `
uniform float exposure;
uniform float saturation;
uniform float pearlAmount;
varying vec3 vColor;
varying float vOpacity;
void main() {
  float r = 2.0 * length(gl_PointCoord - vec2(0.5));
  if (r > 1.0 || vOpacity < 0.002) discard;
  float core = (exp(-3.4 * r * r) + 0.10 * exp(-1.1 * r * r)) * (1.0 - smoothstep(0.72, 1.0, r));
  float luma = dot(vColor, vec3(0.2126, 0.7152, 0.0722));
  vec3 c = clamp(vec3(luma) + (vColor - vec3(luma)) * saturation, 0.0, 1.0);
  c = mix(c, vec3(1.0), pearlAmount * exp(-10.0 * r * r));
  gl_FragColor = vec4(c, vOpacity * core * exposure);
}`;
const lineVertex = `
attribute vec3 color;
attribute float opacity;
uniform float layerGain;
varying vec3 vColor;
varying float vOpacity;
void main() {
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
  vColor = color;
  vOpacity = opacity * layerGain;
}`;
const lineFragment = `
varying vec3 vColor;
varying float vOpacity;
void main() {
  if (vOpacity < 0.002) discard;
  gl_FragColor = vec4(vColor, vOpacity);
}`;

const waterCommon = `
uniform vec4 wetBands;
uniform vec4 dryBands;
uniform vec4 phase;
uniform float dryPhase;
uniform float flow;
uniform float wetGain;
uniform float dryGain;
uniform float space;
uniform float attack;
uniform float early;
uniform float late;
uniform float depth;
uniform float floorLayer;
const vec4 W = vec4(0.42, 0.32, 0.17, 0.09);
float wetHeight(vec2 q, float r) {
  float diffusion = mix(early, late, smoothstep(0.12, 0.55, r));
  vec2 drift = depth * 0.035 * vec2(sin(3.1 * q.y + flow), sin(2.7 * q.x - 0.79 * flow));
  vec2 w = q + drift;
  float warp = diffusion * (0.09 * sin(4.3 * w.y + 1.7 * w.x) + 0.07 * sin(5.1 * w.x - 2.6 * w.y));
  float h = 0.0;
  for (int b = 0; b < 4; b++) {
    float fb = float(b);
    float k = 10.0 + 4.5 * fb;
    vec2 origin = diffusion * 0.12 * vec2(cos(2.1 * fb), sin(2.1 * fb));
    float first = sin(k * (length(w - origin) + warp) - phase[b]);
    float second = sin(0.83 * k * length(w + 1.6 * origin + vec2(0.04, -0.07)) - 0.81 * phase[b] + 1.3);
    h += wetBands[b] * (first + 0.5 * diffusion * second) / (1.0 + 0.5 * diffusion) / (1.0 + 0.25 * fb);
  }
  return h;
}
float heightAt(vec2 p) {
  vec2 q = p / space;
  float r = length(q);
  float edge = 1.0 - smoothstep(0.68, 1.0, r);
  float envelope = edge * (0.52 + 0.48 * smoothstep(0.03, 0.23, r)) * (1.0 + attack * (0.30 * smoothstep(-0.45, 0.65, q.y) - 0.35 * exp(-14.0 * r * r)));
  float dryLevel = dot(dryBands, W);
  float rho = length(p * vec2(1.0, 1.12));
  float dryH = 0.17 * dryLevel * exp(-38.0 * rho * rho) * (sin(39.0 * rho - dryPhase) + 0.24 * sin(32.0 * p.x + 17.0 * p.y - 0.8 * dryPhase));
  float activity = clamp(wetGain * dot(wetBands, W) + dryGain * dryLevel * exp(-32.0 * rho * rho), 0.0, 1.0);
  return 0.065 * edge * edge * activity + 0.26 * wetGain * wetHeight(q, r) * envelope + dryGain * dryH;
}`;
const waterVertex =
  waterCommon +
  `
varying vec2 vP;
varying vec3 vNormal;
varying vec3 vView;
varying float vCurvature;
varying float vSlope;
void main() {
  vec2 p = position.xy / vec2(7.9, 5.0);
  float e = 0.009;
  float h = heightAt(p);
  float hx1 = heightAt(p + vec2(e, 0.0)), hx0 = heightAt(p - vec2(e, 0.0));
  float hy1 = heightAt(p + vec2(0.0, e)), hy0 = heightAt(p - vec2(0.0, e));
  vec2 slope = vec2((hx1 - hx0) / (2.0 * e * 7.9), (hy1 - hy0) / (2.0 * e * 5.0));
  vSlope = length(slope);
  vNormal = normalize(normalMatrix * normalize(vec3(-slope, 1.0)));
  vCurvature = (hx1 + hx0 + hy1 + hy0 - 4.0 * h) / (e * e) * 0.007;
  vec3 pos = vec3(position.xy, floorLayer > 0.5 ? -0.17 : h);
  vec4 mv = modelViewMatrix * vec4(pos, 1.0);
  vView = normalize(-mv.xyz);
  vP = p;
  gl_Position = projectionMatrix * mv;
}`;
const waterFragment =
  waterCommon +
  `
varying vec2 vP;
varying vec3 vNormal;
varying vec3 vView;
varying float vCurvature;
varying float vSlope;
void main() {
  float mask = 1.0 - smoothstep(0.66, 1.0, length(vP / space));
  if (mask < 0.002) discard;
  float dryLevel = dot(dryBands, W);
  float activity = clamp(wetGain * dot(wetBands, W) + dryGain * dryLevel * exp(-32.0 * dot(vP, vP)), 0.0, 1.0);
  vec3 n = normalize(vNormal);
  vec3 light = normalize(vec3(-0.45, 0.9, 0.75));
  vec3 halfway = normalize(light + vView);
  float reflection = pow(max(0.0, dot(n, halfway)), 88.0);
  float fresnel = pow(1.0 - max(0.0, dot(n, vView)), 3.0);
  float slopeTerm = clamp(1.8 * vSlope, 0.0, 1.0);
  if (floorLayer > 0.5) {
    float focus = pow(clamp(0.65 * abs(vCurvature), 0.0, 1.0), 2.0);
    vec3 c = mix(vec3(0.38, 0.62, 0.70), vec3(0.99, 1.0, 1.0), smoothstep(-0.12, 0.20, vCurvature));
    gl_FragColor = vec4(c, mask * focus * activity * 0.17);
  } else {
    vec4 w = wetBands * wetGain + dryBands * dryGain * exp(-32.0 * dot(vP, vP));
    vec3 tint = (w.x * vec3(0.85, 0.71, 0.81) + w.y * vec3(0.72, 0.74, 0.89) + w.z * vec3(0.57, 0.82, 0.86) + w.w * vec3(0.74, 0.84, 0.95)) / max(0.001, w.x + w.y + w.z + w.w);
    vec3 c = mix(vec3(0.29, 0.54, 0.63), tint, 0.20 * activity);
    c = mix(c, vec3(0.985, 0.995, 1.0), clamp(1.5 * reflection + 0.6 * fresnel, 0.0, 1.0));
    gl_FragColor = vec4(c, min(0.42, mask * activity * (0.016 + 0.30 * slopeTerm + 0.27 * reflection + 0.055 * fresnel)));
  }
}`;

const REST_PHASE = [0.1, 1.7, 3.1, 4.6];

class Water {
  constructor(THREE) {
    this.group = new THREE.Group();
    this.group.rotation.x = -0.83;
    this.group.position.y = -0.1;
    this.group.visible = false;
    const geometry = new THREE.PlaneGeometry(18, 12, 192, 128);
    const uniforms = () => ({
      wetBands: { value: new THREE.Vector4() },
      dryBands: { value: new THREE.Vector4() },
      phase: { value: new THREE.Vector4(...REST_PHASE) },
      dryPhase: { value: 0 },
      flow: { value: 0 },
      wetGain: { value: 0 },
      dryGain: { value: 0 },
      space: { value: 1 },
      attack: { value: 0.5 },
      early: { value: 1 },
      late: { value: 1 },
      depth: { value: 0.38 },
      floorLayer: { value: 0 },
    });
    this.layers = [1, 0].map((floor, order) => {
      const material = new THREE.ShaderMaterial({ vertexShader: waterVertex, fragmentShader: waterFragment, uniforms: uniforms(), transparent: true, depthWrite: false, side: THREE.DoubleSide });
      material.uniforms.floorLayer.value = floor;
      const mesh = new THREE.Mesh(geometry, material);
      mesh.renderOrder = order;
      this.group.add(mesh);
      return material;
    });
    this.clear();
  }

  clear() {
    this.wetBands = [0, 0, 0, 0];
    this.dryBands = [0, 0, 0, 0];
    this.phase = REST_PHASE.slice();
    this.dryPhase = 0;
    this.flow = 0;
    this.time = null;
  }

  update(t, life, dry, wetGain, dryGain, motion) {
    if (this.time !== null && t < this.time) this.clear();
    const dt = this.time === null ? 0 : Math.min(0.06, t - this.time);
    this.time = t;
    let anyWet = false;
    let anyDry = false;
    for (let b = 0; b < 4; b++) {
      const wet = clamp(life.wet[b], 0, 8);
      const d = clamp(dry.levels[b], 0, 8);
      this.wetBands[b] = wet < 0.000025 ? 0 : Math.min(1.6, Math.sqrt(wet / 0.028));
      this.dryBands[b] = d < 0.00003 ? 0 : Math.min(1.6, Math.sqrt(d / 0.055));
      if (this.wetBands[b] > 0) {
        anyWet = true;
        if (motion) this.phase[b] += dt * (0.95 + 0.17 * b);
      }
      if (this.dryBands[b] > 0) anyDry = true;
    }
    const p = life.parameters;
    if (motion && anyDry) this.dryPhase += 2.7 * dt;
    if (motion && anyWet) this.flow += dt * clamp(p.rate, 0, 10) * 0.23;
    for (const m of this.layers) {
      const u = m.uniforms;
      u.wetBands.value.set(...this.wetBands);
      u.dryBands.value.set(...this.dryBands);
      u.phase.value.set(...this.phase);
      u.dryPhase.value = this.dryPhase;
      u.flow.value = this.flow;
      u.wetGain.value = clamp(wetGain, 0, 1);
      u.dryGain.value = clamp(dryGain, 0, 1);
      u.space.value = 0.52 + 0.48 * clamp(p.size / 100, 0, 1);
      u.attack.value = clamp(p.attack / 100, 0, 1);
      u.early.value = clamp(p.early / 100, 0, 1);
      u.late.value = clamp(p.late / 100, 0, 1);
      u.depth.value = motion ? clamp(p.depth / 100, 0, 1) : 0;
    }
  }
}

// Throws when the renderer cannot start; the page then runs without a stage.
export async function createStage(container, { values, getTime, onFrame, options = {} }) {
  const { THREE, revision } = await loadThree();
  const narrow = window.innerWidth <= 650;
  const life = new LifeField(narrow ? 4500 : 12000);
  const dry = new DryLayer(narrow ? 480 : 1000);
  const transparent = options.transparent !== false;
  const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: transparent, powerPreference: "low-power" });
  renderer.setClearColor(transparent ? 0x000000 : 0x0b1012, transparent ? 0 : 1);
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 1.75));
  const canvas = renderer.domElement;
  canvas.setAttribute("role", "img");
  canvas.setAttribute("aria-label", "音乐厅三维生命粒子声场");
  container.prepend(canvas);

  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(40, 1, 0.1, 60);

  const pointGeometry = new THREE.BufferGeometry();
  const attr = (array, size) => new THREE.BufferAttribute(array, size).setUsage(THREE.DynamicDrawUsage);
  pointGeometry.setAttribute("position", attr(life.position, 3));
  pointGeometry.setAttribute("color", attr(life.color, 3));
  pointGeometry.setAttribute("opacity", attr(life.opacity, 1));
  pointGeometry.setAttribute("pointSize", attr(life.pointSize, 1));
  const pointMaterial = new THREE.ShaderMaterial({
    vertexShader: pointVertex,
    fragmentShader: pointFragment,
    uniforms: { pixelRatio: { value: renderer.getPixelRatio() }, layerGain: { value: 1 }, exposure: { value: 1 }, saturation: { value: 1 }, pearlAmount: { value: 0.1 } },
    transparent: true,
    depthWrite: false,
    blending: THREE.AdditiveBlending,
  });
  const points = new THREE.Points(pointGeometry, pointMaterial);
  points.frustumCulled = false;
  scene.add(points);

  const lineGeometry = new THREE.BufferGeometry();
  lineGeometry.setAttribute("position", attr(dry.position, 3));
  lineGeometry.setAttribute("color", attr(dry.color, 3));
  lineGeometry.setAttribute("opacity", attr(dry.opacity, 1));
  const lineMaterial = new THREE.ShaderMaterial({ vertexShader: lineVertex, fragmentShader: lineFragment, uniforms: { layerGain: { value: 1 } }, transparent: true, depthWrite: false, blending: THREE.AdditiveBlending });
  const strokes = new THREE.LineSegments(lineGeometry, lineMaterial);
  strokes.frustumCulled = false;
  scene.add(strokes);

  const sourceMark = new THREE.Mesh(new THREE.RingGeometry(0.017, 0.025, 32), new THREE.MeshBasicMaterial({ color: 0x9dada8, transparent: true, opacity: 0.3, side: THREE.DoubleSide }));
  scene.add(sourceMark);
  const water = new Water(THREE);
  scene.add(water.group);

  const liveMix = () => {
    const m = values.mix;
    return Number.isFinite(m) ? clamp(m, 0, 100) : 100;
  };
  const stage = {
    canvas,
    revision,
    life,
    dry,
    water,
    view: "overlay",
    wetGain: Math.sin((liveMix() * Math.PI) / 200),
    dryGain: 1,
    surface: "dust",
    enabled: false,
    framesDrawn: 0,
    lastDrawn: null,
    timer: 0,
    lost: false,
    ingest(frame) {
      if (!stage.enabled) return;
      life.ingest(frame, values);
      dry.ingest(frame, document.visibilityState === "visible");
    },
    clear() {
      life.clear();
      dry.clear();
      water.clear();
    },
    setEnabled(flag) {
      const on = flag === true;
      if (on === stage.enabled) return;
      stage.enabled = on;
      canvas.hidden = !on;
      clearInterval(stage.timer);
      stage.timer = 0;
      if (on) {
        stage.clear();
        setTimeout(() => {
          if (stage.enabled && !stage.timer) stage.timer = setInterval(drawFrame, 16);
        }, 16);
      }
    },
    setView(view) {
      if (view === "dry" || view === "wet" || view === "overlay") stage.view = view;
    },
    setAppearance(a = {}) {
      const u = pointMaterial.uniforms;
      u.exposure.value = Number.isFinite(a.exposure) ? clamp(a.exposure, 0.5, 2) : 1;
      u.saturation.value = Number.isFinite(a.saturation) ? clamp(a.saturation, 0.5, 2) : 1;
      u.pearlAmount.value = Number.isFinite(a.pearl) ? clamp(a.pearl, 0, 0.3) : 0.1;
      stage.surface = a.surface === "water" ? "water" : "dust";
      const isWater = stage.surface === "water";
      water.group.visible = isWater;
      points.visible = strokes.visible = sourceMark.visible = !isWater;
    },
    resize() {
      const w = container.clientWidth;
      const h = container.clientHeight;
      if (!w || !h) return;
      renderer.setSize(w, h, false);
      camera.aspect = w / h;
      camera.position.set(0, 1.2, Math.max(11.8, 12.5 / camera.aspect));
      camera.lookAt(0, 0, 0);
      camera.updateProjectionMatrix();
    },
    // One step of the frame loop, also called directly by the benchmark.
    step: () => drawFrame(),
  };

  // A frame waits for the browser to have shown the last one, so a slow graphics
  // process is not handed frames faster than it draws them.
  let shown = true;
  const markShown = () => (shown = true);
  // One query object for the page's life: it follows the preference by itself.
  const reducedMotion = window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
  const colorAttribute = pointGeometry.getAttribute("color");
  const sizeAttribute = pointGeometry.getAttribute("pointSize");
  // Colour and point size change only in the ring slots written by births since the last
  // upload: send those (one or two ranges), not the whole buffers.
  function markSlots(attribute, size, from, n) {
    attribute.clearUpdateRanges();
    if (n < life.capacity) {
      const first = Math.min(n, life.capacity - from);
      attribute.addUpdateRange(from * size, first * size);
      if (first < n) attribute.addUpdateRange(0, (n - first) * size);
    }
    attribute.needsUpdate = true;
  }
  function markBirths() {
    if (life.dirtyCount === 0) return;
    markSlots(colorAttribute, 3, life.dirtyFrom, life.dirtyCount);
    markSlots(sizeAttribute, 1, life.dirtyFrom, life.dirtyCount);
    life.dirtyCount = 0;
  }
  function drawFrame() {
    if (!stage.enabled || stage.lost || !shown) return;
    const reduced = !!reducedMotion && reducedMotion.matches;
    life.motion = dry.motion = !reduced;
    const started = performance.now();
    if (reduced && stage.lastDrawn !== null && started - stage.lastDrawn < 65) return;
    const t = getTime();
    life.update(t, values);
    dry.update(t);
    const dt = stage.lastDrawn === null ? 1 / 60 : (started - stage.lastDrawn) / 1000;
    stage.lastDrawn = started;
    const k = 1 - Math.exp(-dt / 0.06);
    const wetTarget = stage.view === "dry" ? 0 : Math.sin((liveMix() * Math.PI) / 200);
    const dryTarget = stage.view === "wet" ? 0 : 1;
    stage.wetGain += (wetTarget - stage.wetGain) * k;
    stage.dryGain += (dryTarget - stage.dryGain) * k;
    pointMaterial.uniforms.layerGain.value = stage.wetGain;
    lineMaterial.uniforms.layerGain.value = stage.dryGain;
    if (stage.surface === "water") water.update(t, life, dry, stage.wetGain, stage.dryGain, !reduced);
    pointGeometry.getAttribute("position").needsUpdate = true;
    pointGeometry.getAttribute("opacity").needsUpdate = true;
    // Hidden points are not uploaded: their births wait (and add up) until they show again.
    if (points.visible) markBirths();
    lineGeometry.getAttribute("position").needsUpdate = true;
    lineGeometry.getAttribute("opacity").needsUpdate = true;
    let wetSum = 0;
    let drySum = 0;
    for (let b = 0; b < 4; b++) {
      wetSum += life.wet[b];
      drySum += dry.levels[b];
    }
    const energy = wetSum * stage.wetGain + drySum * stage.dryGain;
    sourceMark.material.opacity = 0.28 * Math.exp(-240 * energy);
    renderer.render(scene, camera);
    shown = false;
    requestAnimationFrame(markShown);
    stage.framesDrawn++;
    stage.lastFrameMs = performance.now() - started;
    if (stage.framesDrawn % 12 === 0) onFrame({ count: life.count, wet: life.metrics ? life.metrics.wetRms || 0 : 0, frameMs: stage.lastFrameMs });
  }

  canvas.addEventListener("webglcontextlost", (event) => {
    event.preventDefault(); // so that the context can come back
    stage.lost = true;
    onFrame({ error: CONTEXT_LOST });
  });
  canvas.addEventListener("webglcontextrestored", () => {
    stage.lost = false;
    stage.clear();
    onFrame({ error: "" });
  });

  if (typeof ResizeObserver === "function") new ResizeObserver(() => stage.resize()).observe(container);
  stage.setAppearance(options);
  stage.resize();
  stage.setEnabled(true);
  return stage;
}
