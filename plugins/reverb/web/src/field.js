// The stage's simulation, apart from any drawing: the wet particles (the life field) and the
// input strokes (the dry layer), driven by meter frames and the live sound values.
import { DEFS } from "./model.js";

export const BAND_CENTRES = [140, 640, 2700, 7600];
export const BAND_COLOURS = [
  [1, 0.62, 0.8],
  [0.7, 0.54, 1],
  [0.43, 0.84, 0.97],
  [0.69, 0.77, 1],
];
export const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
export const fade = (t) => t * t * t * (t * (t * 6 - 15) + 10);

export function bandColour(band, shade) {
  const a = BAND_COLOURS[band];
  const b = BAND_COLOURS[Math.min(3, band + 1)];
  return [a[0] + (b[0] - a[0]) * shade, a[1] + (b[1] - a[1]) * shade, a[2] + (b[2] - a[2]) * shade];
}

function hash(i, seed) {
  let h = Math.imul((i ^ seed) >>> 0, 73244475) >>> 0;
  h = Math.imul((h ^ (h >>> 16)) >>> 0, 73244475) >>> 0;
  return ((h ^ (h >>> 16)) >>> 0) / 2147483648 - 1;
}
export function noise(x, seed) {
  const i = Math.floor(x);
  const a = hash(i, seed);
  return a + (hash(i + 1, seed) - a) * fade(x - i);
}

function generator(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(1664525, s) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

// 10^(-loss / 95) as an exponential: Math.pow is the loop's dearest call by far.
const DECAY_EXPONENT = -Math.LN10 / 95;
const follow = (current, target, dt, tau) => current + (target - current) * (1 - Math.exp(-dt / tau));
const defaults = () => Object.fromEntries(DEFS.map((d) => [d.key, d.initial]));
const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export class LifeField {
  constructor(capacity) {
    this.capacity = capacity;
    this.random = generator(908);
    this.birth = new Float64Array(capacity);
    this.loss = new Float32Array(capacity);
    this.band = new Uint8Array(capacity);
    this.character = new Float32Array(capacity);
    this.direction = new Float32Array(capacity);
    this.elevation = new Float32Array(capacity);
    this.radius = new Float32Array(capacity);
    this.weight = new Float32Array(capacity);
    this.lateGroup = new Uint8Array(capacity);
    this.alive = new Uint8Array(capacity);
    this.position = new Float32Array(capacity * 3);
    this.color = new Float32Array(capacity * 3);
    this.opacity = new Float32Array(capacity);
    this.pointSize = new Float32Array(capacity);
    // What a particle keeps from its birth, so that a frame does only the work that changes:
    // its reach sqrt(1 - elevation²), noise seed, fade-in span, rim fade and drift share, and
    // its direction's cosine and sine (times the reach) for the diffusion they were made with.
    this.reach = new Float64Array(capacity);
    this.seed = new Int32Array(capacity);
    this.fadeSpan = new Float64Array(capacity);
    this.rim = new Float64Array(capacity);
    this.driftShare = new Float64Array(capacity);
    this.cosReach = new Float64Array(capacity);
    this.sinReach = new Float64Array(capacity);
    this.rayDiffusion = new Float64Array(capacity);
    // The wobble noise's two lattice values per particle and axis: they change only when the
    // noise time crosses a whole number, every few seconds.
    this.noiseCell = new Float64Array(capacity * 3);
    this.noiseLow = new Float64Array(capacity * 3);
    this.noiseHigh = new Float64Array(capacity * 3);
    this.bandT60 = new Float64Array(4);
    this.bandLevel = new Float64Array(4);
    this.bandSwell = new Float64Array(4);
    this.motion = true;
    this.parameters = defaults();
    this.clear();
  }

  clear() {
    this.alive.fill(0);
    this.opacity.fill(0);
    this.cursor = 0;
    this.count = 0;
    this.bornTotal = 0;
    this.credit = 0;
    this.time = null;
    this.flowTime = 0;
    this.wet = [0, 0, 0, 0];
    this.spectrum = [0, 0, 0, 0];
    this.stereoWidth = 1;
    this.metrics = { dryRms: 0, wetRms: 0, pan: 0, wetPan: 0, correlation: 0 };
    this.frame = null;
    // The ring slots written since the drawing last took them (colour and point size change
    // only there); after a clear the drawing takes them all.
    this.dirtyFrom = 0;
    this.dirtyCount = this.capacity;
  }

  // Births for one meter frame; returns how many were born.
  ingest(frame, values) {
    this.metrics = frame;
    this.frame = frame;
    const dryRms = frame.dryRms;
    if (!Number.isFinite(dryRms) || dryRms < 0.00008) return 0;
    const d = clamp(num(frame.duration), 0, 0.05);
    this.credit += Math.min(10000, 21000 * Math.sqrt(dryRms)) * d * Math.min(1, this.capacity / 9000);
    const births = Math.min(350, 2 * Math.floor(this.credit / 2));
    this.credit -= births;
    const dry = (frame.dry || []).map((v) => Math.max(0, num(v)));
    const total = dry.reduce((a, b) => a + b, 0);
    if (total < 1e-9 || births === 0) return 0;
    const r = this.random;
    const attack = num(values.attack) / 100;
    const predelay = num(values.predelay);
    const time = num(frame.time);
    for (let n = 0; n < births; n += 2) {
      let rest = r() * total;
      let band = 0;
      while (band < 3 && rest > dry[band]) rest -= dry[band++];
      const late = r() > 0.24;
      const c = 0.035 + 0.86 * Math.pow(r(), 0.72);
      const offset = late ? 0.035 + 0.16 * attack * attack * (0.4 + 0.6 * r()) : 0;
      const birth = time - d * r() + predelay / 1000 + 0.002 + offset + 0.085 * c;
      const character = r();
      const direction = r() * 2 * Math.PI;
      const elevation = r() * 2 - 1;
      const weight = 0.65 + 0.35 * r();
      const size = 1.15 + 1.65 * Math.pow(r(), 2);
      const from = BAND_COLOURS[band];
      const to = BAND_COLOURS[Math.min(3, band + 1)];
      const shade = 0.23 * character;
      for (let k = 0; k < 2; k++) {
        const i = this.cursor;
        this.cursor = (this.cursor + 1) % this.capacity;
        if (this.dirtyCount === 0) this.dirtyFrom = i;
        if (this.dirtyCount < this.capacity) this.dirtyCount++;
        if (!this.alive[i]) this.count++;
        this.alive[i] = 1;
        this.birth[i] = birth;
        this.loss[i] = 0;
        this.band[i] = band;
        this.character[i] = character;
        this.direction[i] = k === 0 ? direction : direction + Math.PI;
        this.elevation[i] = k === 0 ? elevation : -elevation;
        this.radius[i] = c;
        this.weight[i] = weight;
        this.lateGroup[i] = late ? 1 : 0;
        this.pointSize[i] = size;
        this.opacity[i] = 0;
        for (let a = 0; a < 3; a++) this.color[i * 3 + a] = from[a] + (to[a] - from[a]) * shade;
        // From the stored (single-precision) values, as the update reads them.
        const e = this.elevation[i];
        const ch = this.character[i];
        const radius = this.radius[i];
        this.reach[i] = Math.sqrt(Math.max(0, 1 - e * e));
        this.seed[i] = Math.floor(ch * 2147483647);
        this.driftShare[i] = 0.4 + 0.6 * ch;
        this.fadeSpan[i] = 0.15 + 0.1 * radius;
        this.rim[i] = 1 - 0.72 * fade(clamp((radius - 0.5) / 0.5, 0, 1));
        this.rayDiffusion[i] = NaN;
        this.noiseCell.fill(NaN, i * 3, i * 3 + 3);
      }
      this.bornTotal += 2;
    }
    return births;
  }

  // noise(x, seed) for position slot k, from the lattice values kept for it.
  wobbleNoise(k, x, seed) {
    const i = Math.floor(x);
    if (this.noiseCell[k] !== i) {
      this.noiseCell[k] = i;
      this.noiseLow[k] = hash(i, seed);
      this.noiseHigh[k] = hash(i + 1, seed);
    }
    const a = this.noiseLow[k];
    return a + (this.noiseHigh[k] - a) * fade(x - i);
  }

  update(t, values) {
    if (!Number.isFinite(t)) return;
    const dt = this.time === null ? 0 : Math.max(0, t - this.time);
    this.time = t;
    const p = this.parameters;
    const k = 1 - Math.exp(-dt / 0.08);
    for (const key in p) if (Number.isFinite(values[key])) p[key] += (values[key] - p[key]) * k;
    this.flowTime += dt * (0.09 + 0.055 * p.rate);
    const frame = this.frame;
    const wetLevels = frame && frame.wet;
    for (let b = 0; b < 4; b++) {
      const target = Math.max(0, num(wetLevels && wetLevels[b]));
      this.wet[b] = follow(this.wet[b], target, dt, target > this.wet[b] ? 0.035 : 0.12);
      this.spectrum[b] = follow(this.spectrum[b], clamp(Math.pow(this.wet[b] / 0.04, 0.55), 0, 1), dt, 0.15);
    }
    const o = 0.45 + 0.0055 * p.size;
    const s = p.attack / 100;
    this.stereoWidth = follow(this.stereoWidth, 0.93 + 0.07 * Math.sqrt(clamp((1 - num(this.metrics.correlation)) * 0.5, 0, 1)), dt, 0.65);
    const motion = this.motion;
    const wobble = motion ? 0.00012 * p.depth : 0;
    // Everything that depends on the band alone, once per band.
    const T60 = this.bandT60;
    const N = this.bandLevel;
    const swell = this.bandSwell;
    for (let b = 0; b < 4; b++) {
      const F = BAND_CENTRES[b];
      const bassWeight = 1 / (1 + Math.pow(F / p.bassHz, 4));
      const highWeight = 1 / (1 + Math.pow(p.highHz / F, 4));
      T60[b] = Math.max(0.12, (p.decay * (1 + (p.bassMult - 1) * bassWeight)) / (1 + (-p.highDb / 7) * highWeight));
      N[b] = Math.sqrt(this.wet[b] / 0.024);
      swell[b] = 0.025 * this.spectrum[b];
    }
    const lateM = Math.sqrt(0.7 + 0.6 * s);
    const earlyM = 0.18 + 1.62 * Math.pow(1 - s, 0.7);
    const vLate = p.late / 100;
    const vEarly = p.early / 100;
    const cLate = 0.78 + 0.22 * vLate;
    const cEarly = 0.78 + 0.22 * vEarly;
    const depthLate = 1 + 0.16 * s;
    const width = this.stereoWidth;
    const flowTime = this.flowTime;
    const { alive, birth, loss, band: bands, lateGroup, direction, elevation, radius: radii, character: characters, weight, position, opacity } = this;
    const { reach, seed: seeds, fadeSpan, rim, driftShare, cosReach, sinReach, rayDiffusion } = this;
    for (let i = 0; i < this.capacity; i++) {
      if (!alive[i]) continue;
      const r = t - birth[i];
      if (r < 0) {
        opacity[i] = 0;
        continue;
      }
      const band = bands[i];
      loss[i] += (60 * Math.min(dt, r)) / T60[band];
      const decayed = loss[i];
      if (decayed > 68) {
        alive[i] = 0;
        opacity[i] = 0;
        this.count--;
        continue;
      }
      const late = lateGroup[i] === 1;
      const v = late ? vLate : vEarly;
      if (rayDiffusion[i] !== v) {
        let angle = direction[i];
        const ray = Math.round(angle / (Math.PI / 4)) * (Math.PI / 4);
        angle += (ray - angle) * (1 - v);
        cosReach[i] = Math.cos(angle) * reach[i];
        sinReach[i] = Math.sin(angle) * reach[i];
        rayDiffusion[i] = v;
      }
      const radius = radii[i];
      const drift = motion ? 0.11 * (1 - Math.exp(-0.24 * r)) * driftShare[i] : 0;
      const R = radius + drift + (motion ? swell[band] * (1 - radius) : 0);
      const C = late ? cLate : cEarly;
      const seed = seeds[i];
      const tau = flowTime + 32 * characters[i];
      const depth = late ? depthLate : 0.68;
      const w = wobble ? (i % 2 ? -wobble : wobble) : 0;
      const p3 = i * 3;
      position[p3] = (cosReach[i] * R * C + (w && w * this.wobbleNoise(p3, tau, seed))) * 4.85 * o * width;
      position[p3 + 1] = (elevation[i] * R + (w && w * this.wobbleNoise(p3 + 1, tau + 11, seed ^ 713))) * 2.8 * o;
      position[p3 + 2] = (sinReach[i] * R + (w && w * this.wobbleNoise(p3 + 2, tau + 23, seed ^ 1987))) * 3.25 * o * depth;
      const j = fade(clamp(r / fadeSpan[i], 0, 1));
      const e = Math.exp(decayed * DECAY_EXPONENT);
      const a = j * e * weight[i] * N[band] * (late ? lateM : earlyM) * rim[i];
      opacity[i] = 0.94 * (1 - Math.exp(-1.35 * a));
    }
  }
}

export class DryLayer {
  constructor(capacity) {
    this.capacity = capacity;
    const r = generator(1908);
    this.bandOf = new Uint8Array(capacity);
    this.weight = new Float32Array(capacity);
    this.base = new Float32Array(capacity * 3);
    this.tangent = new Float32Array(capacity * 3);
    this.position = new Float32Array(capacity * 6);
    this.color = new Float32Array(capacity * 6);
    this.opacity = new Float32Array(capacity * 2);
    this.bandScale = new Float64Array(4);
    this.bandLength = new Float64Array(4);
    this.bandOpacity = new Float64Array(4);
    for (let i = 0; i + 1 < capacity; i += 2) {
      const angle = r() * 2 * Math.PI;
      const y = r() * 2 - 1;
      const rho = Math.sqrt(1 - y * y);
      const a = 0.12 + 0.88 * Math.pow(r(), 0.65);
      const band = (i / 2) % 4;
      const colour = bandColour(band, 0.2 * r());
      const c = 0.012 + 0.035 * r();
      const weight = 0.5 + 0.5 * r();
      for (let k = 0; k < 2; k++) {
        const sign = k === 0 ? 1 : -1;
        const j = i + k;
        this.bandOf[j] = band;
        this.weight[j] = weight;
        this.base.set([sign * Math.cos(angle) * rho * a * 1.5, sign * y * a * 0.85, sign * Math.sin(angle) * rho * a * 0.95], j * 3);
        this.tangent.set([-sign * Math.sin(angle) * c, sign * rho * c * 0.4, sign * Math.cos(angle) * c], j * 3);
        const end = colour.map((x) => x * 0.38 + 0.62);
        this.color.set(end.concat(end), j * 6);
      }
    }
    this.motion = true;
    this.clear();
  }

  clear() {
    this.levels = [0, 0, 0, 0];
    this.latest = [0, 0, 0, 0];
    this.pending = [0, 0, 0, 0];
    this.rms = 0;
    this.time = null;
    this.opacity.fill(0);
  }

  ingest(frame, accumulating) {
    for (let b = 0; b < 4; b++) {
      this.latest[b] = Math.max(0, num(frame.dry && frame.dry[b]));
      this.pending[b] = accumulating ? Math.max(this.pending[b], this.latest[b]) : this.latest[b];
    }
    this.rms = num(frame.dryRms);
  }

  update(t) {
    if (!Number.isFinite(t)) return;
    const dt = this.time === null ? 1 / 60 : Math.max(0, t - this.time);
    this.time = t;
    for (let b = 0; b < 4; b++) {
      const target = Math.max(this.pending[b], this.latest[b]);
      this.levels[b] = follow(this.levels[b], target, dt, target > this.levels[b] ? 0.008 : 0.025);
      this.pending[b] = 0;
    }
    // A segment's reach and opacity follow its band's level alone: worked out once per band.
    const scales = this.bandScale;
    const lengths = this.bandLength;
    const shares = this.bandOpacity;
    for (let b = 0; b < 4; b++) {
      const L = this.levels[b];
      const k = 1 - Math.exp(-Math.sqrt(L / 0.055));
      scales[b] = this.motion ? 0.92 + 0.08 * k : 1;
      lengths[b] = this.motion ? 0.55 + 1.15 * k : 1;
      shares[b] = L < 0.00003 ? 0 : 0.8 * k;
    }
    const { bandOf, weight, base, tangent, position, opacity } = this;
    for (let j = 0; j < this.capacity; j++) {
      const band = bandOf[j];
      const scale = scales[band];
      const length = lengths[band];
      const o = shares[band] * weight[j];
      opacity[j * 2] = opacity[j * 2 + 1] = o;
      for (let a = 0; a < 3; a++) {
        const b = base[j * 3 + a] * scale;
        const d = tangent[j * 3 + a] * length;
        position[j * 6 + a] = b - d;
        position[j * 6 + 3 + a] = b + d;
      }
    }
  }
}
