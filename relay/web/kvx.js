// Programme packets as the listener page reads them: header, decipher, the three sample codecs,
// the Opus payload, key derivation and the reorder window. Pure functions, no page state.

const te = new TextEncoder();

// ---- SHA-256 --------------------------------------------------------------------------------
const K256 = new Uint32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

export function sha256(bytes) {
  const len = bytes.length;
  const total = ((len + 9 + 63) >> 6) << 6;
  const m = new Uint8Array(total);
  m.set(bytes);
  m[len] = 0x80;
  const bits = len * 8;
  const dv = new DataView(m.buffer);
  dv.setUint32(total - 8, Math.floor(bits / 0x100000000));
  dv.setUint32(total - 4, bits >>> 0);
  const h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
  const w = new Uint32Array(64);
  const rotr = (x, n) => (x >>> n) | (x << (32 - n));
  for (let off = 0; off < total; off += 64) {
    for (let i = 0; i < 16; i++) w[i] = dv.getUint32(off + i * 4);
    for (let i = 16; i < 64; i++) {
      const a = w[i - 15], b = w[i - 2];
      const s0 = rotr(a, 7) ^ rotr(a, 18) ^ (a >>> 3);
      const s1 = rotr(b, 17) ^ rotr(b, 19) ^ (b >>> 10);
      w[i] = (w[i - 16] + s0 + w[i - 7] + s1) >>> 0;
    }
    let [a, b, c, d, e, f, g, hh] = h;
    for (let i = 0; i < 64; i++) {
      const S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      const ch = (e & f) ^ (~e & g);
      const t1 = (hh + S1 + ch + K256[i] + w[i]) >>> 0;
      const S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      const mj = (a & b) ^ (a & c) ^ (b & c);
      const t2 = (S0 + mj) >>> 0;
      hh = g; g = f; f = e; e = (d + t1) >>> 0; d = c; c = b; b = a; a = (t1 + t2) >>> 0;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
  const out = new Uint8Array(32);
  const ov = new DataView(out.buffer);
  for (let i = 0; i < 8; i++) ov.setUint32(i * 4, h[i]);
  return out;
}

// ---- ChaCha20 block (RFC 8439) --------------------------------------------------------------
// The state is kept in 32-bit locals and written into a reused buffer: a packet deciphers
// without one allocation per 64-byte block.
const chachaIn = new Uint32Array(16);
const chachaOut = new Uint32Array(16);
const chachaOutBytes = new Uint8Array(chachaOut.buffer);
const littleEndianHost = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

function chachaSetup(key, nonce) {
  const kv = new DataView(key.buffer, key.byteOffset, 32);
  const nv = new DataView(nonce.buffer, nonce.byteOffset, 12);
  chachaIn[0] = 0x61707865; chachaIn[1] = 0x3320646e; chachaIn[2] = 0x79622d32; chachaIn[3] = 0x6b206574;
  for (let i = 0; i < 8; i++) chachaIn[4 + i] = kv.getUint32(i * 4, true);
  for (let i = 0; i < 3; i++) chachaIn[13 + i] = nv.getUint32(i * 4, true);
}

// One keystream block for the state set up last, into chachaOut (words, little-endian bytes).
function chachaBlockWords(counter) {
  const s = chachaIn;
  s[12] = counter >>> 0;
  let x0 = s[0], x1 = s[1], x2 = s[2], x3 = s[3], x4 = s[4], x5 = s[5], x6 = s[6], x7 = s[7];
  let x8 = s[8], x9 = s[9], x10 = s[10], x11 = s[11], x12 = s[12], x13 = s[13], x14 = s[14], x15 = s[15];
  for (let r = 0; r < 10; r++) {
    x0 = (x0 + x4) | 0; x12 ^= x0; x12 = (x12 << 16) | (x12 >>> 16);
    x8 = (x8 + x12) | 0; x4 ^= x8; x4 = (x4 << 12) | (x4 >>> 20);
    x0 = (x0 + x4) | 0; x12 ^= x0; x12 = (x12 << 8) | (x12 >>> 24);
    x8 = (x8 + x12) | 0; x4 ^= x8; x4 = (x4 << 7) | (x4 >>> 25);
    x1 = (x1 + x5) | 0; x13 ^= x1; x13 = (x13 << 16) | (x13 >>> 16);
    x9 = (x9 + x13) | 0; x5 ^= x9; x5 = (x5 << 12) | (x5 >>> 20);
    x1 = (x1 + x5) | 0; x13 ^= x1; x13 = (x13 << 8) | (x13 >>> 24);
    x9 = (x9 + x13) | 0; x5 ^= x9; x5 = (x5 << 7) | (x5 >>> 25);
    x2 = (x2 + x6) | 0; x14 ^= x2; x14 = (x14 << 16) | (x14 >>> 16);
    x10 = (x10 + x14) | 0; x6 ^= x10; x6 = (x6 << 12) | (x6 >>> 20);
    x2 = (x2 + x6) | 0; x14 ^= x2; x14 = (x14 << 8) | (x14 >>> 24);
    x10 = (x10 + x14) | 0; x6 ^= x10; x6 = (x6 << 7) | (x6 >>> 25);
    x3 = (x3 + x7) | 0; x15 ^= x3; x15 = (x15 << 16) | (x15 >>> 16);
    x11 = (x11 + x15) | 0; x7 ^= x11; x7 = (x7 << 12) | (x7 >>> 20);
    x3 = (x3 + x7) | 0; x15 ^= x3; x15 = (x15 << 8) | (x15 >>> 24);
    x11 = (x11 + x15) | 0; x7 ^= x11; x7 = (x7 << 7) | (x7 >>> 25);
    x0 = (x0 + x5) | 0; x15 ^= x0; x15 = (x15 << 16) | (x15 >>> 16);
    x10 = (x10 + x15) | 0; x5 ^= x10; x5 = (x5 << 12) | (x5 >>> 20);
    x0 = (x0 + x5) | 0; x15 ^= x0; x15 = (x15 << 8) | (x15 >>> 24);
    x10 = (x10 + x15) | 0; x5 ^= x10; x5 = (x5 << 7) | (x5 >>> 25);
    x1 = (x1 + x6) | 0; x12 ^= x1; x12 = (x12 << 16) | (x12 >>> 16);
    x11 = (x11 + x12) | 0; x6 ^= x11; x6 = (x6 << 12) | (x6 >>> 20);
    x1 = (x1 + x6) | 0; x12 ^= x1; x12 = (x12 << 8) | (x12 >>> 24);
    x11 = (x11 + x12) | 0; x6 ^= x11; x6 = (x6 << 7) | (x6 >>> 25);
    x2 = (x2 + x7) | 0; x13 ^= x2; x13 = (x13 << 16) | (x13 >>> 16);
    x8 = (x8 + x13) | 0; x7 ^= x8; x7 = (x7 << 12) | (x7 >>> 20);
    x2 = (x2 + x7) | 0; x13 ^= x2; x13 = (x13 << 8) | (x13 >>> 24);
    x8 = (x8 + x13) | 0; x7 ^= x8; x7 = (x7 << 7) | (x7 >>> 25);
    x3 = (x3 + x4) | 0; x14 ^= x3; x14 = (x14 << 16) | (x14 >>> 16);
    x9 = (x9 + x14) | 0; x4 ^= x9; x4 = (x4 << 12) | (x4 >>> 20);
    x3 = (x3 + x4) | 0; x14 ^= x3; x14 = (x14 << 8) | (x14 >>> 24);
    x9 = (x9 + x14) | 0; x4 ^= x9; x4 = (x4 << 7) | (x4 >>> 25);
  }
  const o = chachaOut;
  o[0] = x0 + s[0]; o[1] = x1 + s[1]; o[2] = x2 + s[2]; o[3] = x3 + s[3];
  o[4] = x4 + s[4]; o[5] = x5 + s[5]; o[6] = x6 + s[6]; o[7] = x7 + s[7];
  o[8] = x8 + s[8]; o[9] = x9 + s[9]; o[10] = x10 + s[10]; o[11] = x11 + s[11];
  o[12] = x12 + s[12]; o[13] = x13 + s[13]; o[14] = x14 + s[14]; o[15] = x15 + s[15];
  if (!littleEndianHost) {
    for (let i = 0; i < 16; i++) {
      const w = o[i];
      o[i] = ((w & 0xff) << 24) | ((w & 0xff00) << 8) | ((w >>> 8) & 0xff00) | (w >>> 24);
    }
  }
  return chachaOutBytes;
}

export function chacha20Block(key, counter, nonce) {
  chachaSetup(key, nonce);
  return new Uint8Array(chachaBlockWords(counter));
}

// ---- Keys -----------------------------------------------------------------------------------
export function deriveMediaKey(mediaLabel, room, password) {
  return sha256(te.encode(mediaLabel + room + ":" + password));
}

export function deriveAuthToken(authLabel, room, password) {
  if (!password) return "";
  if (password.length === 37 && password.startsWith("e2ee:")) return password;
  const d = sha256(te.encode(authLabel + room + ":" + password));
  let hex = "e2ee:";
  for (let i = 0; i < 16; i++) hex += d[i].toString(16).padStart(2, "0");
  return hex;
}

// Deciphers a copy of an enciphered packet; null when the check byte does not match.
export function decipherPacket(key, bytes) {
  if (bytes.length < 24) return null;
  const out = new Uint8Array(bytes);
  if (!(out[22] & 0x10)) return out;
  if (out.length === 24) return out;
  const nonce = new Uint8Array(12);
  nonce[0] = out[3] === 0x54 ? 0x54 : 0x31;
  nonce[1] = out[4];
  nonce[2] = out[5];
  nonce[3] = out[22] & ~0x10;
  nonce.set(out.subarray(12, 20), 4);
  chachaSetup(key, nonce);
  let counter = 1;
  for (let off = 24; off < out.length; off += 64, counter++) {
    const block = chachaBlockWords(counter);
    const end = Math.min(64, out.length - off);
    for (let i = 0; i < end; i++) out[off + i] ^= block[i];
  }
  const b0 = chachaBlockWords(0);
  let h = (b0[0] | (b0[1] << 8) | (b0[2] << 16) | (b0[3] << 24)) >>> 0;
  for (let i = 24; i < out.length; i++) h = Math.imul(h ^ out[i], 16777619) >>> 0;
  const check = ((h >>> 24) ^ (h >>> 16) ^ (h >>> 8) ^ h ^ b0[4]) & 0xff;
  if (check !== out[23]) return null;
  out[22] &= ~0x10;
  out[23] = 0;
  return out;
}

// ---- Packet decoding ------------------------------------------------------------------------
const STEP = [
  7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88, 97,
  107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796,
  876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428,
  4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350,
  22385, 24623, 27086, 29794, 32767,
];
const INDEX_ADJ = [-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8];

function readHeader(dv) {
  return {
    codec: dv.getUint8(4),
    channels: dv.getUint8(5),
    numFrames: dv.getUint16(6, true),
    sampleRate: dv.getUint32(8, true),
    seq: dv.getUint32(12, true),
    playheadMs: dv.getUint32(16, true),
    targetBufferMs: dv.getUint16(20, true),
    flags: dv.getUint8(22),
  };
}

function decodeAdpcm(bytes, frames) {
  if (bytes.length - 24 < 8 + frames) return null;
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  const left = new Float32Array(frames), right = new Float32Array(frames);
  const pred = [dv.getInt16(24, true), dv.getInt16(28, true)];
  const idx = [Math.min(88, dv.getUint8(26)), Math.min(88, dv.getUint8(30))];
  const outs = [left, right];
  for (let i = 0; i < frames; i++) {
    const byte = bytes[32 + i];
    for (let c = 0; c < 2; c++) {
      const code = c === 0 ? byte & 15 : byte >> 4;
      const step = STEP[idx[c]];
      let diff = step >> 3;
      if (code & 4) diff += step;
      if (code & 2) diff += step >> 1;
      if (code & 1) diff += step >> 2;
      let p = pred[c] + (code & 8 ? -diff : diff);
      p = p < -32768 ? -32768 : p > 32767 ? 32767 : p;
      pred[c] = p;
      let ix = idx[c] + INDEX_ADJ[code];
      idx[c] = ix < 0 ? 0 : ix > 88 ? 88 : ix;
      outs[c][i] = p / 32768;
    }
  }
  return { left, right };
}

function decodeLossless(bytes, frames) {
  let pos = 24;
  const end = bytes.length;
  const readPlane = () => {
    const plane = new Int32Array(frames);
    for (let i = 0; i < frames; i++) {
      let v = 0;
      let shift = 0;
      let n = 0;
      for (;;) {
        if (pos >= end || n >= 5) return null;
        const b = bytes[pos++];
        if (shift < 32) v |= (b & 0x7f) << shift;
        shift += 7;
        n++;
        if (!(b & 0x80)) break;
      }
      const r = (v >>> 1) ^ -(v & 1);
      const pred = i === 0 ? 0 : i === 1 ? plane[0] : (2 * plane[i - 1] - plane[i - 2]) | 0;
      plane[i] = (pred + r) | 0;
    }
    return plane;
  };
  const mid = readPlane();
  if (!mid) return null;
  const side = readPlane();
  if (!side) return null;
  const left = new Float32Array(frames), right = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    const r = (mid[i] - (side[i] >> 1)) | 0;
    right[i] = r / 8388607;
    left[i] = ((r + side[i]) | 0) / 8388607;
  }
  return { left, right };
}

function decodePcm24(bytes, frames) {
  if (bytes.length - 24 < 6 * frames) return null;
  const left = new Float32Array(frames), right = new Float32Array(frames);
  let p = 24;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < 2; c++) {
      let v = bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16);
      if (v & 0x800000) v -= 0x1000000;
      (c === 0 ? left : right)[i] = v / 8388607;
      p += 3;
    }
  }
  return { left, right };
}

function decodePcm16(bytes, frames) {
  if (bytes.length - 24 < 4 * frames) return null;
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  const left = new Float32Array(frames), right = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    left[i] = dv.getInt16(24 + i * 4, true) / 32768;
    right[i] = dv.getInt16(26 + i * 4, true) / 32768;
  }
  return { left, right };
}

// One binary message. Returns null (ignore), {locked: true, header}, or {header, heartbeat | opus | left/right};
// `enciphered` tells audio that was deciphered (its check passed, which a wrong key also does one time in 256).
export function decodeKvx1(data, mediaKey) {
  let bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  if (bytes.length < 24) return null;
  if (bytes[0] !== 0x4b || bytes[1] !== 0x56 || bytes[2] !== 0x58 || bytes[3] !== 0x31) return null;
  if (bytes[5] !== 2) return null;
  let header = readHeader(new DataView(bytes.buffer, bytes.byteOffset, bytes.length));
  const enciphered = !!(header.flags & 0x10) && header.numFrames > 0;
  if (enciphered) {
    const plain = mediaKey ? decipherPacket(mediaKey, bytes) : null;
    if (!plain) return { locked: true, header };
    bytes = plain;
    header = readHeader(new DataView(bytes.buffer, bytes.byteOffset, bytes.length));
  }
  const frames = header.numFrames;
  if (frames === 0) return { header, heartbeat: true };
  if (header.codec === 3) {
    if (bytes.length - 24 < 4) return null;
    const n = bytes[24] | (bytes[25] << 8);
    if (n === 0 || bytes.length - 28 < n) return null;
    return { header, enciphered, opus: bytes.slice(28, 28 + n) };
  }
  let pcm;
  if (header.codec === 0) pcm = decodeAdpcm(bytes, frames);
  else if (header.codec === 2 && (header.flags & 0x08)) pcm = decodeLossless(bytes, frames);
  else if (header.codec === 2) pcm = decodePcm24(bytes, frames);
  else pcm = decodePcm16(bytes, frames);
  if (!pcm) return null;
  return { header, enciphered, left: pcm.left, right: pcm.right };
}

// ---- Links ----------------------------------------------------------------------------------
// Room and password from a pasted link or the page's own address; null when the text is no link.
export function parseLink(text) {
  const t = String(text || "").trim();
  if (!/^(https?|wss?):\/\//i.test(t) && !t.includes("room=")) return null;
  let url;
  try {
    url = /^(https?|wss?):\/\//i.test(t) ? new URL(t) : new URL(t.startsWith("?") ? t : "?" + t.replace(/^[^?]*\?/, ""), "http://link.invalid/");
  } catch {
    return null;
  }
  return linkValues(url.search, url.hash);
}

export function linkValues(search, hash) {
  const q = new URLSearchParams(search || "");
  const h = new URLSearchParams(String(hash || "").replace(/^#/, ""));
  const room = (q.get("room") || "").trim();
  const key = h.get("k") ?? h.get("key") ?? q.get("key") ?? q.get("pwd") ?? "";
  const e2ee = q.get("e2ee") === "1" || h.has("k");
  return { room, key, e2ee };
}

// ---- Reorder window for codecs 0..2 ---------------------------------------------------------
// emit(left, right, rate) hands a chunk to the player.
export class PageSequencer {
  constructor(emit) {
    this.emit = emit;
    this.reset();
  }

  reset() {
    this.initialised = false;
    this.codec = -1;
    this.rate = 0;
    this.expected = 0;
    this.hasLast = false;
    this.lastL = 0;
    this.lastR = 0;
    this.pending = [];
  }

  push(seq, codec, rate, left, right) {
    const d = (seq - this.expected) | 0;
    let blend = false;
    if (!this.initialised || codec !== this.codec || rate !== this.rate || d < -128 || d > 256) {
      this.pending = [];
      this.initialised = true;
      this.codec = codec;
      this.rate = rate;
      this.expected = seq >>> 0;
      blend = this.hasLast;
    } else if (d < 0) {
      return;
    }
    if ((seq >>> 0) === this.expected) {
      this.hand(left, right, blend);
      this.expected = (this.expected + 1) >>> 0;
    } else {
      if (!this.pending.some((p) => p.seq === seq >>> 0)) {
        this.pending.push({ seq: seq >>> 0, left, right });
        this.pending.sort((a, b) => ((a.seq - b.seq) | 0));
        while (this.pending.length > 24) this.pending.shift();
      }
    }
    this.drain();
  }

  drain() {
    for (;;) {
      this.pending = this.pending.filter((p) => ((p.seq - this.expected) | 0) >= 0);
      if (this.pending.length === 0) return;
      const first = this.pending[0];
      if (first.seq === this.expected) {
        this.pending.shift();
        this.hand(first.left, first.right, false);
        this.expected = (this.expected + 1) >>> 0;
        continue;
      }
      const newest = this.pending[this.pending.length - 1];
      if (((newest.seq - this.expected) | 0) < 6) return;
      const m = (first.seq - this.expected) | 0;
      const F = Math.max(1, first.left.length);
      const G = Math.min(m, 6) * F;
      const bl = new Float32Array(G), br = new Float32Array(G);
      const l0 = this.hasLast ? this.lastL : 0, r0 = this.hasLast ? this.lastR : 0;
      const fl = first.left.length ? first.left[0] : 0, fr = first.right.length ? first.right[0] : 0;
      if (m <= 2) {
        for (let i = 0; i < G; i++) {
          const w = 0.5 - 0.5 * Math.cos((Math.PI * (i + 1)) / (G + 1));
          bl[i] = l0 + (fl - l0) * w;
          br[i] = r0 + (fr - r0) * w;
        }
      } else {
        const K = Math.min(64, G);
        for (let i = 0; i < K; i++) {
          const w = 0.5 * (1 + Math.cos((Math.PI * i) / K));
          bl[i] = l0 * w;
          br[i] = r0 * w;
        }
        const W = Math.min(64, first.left.length);
        for (let i = 0; i < W; i++) {
          const w = 0.5 - 0.5 * Math.cos((Math.PI * i) / W);
          first.left[i] *= w;
          first.right[i] *= w;
        }
      }
      this.pending.shift();
      this.emit(bl, br, this.rate);
      this.hand(first.left, first.right, false);
      this.expected = (first.seq + 1) >>> 0;
    }
  }

  hand(left, right, blend) {
    const n = left.length;
    if (blend && n > 0) {
      const N = Math.min(32, n);
      for (let i = 1; i <= N; i++) {
        const w = 0.5 - 0.5 * Math.cos((Math.PI * i) / (N + 1));
        left[i - 1] = this.lastL + (left[i - 1] - this.lastL) * w;
        right[i - 1] = this.lastR + (right[i - 1] - this.lastR) * w;
      }
    }
    if (n > 0) {
      this.hasLast = true;
      this.lastL = left[n - 1];
      this.lastR = right[n - 1];
    }
    this.emit(left, right, this.rate);
  }
}
