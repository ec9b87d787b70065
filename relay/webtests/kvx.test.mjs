// The page's pure parts: digest, cipher, key derivation, link parsing, the reorder window and
// the ring player's arithmetic. The page modules are plain ES modules, so Node loads them as is.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import path from "node:path";
import { fileURLToPath } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../web");
const kvx = await import(path.join(web, "kvx.js"));
const { TovelRingCore } = await import(path.join(web, "player.js"));

const hex = (b) => Buffer.from(b).toString("hex");

test("SHA-256 matches the platform digest across block boundaries", () => {
  for (const n of [0, 1, 55, 56, 63, 64, 65, 119, 1000]) {
    const data = new Uint8Array(n).map((_, i) => (i * 31 + 7) & 255);
    assert.equal(hex(kvx.sha256(data)), createHash("sha256").update(data).digest("hex"), `length ${n}`);
  }
});

test("ChaCha20 block reproduces the RFC test vector", () => {
  const key = new Uint8Array(32).map((_, i) => i);
  const nonce = new Uint8Array([0, 0, 0, 9, 0, 0, 0, 0x4a, 0, 0, 0, 0]);
  assert.equal(
    hex(kvx.chacha20Block(key, 1, nonce)),
    "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e" +
      "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e",
  );
});

test("auth token and media key follow the shared derivation", () => {
  const label = "A".repeat(19);
  const d = createHash("sha256").update(label + "KX-ROOM1:secret").digest("hex");
  assert.equal(kvx.deriveAuthToken(label, "KX-ROOM1", "secret"), "e2ee:" + d.slice(0, 32));
  assert.equal(kvx.deriveAuthToken(label, "KX-ROOM1", ""), "");
  const given = "e2ee:" + "0123456789abcdef".repeat(2);
  assert.equal(kvx.deriveAuthToken(label, "KX-ROOM1", given), given);
  const mlabel = "B".repeat(20);
  assert.equal(hex(kvx.deriveMediaKey(mlabel, "r", "p")), createHash("sha256").update(mlabel + "r:p").digest("hex"));
});

test("links yield room, key and the e2ee hint", () => {
  const cases = [
    ["https://relay.example/?room=KX-1#k=abc", { room: "KX-1", key: "abc", e2ee: true }],
    ["http://h/?room=KX-2&key=q#key=h", { room: "KX-2", key: "h", e2ee: false }],
    ["wss://h/ws/listen?room=KX-3&pwd=p&e2ee=1", { room: "KX-3", key: "p", e2ee: true }],
    ["room=KX-4&key=z", { room: "KX-4", key: "z", e2ee: false }],
    ["?room=%20KX-5%20", { room: "KX-5", key: "", e2ee: false }],
  ];
  for (const [text, want] of cases) assert.deepEqual(kvx.parseLink(text), want, text);
  assert.equal(kvx.parseLink("KX-ABCDEF"), null);
});

function pcm16Packet(seq, frames, { codec = 1, channels = 2, magic = "KVX1", rate = 48000, fill = (i) => i } = {}) {
  const b = new Uint8Array(24 + frames * 4);
  const dv = new DataView(b.buffer);
  for (let i = 0; i < 4; i++) b[i] = magic.charCodeAt(i);
  b[4] = codec;
  b[5] = channels;
  dv.setUint16(6, frames, true);
  dv.setUint32(8, rate, true);
  dv.setUint32(12, seq, true);
  for (let i = 0; i < frames; i++) {
    dv.setInt16(24 + i * 4, fill(i), true);
    dv.setInt16(26 + i * 4, -fill(i), true);
  }
  return b;
}

test("packet checks drop foreign and short packets", () => {
  assert.equal(kvx.decodeKvx1(pcm16Packet(1, 4).slice(0, 23)), null);
  assert.equal(kvx.decodeKvx1(pcm16Packet(1, 4, { channels: 1 })), null);
  assert.equal(kvx.decodeKvx1(pcm16Packet(1, 4, { magic: "KVXT" })), null);
  assert.equal(kvx.decodeKvx1(pcm16Packet(1, 4).slice(0, 24 + 15)), null);
  const ok = kvx.decodeKvx1(pcm16Packet(1, 4, { fill: () => -32767 }));
  assert.equal(ok.left[0], -32767 / 32768);
  assert.equal(ok.right[0], 32767 / 32768);
  const hb = pcm16Packet(9, 0);
  hb[22] = 0x02;
  assert.equal(kvx.decodeKvx1(hb).heartbeat, true);
  // Enciphered without a key is locked; a heartbeat with the flag is not.
  const enc = pcm16Packet(1, 4);
  enc[22] = 0x10;
  assert.equal(kvx.decodeKvx1(enc, null).locked, true);
});

function collect() {
  const out = [];
  const seq = new kvx.PageSequencer((l, r, rate) => out.push({ l: Array.from(l), r: Array.from(r), rate }));
  return { seq, out };
}
const chunk = (v, n = 4) => new Float32Array(n).fill(v);

test("reorder window plays 1, 3, 2 in order and bridges a lost packet once 6 are ahead", () => {
  let { seq, out } = collect();
  seq.push(1, 1, 48000, chunk(0.1), chunk(0.1));
  seq.push(3, 1, 48000, chunk(0.3), chunk(0.3));
  seq.push(2, 1, 48000, chunk(0.2), chunk(0.2));
  assert.deepEqual(out.map((c) => c.l[0].toFixed(1)), ["0.1", "0.2", "0.3"]);

  ({ seq, out } = collect());
  seq.push(1, 1, 48000, chunk(0.1), chunk(0.1));
  for (let s = 3; s <= 7; s++) seq.push(s, 1, 48000, chunk(s / 10), chunk(s / 10));
  assert.equal(out.length, 1, "waits while fewer than 6 are ahead");
  seq.push(8, 1, 48000, chunk(0.8), chunk(0.8));
  // glide of one packet's frames (m = 1), then 3..8
  assert.equal(out.length, 1 + 1 + 6);
  const glide = out[1].l;
  assert.equal(glide.length, 4);
  for (let i = 1; i < glide.length; i++) assert.ok(glide[i] > glide[i - 1]);
  assert.ok(glide[0] > 0.1 && glide[3] < 0.3);
  assert.deepEqual(out.slice(2).map((c) => c.l[1].toFixed(1)), ["0.3", "0.4", "0.5", "0.6", "0.7", "0.8"]);
});

test("a codec change restarts the window with a 32-frame blend from the last frame", () => {
  const { seq, out } = collect();
  seq.push(10, 1, 48000, chunk(0.5, 64), chunk(0.5, 64));
  seq.push(500, 2, 48000, chunk(-0.5, 64), chunk(-0.5, 64));
  const b = out[1].l;
  assert.ok(b[0] > 0.4, "starts near the old level");
  assert.ok(Math.abs(b[31] + 0.5) < 0.01, "reaches the new level by frame 32");
  assert.equal(b[32], -0.5);
  // a packet behind the window is dropped
  seq.push(499, 2, 48000, chunk(0), chunk(0));
  assert.equal(out.length, 2);
});

// Runs the core for ms of 128-frame quanta at 48 kHz; returns the reports.
function run(core, ms, R = 48000) {
  const reps = [];
  const l = new Float32Array(128), r = new Float32Array(128);
  for (let i = 0; i < Math.round((ms / 1000) * R / 128); i++) reps.push({ ...core.render(l, r, R, 0.018), l: l.slice(), r: r.slice(), read: core.read });
  return reps;
}

test("player primes at 380 ms for a 600 ms target and at 70 ms for 60 ms", () => {
  for (const [target, prime] of [[600, 380], [60, 70]]) {
    const core = new TovelRingCore();
    core.configure(target, false, 1);
    const frames = Math.round((prime / 1000) * 48000);
    core.push(new Float32Array(frames - 48).fill(0.5), new Float32Array(frames - 48).fill(0.5), 48000);
    run(core, 3);
    assert.equal(core.playing, false, `not yet at ${prime - 1} ms`);
    core.push(new Float32Array(96).fill(0.5), new Float32Array(96).fill(0.5), 48000);
    run(core, 3);
    assert.equal(core.playing, true, `started at ${prime} ms`);
  }
});

test("catch-up jump past the excess limit, with a crossfade and a cooldown", () => {
  const fill = (core, ms) => {
    const n = Math.round((ms / 1000) * 48000);
    core.push(new Float32Array(n).fill(0.2), new Float32Array(n).fill(0.2), 48000);
  };
  let core = new TovelRingCore();
  core.configure(600, false, 1);
  fill(core, 1300);
  run(core, 10);
  assert.ok(core.write - core.read > 1200 * 48, "1300 ms is not jumped");

  core = new TovelRingCore();
  core.configure(600, false, 1);
  fill(core, 1400);
  run(core, 3);
  assert.ok(Math.abs((core.write - core.read) / 48 - 600) < 10, "1400 ms jumps back to about 600 ms");
  assert.ok(core.cooldown > 0 && core.xfLeft > 0);
  fill(core, 800);
  run(core, 200);
  assert.ok((core.write - core.read) / 48 > 1100, "no second jump within 250 ms");
});

test("drift trim: exact ratio near the target, 0.25 % fast far above it", () => {
  const core = new TovelRingCore();
  core.configure(600, false, 1);
  core.push(new Float32Array(48000), new Float32Array(48000), 48000);
  core.read = 48000 - 610 * 48;
  core.playing = true;
  const before = core.read;
  run(core, 128 / 48);
  assert.equal(core.read - before, 128);
  core.read = 48000 - 1200 * 48;
  core.cooldown = 1e9;
  const b2 = core.read;
  run(core, 128 / 48);
  assert.ok(Math.abs((core.read - b2) - 128 * 1.0025) < 1e-6);
});

test("mono check on left = -right is silent; underrun fades out over 5 ms", () => {
  const core = new TovelRingCore();
  core.configure(60, true, 1);
  core.push(new Float32Array(9600).fill(0.5), new Float32Array(9600).fill(-0.5), 48000);
  const reps = run(core, 150);
  assert.ok(reps.every((q) => q.peakL === 0 && q.peakR === 0));
  core.configure(60, false, 1);
  const tail = run(core, 100);
  const underrunAt = tail.findIndex((q) => q.l.some((v, i) => i > 0 && v < q.l[i - 1] - 1e-7));
  assert.ok(underrunAt >= 0, "the last frame fades");
  const flat = tail.flatMap((q) => Array.from(q.l));
  const start = flat.findIndex((v, i) => i > 0 && v < flat[i - 1] - 1e-7);
  const end = flat.findIndex((v, i) => i > start && v === 0);
  assert.ok(end - start >= 235 && end - start <= 245, `fade of 240 frames, was ${end - start}`);
  assert.equal(core.playing, false);
});

test("a raised target glides instead of jumping", () => {
  const core = new TovelRingCore();
  core.configure(600, false, 1);
  core.push(new Float32Array(48000), new Float32Array(48000), 48000);
  run(core, 3);
  core.configure(1500, false, 1);
  run(core, 128 / 48);
  assert.ok(core.smooth > 600 && core.smooth < 700);
  run(core, 150);
  assert.ok(core.smooth > 1000 && core.smooth < 1400, `about 63 % after 150 ms, was ${core.smooth}`);
});
