// The control rows each engine shows, with their switches and quick values.
import { tr } from "./texts.js";
import { $, app } from "./state.js";
import { oneGesture } from "./gestures.js";
import { drawKnob, knobs, makeKnob, resetKnobs } from "./knobs.js";

// ---- Layout per engine --------------------------------------------------------------
export function el(tag, cls, text) {
  var e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}
function quick(id, list) {
  var row = el("div", "quick");
  list.forEach(function (q) {
    var b = el("button", "button small quick-value", q[1]);
    b.dataset.id = id;
    b.dataset.value = String(q[0]);
    b.addEventListener("click", function () { oneGesture(id, q[0]); });
    row.appendChild(b);
  });
  return row;
}
function toggle(id, text, off, on, cls) {
  var wrap = el("div", "toggle-group " + (cls || ""));
  if (text) wrap.appendChild(el("span", "knob-label", tr(text)));
  var seg = el("div", "segmented");
  seg.dataset.id = id;
  [[0, off], [1, on]].forEach(function (o) {
    var b = el("button", "", tr(o[1]));
    b.dataset.value = String(o[0]);
    b.addEventListener("click", function () { if (app.values[id] !== o[0]) oneGesture(id, o[0]); });
    seg.appendChild(b);
  });
  wrap.appendChild(seg);
  return wrap;
}
export function buildControls() {
  resetKnobs();
  var main = $("main-row"), detail = $("detail-knobs");
  main.textContent = "";
  detail.textContent = "";
  var m = app.mode;
  main.dataset.mode = String(m);
  function add(parent, node) { parent.appendChild(node); return node; }
  if (m === 0) {
    add(main, makeKnob("vox_comp", "huge", ["0", "36"]));
    var sm = add(main, el("div", "column smooth"));
    sm.appendChild(toggle("vox_smooth", "Smooth", "Off", "On"));
    var d = el("span", "muted small", "");
    d.id = "smooth-text";
    sm.appendChild(d);
    add(main, makeKnob("vox_gain", "large", ["−36", "0"]));
    ["vox_gate", "vox_mix"].forEach(function (id) { add(detail, makeKnob(id, "small")); });
  } else if (m === 1) {
    add(main, makeKnob("vca_threshold", "large"));
    var r = add(main, el("div", "column"));
    r.appendChild(makeKnob("vca_ratio", "medium"));
    r.appendChild(quick("vca_ratio", [[2, "2"], [4, "4"], [10, "10"]]));
    var a = add(main, el("div", "column"));
    a.appendChild(makeKnob("vca_attack", "medium"));
    a.appendChild(quick("vca_attack", [[0.1, ".1"], [1, "1"], [10, "10"], [30, "30"]]));
    var rel = add(main, el("div", "column"));
    rel.appendChild(makeKnob("vca_release", "medium"));
    var auto = el("button", "button small toggle", tr("AUTO"));
    auto.id = "vca-auto";
    auto.dataset.tip = "tip:auto";
    auto.addEventListener("click", function () {
      var v = app.values.vca_release;
      oneGesture("vca_release", v < 1200 ? 2000 : app.lastManualRelease);
    });
    rel.appendChild(auto);
    add(main, makeKnob("vca_makeup", "large"));
    ["vca_sidechain_hp", "vca_stereo_link", "vca_mix", "vca_output_trim"].forEach(function (id) { add(detail, makeKnob(id, "small")); });
  } else if (m === 2) {
    var io = add(main, el("div", "fet-io"));
    io.appendChild(makeKnob("fet_input", "large", ["48", "0"]));
    var link = el("button", "button toggle link", tr("LINK"));
    link.id = "fet-link";
    link.dataset.tip = "tip:link";
    link.addEventListener("click", function () { oneGesture("in_out_link", app.values.in_out_link > 0.5 ? 0 : 1); });
    io.appendChild(link);
    io.appendChild(makeKnob("fet_output", "large", ["48", "0"]));
    add(main, makeKnob("fet_attack", "large", ["1", "7"]));
    add(main, makeKnob("fet_release", "large", ["1", "7"]));
    add(detail, makeKnob("headroom", "small"));
    add(detail, makeKnob("fet_sidechain_hp", "small"));
    add(detail, makeKnob("fet_ratio", "small", ["4:1", "ALL"]));
    add(detail, makeKnob("fet_mix", "small"));
    add(detail, makeKnob("fet_output_trim", "small"));
  } else {
    add(main, makeKnob("opto_gain", "huge", ["0", "100"]));
    add(main, toggle("opto_is_limit", "MODE", "Compress", "Limit", "opto-mode"));
    add(main, makeKnob("opto_peak_reduction", "huge", ["0", "100"]));
    ["opto_sidechain_hp", "opto_stereo_link", "opto_mix", "opto_output_trim"].forEach(function (id) { add(detail, makeKnob(id, "small")); });
  }
  Object.keys(knobs).forEach(function (id) { drawKnob(knobs[id], true); });
}
