// The echo time editor: the two lanes with their handles and typed entry, the ruler, and
// the feedback decay graphic.
import { notify } from "./call-road.js";
import { segSelect } from "./controls.js";
import { begin, change, end, set } from "./gestures.js";
import { redraw } from "./redraw.js";
import { $, el, model } from "./state.js";
import { RANGE_TEXT, lang, t } from "./texts.js";

var NOTES = ["1/1", "1/2D", "1/2", "1/2T", "1/4D", "1/4", "1/4T", "1/8D", "1/8", "1/8T", "1/16D", "1/16", "1/16T", "1/32"];
var BEATS = [4, 3, 2, 4 / 3, 1.5, 1, 2 / 3, 0.75, 0.5, 1 / 3, 0.375, 0.25, 1 / 6, 0.125];
var BY_LENGTH = BEATS.map(function (b, i) { return i; }).sort(function (a, b) { return BEATS[a] - BEATS[b]; });

// ---- Echo editor -------------------------------------------------------------------

function echoModel() {
  var v = model.values;
  var free = v.sync_mode === 2;
  var tempo = v.sync_mode === 0 ? model.bpm : v.manual_bpm || 120;
  var linked = v.time_link > 0.5;
  var left = free ? v.time_l : BEATS[v.division] || 1;
  var right = linked ? left : free ? v.time_r : BEATS[v.division_r] || 1;
  return { free: free, tempo: tempo, linked: linked, L: left, R: right, min: free ? 1 : 0.125, max: free ? 2000 : 4 };
}

function nearestNote(beats) {
  var best = 0;
  for (var i = 1; i < BEATS.length; i++) if (Math.abs(BEATS[i] - beats) < Math.abs(BEATS[best] - beats)) best = i;
  return best;
}

// The parameters one lane sets: the left lane sets both while linked.
function laneIds(lane, e) {
  var ids = e.free ? { L: "time_l", R: "time_r" } : { L: "division", R: "division_r" };
  return lane === "L" && e.linked ? [ids.L, ids.R] : [ids[lane]];
}

function laneValue(lane, e, value) {
  var out = e.free ? Math.round(Math.min(2000, Math.max(1, value)) * 10) / 10 : nearestNote(value);
  return laneIds(lane, e).map(function (id) { return [id, out]; });
}

export function setupEcho() {
  document.querySelectorAll(".handle").forEach(function (handle) {
    var lane = handle.dataset.lane;
    handle.addEventListener("pointerdown", function (ev) {
      if (handle.disabled || ev.button !== 0 || handle.querySelector("input")) return;
      var e = echoModel();
      var rail = handle.parentNode.getBoundingClientRect();
      var startX = ev.clientX, start = e[lane];
      handle.setPointerCapture(ev.pointerId);
      begin();
      function move(m) {
        var span = rail.width * (m.shiftKey ? 5 : 1);
        laneValue(lane, e, start + ((m.clientX - startX) / span) * (e.max - e.min)).forEach(function (p) { set(p[0], p[1]); });
      }
      function up() {
        handle.removeEventListener("pointermove", move);
        handle.removeEventListener("pointerup", up);
        handle.removeEventListener("pointercancel", up);
        end();
      }
      handle.addEventListener("pointermove", move);
      handle.addEventListener("pointerup", up);
      handle.addEventListener("pointercancel", up);
    });
    handle.addEventListener("keydown", function (ev) {
      if (handle.querySelector("input")) return;
      var e = echoModel();
      var value = null;
      if (e.free) {
        var step = ev.shiftKey ? 1 : 10;
        if (ev.key === "ArrowRight" || ev.key === "ArrowUp") value = e[lane] + step;
        else if (ev.key === "ArrowLeft" || ev.key === "ArrowDown") value = e[lane] - step;
        else if (ev.key === "Home") value = 1;
        else if (ev.key === "End") value = 2000;
      } else {
        var pos = BY_LENGTH.indexOf(nearestNote(e[lane]));
        if (ev.key === "ArrowRight" || ev.key === "ArrowUp") pos = Math.min(13, pos + 1);
        else if (ev.key === "ArrowLeft" || ev.key === "ArrowDown") pos = Math.max(0, pos - 1);
        else if (ev.key === "Home") pos = 0;
        else if (ev.key === "End") pos = 13;
        else pos = null;
        if (pos !== null) value = BEATS[BY_LENGTH[pos]];
      }
      if (ev.key === "Enter") {
        ev.preventDefault();
        openHandleEntry(handle, lane);
        return;
      }
      if (value === null) return;
      ev.preventDefault();
      change(laneValue(lane, e, value));
    });
    handle.addEventListener("dblclick", function () { if (!handle.disabled) openHandleEntry(handle, lane); });
  });

  var graph = $("decay-graph");
  graph.addEventListener("pointerdown", function (ev) {
    if (ev.button !== 0 || model.values.freeze > 0.5) return;
    graph.setPointerCapture(ev.pointerId);
    var startY = ev.clientY, start = model.values.feedback;
    var height = graph.getBoundingClientRect().height;
    begin();
    function move(m) {
      var d = ((startY - m.clientY) / height) * 100 * (m.shiftKey ? 0.2 : 1);
      set("feedback", Math.min(100, Math.max(0, start + d)));
    }
    function up() {
      graph.removeEventListener("pointermove", move);
      graph.removeEventListener("pointerup", up);
      end();
    }
    graph.addEventListener("pointermove", move);
    graph.addEventListener("pointerup", up);
  });
  graph.addEventListener("keydown", function (ev) {
    var fb = model.values.feedback, step = ev.shiftKey ? 0.1 : 1, v = null;
    if (ev.key === "ArrowUp" || ev.key === "ArrowRight") v = fb + step;
    else if (ev.key === "ArrowDown" || ev.key === "ArrowLeft") v = fb - step;
    else if (ev.key === "Home") v = 0;
    else if (ev.key === "End") v = 100;
    if (v === null) return;
    ev.preventDefault();
    change([["feedback", Math.min(100, Math.max(0, v))]]);
  });
}

function openHandleEntry(handle, lane) {
  var e = echoModel();
  var input = el("input");
  input.value = e.free ? e[lane].toFixed(1) : NOTES[nearestNote(e[lane])];
  handle.textContent = "";
  handle.appendChild(input);
  input.focus();
  input.select();
  var done = false;
  function close() {
    done = true;
    handle.classList.remove("invalid");
    redraw();
  }
  input.addEventListener("keydown", function (ev) {
    ev.stopPropagation();
    if (ev.key === "Escape") close();
    if (ev.key !== "Enter") return;
    var value = null, text = input.value.trim();
    if (e.free) {
      var m = /^([-+]?(?:\d+\.?\d*|\.\d+))\s*(ms|s|毫秒|秒)?$/i.exec(text);
      if (m) {
        value = parseFloat(m[1]) * (m[2] && (m[2].toLowerCase() === "s" || m[2] === "秒") ? 1000 : 1);
        if (!(value >= 1 && value <= 2000)) value = null;
      }
    } else {
      var idx = NOTES.map(function (n) { return n.toLowerCase(); }).indexOf(text.toLowerCase());
      if (idx >= 0) value = BEATS[idx];
    }
    if (value === null) {
      handle.classList.add("invalid");
      notify(t(RANGE_TEXT), true);
      return;
    }
    close();
    change(laneValue(lane, e, value));
  });
  input.addEventListener("blur", function () { if (!done) close(); });
}

export function drawEcho() {
  var e = echoModel();
  var zh = lang() === "zh";
  $("echo-title").textContent = zh ? "回声时间编辑器" : "Echo time editor";
  $("echo-context").textContent = e.free ? (zh ? "自由时间 · ms" : "Free time · ms") : e.tempo.toFixed(1) + " BPM · " + (zh ? "音符吸附" : "Note snap");
  ["L", "R"].forEach(function (lane) {
    var handle = document.querySelector('.handle[data-lane="' + lane + '"]');
    var pos = (e[lane] - e.min) / (e.max - e.min);
    pos = Math.min(1, Math.max(0, pos));
    handle.style.left = pos * 100 + "%";
    handle.parentNode.querySelector(".rail-fill").style.width = pos * 100 + "%";
    if (!handle.querySelector("input")) handle.textContent = e.free ? e[lane].toFixed(1) + " ms" : NOTES[nearestNote(e[lane])];
    handle.disabled = lane === "R" && e.linked;
    var ms = e.free ? e[lane] : (e[lane] * 60000) / e.tempo;
    $("readout-" + lane).textContent = Math.min(5000, ms).toFixed(1) + " ms" + (!e.free && ms > 5000 ? " *" : "");
  });
  var ruler = $("ruler");
  var marks = e.free ? [[1, "1"], [500, "500"], [1000, "1000"], [1500, "1500"], [2000, "2000 ms"]] : [[0.125, "1/32"], [1, "1/4"], [2, "1/2"], [3, "1/2D"], [4, "1/1"]];
  ruler.replaceChildren();
  marks.forEach(function (m) {
    var s = el("span", "", m[1]);
    s.style.left = ((m[0] - e.min) / (e.max - e.min)) * 100 + "%";
    ruler.appendChild(s);
  });
  segSelect("sync-mode", model.values.sync_mode);
  $("link").classList.toggle("active", e.linked);
  $("link").setAttribute("aria-pressed", String(e.linked));

  var frozen = model.values.freeze > 0.5;
  var fb = model.values.feedback || 0;
  $("decay-title").textContent = frozen ? (zh ? "冻结中" : "Frozen") : (zh ? "反馈衰减" : "Feedback decay") + " " + fb.toFixed(1) + "%";
  $("decay-note").textContent = frozen ? (zh ? "保持已有回声 · 新输入已关闭" : "Hold existing repeats · input closed") : zh ? "重复次数 · 参数示意" : "Repeat number · parameter model";
  var graph = $("decay-graph");
  graph.style.visibility = frozen || !model.ui.history ? "hidden" : "visible";
  var gain = (fb / 100) * 0.985, pts = [];
  for (var i = 0; i < 6; i++) pts.push([8 + 36.8 * i, 8 + 60 * (1 - Math.pow(gain, i))]);
  var ns = "http://www.w3.org/2000/svg";
  graph.replaceChildren();
  var fill = document.createElementNS(ns, "polygon");
  fill.setAttribute("points", pts.map(function (p) { return p.join(","); }).join(" ") + " " + pts[5][0] + ",70 " + pts[0][0] + ",70");
  var line = document.createElementNS(ns, "polyline");
  line.setAttribute("points", pts.map(function (p) { return p.join(","); }).join(" "));
  var dot = document.createElementNS(ns, "circle");
  dot.setAttribute("cx", pts[1][0]);
  dot.setAttribute("cy", pts[1][1]);
  dot.setAttribute("r", 4);
  graph.append(fill, line, dot);
}
