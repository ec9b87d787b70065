// The QR code (byte mode, level L, versions 1 to 10) and its dialog.

import { pick } from "./texts.js";
import { $, str, noop, shown, setText, showEl, setClass, make } from "./helpers.js";
import { app } from "./state.js";
import { openDialog } from "./layout.js";
import { saveStreamConfig } from "./connection.js";

// [total codewords, error-correction codewords per block, [blocks, data codewords]...]
var QR_BLOCKS = [null,
  [26, 7, [[1, 19]]], [44, 10, [[1, 34]]], [70, 15, [[1, 55]]], [100, 20, [[1, 80]]], [134, 26, [[1, 108]]],
  [172, 18, [[2, 68]]], [196, 20, [[2, 78]]], [242, 24, [[2, 97]]], [292, 30, [[2, 116]]], [346, 18, [[2, 68], [2, 69]]]];
var QR_ALIGN = [null, [], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34], [6, 22, 38], [6, 24, 42], [6, 26, 46], [6, 28, 50]];

function utf8(text) {
  var bytes = [];
  var encoded = unescape(encodeURIComponent(text));
  for (var i = 0; i < encoded.length; i++) bytes.push(encoded.charCodeAt(i));
  return bytes;
}
function gfMul(a, b) {
  var r = 0;
  for (var i = 7; i >= 0; i--) {
    r = (r << 1) ^ ((r >>> 7) * 0x11d);
    r ^= ((b >>> i) & 1) * a;
  }
  return r & 0xff;
}
function rsDivisor(degree) {
  var result = [];
  for (var i = 0; i < degree - 1; i++) result.push(0);
  result.push(1);
  var root = 1;
  for (var k = 0; k < degree; k++) {
    for (var j = 0; j < result.length; j++) {
      result[j] = gfMul(result[j], root);
      if (j + 1 < result.length) result[j] ^= result[j + 1];
    }
    root = gfMul(root, 2);
  }
  return result;
}
function rsRemainder(data, divisor) {
  var result = divisor.map(function () { return 0; });
  data.forEach(function (b) {
    var factor = b ^ result.shift();
    result.push(0);
    divisor.forEach(function (coef, i) { result[i] ^= gfMul(coef, factor); });
  });
  return result;
}
function dataCapacity(v) {
  return QR_BLOCKS[v][2].reduce(function (sum, g) { return sum + g[0] * g[1]; }, 0);
}

// The 15 format bits for level L and a mask, and the 18 version bits (versions 7 up).
function qrFormatBits(mask) {
  var value = (1 << 3) | mask, rem = value;
  for (var i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * 0x537);
  return ((value << 10) | rem) ^ 0x5412;
}
function qrVersionBits(version) {
  var rem = version;
  for (var r = 0; r < 12; r++) rem = (rem << 1) ^ ((rem >>> 11) * 0x1f25);
  return (version << 12) | rem;
}

function encodeQrMatrix(text) {
  var bytes = utf8(String(text));
  var version = 0;
  for (var v = 1; v <= 10; v++) {
    if ((v < 10 ? 12 : 20) + 8 * bytes.length <= 8 * dataCapacity(v)) { version = v; break; }
  }
  if (!version) return null;
  var capacity = dataCapacity(version), bits = [];
  var put = function (value, length) { for (var i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1); };
  put(4, 4);
  put(bytes.length, version < 10 ? 8 : 16);
  bytes.forEach(function (b) { put(b, 8); });
  put(0, Math.min(4, capacity * 8 - bits.length));
  put(0, (8 - (bits.length % 8)) % 8);
  var data = [];
  for (var i = 0; i < bits.length; i += 8) {
    var byte = 0;
    for (var j = 0; j < 8; j++) byte = (byte << 1) | bits[i + j];
    data.push(byte);
  }
  for (var pad = 0xec; data.length < capacity; pad ^= 0xec ^ 0x11) data.push(pad);

  var spec = QR_BLOCKS[version], ecLength = spec[1], divisor = rsDivisor(ecLength), blocks = [], offset = 0;
  spec[2].forEach(function (group) {
    for (var b = 0; b < group[0]; b++) {
      var block = data.slice(offset, offset + group[1]);
      offset += group[1];
      blocks.push({ data: block, ec: rsRemainder(block, divisor) });
    }
  });
  var codewords = [], longest = Math.max.apply(null, blocks.map(function (b) { return b.data.length; }));
  for (var p = 0; p < longest; p++) blocks.forEach(function (b) { if (p < b.data.length) codewords.push(b.data[p]); });
  for (var q = 0; q < ecLength; q++) blocks.forEach(function (b) { codewords.push(b.ec[q]); });

  var size = version * 4 + 17;
  var modules = [], reserved = [];
  for (var y = 0; y < size; y++) {
    modules.push(new Array(size).fill(false));
    reserved.push(new Array(size).fill(false));
  }
  var fn = function (x, y, dark) { modules[y][x] = dark; reserved[y][x] = true; };
  var finder = function (cx, cy) {
    for (var dy = -4; dy <= 4; dy++) for (var dx = -4; dx <= 4; dx++) {
      var x = cx + dx, y = cy + dy;
      if (x < 0 || y < 0 || x >= size || y >= size) continue;
      var d = Math.max(Math.abs(dx), Math.abs(dy));
      fn(x, y, d !== 2 && d !== 4);
    }
  };
  finder(3, 3);
  finder(size - 4, 3);
  finder(3, size - 4);
  // Alignment patterns before the timing lines: only a finder's area rules one out (the
  // ones on row and column 6 from version 7 sit on the timing lines, as the standard has it).
  var centres = QR_ALIGN[version];
  centres.forEach(function (cy) {
    centres.forEach(function (cx) {
      if (reserved[cy][cx]) return;
      for (var dy = -2; dy <= 2; dy++) for (var dx = -2; dx <= 2; dx++) fn(cx + dx, cy + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
    });
  });
  for (var k = 8; k <= size - 9; k++) {
    if (!reserved[k][6]) fn(6, k, k % 2 === 0);
    if (!reserved[6][k]) fn(k, 6, k % 2 === 0);
  }
  fn(8, size - 8, true);
  var formatAreas = function (bitsOf) {
    var f = bitsOf;
    for (var i = 0; i <= 5; i++) fn(8, i, f(i));
    fn(8, 7, f(6));
    fn(8, 8, f(7));
    fn(7, 8, f(8));
    for (var i2 = 9; i2 < 15; i2++) fn(14 - i2, 8, f(i2));
    for (var i3 = 0; i3 < 8; i3++) fn(size - 1 - i3, 8, f(i3));
    for (var i4 = 8; i4 < 15; i4++) fn(8, size - 15 + i4, f(i4));
    fn(8, size - 8, true);
  };
  formatAreas(function () { return false; });
  if (version >= 7) {
    var versionBits = qrVersionBits(version);
    for (var vb = 0; vb < 18; vb++) {
      var on = ((versionBits >>> vb) & 1) === 1, a = size - 11 + (vb % 3), b2 = Math.floor(vb / 3);
      fn(a, b2, on);
      fn(b2, a, on);
    }
  }
  var bitIndex = 0;
  for (var right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    for (var vert = 0; vert < size; vert++) {
      for (var jj = 0; jj < 2; jj++) {
        var x = right - jj, upward = ((right + 1) & 2) === 0, yy = upward ? size - 1 - vert : vert;
        if (!reserved[yy][x] && bitIndex < codewords.length * 8) {
          modules[yy][x] = ((codewords[bitIndex >>> 3] >>> (7 - (bitIndex & 7))) & 1) === 1;
          bitIndex++;
        }
      }
    }
  }
  var maskHolds = function (m, x, y) {
    switch (m) {
      case 0: return (x + y) % 2 === 0;
      case 1: return y % 2 === 0;
      case 2: return x % 3 === 0;
      case 3: return (x + y) % 3 === 0;
      case 4: return (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0;
      case 5: return ((x * y) % 2) + ((x * y) % 3) === 0;
      case 6: return (((x * y) % 2) + ((x * y) % 3)) % 2 === 0;
      default: return (((x + y) % 2) + ((x * y) % 3)) % 2 === 0;
    }
  };
  var applyMask = function (m) {
    for (var y = 0; y < size; y++) for (var x = 0; x < size; x++) if (!reserved[y][x] && maskHolds(m, x, y)) modules[y][x] = !modules[y][x];
  };
  var writeFormat = function (m) {
    var format = qrFormatBits(m);
    formatAreas(function (i) { return ((format >>> i) & 1) === 1; });
  };
  var score = function () {
    var total = 0;
    var runs = function (get) {
      for (var a = 0; a < size; a++) {
        var run = 1;
        for (var b = 1; b <= size; b++) {
          if (b < size && get(a, b) === get(a, b - 1)) { run++; continue; }
          if (run >= 5) total += 3 + (run - 5);
          run = 1;
        }
      }
    };
    runs(function (row, col) { return modules[row][col]; });
    runs(function (col, row) { return modules[row][col]; });
    for (var y = 0; y + 1 < size; y++) for (var x = 0; x + 1 < size; x++) {
      var c = modules[y][x];
      if (c === modules[y][x + 1] && c === modules[y + 1][x] && c === modules[y + 1][x + 1]) total += 3;
    }
    return total;
  };
  var best = -1, bestScore = Infinity;
  for (var m = 0; m < 8; m++) {
    applyMask(m);
    writeFormat(m);
    var sc = score();
    if (sc < bestScore) { bestScore = sc; best = m; }
    applyMask(m);
  }
  applyMask(best);
  writeFormat(best);
  return { version: version, size: size, mask: best, modules: modules };
}

function renderQrSvg(text) {
  var qr = encodeQrMatrix(text);
  if (!qr) return make("p", "qr-too-long", "URL too long for QR code");
  var ns = "http://www.w3.org/2000/svg", total = qr.size + 6;
  var svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 " + total + " " + total);
  svg.setAttribute("shape-rendering", "crispEdges");
  svg.setAttribute("class", "qr-svg");
  var bg = document.createElementNS(ns, "rect");
  bg.setAttribute("width", String(total));
  bg.setAttribute("height", String(total));
  bg.setAttribute("fill", "#ffffff");
  svg.appendChild(bg);
  var d = [];
  qr.modules.forEach(function (row, r) {
    row.forEach(function (dark, c) { if (dark) d.push("M" + (c + 3) + "," + (r + 3) + "h1v1h-1z"); });
  });
  var path = document.createElementNS(ns, "path");
  path.setAttribute("d", d.join(""));
  path.setAttribute("fill", "#111318");
  svg.appendChild(path);
  return svg;
}

var qrMode = "public";
function setQrMode(mode) { qrMode = mode; }
function qrLink() {
  var s = app.stream, pub = str(s.listenUrl), lan = str(s.lanListenUrl);
  if (qrMode === "lan" && lan) return lan;
  return pub || lan;
}
function renderQrDialog() {
  var s = app.stream, pub = str(s.listenUrl), lan = str(s.lanListenUrl);
  var both = !!pub && !!lan && pub !== lan;
  showEl($("qr-mode"), both);
  if (!both) qrMode = "public";
  Array.from(document.querySelectorAll("[data-qr-mode]")).forEach(function (b) { setClass(b, "selected", b.getAttribute("data-qr-mode") === qrMode); });
  var link = qrLink();
  var box = $("qr-box");
  if (box.getAttribute("data-link") !== link) {
    box.setAttribute("data-link", link);
    box.replaceChildren(renderQrSvg(link));
  }
  setText($("qr-room"), shown(s.roomId, 60));
  var pw = $("qr-password"), protectedRoom = !!str(s.roomKey);
  setText(pw, protectedRoom ? pick("已设密码", "Password On", "パスワードあり") : pick("无密码", "No Password", "パスワードなし"));
  setClass(pw, "protected", protectedRoom);
}
function openQr() {
  var before = app.configDirty ? saveStreamConfig(true).catch(noop) : Promise.resolve();
  return before.then(function () { openDialog("qr-dialog", renderQrDialog); });
}

export {
  rsDivisor, rsRemainder, qrFormatBits, qrVersionBits, encodeQrMatrix, renderQrSvg, setQrMode, qrLink,
  renderQrDialog, openQr,
};
