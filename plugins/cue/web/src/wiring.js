// Every control's handlers, wired once at start-up.
import { $, all, fillSelect } from "./dom.js";
import { CHOICES, WEBSITE } from "./choices.js";
import { model, state } from "./state.js";
import { hasBridge, send } from "./bridge.js";
import { notice } from "./notice.js";
import { change, index, param } from "./params.js";
import { scaleCanvas } from "./scaling.js";
import { closeMenu } from "./pads.js";
import { endDrag, wireSlider } from "./sliders.js";
import { wireField } from "./fields.js";
import { backToMain, showPanel, togglePanel } from "./panels.js";

export function wire() {
  Object.keys(CHOICES).forEach(function (id) {
    var el = $(id);
    fillSelect(el, CHOICES[id]);
    el.addEventListener("change", function () {
      var v = Number(el.value);
      change(id, v);
      if (id === "lead" && v !== 0) notice("请从起始小节前播放，或开启宿主预卷");
      if (id === "sync" && v === 1) notice("等待外部设备发送 MIDI 开始与时钟信号");
      if (id === "sync" && v === 2) notice("请在 Tovel BPM 中点击「发送到 Cue」");
    });
  });

  all("button.switch[data-param]").forEach(function (b) {
    b.addEventListener("click", function () {
      var id = b.getAttribute("data-param");
      change(id, 1 - (param(id, 0) > 0.5 ? 1 : 0));
    });
  });

  all(".slider[data-param]").forEach(wireSlider);
  window.addEventListener("pointerup", endDrag);
  window.addEventListener("pointercancel", endDrag);
  window.addEventListener("blur", endDrag);

  wireField($("clickDbField"), "clickDb", -60, 0, 1);
  wireField($("voiceDbField"), "voiceDb", -60, 0, 1);
  wireField($("originField"), "origin", 1, 9999, 0);

  $("countButton").addEventListener("click", function () {
    var counting = Math.round(Number(model.counting)) || 0;
    if (!model.playing && counting === 0) {
      notice("请在播放时点击，下一小节逐拍数拍");
      return;
    }
    send("count", counting === 0);
  });

  $("brand").addEventListener("click", function () {
    if (hasBridge) send("website");
    else window.open(WEBSITE, "_blank", "noopener");
  });

  all("#sizes button").forEach(function (b) {
    b.addEventListener("click", function () {
      send("size", Number(b.getAttribute("data-size")));
    });
  });

  $("settingsButton").addEventListener("click", function () {
    togglePanel("options");
  });
  $("scoreTab").addEventListener("click", function () {
    togglePanel("scorePanel");
  });
  $("cutTab").addEventListener("click", function () {
    togglePanel("cutPanel");
  });
  all("[data-done]").forEach(function (b) {
    b.addEventListener("click", backToMain);
  });
  $("metreButton").addEventListener("click", function () {
    showPanel("options");
    if (state.panel === "options") $("signature").focus();
  });

  all("#beatMenu button").forEach(function (b) {
    b.addEventListener("click", function () {
      var n = state.menuPad;
      closeMenu();
      if (n > 0) change("beat" + n, Number(b.getAttribute("data-value")));
    });
  });
  document.addEventListener("pointerdown", function (e) {
    if (state.menuPad === 0) return;
    var t = e.target;
    if (t && t.closest && (t.closest("#pads") || t.closest("#beatMenu"))) return;
    closeMenu();
  });
  $("restore").addEventListener("click", function () {
    for (var n = 1; n <= 32; n++) if (index("beat" + n) !== 0) change("beat" + n, 0);
  });

  document.addEventListener("keydown", function (e) {
    if (e.key !== "Escape" || e.defaultPrevented) return;
    if (state.menuPad !== 0) closeMenu();
    else backToMain();
  });

  window.addEventListener("resize", scaleCanvas);
}
