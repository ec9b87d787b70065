// Tovel Listen's page outside the editor, on its preview stand-in: what the stand-in answers,
// and the page's QR encoder, whose drawn codes zbarimg reads back.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { openPreviewPage, pageCall } from "./listen-page-support.mjs";

let preview, page, scratch;

before(async () => {
  preview = await openPreviewPage();
  page = preview.page;
  scratch = await mkdtemp(path.join(tmpdir(), "tovel-listen-qr-"));
});

after(async () => {
  if (preview) await preview.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test("the preview answers the page: quality 2 streams at 2304 kbps; an empty link or note is refused", async () => {
  assert.equal(await page.evaluate(() => window.tovelListenPage.native), false);
  await page.click('[data-quality-value="2"]');
  await page.waitForFunction(() => window.tovelListenPage.app.inFlightMutations === 0);
  await page.click("#main-action");
  await page.waitForFunction(() => document.getElementById("chip-bitrate").textContent === "2304 kbps");
  assert.equal(await page.textContent("#main-action"), "停止推流");
  assert.equal(await page.textContent("#status-pill"), "推流中");

  assert.deepEqual(await pageCall(page, "parseJoinLink", { link: "   " }), { error: "请输入有效链接或房间号" });
  assert.equal(await page.textContent("#notice"), "请输入有效链接或房间号");
  assert.deepEqual(await pageCall(page, "sendComment", { author: "A", text: "  " }), { error: "请输入批注内容" });
  assert.equal(await page.textContent("#notice"), "请输入批注内容");

  // A pasted share link gives relay, room and key, with the notice.
  await page.fill("#room-field", "");
  await page.focus("#room-field");
  await page.evaluate(() => {
    const field = document.getElementById("room-field");
    field.value = "https://relay.example:8443/?room=KX-PASTED&key=s3cret";
    field.dispatchEvent(new Event("input"));
    field.dispatchEvent(new Event("paste"));
  });
  await page.waitForFunction(() => document.getElementById("notice").textContent === "已自动识别服务器与房间号");
  const stream = await page.evaluate(() => window.tovelListenPage.app.stream);
  assert.deepEqual([stream.relayUrl, stream.roomId, stream.roomKey], ["wss://relay.example:8443", "KX-PASTED", "s3cret"]);

  await page.fill("#note-text", "<b>x</b> at the chorus");
  await page.click("#note-send");
  await page.waitForFunction(() => document.querySelector("#notes-list .note-text"));
  assert.equal(await page.textContent("#notes-list .note-text"), "<b>x</b> at the chorus");
  assert.equal(await page.$("#notes-list b"), null);
  assert.deepEqual(preview.errors, []);
});

test("QR building blocks against the standard's worked values", async () => {
  const parts = await page.evaluate(() => {
    const q = window.tovelListenPage.qrParts;
    // Version 1-M of "HELLO WORLD": its 16 data codewords and their 10 error-correction codewords.
    const data = [32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17];
    return {
      ec: q.rsRemainder(data, q.rsDivisor(10)),
      format: [0, 1, 2, 3, 4, 5, 6, 7].map((m) => q.formatBits(m).toString(2).padStart(15, "0")),
      version: [7, 8, 9, 10].map((v) => q.versionBits(v).toString(2).padStart(18, "0")),
    };
  });
  assert.deepEqual(parts.ec, [196, 35, 39, 119, 235, 215, 231, 226, 93, 23]);
  assert.deepEqual(parts.format, [
    "111011111000100", "111001011110011", "111110110101010", "111100010011101",
    "110011000101111", "110001100011000", "110110001000001", "110100101110110",
  ]);
  assert.deepEqual(parts.version, ["000111110010010100", "001000010110111100", "001001101010011001", "001010010011010011"]);
});

test("QR versions by byte count, the too-long text, and drawn codes that read back", async () => {
  const sizes = await page.evaluate(() => {
    const q = (t) => { const m = window.tovelListenPage.encodeQrMatrix(t); return m ? [m.version, m.size] : null; };
    return {
      b17: q("a".repeat(17)), b18: q("a".repeat(18)), b271: q("a".repeat(271)), b272: q("a".repeat(272)),
      zh5: q("中文测试码"), zh6: q("中文测试码六"),
    };
  });
  assert.deepEqual(sizes, { b17: [1, 21], b18: [2, 25], b271: [10, 57], b272: null, zh5: [1, 21], zh6: [2, 25] });
  assert.equal(await page.evaluate(() => window.tovelListenPage.renderQrSvg("a".repeat(272)).textContent), "URL too long for QR code");

  const texts = [
    "a".repeat(17),
    "https://relay.example/?room=KX-4F2A9C",
    "http://192.168.1.20:18420/?room=KX-" + "Z".repeat(60),
    "http://127.0.0.1:18420/?room=" + "r".repeat(200) + "&key=" + "k".repeat(36),
    "房间 KX-中文",
  ];
  for (const [i, t] of texts.entries()) {
    const quiet = await page.evaluate((value) => {
      const box = document.createElement("div");
      box.id = "qr-probe";
      box.style.cssText = "position:fixed;left:0;top:0;width:600px;height:600px;background:#fff;z-index:99";
      const svg = window.tovelListenPage.renderQrSvg(value);
      svg.style.width = "600px";
      svg.style.height = "600px";
      box.appendChild(svg);
      document.body.appendChild(box);
      const m = window.tovelListenPage.encodeQrMatrix(value);
      return svg.getAttribute("viewBox") === `0 0 ${m.size + 6} ${m.size + 6}`;
    }, t);
    assert.ok(quiet, "a quiet zone of three modules");
    const file = path.join(scratch, `qr-${i}.png`);
    await page.locator("#qr-probe").screenshot({ path: file });
    await page.evaluate(() => document.getElementById("qr-probe").remove());
    const decoded = await new Promise((resolve, reject) =>
      execFile("zbarimg", ["--raw", "-q", "-Sdisable", "-Sqrcode.enable", file], (error, stdout) => (error ? reject(error) : resolve(stdout))),
    );
    assert.equal(decoded.replace(/\n$/, ""), t);
  }
});

test("the QR dialog: the LAN switch only for two different links, the password pill", async () => {
  await page.click("#qr-btn");
  assert.equal(await page.isVisible("#qr-mode"), true);
  const publicLink = await page.getAttribute("#qr-box", "data-link");
  await page.click('[data-qr-mode="lan"]');
  assert.match(await page.getAttribute("#qr-box", "data-link"), /^http:\/\/192\.168\.1\.20:18420\//);
  assert.notEqual(publicLink, await page.getAttribute("#qr-box", "data-link"));
  assert.equal(await page.textContent("#qr-password"), "已设密码");
  await page.keyboard.press("Escape");
});

// The stone textures repeat across every surface larger than a tile (the chassis, dialogs, the
// collapsed console): the step from a tile's last column (row) to the next tile's first must look
// like any step inside the tile, or each tile edge shows as a hard line.
test("the stone textures tile without a seam", async () => {
  const names = ["marble-black", "marble-white", "basalt-dark", "granite-dark", "jade", "lapis", "amber", "jasper-red"];
  const seams = await page.evaluate(async (list) => {
    const out = {};
    for (const name of list) {
      const image = new Image();
      image.src = `textures/${name}.png`;
      await image.decode();
      const w = image.naturalWidth, h = image.naturalHeight;
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext("2d");
      g.drawImage(image, 0, 0);
      const px = g.getImageData(0, 0, w, h).data;
      const at = (x, y, c) => px[(y * w + x) * 4 + c];
      // Mean step between columns x and x + 1 (wrapping), and between rows y and y + 1.
      const colStep = (x) => { let s = 0; for (let y = 0; y < h; y++) for (let c = 0; c < 3; c++) s += Math.abs(at(x, y, c) - at((x + 1) % w, y, c)); return s / (h * 3); };
      const rowStep = (y) => { let s = 0; for (let x = 0; x < w; x++) for (let c = 0; c < 3; c++) s += Math.abs(at(x, y, c) - at(x, (y + 1) % h, c)); return s / (w * 3); };
      let inside = 0;
      for (let x = 0; x < w - 1; x++) inside += colStep(x);
      for (let y = 0; y < h - 1; y++) inside += rowStep(y);
      inside /= (w - 1) + (h - 1);
      out[name] = { inside, across: colStep(w - 1), down: rowStep(h - 1) };
    }
    return out;
  }, names);
  for (const [name, s] of Object.entries(seams)) {
    assert.ok(s.across <= 2 * s.inside + 0.5, `${name}: step across the tile edge ${s.across.toFixed(2)}, inside ${s.inside.toFixed(2)}`);
    assert.ok(s.down <= 2 * s.inside + 0.5, `${name}: step down the tile edge ${s.down.toFixed(2)}, inside ${s.inside.toFixed(2)}`);
  }
});
