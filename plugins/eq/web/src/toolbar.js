// Tovel EQ page: the band toolbar beside the selected node, its fields, the pickers, the popup list
// and the band action menu.

import {
  BAND_FIELDS, DESIGN_H, DESIGN_W, PLACEMENT_NAMES, PLACEMENT_SHORT, PLOT_H, PLOT_W, SLOPE_NAMES, TYPE_NAMES,
} from "./constants.js";
import { $, app, bandCount, bid, clamp, isCut, present, setText, val } from "./state.js";
import { t } from "./texts.js";
import { command, end } from "./call-road.js";
import { change, toggle } from "./sync.js";
import { bandColour } from "./geometry.js";
import { focus } from "./spectrum.js";
import { beginBand, dragging } from "./plot.js";
import { dynamicsOn } from "./dynamics.js";

export var toolbar = { shown: false, near: false, hideTimer: 0, side: "above", editing: null };

function toolbarWanted() {
  var n = app.selected;
  if (n <= 0 || !present(n) || focus.active) return false;
  return toolbar.near || !!toolbar.editing || (dragging && dragging.band === n) || popup.open || app.auditionBand === n || toolbar.pinned;
}
export function showToolbar(pin) {
  if (pin) toolbar.pinned = true;
  clearTimeout(toolbar.hideTimer);
  updateToolbar();
}
export function toolbarNear(on) {
  toolbar.near = on;
  if (on) { clearTimeout(toolbar.hideTimer); updateToolbar(); return; }
  clearTimeout(toolbar.hideTimer);
  toolbar.hideTimer = setTimeout(function () { toolbar.pinned = false; updateToolbar(); }, 220);
}
export function hideToolbarNow() {
  toolbar.pinned = false;
  toolbar.near = false;
  clearTimeout(toolbar.hideTimer);
  $("band-toolbar").hidden = true;
}

function formatField(kind, n) {
  if (kind === "freq") { var f = val(bid(n, "freq"), 1000); return (f < 1000 ? f.toFixed(1) : String(Math.round(f))) + " Hz"; }
  if (kind === "gain") { if (isCut(n)) return "— dB"; var g = val(bid(n, "gain")); return (g > 0 ? "+" : "") + g.toFixed(2) + " dB"; }
  return "Q " + val(bid(n, "q"), 1).toFixed(3);
}
function parseField(kind, text, d) {
  var m = /^\s*(q\s*)?([+-]?\d+(?:\.\d+)?)\s*(khz|hz|db)?\s*$/i.exec(String(text));
  if (!m) return null;
  if (m[1] && kind !== "q") return null;
  var v = Number(m[2]), unit = m[3] ? m[3].toLowerCase() : "";
  if (kind === "freq" && unit && unit !== "hz" && unit !== "khz") return null;
  if (kind === "gain" && unit && unit !== "db") return null;
  if (kind === "q" && unit) return null;
  if (unit === "khz") v *= 1000;
  if (!d || v < d.min || v > d.max) return null;
  return v;
}
app.parseField = parseField;

export function closeFieldEdit() {
  if (!toolbar.editing) return;
  var el = $("tb-" + toolbar.editing);
  toolbar.editing = null;
  el.classList.remove("invalid");
  el.removeAttribute("aria-invalid");
  el.blur();
}

export function updateToolbar() {
  var el = $("band-toolbar"), n = app.selected, want = toolbarWanted();
  el.hidden = !want;
  if (!want) return;
  el.style.setProperty("--band", bandColour(n));
  ["freq", "gain", "q"].forEach(function (k) {
    var f = $("tb-" + k);
    if (toolbar.editing !== k) f.value = formatField(k, n);
  });
  $("tb-gain").disabled = isCut(n);
  $("tb-power").setAttribute("aria-pressed", String(val(bid(n, "enabled")) >= 0.5));
  $("tb-audition").setAttribute("aria-pressed", String(app.auditionBand === n));
  var type = clamp(val(bid(n, "type")) | 0, 0, 4);
  if ($("tb-type")._type !== type) { $("tb-type")._type = type; $("tb-type").innerHTML = glyph(type); }
  $("tb-type").setAttribute("aria-label", TYPE_NAMES[type]);
  setText($("tb-placement"), PLACEMENT_SHORT[clamp(val(bid(n, "placement")) | 0, 0, 4)]);
  var slope = $("tb-slope");
  slope.disabled = !isCut(n);
  setText(slope, isCut(n) ? SLOPE_NAMES[clamp(val(bid(n, "slope")) | 0, 0, 3)] : "—");
  slope.dataset.tip = isCut(n) ? "" : "斜率适用于高切和低切";
  placeToolbar();
}

export function placeToolbar() {
  var el = $("band-toolbar");
  if (el.hidden || app.selected <= 0 || !app.nodeLayout || !app.nodeLayout[app.selected]) return;
  var spot = app.nodeLayout[app.selected], w = el.offsetWidth || 420, h = el.offsetHeight || 34;
  if (!dragging) toolbar.side = val(bid(app.selected, "gain")) >= 0 || isCut(app.selected) ? "above" : "below";
  var y = toolbar.side === "above" ? spot.y - 13 - 17 - h : spot.y + 13 + 17;
  if (y < 0) y = spot.y + 13 + 17;
  if (y + h > PLOT_H) y = spot.y - 13 - 17 - h;
  var x = clamp(spot.x - w / 2, 0, PLOT_W - w);
  el.style.transform = "translate(" + x + "px," + y + "px)";
}

export function glyph(type) {
  var paths = ["M2 12 Q8 12 10 4 Q12 12 18 12", "M2 5 Q7 5 10 9 Q13 12 18 12", "M2 12 Q7 12 10 9 Q13 5 18 5", "M2 14 Q5 4 9 5 L18 5", "M2 5 L11 5 Q15 4 18 14"];
  return '<svg class="glyph" viewBox="0 0 20 16" aria-hidden="true"><path d="' + paths[type] + '"></path></svg>';
}

export var popup = { open: false, owner: null, items: [] };
export function pickerChoices(field) {
  if (field === "type") return TYPE_NAMES;
  if (field === "placement") return PLACEMENT_NAMES;
  return SLOPE_NAMES;
}

// items: [{ text, glyph, disabled, pressed, action, submenu }]
export function openPopup(anchor, items, beside) {
  var el = $("popup");
  el.innerHTML = "";
  items.forEach(function (it) {
    if (it.separator) { var hr = document.createElement("div"); hr.className = "popup-separator"; el.appendChild(hr); return; }
    var b = document.createElement("button");
    b.type = "button";
    b.className = "popup-item";
    b.setAttribute("role", "menuitem");
    b.innerHTML = it.glyph || "";
    b.appendChild(document.createTextNode(it.text));
    if (it.pressed) b.setAttribute("aria-checked", "true");
    b.disabled = !!it.disabled;
    b.addEventListener("click", function (e) { e.stopPropagation(); it.action(b); });
    el.appendChild(b);
  });
  el.hidden = false;
  popup.open = true;
  popup.owner = anchor;
  var s = app.layout.scale, r = anchor.getBoundingClientRect();
  var ax = (r.left - app.layout.left) / s, ay = (r.top - app.layout.top) / s, aw = r.width / s, ah = r.height / s;
  el.style.transform = "scale(" + s + ")";
  var w = el.offsetWidth, h = el.offsetHeight;
  var x = beside ? ax + aw : ax, y = beside ? ay : ay + ah + 5;
  if (!beside && y + h > 732) y = ay - 5 - h;
  x = clamp(x, 12, DESIGN_W - 12 - w);
  y = clamp(y, 12, DESIGN_H - 12 - h);
  el.style.left = app.layout.left + x * s + "px";
  el.style.top = app.layout.top + y * s + "px";
  var first = el.querySelector(".popup-item:not([disabled])");
  if (first) first.focus();
}
export function closePopup(returnFocus) {
  if (!popup.open) return;
  popup.open = false;
  $("popup").hidden = true;
  if (returnFocus && popup.owner) popup.owner.focus();
  popup.owner = null;
  updateToolbar();
}

export function openPicker(button, field, beside) {
  var n = app.selected;
  if (n <= 0 || button.disabled) return;
  var current = val(bid(n, field)) | 0;
  openPopup(button, pickerChoices(field).map(function (name, i) {
    return {
      text: name, glyph: field === "type" ? glyph(i) : "", pressed: i === current,
      action: function () { closePopup(false); if (app.selected === n) change([[bid(n, field), i]]); },
    };
  }), beside);
}

function copyBand(n) {
  var c = {};
  BAND_FIELDS.forEach(function (f) { c[f] = val(bid(n, f)); });
  app.clipboard = c;
}

export function openActionMenu() {
  var n = app.selected;
  if (n <= 0) return;
  var cut = isCut(n), more = $("tb-more");
  showToolbar(true);
  var items = [
    { text: t(val(bid(n, "enabled")) >= 0.5 ? "旁通此频段" : "启用此频段"), action: function () { closePopup(true); toggle(bid(n, "enabled")); } },
    { text: t("增益反向"), disabled: cut, action: function () { closePopup(true); change([[bid(n, "gain"), -val(bid(n, "gain"))]]); } },
    { text: t(dynamicsOn(n) ? "关闭动态" : "开启动态"), disabled: cut, action: function () { closePopup(true); toggle(bid(n, "dynamic")); } },
    { text: t("滤波类型") + " · " + TYPE_NAMES[val(bid(n, "type")) | 0], action: function (b) { openPicker(b, "type", true); } },
  ];
  if (cut) items.push({ text: t("斜率") + " · " + SLOPE_NAMES[val(bid(n, "slope")) | 0], action: function (b) { openPicker(b, "slope", true); } });
  items.push({ text: t("声道位置") + " · " + PLACEMENT_NAMES[val(bid(n, "placement")) | 0], action: function (b) { openPicker(b, "placement", true); } });
  items.push({ separator: true });
  items.push({ text: t("复制频段"), action: function () { closePopup(true); copyBand(n); } });
  items.push({ text: t("粘贴到此频段"), disabled: !app.clipboard, action: function () {
    closePopup(true);
    var c = app.clipboard;
    change(BAND_FIELDS.map(function (f) { return [bid(n, f), c[f]]; }));
  } });
  items.push({ text: t("复制为新频段"), disabled: bandCount() >= 24, action: function () {
    closePopup(true);
    var c = app.clipboard || (copyBand(n), app.clipboard);
    if (beginBand(c.freq, c) > 0) end();
  } });
  items.push({ text: t("剪切频段"), action: function () { closePopup(false); copyBand(n); command("deleteBand", { band: n }); } });
  items.push({ text: t("删除频段"), action: function () { closePopup(false); command("deleteBand", { band: n }); } });
  openPopup(more, items, false);
}

export function commitField(kind) {
  var n = app.selected, el = $("tb-" + kind);
  if (n <= 0) return true;
  var id = bid(n, kind), v = parseField(kind, el.value, app.schema[id]);
  if (v === null) { el.classList.add("invalid"); el.setAttribute("aria-invalid", "true"); return false; }
  el.classList.remove("invalid");
  el.removeAttribute("aria-invalid");
  toolbar.editing = null;
  change([[id, v]]);
  return true;
}
