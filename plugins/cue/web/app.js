// Tovel Cue's page: reads everything it shows from the editor's frames and changes the
// plug-in only through the native function "cue". Without the bridge (a plain browser) it
// shows its defaults, sends nothing and keeps plan edits to itself.
(function () {
  "use strict";

  var WEBSITE = "https://tovel.example/";
  var MINUS = "\u2212";

  var SYNC = ["宿主同步", "MIDI 时钟", "Tovel BPM"];
  var TONE = ["木块", "鼓棒", "电子", "柔音", "PT"];
  var DIVISION = ["原拍", "二等分", "三连音", "四等分"];
  var SIGNATURE = ["4/4", "3/4", "2/4", "6/8", "5/4", "7/8", "9/8", "12/8", "3/8", "5/8", "2/2", "7/4"];
  var SPEAKER = ["女声", "男声"];
  var EVERY = ["每小节", "每 2 小节", "每 4 小节", "每 8 小节", "每 16 小节"];
  var CYCLE = ["连续", "4 小节", "8 小节", "16 小节", "32 小节"];
  var LEAD = ["关闭", "1 小节", "2 小节"];
  var MARKS = ["自动", "重音", "普通", "休止"];
  var MARK_KEYS = ["auto", "accent", "normal", "rest"];
  var ICONS = { accent: "M4 18 18 12 4 6", normal: "M9 12h4", rest: "M5 6l12 12M17 6 5 18" };
  var SETTINGS_ICON = "M12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7zM4 12h2M18 12h2M12 4v2M12 18v2M6.3 6.3l1.4 1.4M16.3 16.3l1.4 1.4M6.3 17.7l1.4-1.4M16.3 7.7l1.4-1.4";
  var CLOSE_ICON = "M6 6l12 12M18 6 6 18";

  var CHOICES = {
    sync: SYNC,
    tone: TONE,
    division: DIVISION,
    signature: SIGNATURE,
    speaker: SPEAKER,
    every: EVERY,
    cycle: CYCLE,
    lead: LEAD,
  };

  var SLIDERS = {
    clickDb: { min: -60, max: 0, step: 0.1, reset: -9, fine: 12 },
    voiceDb: { min: -60, max: 0, step: 0.1, reset: -6, fine: 12 },
    clickPan: { min: -100, max: 100, step: 1, reset: 0, fine: 40 },
    voicePan: { min: -100, max: 100, step: 1, reset: 0, fine: 40 },
    normalLevel: { min: 20, max: 100, step: 1, reset: 100, fine: 20 },
    subLevel: { min: 20, max: 100, step: 1, reset: 100, fine: 20 },
  };

  var $ = function (id) {
    return document.getElementById(id);
  };
  var all = function (selector, root) {
    return Array.prototype.slice.call((root || document).querySelectorAll(selector));
  };
  var clamp = function (v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  };

  var backend = window.__JUCE__ && window.__JUCE__.backend;
  var hasBridge = !!(backend && typeof backend.emitEvent === "function" && typeof backend.addEventListener === "function");

  var model = {
    params: {
      click: 1,
      voice: 1,
      clickDb: -9,
      voiceDb: -6,
      tone: 4,
      division: 0,
      normalLevel: 100,
      subLevel: 100,
      clickPan: 0,
      voicePan: 0,
      signature: 0,
      skipOffline: 0,
      speaker: 0,
      every: 0,
      origin: 1,
      cycle: 0,
      lead: 0,
      sync: 0,
      alerts: 0,
      clickLow: 20,
      voiceLow: 20,
      clickHigh: 20000,
      voiceHigh: 20000,
    },
    counting: 0,
    playing: false,
    hostPlaying: false,
    valid: false,
    bar: 1,
    beat: 1,
    beats: 4,
    unit: 4,
    bpm: 120,
    bpmLinkConnected: false,
    bpmLinkBpm: 120,
    bpmLinkLabel: "",
    stereo: true,
    version: "1.3.0",
  };

  var state = {
    panel: "mainPanel",
    dragId: "",
    drag: null,
    menuPad: 0,
    padCount: 0,
    hoverPad: -1,
    swingKey: "",
    swingStart: 0,
    swingDirection: 1,
    angle: -43,
    barSize: 0,
    noticeTimer: 0,
    animating: false,
    connected: false,
    readyId: -1,
  };

  var nextResultId = 0;
  var score = null;

  // One call of the native function; only "ready" waits for its answer.
  function send(command) {
    if (!hasBridge) return -1;
    var id = nextResultId++;
    var params = Array.prototype.slice.call(arguments);
    backend.emitEvent("__juce__invoke", { name: "cue", params: params, resultId: id });
    return id;
  }

  function notice(text) {
    var el = $("notice");
    el.textContent = text;
    el.hidden = false;
    clearTimeout(state.noticeTimer);
    state.noticeTimer = setTimeout(function () {
      el.hidden = true;
    }, 2450);
  }

  function param(id, fallback) {
    var v = model.params[id];
    return typeof v === "number" && isFinite(v) ? v : fallback;
  }

  function index(id) {
    return Math.round(param(id, 0));
  }

  function change(id, value) {
    if (typeof value !== "number" || !isFinite(value)) return;
    model.params[id] = value;
    send("set", id, value);
    render();
  }

  // ---- scaling -----------------------------------------------------------------------------

  function scaleCanvas() {
    var s = Math.min(window.innerWidth / 780, window.innerHeight / 540);
    if (!(s > 0)) s = 1;
    $("app").style.transform = "translate(-50%, -50%) scale(" + s + ")";
    all("#sizes button").forEach(function (b) {
      var selected = Math.abs(Number(b.getAttribute("data-size")) - 100 * s) <= 0.6;
      b.classList.toggle("selected", selected);
      b.setAttribute("aria-pressed", selected ? "true" : "false");
    });
  }

  // ---- frames ------------------------------------------------------------------------------

  function merge(frame) {
    if (!frame || typeof frame !== "object" || !frame.params || typeof frame.params !== "object") return;
    if (state.dragId && Object.prototype.hasOwnProperty.call(model.params, state.dragId))
      frame.params[state.dragId] = model.params[state.dragId];
    Object.keys(frame).forEach(function (key) {
      if (key !== "params") model[key] = frame[key];
    });
    Object.keys(frame.params).forEach(function (key) {
      model.params[key] = frame.params[key];
    });
    render();
  }

  // ---- rendering ---------------------------------------------------------------------------

  function metre() {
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

  function autoAccent(i, m) {
    return i === 0 || (m.unit === 8 && m.beats >= 6 && m.beats % 3 === 0 && i % 3 === 0);
  }

  function padMark(n, m) {
    var v = clamp(index("beat" + n), 0, 3);
    if (v !== 0) return { value: v, key: MARK_KEYS[v], text: MARKS[v] };
    return autoAccent(n - 1, m) ? { value: 0, key: "accent", text: MARKS[1] } : { value: 0, key: "normal", text: MARKS[2] };
  }

  function closeMenu() {
    state.menuPad = 0;
    $("beatMenu").hidden = true;
  }

  function renderPads(m, beat) {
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

  function refreshSummary() {
    $("summary").textContent = summaryText(metre());
  }

  function render() {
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

  // ---- pendulum ----------------------------------------------------------------------------

  var reducedMotion = window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;

  function buildTicks() {
    var g = $("ticks");
    var ns = "http://www.w3.org/2000/svg";
    for (var i = 0; i <= 60; i++) {
      var major = i % 5 === 0;
      var a = ((-75 + i * 2.5) * Math.PI) / 180;
      var r1 = 96;
      var r2 = r1 - (major ? 15 : 7);
      var line = document.createElementNS(ns, "line");
      line.setAttribute("x1", String(118 + r1 * Math.sin(a)));
      line.setAttribute("y1", String(100 - r1 * Math.cos(a)));
      line.setAttribute("x2", String(118 + r2 * Math.sin(a)));
      line.setAttribute("y2", String(100 - r2 * Math.cos(a)));
      line.setAttribute("stroke", major ? "#1d1e1b" : "#9d9e96");
      line.setAttribute("stroke-width", major ? "2" : "1.15");
      g.appendChild(line);
    }
  }

  function setAngle(a) {
    state.angle = a;
    $("baton").setAttribute("transform", "rotate(" + a + " 118 100)");
  }

  function swinging() {
    return model.playing && state.panel === "mainPanel" && !(reducedMotion && reducedMotion.matches);
  }

  function swing(beat) {
    if (!swinging()) {
      state.swingKey = "";
      setAngle(-43);
      return;
    }
    var key = model.bar + ":" + beat;
    if (key === state.swingKey) return;
    var fromRest = state.swingKey === "";
    state.swingKey = key;
    state.swingDirection = fromRest ? -1 : -state.swingDirection;
    state.swingStart = performance.now();
    if (!state.animating) {
      state.animating = true;
      requestAnimationFrame(animate);
    }
  }

  // One animation loop at a time; a new swing only moves its start.
  function animate(now) {
    state.animating = false;
    if (!swinging() || state.swingKey === "") {
      setAngle(-43);
      return;
    }
    var bpm = Number(model.bpm) > 0 ? Number(model.bpm) : 120;
    var unit = metre().unit;
    var p = clamp(((now - state.swingStart) * bpm * unit) / 240000, 0, 1);
    setAngle(state.swingDirection * 49 * Math.cos(Math.PI * p));
    if (p < 1) {
      state.animating = true;
      requestAnimationFrame(animate);
    }
  }

  // ---- sliders -----------------------------------------------------------------------------

  function snap(spec, v) {
    return Math.round(clamp(v, spec.min, spec.max) / spec.step) * spec.step;
  }

  function sliderValue(id) {
    var v = param(id, SLIDERS[id].reset);
    return id === "clickDb" || id === "voiceDb" ? Math.round(v * 10) / 10 : Math.round(v);
  }

  function endDrag() {
    if (!state.dragId) return;
    var id = state.dragId;
    var drag = state.drag;
    state.dragId = "";
    state.drag = null;
    if (drag && drag.el.hasPointerCapture && drag.pointerId != null) {
      try {
        if (drag.el.hasPointerCapture(drag.pointerId)) drag.el.releasePointerCapture(drag.pointerId);
      } catch (e) {
        // the pointer is already gone
      }
    }
    send("end", id);
    render();
  }

  function pointerValue(el, spec, clientX) {
    var rect = el.getBoundingClientRect();
    var onScreen = el.offsetWidth > 0 ? rect.width / el.offsetWidth : 1;
    var inset = 7.5 * onScreen;
    var ratio = clamp((clientX - rect.left - inset) / Math.max(1, rect.width - 2 * inset), 0, 1);
    return snap(spec, spec.min + ratio * (spec.max - spec.min));
  }

  function wireSlider(el) {
    var id = el.getAttribute("data-param");
    var spec = SLIDERS[id];
    el.setAttribute("aria-valuemin", String(spec.min));
    el.setAttribute("aria-valuemax", String(spec.max));

    el.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      if (state.dragId && state.dragId !== id) endDrag();
      if (score) score.endCutDrag();
      state.dragId = id;
      state.drag = { el: el, pointerId: e.pointerId, fine: null };
      send("begin", id);
      try {
        el.setPointerCapture(e.pointerId);
      } catch (err) {
        // no capture: window listeners still end the drag
      }
      el.focus();
      if (e.shiftKey) {
        state.drag.fine = { x: e.clientX, value: sliderValue(id), width: el.getBoundingClientRect().width || 1 };
      } else {
        change(id, pointerValue(el, spec, e.clientX));
      }
    });
    el.addEventListener("pointermove", function (e) {
      if (state.dragId !== id || !state.drag) return;
      var fine = state.drag.fine;
      var v = fine ? snap(spec, fine.value + ((e.clientX - fine.x) * spec.fine) / fine.width) : pointerValue(el, spec, e.clientX);
      change(id, v);
    });
    el.addEventListener("blur", function () {
      if (state.dragId === id) endDrag();
    });
    el.addEventListener("dblclick", function () {
      change(id, spec.reset);
    });
    el.addEventListener("keydown", function (e) {
      var v = sliderValue(id);
      var big = spec.step * 10;
      var next = null;
      if (e.key === "ArrowRight" || e.key === "ArrowUp") next = v + (e.shiftKey ? big : spec.step);
      else if (e.key === "ArrowLeft" || e.key === "ArrowDown") next = v - (e.shiftKey ? big : spec.step);
      else if (e.key === "PageUp") next = v + big;
      else if (e.key === "PageDown") next = v - big;
      else if (e.key === "Home") next = spec.min;
      else if (e.key === "End") next = spec.max;
      if (next === null) return;
      e.preventDefault();
      change(id, snap(spec, next));
    });
  }

  // ---- numeric fields ----------------------------------------------------------------------

  var NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)(e[+-]?\d+)?$/i;

  function wireField(el, id, min, max, decimals) {
    var escaped = false;
    el.addEventListener("focus", function () {
      escaped = false;
      el.select();
    });
    el.addEventListener("keydown", function (e) {
      if (e.key === "Enter") {
        e.preventDefault();
        el.blur();
      } else if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        escaped = true;
        el.blur();
      }
    });
    el.addEventListener("blur", function () {
      var wasEscaped = escaped;
      escaped = false;
      if (!wasEscaped) {
        var text = el.value.trim().replace(/\u2212/g, "-");
        var v = NaN;
        if (decimals > 0 && text === "-∞") v = min;
        else if (NUMBER.test(text)) v = Number(text);
        if (isFinite(v)) {
          var f = Math.pow(10, decimals);
          change(id, clamp(Math.round(v * f) / f, min, max));
        } else {
          notice("请输入 " + min + " 至 " + max + " 的数值");
        }
      }
      render();
    });
  }

  // ---- panels ------------------------------------------------------------------------------

  function showPanel(name) {
    if (name === state.panel) return;
    if (state.panel === "scorePanel" && score && score.dirty()) {
      notice("编排有改动，请先应用或取消");
      return;
    }
    state.panel = name;
    closeMenu();
    ["mainPanel", "options", "scorePanel", "cutPanel"].forEach(function (p) {
      $(p).hidden = p !== name;
    });
    $("scoreTab").setAttribute("aria-pressed", name === "scorePanel" ? "true" : "false");
    $("cutTab").setAttribute("aria-pressed", name === "cutPanel" ? "true" : "false");
    var settings = $("settingsButton");
    var open = name === "options";
    settings.setAttribute("aria-pressed", open ? "true" : "false");
    settings.title = open ? "关闭设置" : "录音设置";
    settings.setAttribute("aria-label", settings.title);
    $("settingsIcon").setAttribute("d", open ? CLOSE_ICON : SETTINGS_ICON);
    if (name === "scorePanel" && score) score.open();
    render();
  }

  function togglePanel(name) {
    showPanel(state.panel === name ? "mainPanel" : name);
  }

  function backToMain() {
    showPanel("mainPanel");
  }

  // ---- pads --------------------------------------------------------------------------------

  function buildPads() {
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

  // ---- plan editor, quick arrangement and filters ------------------------------------------

  var GRID = ["跟随主界面", "原拍", "分拍 ×2", "分拍 ×3", "分拍 ×4", "两拍合一", "三拍合一", "仅首拍"];
  var ALERT = ["无变化", "渐慢", "渐快", "变拍号", "减速", "加速"];
  var VOICE_MODE = ["常规报号", "逐拍数拍"];
  var MAX_ROWS = 128;
  var MAX_BAR = 99999;
  var CUTS = {
    clickLow: { min: 20, max: 1000, off: 20 },
    clickHigh: { min: 1200, max: 20000, off: 20000 },
    voiceLow: { min: 20, max: 1000, off: 20 },
    voiceHigh: { min: 1200, max: 20000, off: 20000 },
  };

  function setupScore(s) {
    var $ = s.$;
    var active = [];
    var working = [];
    var changed = false;
    var pending = false;
    var cutDrag = "";
    var lastBar = null;
    var lastAlerts = null;

    var copy = function (rows) {
      return rows.map(function (r) {
        return r.slice();
      });
    };
    var isRange = function (r) {
      return r[2] !== 0 || r[4] !== 0;
    };
    var sameRows = function (a, b) {
      if (a.length !== b.length) return false;
      for (var i = 0; i < a.length; i++) for (var j = 0; j < 5; j++) if (a[i][j] !== b[i][j]) return false;
      return true;
    };
    var byFirst = function (a, b) {
      return a[0] - b[0];
    };
    var validRows = function (rows) {
      if (!Array.isArray(rows)) return [];
      return rows
        .filter(function (r) {
          return Array.isArray(r) && r.length === 5 && r.every(function (v) {
            return typeof v === "number" && Math.floor(v) === v;
          });
        })
        .map(function (r) {
          return r.slice();
        });
    };
    var shown = function () {
      return s.panel() === "scorePanel";
    };
    var currentBar = function () {
      return Math.round(Number(s.model.bar)) || 0;
    };
    var alertsOn = function () {
      var v = s.model.params.alerts;
      return typeof v === "number" && v > 0.5;
    };

    // The plan editor's lines.
    function caption() {
      var m = working.filter(function (r) {
        return r[3] !== 0;
      }).length;
      lastAlerts = alertsOn();
      $("scoreCaption").textContent = working.length + " 条编排 · " + m + " 处预告 · " + (lastAlerts ? "提前一小节提醒" : "预告已关闭");
    }

    function refreshEditor() {
      $("emptyState").hidden = working.length !== 0;
      $("addRow").disabled = working.length >= MAX_ROWS;
      caption();
    }

    function select(options, value, label) {
      var el = document.createElement("select");
      el.setAttribute("aria-label", label);
      options.forEach(function (text, i) {
        var o = document.createElement("option");
        o.value = String(i);
        o.textContent = text;
        el.appendChild(o);
      });
      el.value = String(value);
      return el;
    }

    function barField(value, label) {
      var el = document.createElement("input");
      el.type = "text";
      el.inputMode = "numeric";
      el.maxLength = 5;
      el.className = "bar-field";
      el.setAttribute("aria-label", label);
      el.value = value ? String(value) : "";
      el.addEventListener("focus", function () {
        el.select();
      });
      el.addEventListener("keydown", function (e) {
        if (e.key === "Enter") {
          e.preventDefault();
          el.blur();
        }
      });
      return el;
    }

    var digits = function (text) {
      return /^\d+$/.test(text) ? parseInt(text, 10) : 0;
    };

    function edited(line) {
      line.classList.remove("invalid");
      all(".invalid", line).forEach(function (el) {
        el.classList.remove("invalid");
      });
      changed = true;
      refreshEditor();
    }

    function drawRows() {
      var box = $("rows");
      box.replaceChildren();
      working.forEach(function (row, i) {
        var line = document.createElement("div");
        line.className = "score-row";
        var first = barField(row[0], "起始小节");
        var last = barField(row[1], "结束小节");
        var grid = select(GRID, row[2], "节拍方式");
        var voice = select(VOICE_MODE, row[4], "人声");
        var alert = select(ALERT, row[3], "变化预告");
        var remove = document.createElement("button");
        remove.type = "button";
        remove.className = "remove";
        remove.textContent = "×";
        remove.setAttribute("aria-label", "删除第 " + (i + 1) + " 行");
        first.addEventListener("input", function () {
          first.value = first.value.replace(/\D/g, "");
          var followed = row[0] === row[1];
          row[0] = digits(first.value);
          if (followed) {
            row[1] = row[0];
            last.value = first.value;
          }
          edited(line);
        });
        last.addEventListener("input", function () {
          last.value = last.value.replace(/\D/g, "");
          row[1] = digits(last.value);
          edited(line);
        });
        grid.addEventListener("change", function () {
          row[2] = Number(grid.value);
          edited(line);
        });
        voice.addEventListener("change", function () {
          row[4] = Number(voice.value);
          edited(line);
        });
        alert.addEventListener("change", function () {
          row[3] = Number(alert.value);
          edited(line);
        });
        remove.addEventListener("click", function () {
          working.splice(working.indexOf(row), 1);
          changed = true;
          drawRows();
        });
        [first, last, grid, voice, alert, remove].forEach(function (el) {
          line.appendChild(el);
        });
        box.appendChild(line);
      });
      refreshEditor();
    }

    function fieldOf(i, k) {
      var line = $("rows").children[i];
      return line ? line.children[k] : null;
    }

    function check() {
      for (var i = 0; i < working.length; i++) {
        var r = working[i];
        var fail = null;
        if (r[0] === 0 || r[1] === 0 || r[0] > r[1]) fail = [0, "请填写 1 至 99999 的有效小节范围"];
        else if (r[2] === 0 && r[3] === 0 && r[4] === 0) fail = [2, "请指定节拍、人声或变化"];
        else if (!isRange(r) && r[0] !== r[1]) fail = [1, "单独预告请将起止设为同一小节"];
        else {
          for (var j = 0; j < i && !fail; j++) {
            var o = working[j];
            if (isRange(r) && isRange(o) && r[0] <= o[1] && r[1] >= o[0]) fail = [0, "节拍或数拍区间重叠"];
            else if (r[3] !== 0 && o[3] !== 0 && o[0] === r[0]) fail = [4, "同一小节只能安排一条变化预告"];
          }
        }
        if (fail) {
          var el = fieldOf(i, fail[0]);
          if (el) {
            el.classList.add("invalid");
            el.focus();
          }
          s.notice("第 " + (i + 1) + " 行：" + fail[1]);
          return false;
        }
      }
      return true;
    }

    function apply() {
      if (!check()) return;
      working.sort(byFirst);
      if (sameRows(working, active)) {
        changed = false;
        s.backToMain();
        return;
      }
      pending = true;
      if (s.hasBridge) s.send("plan", copy(working));
      else receive(copy(working));
    }

    function cancel() {
      changed = false;
      pending = false;
      s.backToMain();
    }

    function addRow() {
      if (working.length >= MAX_ROWS) return;
      var first = working.length ? working[working.length - 1][1] + 1 : Math.max(1, currentBar());
      first = Math.min(MAX_BAR, first);
      working.push([first, first, 0, 0, 0]);
      changed = true;
      drawRows();
      var box = $("rows");
      box.scrollTop = box.scrollHeight;
      var field = fieldOf(working.length - 1, 0);
      if (field) field.focus();
    }

    // Plan-status button and summary after any change of active.
    function refreshStatus() {
      var b = $("planStatus");
      var bar = currentBar();
      lastBar = bar;
      var covering = null;
      active.forEach(function (r) {
        if (!covering && isRange(r) && r[0] <= bar && bar <= r[1]) covering = r;
      });
      if (active.length === 0) b.textContent = "查看编排 ▸";
      else if (covering) b.textContent = "当前 " + (covering[2] !== 0 ? GRID[covering[2]] : "逐拍数拍") + " · 共 " + active.length + " 条 ▸";
      else b.textContent = "已编排 " + active.length + " 条 ▸";
      b.classList.toggle("highlight", active.length !== 0 && !!covering);
    }

    function receive(rows) {
      active = validRows(rows);
      s.refreshSummary();
      refreshStatus();
      if (pending && sameRows(active, working)) {
        pending = false;
        changed = false;
        s.backToMain();
        s.notice("小节编排已应用");
      } else if (shown() && !changed) {
        working = copy(active);
        drawRows();
      }
      markUsed();
    }

    function imported(payload) {
      if (typeof payload === "string") {
        s.notice(payload);
        return;
      }
      if (!shown()) return;
      var alertBars = {};
      working.forEach(function (r) {
        if (r[3] !== 0) alertBars[r[0]] = true;
      });
      var rows = validRows(payload).filter(function (r) {
        return !alertBars[r[0]];
      });
      if (rows.length === 0) {
        s.notice("没有新的速度或拍号变化");
        return;
      }
      if (working.length + rows.length > MAX_ROWS) {
        s.notice("合并后超过 128 条，请分段导入");
        return;
      }
      working = working.concat(rows).sort(byFirst);
      changed = true;
      drawRows();
      s.notice("已提取 " + rows.length + " 处变化，请核对小节号和变化类型后应用");
    }

    function quick() {
      var f = $("quickFirst").value.trim();
      var l = $("quickLast").value.trim();
      var first = /^\d+$/.test(f) ? parseInt(f, 10) : Math.max(1, currentBar());
      var last = /^\d+$/.test(l) ? parseInt(l, 10) : first;
      var grid = Number($("quickGrid").value);
      if (!(Number.isInteger(first) && Number.isInteger(last) && first >= 1 && first <= last && last <= MAX_BAR)) {
        s.notice("请输入 1 至 99999 的有效小节范围");
        return;
      }
      if (!(Number.isInteger(grid) && grid >= 1 && grid <= 7)) {
        s.notice("请选择分拍方式");
        return;
      }
      var out = [];
      var handled = false;
      for (var i = 0; i < active.length; i++) {
        var r = active[i];
        var overlaps = r[0] <= last && r[1] >= first;
        var exact = r[0] === first && r[1] === last;
        if (!isRange(r) || !overlaps) {
          out.push(r.slice());
        } else if (r[4] !== 0) {
          if (!exact) {
            s.notice("与第 " + r[0] + "–" + r[1] + " 小节逐拍数拍重叠，请在编排页修改");
            return;
          }
          out.push([r[0], r[1], grid, r[3], r[4]]);
          handled = true;
        } else if (r[3] !== 0 && r[0] < first) {
          out.push([r[0], first - 1, r[2], r[3], 0]);
          if (r[1] > last) out.push([last + 1, r[1], r[2], 0, 0]);
        } else if (r[3] !== 0) {
          if (!exact) {
            s.notice("与第 " + r[0] + " 小节变化预告重叠，请在编排页调整");
            return;
          }
          out.push([first, last, grid, r[3], 0]);
          handled = true;
        } else {
          if (r[0] < first) out.push([r[0], first - 1, r[2], 0, 0]);
          if (r[1] > last) out.push([last + 1, r[1], r[2], 0, 0]);
        }
      }
      if (!handled) out.push([first, last, grid, 0, 0]);
      if (out.length > MAX_ROWS) {
        s.notice("规则总数超过 128 条，请先清理部分规则");
        return;
      }
      out.sort(byFirst);
      if (s.hasBridge) {
        s.send("plan", copy(out));
        active = out;
        s.refreshSummary();
        refreshStatus();
        markUsed();
      } else {
        receive(out);
      }
      s.notice("已安排第 " + (first === last ? String(first) : first + "–" + last) + " 小节 · " + GRID[grid]);
      $("quickFirst").value = "";
      $("quickLast").value = "";
    }

    function hint(bar, enabled) {
      var parts = [];
      var covering = null;
      active.forEach(function (r) {
        if (!covering && isRange(r) && r[0] <= bar && bar <= r[1]) covering = r;
      });
      if (covering && covering[2] !== 0) parts.push(GRID[covering[2]]);
      if (covering && covering[4] !== 0) parts.push("先报号再数拍");
      else if (enabled) {
        var next = null;
        active.forEach(function (r) {
          if (!next && r[3] !== 0 && r[0] === bar + 1) next = r;
        });
        if (next) parts.push("下一小节" + ALERT[next[3]]);
      }
      return parts.join(" · ");
    }

    // Filters.
    function hzAt(spec, x) {
      return Math.round(spec.min * Math.pow(spec.max / spec.min, x / 1000));
    }
    function positionOf(spec, hz) {
      return clamp(Math.round((1000 * Math.log(hz / spec.min)) / Math.log(spec.max / spec.min)), 0, 1000);
    }
    function cutHz(id) {
      var v = s.model.params[id];
      return typeof v === "number" && isFinite(v) ? Math.round(v) : CUTS[id].off;
    }

    function endCutDrag() {
      if (!cutDrag) return;
      var id = cutDrag;
      cutDrag = "";
      s.send("end", id);
    }

    function renderCutSliders() {
      all("input[data-cut]").forEach(function (el) {
        var id = el.getAttribute("data-cut");
        var spec = CUTS[id];
        var hz = cutHz(id);
        var pos = positionOf(spec, Math.max(spec.min, hz));
        if (cutDrag !== id) el.value = String(pos);
        var shownPos = Number(el.value);
        var off = hz === spec.off;
        var label = document.querySelector('[data-label="' + id + '"]');
        label.textContent = off ? "关闭" : hz >= 1000 ? (hz / 1000).toFixed(2) + " kHz" : hz + " Hz";
        el.classList.toggle("inactive", off);
        el.style.setProperty("--fill", shownPos / 10 + "%");
      });
    }

    function markUsed() {
      var anyCut = Object.keys(CUTS).some(function (id) {
        return cutHz(id) !== CUTS[id].off;
      });
      $("cutTab").classList.toggle("used", anyCut);
      $("scoreTab").classList.toggle("used", active.length !== 0);
    }

    function renderCuts() {
      if (s.panel() === "cutPanel") renderCutSliders();
      if (shown() && lastAlerts !== alertsOn()) caption();
      if (s.panel() === "mainPanel" && currentBar() !== lastBar) refreshStatus();
      markUsed();
    }

    // Wiring.
    fillSelect($("quickGrid"), GRID.slice(1), [1, 2, 3, 4, 5, 6, 7]);
    $("quickGrid").value = "2";
    ["quickFirst", "quickLast"].forEach(function (id) {
      var el = $(id);
      el.addEventListener("focus", function () {
        el.select();
      });
      el.addEventListener("keydown", function (e) {
        if (e.key === "Enter") {
          e.preventDefault();
          quick();
        }
      });
    });
    $("quickAdd").addEventListener("click", quick);
    $("planStatus").addEventListener("click", s.openScore);
    $("addRow").addEventListener("click", addRow);
    $("fillExample").addEventListener("click", function () {
      working.push([30, 30, 0, 1, 0]);
      changed = true;
      drawRows();
    });
    $("scoreApply").addEventListener("click", apply);
    $("scoreCancel").addEventListener("click", cancel);
    $("importButton").addEventListener("click", function () {
      if (s.hasBridge) s.send("import");
      else s.notice("请在插件中导入 MIDI 文件");
    });

    all("input[data-cut]").forEach(function (el) {
      var id = el.getAttribute("data-cut");
      var spec = CUTS[id];
      el.addEventListener("pointerdown", function () {
        if (cutDrag && cutDrag !== id) endCutDrag();
        if (cutDrag === id) return;
        cutDrag = id;
        s.send("begin", id);
      });
      el.addEventListener("input", function () {
        s.change(id, hzAt(spec, Number(el.value)));
      });
      el.addEventListener("dblclick", function () {
        s.change(id, spec.off);
      });
      el.addEventListener("blur", function () {
        if (cutDrag === id) endCutDrag();
      });
    });
    window.addEventListener("pointerup", endCutDrag);
    window.addEventListener("pointercancel", endCutDrag);
    window.addEventListener("blur", endCutDrag);
    $("cutsOff").addEventListener("click", function () {
      Object.keys(CUTS).forEach(function (id) {
        s.change(id, CUTS[id].off);
      });
    });

    return {
      open: function () {
        working = copy(active);
        changed = false;
        pending = false;
        drawRows();
      },
      receive: receive,
      imported: imported,
      hint: hint,
      renderCuts: renderCuts,
      dirty: function () {
        return changed;
      },
      endCutDrag: endCutDrag,
      activeRows: function () {
        return copy(active);
      },
    };
  }

  // ---- wiring ------------------------------------------------------------------------------

  function fillSelect(el, options, values) {
    options.forEach(function (text, i) {
      var o = document.createElement("option");
      o.value = String(values ? values[i] : i);
      o.textContent = text;
      el.appendChild(o);
    });
  }

  function wire() {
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

  function connect() {
    if (!hasBridge) return;
    backend.addEventListener("__juce__complete", function (p) {
      if (state.connected || !p || p.promiseId !== state.readyId) return;
      var r = p.result;
      if (r && typeof r === "object" && r.params) {
        state.connected = true;
        clearTimeout(state.readyTimer);
        merge(r);
      }
    });
    backend.addEventListener("tovelFrame", merge);
    backend.addEventListener("cuePlan", function (rows) {
      if (score) score.receive(rows);
    });
    backend.addEventListener("cueImport", function (payload) {
      if (score) score.imported(payload);
    });
    backend.addEventListener("cuePlanError", function () {
      notice("编排未保存，请检查区间与重复预告");
    });
    backend.addEventListener("cuePreferencesError", function () {
      notice("界面大小未能保存");
    });
    state.readyId = send("ready");
    state.readyTimer = setTimeout(function () {
      if (!state.connected) notice("插件连接超时，请重新打开界面");
    }, 4000);
  }

  function start() {
    scaleCanvas();
    buildTicks();
    buildPads();
    wire();
    score = setupScore({
      $: $,
      model: model,
      send: send,
      hasBridge: hasBridge,
      notice: notice,
      change: change,
      backToMain: backToMain,
      refreshSummary: refreshSummary,
      openScore: function () {
        showPanel("scorePanel");
      },
      panel: function () {
        return state.panel;
      },
    });
    $("settingsIcon").setAttribute("d", SETTINGS_ICON);
    render();
    connect();
    document.documentElement.classList.remove("native-loading");
  }

  // What the page tests read; nothing here changes the page.
  window.tovelCuePage = {
    model: model,
    get panel() {
      return state.panel;
    },
    get connected() {
      return state.connected;
    },
    get hasBridge() {
      return hasBridge;
    },
    active: function () {
      return score ? score.activeRows() : [];
    },
  };

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
