// The 32 beat pads, their automatic marks and the beat menu.
import { $, all, clamp } from "./dom.js";
import { ICONS, MARK_KEYS, MARKS } from "./choices.js";
import { state } from "./state.js";
import { change, index } from "./params.js";
import { refreshSummary } from "./render.js";

function autoAccent(i, m) {
  return i === 0 || (m.unit === 8 && m.beats >= 6 && m.beats % 3 === 0 && i % 3 === 0);
}

export function padMark(n, m) {
  var v = clamp(index("beat" + n), 0, 3);
  if (v !== 0) return { value: v, key: MARK_KEYS[v], text: MARKS[v] };
  return autoAccent(n - 1, m) ? { value: 0, key: "accent", text: MARKS[1] } : { value: 0, key: "normal", text: MARKS[2] };
}

export function closeMenu() {
  state.menuPad = 0;
  $("beatMenu").hidden = true;
}

export function renderPads(m, beat) {
  var pads = $("pads");
  if (m.beats !== state.padCount) {
    state.padCount = m.beats;
    var columns = m.beats > 16 ? Math.ceil(m.beats / 2) : m.beats;
    pads.style.gridTemplateColumns = "repeat(" + columns + ", minmax(0, 1fr))";
    pads.setAttribute("data-columns", String(columns));
    pads.classList.toggle("dense", columns > 10);
    pads.classList.toggle("compact", columns > 6);
    closeMenu();
    state.hoverPad = -1;
  }
  var anySet = false;
  all("button.pad", pads).forEach(function (pad, i) {
    var n = i + 1;
    var shown = n <= m.beats;
    pad.hidden = !shown;
    if (index("beat" + n) !== 0) anySet = true;
    if (!shown) return;
    var mark = padMark(n, m);
    pad.setAttribute("data-mark", mark.key);
    pad.setAttribute("data-auto", mark.value === 0 ? "true" : "false");
    pad.querySelector(".mark").textContent = mark.text;
    pad.querySelector("path").setAttribute("d", ICONS[mark.key] || "");
    pad.classList.toggle("rest", mark.key === "rest");
    var current = n === beat;
    pad.classList.toggle("current", current);
    if (current) pad.setAttribute("aria-current", "step");
    else pad.removeAttribute("aria-current");
    pad.setAttribute("aria-label", "第 " + n + " 拍，" + mark.text + "，点击切换");
  });
  $("restore").hidden = !anySet;
}

export function buildPads() {
  var pads = $("pads");
  var ns = "http://www.w3.org/2000/svg";
  for (var n = 1; n <= 32; n++) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "pad";
    b.setAttribute("data-beat", String(n));
    var svg = document.createElementNS(ns, "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("aria-hidden", "true");
    svg.appendChild(document.createElementNS(ns, "path"));
    var mark = document.createElement("span");
    mark.className = "mark";
    var num = document.createElement("span");
    num.className = "num";
    num.textContent = String(n);
    b.appendChild(num);
    b.appendChild(svg);
    b.appendChild(mark);
    pads.appendChild(b);
    wirePad(b, n);
  }
}

function openMenu(pad, n) {
  var menu = $("beatMenu");
  var app = $("app").getBoundingClientRect();
  var s = app.width / 780 || 1;
  var r = pad.getBoundingClientRect();
  var centre = (r.left + r.width / 2 - app.left) / s;
  // Canvas coordinates; the menu sits in the pad row, which starts at the canvas margin.
  var rowLeft = (menu.parentNode.getBoundingClientRect().left - app.left) / s;
  menu.style.left = clamp(centre - 126, 34, 494) - rowLeft + "px";
  var v = index("beat" + n);
  all("button", menu).forEach(function (b) {
    b.classList.toggle("current", Number(b.getAttribute("data-value")) === v);
  });
  state.menuPad = n;
  menu.hidden = false;
}

function wirePad(pad, n) {
  pad.addEventListener("click", function () {
    if (state.menuPad === n) closeMenu();
    else openMenu(pad, n);
  });
  pad.addEventListener("contextmenu", function (e) {
    e.preventDefault();
    change("beat" + n, 0);
  });
  var hover = function () {
    state.hoverPad = n - 1;
    refreshSummary();
  };
  var leave = function () {
    if (state.hoverPad === n - 1) state.hoverPad = -1;
    refreshSummary();
  };
  pad.addEventListener("mouseenter", hover);
  pad.addEventListener("focus", hover);
  pad.addEventListener("mouseleave", leave);
  pad.addEventListener("blur", leave);
}
