// The video grid: the sources, the tiles and their pictures, the source chips, the enlarged
// view and the studio camera names.

import { t, pick } from "./texts.js";
import { $, isObj, fin, num, str, arr, shown, setText, setAttr, showEl, setClass, make } from "./helpers.js";
import { app, role } from "./state.js";
import { native, fire } from "./call-road.js";
import { openDialog } from "./layout.js";
import { forgetStripSize } from "./meters.js";

var JPEG_PREFIX = "data:image/jpeg;base64,";

var video = { layout: "single", focus: "", selected: { send: [], receive: [] }, cache: {}, fit: "fill", tilesSig: "", chipsSig: "", role: "", enlarged: "" };

function catalog() {
  var s = app.stream, items = [];
  var phoneName = function (p) {
    var name = shown(str(p.name).trim(), 80);
    return name || pick("手机 ", "Phone ", "スマホ ") + p.id;
  };
  var phones = arr(s.remoteVideoPeers).filter(function (p) { return isObj(p) && p.active === true && fin(p.id); });
  if (role() === "receive") {
    var tracks = {};
    arr(s.studioVideoTracks).forEach(function (tr) { if (isObj(tr) && fin(tr.trackId)) tracks[tr.trackId] = tr; });
    var trackInfo = function (id) { var tr = tracks[id] || {}; return { width: num(tr.width, 0), height: num(tr.height, 0), active: tr.active === true }; };
    if (s.remoteHasDawVideo !== false) {
      var daw = trackInfo(2);
      items.push({ key: "studio:2", kind: "studio", id: 2, maskBit: 1, name: t("DAW Window"), width: daw.width, height: daw.height, active: daw.active });
    }
    arr(s.studioCameras).forEach(function (cam) {
      if (!isObj(cam)) return;
      var track = fin(cam.trackId) ? cam.trackId : 3;
      var info = trackInfo(track);
      items.push({
        key: "studio:" + track, kind: "studio", id: track, maskBit: fin(cam.maskBit) ? cam.maskBit : 2,
        name: shown(str(cam.name), 80) || pick("棚内机位 ", "Cam ", "スタジオカメラ ") + (num(cam.slot, 0) + 1),
        width: info.width, height: info.height, active: info.active,
      });
    });
    phones.forEach(function (p) {
      items.push({ key: "peer:" + p.id, kind: "peer", id: p.id, maskBit: 0, name: pick("手机·", "Mobile·", "スマホ·") + phoneName(p), width: num(p.width, 0), height: num(p.height, 0), active: true });
    });
  } else {
    phones.forEach(function (p) {
      items.push({ key: "peer:" + p.id, kind: "peer", id: p.id, maskBit: 0, name: phoneName(p), width: num(p.width, 0), height: num(p.height, 0), active: true });
    });
  }
  return items;
}

function mask() { return Math.round(num(app.stream.receiveVideoMask, 2)); }

function visibleKeys(items) {
  var r = role(), keys = items.map(function (i) { return i.key; });
  var sel = video.selected[r];
  video.selected[r] = sel = sel.filter(function (k) { return keys.indexOf(k) >= 0; });
  var visible;
  if (r === "send") {
    if (!sel.length) video.selected.send = sel = keys.slice(0, 4);
    visible = items.filter(function (i) { return sel.indexOf(i.key) >= 0; }).map(function (i) { return i.key; }).slice(0, 4);
    if (!visible.length && keys.length) visible = [keys[0]];
    if (!video.focus || keys.indexOf(video.focus) < 0) video.focus = visible[0] || "";
  } else {
    var m = mask();
    visible = items.filter(function (i) { return i.kind === "studio" && (m & i.maskBit) !== 0; }).map(function (i) { return i.key; })
      .concat(items.filter(function (i) { return i.kind === "peer" && sel.indexOf(i.key) >= 0; }).map(function (i) { return i.key; })).slice(0, 4);
    if (!video.focus || keys.indexOf(video.focus) < 0)
      video.focus = visible[0] || (keys.indexOf("studio:3") >= 0 ? "studio:3" : keys[0] || "");
    if (video.layout === "single" && video.focus && visible.indexOf(video.focus) < 0) visible = [video.focus];
  }
  return visible;
}

function tileKeys(visible) {
  var focused = visible.indexOf(video.focus) >= 0 ? video.focus : visible[0];
  if (video.layout === "pip") {
    var rest = visible.filter(function (k) { return k !== focused; });
    return focused ? [focused].concat(rest.slice(0, 1)) : [];
  }
  if (video.layout === "grid") return visible.slice(0, 4);
  return focused ? [focused] : [];
}

function refreshVideo() {
  var r = role();
  if (video.role !== r) {
    video.role = r;
    video.layout = "single";
    forgetStripSize();
  }
  var items = catalog(), byKey = {};
  items.forEach(function (i) { byKey[i.key] = i; });
  Object.keys(video.cache).forEach(function (k) {
    if (!byKey[k] && !(r === "receive" && k.indexOf("studio:") === 0)) delete video.cache[k];
  });
  // No studio to watch (listening stopped, or the studio went off the air): its last pictures
  // go too, else they stood frozen on the stage.
  if (r === "receive" && (app.stream.active !== true || app.stream.producerLive === false) && Object.keys(video.cache).length) {
    video.cache = {};
    video.tilesSig = null; // rebuilt: the tiles' canvases hold the old pictures
  }
  var visible = visibleKeys(items);
  var tiles = tileKeys(visible);
  var layoutShown = tiles.length >= 2 ? video.layout : "single";
  var s = app.stream;
  var live = (r === "send" && tiles.length > 0) || (r === "receive" && s.active === true && tiles.length > 0)
    || tiles.some(function (k) { return byKey[k] && (byKey[k].active || video.cache[k]); });
  var stage = $("stage");
  setAttr(stage, "data-layout", layoutShown);
  setAttr(stage, "data-fit", video.fit);
  var placeholder = $("stage-placeholder");
  showEl(placeholder, !live);
  setText(placeholder, t(r === "receive" ? "Waiting for studio video" : "Waiting for remote video"));
  var sig = live ? layoutShown + "|" + tiles.map(function (k) { return k + "=" + byKey[k].name; }).join("|") + "|" + app.ui.language : "";
  if (sig !== video.tilesSig) {
    video.tilesSig = sig;
    buildTiles(live ? tiles.map(function (k) { return byKey[k]; }) : [], layoutShown);
  }
  if (!live && video.enlarged && $("video-dialog").open) $("video-dialog").close();

  var bar = $("source-bar");
  var barShown = r === "receive" ? s.active === true || items.some(function (i) { return i.active; }) : items.length >= 2;
  showEl(bar, barShown);
  var chipsSig = barShown ? items.map(function (i) {
    var selected = layoutShown === "single" ? tiles.indexOf(i.key) >= 0 : visible.indexOf(i.key) >= 0;
    return [i.key, i.name, selected ? 1 : 0, i.active ? 1 : 0].join("~");
  }).join("|") : "";
  if (chipsSig !== video.chipsSig) {
    video.chipsSig = chipsSig;
    buildChips(barShown ? items : [], tiles, visible, layoutShown);
  }
  var layoutButton = $("layout-btn");
  showEl(layoutButton, items.length >= 2 && (r === "send" || s.active === true || live));
  setText(layoutButton, t(video.layout === "pip" ? "PiP" : video.layout === "grid" ? "Grid" : "Single"));
  var first = byKey[tiles[0]];
  showEl($("res-pill"), live && !!first && first.width > 0 && first.height > 0);
  if (live && first && first.width > 0) setText($("res-pill"), first.width + "×" + first.height);
  showEl($("fit-btn"), live);
  setText($("fit-btn"), t(video.fit === "fill" ? "Fill" : "Fit"));
  showEl($("zoom-btn"), live);
  showEl($("fullscreen-btn"), live);
  var cams = arr(s.studioCameras).filter(isObj).length;
  setText($("camera-btn"), t("Studio Cameras") + (cams ? " (" + cams + ")" : ""));
  if ($("camera-dialog").open) renderCameraRows();
}

// Pictures are decoded by a worker into bitmaps drawn on the tiles' canvases: a 1080p JPEG's
// data address set as an image's source is decoded from base64 on the main thread, four
// tiles 30 times a second. Without workers or bitmaps the tiles are plain images.
var decoder = null;
try {
  if (window.Worker && window.createImageBitmap && window.ImageBitmapRenderingContext) decoder = new Worker("frame-decoder.js");
} catch (e) {
  decoder = null;
}
var decoding = {};
function decodeInto(key, url) {
  var slot = decoding[key] || (decoding[key] = { busy: false, next: null });
  if (slot.busy) { slot.next = url; return; }
  slot.busy = true;
  decoder.postMessage({ key: key, url: url });
}
if (decoder) {
  decoder.onmessage = function (event) {
    var done = event.data, slot = decoding[done.key];
    if (done.bitmap) paintTile(done.key, done.bitmap);
    if (!slot) return;
    slot.busy = false;
    if (slot.next) {
      var url = slot.next;
      slot.next = null;
      decodeInto(done.key, url);
    }
  };
}
function tileOf(key) {
  return Array.from($("stage").children).filter(function (tile) { return tile.getAttribute("data-key") === key; })[0];
}
function paintTile(key, bitmap) {
  var tile = tileOf(key);
  if (!tile) { bitmap.close(); return; }
  var canvas = tile.querySelector("canvas");
  if (canvas.width !== bitmap.width) canvas.width = bitmap.width;
  if (canvas.height !== bitmap.height) canvas.height = bitmap.height;
  canvas.getContext("bitmaprenderer").transferFromImageBitmap(bitmap);
  showEl(canvas, true);
  var wait = tile.querySelector(".tile-wait");
  if (wait && !wait.hidden) wait.hidden = true;
}
function showPicture(tile, key, url) {
  if (decoder) { decodeInto(key, url); return; }
  var image = tile.querySelector("img"), wait = tile.querySelector(".tile-wait");
  // Compared on our own copy: reading back a picture's src copies the whole address.
  if (image.tovelUrl !== url) {
    image.tovelUrl = url;
    image.src = url;
  }
  if (wait && !wait.hidden) wait.hidden = true;
}

function buildTiles(items, layoutShown) {
  var stage = $("stage");
  stage.replaceChildren.apply(stage, items.map(function (item, index) {
    var tile = make("div", "tile" + (layoutShown === "pip" && index === 1 ? " pip-small" : ""));
    tile.setAttribute("data-key", item.key);
    var picture = make(decoder ? "canvas" : "img", "tile-image");
    if (!decoder) {
      picture.alt = "";
      picture.addEventListener("error", function () { picture.hidden = true; });
      picture.addEventListener("load", function () { picture.hidden = false; });
    }
    picture.hidden = true;
    tile.appendChild(picture);
    tile.appendChild(make("span", "tile-wait", pick("等待 " + item.name + " 画面…", "Waiting for " + item.name + "…", item.name + " の映像待機中…")));
    tile.appendChild(make("span", "tile-label", item.name));
    return tile;
  }));
  items.forEach(function (item) {
    if (video.cache[item.key]) showPicture(tileOf(item.key), item.key, video.cache[item.key]);
  });
}

function buildChips(items, tiles, visible, layoutShown) {
  var bar = $("source-bar"), nodes = [], dividerDone = false;
  items.forEach(function (item) {
    if (role() === "receive" && item.kind === "peer" && !dividerDone) {
      nodes.push(make("span", "chip-divider"));
      dividerDone = true;
    }
    var chip = make("button", "source-chip", item.name);
    chip.type = "button";
    chip.setAttribute("data-key", item.key);
    var selected = layoutShown === "single" ? tiles.indexOf(item.key) >= 0 : visible.indexOf(item.key) >= 0;
    setClass(chip, "selected", selected);
    setClass(chip, "live", item.active);
    nodes.push(chip);
  });
  bar.replaceChildren.apply(bar, nodes);
}

function clickChip(key) {
  var items = catalog(), item = items.filter(function (i) { return i.key === key; })[0];
  if (!item) return;
  var r = role();
  if (r === "send") {
    var sel = video.selected.send;
    if (video.layout === "single") {
      video.focus = key;
      video.selected.send = [key];
    } else if (sel.indexOf(key) >= 0) {
      if (sel.length > 1) {
        video.selected.send = sel.filter(function (k) { return k !== key; });
        if (video.focus === key) video.focus = video.selected.send[0];
      }
    } else {
      sel = sel.concat([key]);
      if (sel.length > 4) sel = sel.slice(sel.length - 4);
      video.selected.send = sel;
      video.focus = key;
    }
  } else {
    var m = mask(), phones = video.selected.receive;
    if (video.layout === "single") {
      video.focus = key;
      if (item.kind === "studio") sendMask(item.maskBit);
    } else if (item.kind === "studio") {
      var next = m ^ item.maskBit;
      if (next === 0 && !phones.length) return;
      if ((next & item.maskBit) !== 0) video.focus = key;
      sendMask(next);
    } else if (phones.indexOf(key) >= 0) {
      if (!(m === 0 && phones.length === 1)) video.selected.receive = phones.filter(function (k) { return k !== key; });
    } else {
      video.selected.receive = phones.concat([key]);
    }
  }
  refreshVideo();
}
function sendMask(m) {
  app.stream.receiveVideoMask = m;
  fire("receiveVideoConfig", { mask: m });
}

function cycleLayout() {
  var order = ["single", "pip", "grid"];
  video.layout = order[(order.indexOf(video.layout) + 1) % 3];
  var items = catalog();
  if (video.layout !== "single") {
    if (role() === "send") {
      var want = items.slice(0, video.layout === "pip" ? 2 : 4).map(function (i) { return i.key; });
      want.forEach(function (k) { if (video.selected.send.indexOf(k) < 0) video.selected.send.push(k); });
      video.selected.send = video.selected.send.slice(-4);
    } else if (visibleKeys(items).length < 2) {
      var phone = items.filter(function (i) { return i.kind === "peer" && video.selected.receive.indexOf(i.key) < 0; })[0];
      var m = mask();
      var studio = items.filter(function (i) { return i.kind === "studio" && (m & i.maskBit) === 0; })[0];
      if (phone) video.selected.receive.push(phone.key);
      else if (studio) sendMask(m | studio.maskBit);
    }
  }
  refreshVideo();
}

function feedVideo(frames) {
  var apply = function (group, prefix) {
    if (!isObj(group)) return;
    Object.keys(group).forEach(function (id) {
      var url = group[id];
      if (typeof url !== "string" || url.indexOf(JPEG_PREFIX) !== 0) return;
      var key = prefix + id;
      video.cache[key] = url;
      var tile = tileOf(key);
      if (tile) showPicture(tile, key, url);
      if (video.enlarged === key && $("video-dialog").open) $("video-dialog-image").src = url;
    });
  };
  apply(frames.studio, "studio:");
  apply(frames.peers, "peer:");
}

function enlarge(key, fullscreen) {
  key = key || video.focus;
  if (!key) return;
  if (native) { fire("openVideoWindow", { key: key, fullscreen: !!fullscreen }); return; }
  var item = catalog().filter(function (i) { return i.key === key; })[0];
  openDialog("video-dialog", function () {
    video.enlarged = key;
    setText($("video-dialog-title"), item ? item.name : key);
    setText($("video-dialog-size"), item && item.width ? item.width + "×" + item.height : "");
    var image = $("video-dialog-image");
    if (video.cache[key]) image.src = video.cache[key]; else image.removeAttribute("src");
  });
}

function bindVideo() {
  $("source-bar").addEventListener("click", function (e) {
    var chip = e.target.closest(".source-chip");
    if (chip) clickChip(chip.getAttribute("data-key"));
  });
  var clickTimer = 0;
  $("stage").addEventListener("click", function (e) {
    var tile = e.target.closest(".tile");
    if (!tile) return;
    var key = tile.getAttribute("data-key");
    if (tile.classList.contains("pip-small")) { video.focus = key; video.tilesSig = ""; refreshVideo(); return; }
    clearTimeout(clickTimer);
    clickTimer = setTimeout(function () { enlarge(key, false); }, 250);
  });
  $("stage").addEventListener("dblclick", function (e) {
    var tile = e.target.closest(".tile");
    if (!tile || tile.classList.contains("pip-small")) return;
    clearTimeout(clickTimer);
    enlarge(tile.getAttribute("data-key"), true);
  });
  $("layout-btn").addEventListener("click", cycleLayout);
  $("fit-btn").addEventListener("click", function () { video.fit = video.fit === "fill" ? "fit" : "fill"; refreshVideo(); });
  $("zoom-btn").addEventListener("click", function () { enlarge("", false); });
  $("fullscreen-btn").addEventListener("click", function () { enlarge("", true); });
  $("mini-video").addEventListener("click", function () { enlarge("", false); });
  $("video-dialog").addEventListener("close", function () { video.enlarged = ""; });
  $("camera-btn").addEventListener("click", function () {
    openDialog("camera-dialog", function () { cameraSig = ""; renderCameraRows(); });
    fire("studioCameraConfig", { action: "refresh" });
  });
  $("camera-refresh").addEventListener("click", function () { fire("studioCameraConfig", { action: "refresh" }); });
}

var cameraSig = "";
function renderCameraRows() {
  var cams = arr(app.stream.studioCameras).filter(isObj);
  var n = cams.length;
  setText($("camera-summary"), pick("已检测到 " + n + " 路棚内摄像头（最多 4 路）", n + " studio camera(s) detected (max 4)", n + " 台のスタジオカメラを検出（最大 4 台）"));
  var list = $("camera-rows");
  if (list.contains(document.activeElement)) return;
  var sig = JSON.stringify(cams.map(function (c) { return [c.slot, c.hardwareName, c.customLabel, c.active]; })) + app.ui.language;
  if (sig === cameraSig) return;
  cameraSig = sig;
  if (!n) {
    list.replaceChildren(make("li", "empty", pick("未检测到摄像头。插入 USB 摄像头或采集卡后点击右上角「刷新摄像头」。",
      "No cameras detected. Plug in a camera or capture card and click Refresh.",
      "カメラが見つかりません。USBカメラまたはキャプチャ機器を接続し「カメラを更新」をクリックしてください。")));
    return;
  }
  list.replaceChildren.apply(list, cams.map(function (cam) {
    var slot = Math.round(num(cam.slot, 0));
    var row = make("li", "camera-row");
    row.appendChild(make("span", "badge", pick("机位 ", "Cam ", "カメラ ") + (slot + 1)));
    row.appendChild(make("span", "camera-hw", shown(cam.hardwareName, 80)));
    var field = make("input", "camera-label");
    field.type = "text";
    field.maxLength = 24;
    field.value = shown(cam.customLabel, 24);
    field.placeholder = pick("自定义名称（如：歌手 / 乐手 / 控制室）", "Label (e.g. Vocal / Band / Control Room)", "カメラ名（例：ボーカル / 演奏 / 調整室）");
    var committed = field.value;
    var commit = function () {
      if (field.value === committed) return;
      committed = field.value;
      fire("studioCameraConfig", { slot: slot, label: field.value.trim() });
    };
    field.addEventListener("blur", commit);
    field.addEventListener("keydown", function (e) { if (e.key === "Enter") { e.preventDefault(); commit(); } });
    row.appendChild(field);
    var state = make("span", "pill" + (cam.active === true ? " live" : ""), cam.active === true ? pick("推流中", "LIVE", "配信中") : pick("按需待机", "STANDBY", "待機中"));
    row.appendChild(state);
    return row;
  }));
}

export { video, catalog, refreshVideo, feedVideo, bindVideo };
