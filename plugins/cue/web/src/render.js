// Rendering the model: controls, channels, read-outs, status, the count button and the
// summary line.
import { $, all, clamp } from "./dom.js";
import { CHOICES, MINUS, SIGNATURE, SPEAKER, TONE } from "./choices.js";
import { model, score, state } from "./state.js";
import { index, param } from "./params.js";
import { padMark, renderPads } from "./pads.js";
import { swing } from "./pendulum.js";
import { SLIDERS } from "./sliders.js";

export function metre() {
  var sig = (SIGNATURE[index("signature")] || "4/4").split("/");
  var num = Number(sig[0]);
  var den = Number(sig[1]);
  if (index("sync") === 1 || !model.valid) return { beats: num, unit: den };
  var beats = Math.round(Number(model.beats));
  var unit = Math.round(Number(model.unit));
  return { beats: clamp(beats > 0 ? beats : num, 1, 32), unit: unit > 0 ? unit : den };
}

function panLabel(n) {
  return n === 0 ? "C" : (n < 0 ? "L" : "R") + Math.abs(n);
}

function panOf(id) {
  return clamp(Math.round(param(id, 0)), -100, 100);
}

function renderSwitches() {
  all("button.switch[data-param]").forEach(function (b) {
    var on = param(b.getAttribute("data-param"), 0) > 0.5;
    b.classList.toggle("on", on);
    b.setAttribute("aria-pressed", on ? "true" : "false");
  });
}

function renderChoices() {
  Object.keys(CHOICES).forEach(function (id) {
    var el = $(id);
    var i = String(index(id));
    if (el.value !== i) el.value = i;
  });
}

function setSliderPosition(el, fraction, fromCentre) {
  var fill = el.querySelector(".fill");
  var thumb = el.querySelector(".thumb");
  fraction = clamp(fraction, 0, 1);
  if (fromCentre) {
    var lo = Math.min(fraction, 0.5);
    var hi = Math.max(fraction, 0.5);
    fill.style.left = lo * 100 + "%";
    fill.style.width = (hi - lo) * 100 + "%";
  } else {
    fill.style.left = "0%";
    fill.style.width = fraction * 100 + "%";
  }
  thumb.style.left = "calc(7.5px + (100% - 15px) * " + fraction + ")";
}

function renderChannels() {
  ["click", "voice"].forEach(function (ch) {
    var on = param(ch, 1) > 0.5;
    $(ch + "Row").classList.toggle("dimmed", !on);
    var id = ch + "Db";
    var v = Math.round(param(id, SLIDERS[id].reset) * 10) / 10;
    var slider = $(id + "Slider");
    if (state.dragId !== id) setSliderPosition(slider, (v + 60) / 60, false);
    slider.setAttribute("aria-valuenow", String(v));
    slider.setAttribute("aria-valuetext", v <= -60 ? "静音" : v.toFixed(1) + " 分贝");
    var field = $(id + "Field");
    if (document.activeElement !== field) field.value = v <= -60 ? MINUS + "∞" : v.toFixed(1);
  });
}

function renderPans() {
  ["clickPan", "voicePan"].forEach(function (id) {
    var n = panOf(id);
    var slider = $(id + "Slider");
    if (state.dragId !== id) setSliderPosition(slider, (n + 100) / 200, true);
    $(id + "Label").textContent = panLabel(n);
    slider.setAttribute("aria-valuenow", String(n));
    slider.setAttribute("aria-valuetext", n === 0 ? "居中" : (n < 0 ? "偏左 " : "偏右 ") + Math.abs(n));
    slider.title = model.stereo ? "拖动调节，双击回到居中" : "单声道轨下需立体声插入才可分声道，参数仍可保存";
  });
}

function renderDynamics() {
  ["normalLevel", "subLevel"].forEach(function (id) {
    var pct = clamp(Math.round(param(id, 100)), 20, 100);
    if (state.dragId !== id) setSliderPosition($(id + "Slider"), (pct - 20) / 80, false);
    $(id + "Label").textContent = pct + "%";
    $(id + "Slider").setAttribute("aria-valuenow", String(pct));
  });
}

function renderBar() {
  var bar = Math.round(Number(model.bar)) || 0;
  var text = bar < 0 ? MINUS + Math.abs(bar) : String(bar).padStart(3, "0");
  var el = $("bar");
  el.textContent = text;
  var len = text.length;
  var size = len <= 3 ? 148 : len === 4 ? 112 : Math.max(34, 444 / len);
  if (size !== state.barSize) {
    state.barSize = size;
    el.style.fontSize = size + "px";
    el.style.letterSpacing = -0.038 * size + "px";
  }
}

function renderTempo() {
  var text = "—";
  var bpm = Number(model.bpm);
  if (model.valid && isFinite(bpm)) text = bpm > 0 && bpm < 0.1 ? bpm.toFixed(3) : (Math.round(bpm * 10) / 10).toFixed(1);
  else if (index("sync") === 2 && model.bpmLinkConnected && isFinite(Number(model.bpmLinkBpm)))
    text = (Math.round(Number(model.bpmLinkBpm) * 10) / 10).toFixed(1);
  $("bpm").textContent = text;
}

function statusText() {
  var sync = index("sync");
  if (sync === 1) return model.playing ? "MIDI 同步中" : model.valid ? "等待开始信号" : "等待 MIDI 时钟";
  if (sync === 2) {
    if (model.playing) return "BPM 联动中";
    if (model.bpmLinkConnected) {
      var label = typeof model.bpmLinkLabel === "string" ? model.bpmLinkLabel : "";
      return "已连接 Tovel BPM" + (label ? " · " + label : "");
    }
    return "等待 Tovel BPM 发送速度";
  }
  if (model.playing && model.hostPlaying) return "跟随播放";
  if (model.playing) return "预备拍";
  if (model.hostPlaying) return "未收到有效节拍位置";
  return "等待播放";
}

function renderCount() {
  var counting = Math.round(Number(model.counting)) || 0;
  var b = $("countButton");
  b.textContent = ["数一小节", "等待下小节", "数拍中"][clamp(counting, 0, 2)];
  b.classList.toggle("pressed", counting !== 0);
  b.setAttribute("aria-pressed", counting !== 0 ? "true" : "false");
  b.disabled = param("voice", 1) <= 0.5 && counting === 0;
}

function summaryText(m) {
  if (state.hoverPad >= 0) {
    var n = state.hoverPad + 1;
    return "第 " + n + " 拍：" + padMark(n, m).text + "  ·  点击切换重音、普通或休止";
  }
  var items = [];
  var voiceOn = param("voice", 1) > 0.5;
  var bar = Math.round(Number(model.bar)) || 0;
  var origin = Math.round(param("origin", 1));
  var lead = index("lead");
  var cycle = index("cycle");
  if (voiceOn) {
    if (lead > 0 && origin - lead <= bar && bar < origin) items.push("预备拍");
    else if (origin !== 1 && bar < origin) items.push("第 " + origin + " 小节起报");
    else if (bar >= origin && (origin !== 1 || cycle !== 0)) {
      var k = cycle !== 0 ? ((((bar - origin) % (2 << cycle)) + (2 << cycle)) % (2 << cycle)) + 1 : bar - origin + 1;
      items.push("段内第 " + k + " 小节");
    }
    if (cycle !== 0) items.push((2 << cycle) + " 小节循环");
  }
  if (model.stereo && (panOf("clickPan") !== 0 || panOf("voicePan") !== 0))
    items.push("节拍 " + panLabel(panOf("clickPan")) + " / 报号 " + panLabel(panOf("voicePan")));
  var hint = score ? score.hint(bar, voiceOn && param("alerts", 0) > 0.5) : "";
  if (hint) items.push(hint);
  if (items.length === 0) return TONE[index("tone")] + (voiceOn ? " · " + SPEAKER[index("speaker")] : "");
  return items.join("  ·  ");
}

export function refreshSummary() {
  $("summary").textContent = summaryText(metre());
}

export function render() {
  renderSwitches();
  renderChoices();
  renderChannels();
  var origin = $("originField");
  if (document.activeElement !== origin) origin.value = String(Math.round(param("origin", 1)));
  $("version").textContent = "v" + String(model.version == null ? "" : model.version).replace(/^v/i, "");
  all(".mono-hint").forEach(function (el) {
    el.hidden = model.stereo !== false;
  });
  renderPans();
  renderDynamics();

  var m = metre();
  var beat = clamp(Math.round(Number(model.beat)) || 1, 1, m.beats);
  $("metreButton").textContent = m.beats + "/" + m.unit;
  renderBar();
  var beatEl = $("beat");
  beatEl.textContent = String(beat);
  beatEl.style.fontSize = (beat > 9 ? 82 : 136) + "px";
  renderTempo();
  $("status").textContent = statusText();
  $("statusDot").classList.toggle("live", !!model.playing);
  renderCount();
  if (score) score.renderCuts(model.params);
  renderPads(m, beat);
  refreshSummary();
  swing(beat);
}
