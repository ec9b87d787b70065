// One knob of the studio page: a canvas dial with drag, wheel, keys and a typed value field.
import { translate } from "./texts.js";
import { knobDescriptions } from "./text-tables.js";

export function decimalsFor(step) {
  return step < 0.1 ? 2 : step < 1 ? 1 : 0;
}

function skewPower(def) {
  if (def.centre == null) return 1;
  return Math.log(0.5) / Math.log((def.centre - def.min) / (def.max - def.min));
}

export function valueToTravel(def, value) {
  const t = Math.min(1, Math.max(0, (value - def.min) / (def.max - def.min)));
  if (t === 0 || t === 1) return t;
  return Math.pow(t, skewPower(def));
}

export function roundToStep(def, value) {
  const stepped = Math.round(value / def.step) * def.step;
  const clamped = Math.min(def.max, Math.max(def.min, stepped));
  return Number(clamped.toFixed(decimalsFor(def.step)));
}

export function travelToValue(def, travel) {
  const p = Math.min(1, Math.max(0, travel));
  return roundToStep(def, def.min + (def.max - def.min) * Math.pow(p, 1 / skewPower(def)));
}

// Units a knob accepts, with their factor against the knob's own unit.
const unitFactors = {
  "赫兹": { "赫兹": 1, "hz": 1, "千赫兹": 1000, "千赫": 1000, "khz": 1000 },
  "秒": { "秒": 1, "s": 1, "ms": 0.001, "毫秒": 0.001 },
  "毫秒": { "毫秒": 1, "ms": 1, "s": 1000, "秒": 1000 },
  "分贝": { "分贝": 1, "db": 1 },
  "倍": { "倍": 1, "x": 1, "×": 1 },
  "%": { "%": 1 },
};
const valuePattern = /^([+-]?(?:\d+(?:\.\d*)?|\.\d+))\s*(千赫兹|千赫|khz|赫兹|hz|毫秒|ms|秒|s|分贝|db|倍|%|x|×)?$/i;

// The typed text as a value of the knob, or null when it cannot be one.
export function parseTyped(def, text) {
  const match = valuePattern.exec(String(text).trim());
  if (!match) return null;
  let value = Number(match[1]);
  if (match[2] !== undefined) {
    const factor = (unitFactors[def.unit] || {})[match[2].toLowerCase()];
    if (factor === undefined) return null;
    value *= factor;
  }
  if (!Number.isFinite(value)) return null;
  return roundToStep(def, value);
}

export function formatValue(def, value) {
  return Number(value).toFixed(decimalsFor(def.step));
}

export class Knob {
  // def: a row of the sound-value table; hooks: { get, change(key, value), open(), close() }
  constructor(def, host, hooks) {
    this.def = def;
    this.hooks = hooks;
    this.language = "zh";
    const root = document.createElement("div");
    root.className = "knob" + (def.large ? " large" : "");
    root.dataset.key = def.key;
    this.label = document.createElement("div");
    this.label.className = "knob-label";
    this.dial = document.createElement("div");
    this.dial.className = "dial";
    this.dial.tabIndex = 0;
    this.dial.setAttribute("role", "slider");
    this.canvas = document.createElement("canvas");
    this.dial.appendChild(this.canvas);
    const readout = document.createElement("div");
    readout.className = "knob-readout";
    this.field = document.createElement("input");
    this.field.className = "knob-value";
    this.field.type = "text";
    this.field.spellcheck = false;
    this.field.autocomplete = "off";
    this.unit = document.createElement("span");
    this.unit.className = "knob-unit";
    readout.append(this.field, this.unit);
    root.append(this.label, this.dial, readout);
    host.appendChild(root);
    this.root = root;
    this.attach();
    this.setLanguage("zh");
  }

  get value() {
    return this.hooks.get(this.def.key);
  }

  set(value) {
    const v = Math.min(this.def.max, Math.max(this.def.min, value));
    this.hooks.change(this.def.key, v);
  }

  gesture(value) {
    this.hooks.open();
    this.set(value);
    this.hooks.close();
  }

  reset() {
    this.gesture(this.def.initial);
  }

  attach() {
    const def = this.def;
    let drag = null;
    this.dial.addEventListener("pointerdown", (event) => {
      if (event.button !== 0) return;
      this.dial.focus();
      if (event.altKey || event.metaKey || event.ctrlKey) {
        event.preventDefault();
        this.reset();
        return;
      }
      this.hooks.open();
      drag = { y: event.clientY, travel: valueToTravel(def, this.value) };
      try {
        this.dial.setPointerCapture(event.pointerId);
      } catch (e) {
        /* synthetic pointers have no capture */
      }
      this.root.classList.add("dragging");
      event.preventDefault();
    });
    this.dial.addEventListener("pointermove", (event) => {
      if (!drag) return;
      drag.travel = Math.min(1, Math.max(0, drag.travel + (drag.y - event.clientY) / (event.shiftKey ? 1200 : 240)));
      drag.y = event.clientY;
      this.set(travelToValue(def, drag.travel));
    });
    const end = () => {
      if (!drag) return;
      drag = null;
      this.root.classList.remove("dragging");
      this.hooks.close();
    };
    this.dial.addEventListener("pointerup", end);
    this.dial.addEventListener("pointercancel", end);
    this.dial.addEventListener("lostpointercapture", end);
    this.dial.addEventListener("dblclick", () => this.reset());
    this.dial.addEventListener(
      "wheel",
      (event) => {
        event.preventDefault();
        const delta = event.deltaY !== 0 ? event.deltaY : event.deltaX;
        if (delta === 0) return;
        const travel = valueToTravel(def, this.value) - Math.sign(delta) * (event.shiftKey ? 0.002 : 0.01);
        this.gesture(travelToValue(def, Math.min(1, Math.max(0, travel))));
      },
      { passive: false }
    );
    this.dial.addEventListener("keydown", (event) => {
      const steps = event.shiftKey ? 1 : 10;
      let next = null;
      if (event.key === "ArrowUp" || event.key === "ArrowRight") next = this.value + steps * def.step;
      else if (event.key === "ArrowDown" || event.key === "ArrowLeft") next = this.value - steps * def.step;
      else if (event.key === "Home") next = def.min;
      else if (event.key === "End") next = def.max;
      else if (event.key === "Enter") {
        event.preventDefault();
        this.field.focus();
        this.field.select();
        return;
      }
      if (next === null) return;
      event.preventDefault();
      this.gesture(roundToStep(def, next));
    });

    let remembered = "";
    this.field.addEventListener("focus", () => {
      remembered = this.field.value;
      this.field.select();
    });
    const commit = () => {
      const parsed = parseTyped(def, this.field.value);
      if (parsed === null) {
        this.root.dispatchEvent(new CustomEvent("invalid-value", { bubbles: true, detail: def.label + "需要有效数值" }));
      } else {
        this.gesture(parsed);
      }
      this.field.blur();
      this.update();
    };
    this.field.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        commit();
      } else if (event.key === "Escape") {
        event.preventDefault();
        this.field.value = remembered;
        this.field.blur();
      }
    });
    this.field.addEventListener("change", () => {
      if (document.activeElement === this.field) commit();
    });
    this.field.addEventListener("blur", () => this.update());
  }

  setLanguage(language) {
    this.language = language;
    const def = this.def;
    this.label.textContent = translate(def.label, language);
    this.unit.textContent = translate(def.unit, language);
    this.dial.setAttribute("aria-label", translate(def.label, language));
    const description = knobDescriptions[def.label];
    this.root.dataset.tip = description ? def.label + "：" + description : def.label;
    this.field.setAttribute("aria-label", translate(def.label + "数值", language));
    this.update();
  }

  update() {
    const text = formatValue(this.def, this.value);
    if (document.activeElement !== this.field) this.field.value = text;
    this.dial.setAttribute("aria-valuetext", text + " " + translate(this.def.unit, this.language));
    this.dial.setAttribute("aria-valuenow", String(this.value));
    this.draw();
  }

  draw() {
    const canvas = this.canvas;
    const w = this.dial.clientWidth || (this.def.large ? 96 : 58);
    const app = document.getElementById("app");
    const zoom = app ? Number(getComputedStyle(app).zoom) || 1 : 1;
    const s = Math.max(this.dial.getBoundingClientRect().width, w * zoom);
    const pixels = Math.max(1, Math.round(s * Math.min(2, window.devicePixelRatio || 1)));
    if (canvas.width !== pixels) canvas.width = canvas.height = pixels;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const css = getComputedStyle(this.root);
    const colour = (name, fallback) => css.getPropertyValue(name).trim() || css.getPropertyValue(fallback).trim() || "#888";
    ctx.setTransform(pixels / w, 0, 0, pixels / w, 0, 0);
    ctx.clearRect(0, 0, w, w);
    ctx.lineCap = "round";
    const c = w / 2;
    const radius = 0.43 * w;
    const body = 0.335 * w;
    const start = 0.75 * Math.PI;
    const travel = valueToTravel(this.def, this.value);
    const angle = start + travel * 1.5 * Math.PI;
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = colour("--knob-track", "--track");
    ctx.beginPath();
    ctx.arc(c, c, radius, start, 2.25 * Math.PI);
    ctx.stroke();
    if (angle > start + 0.001) {
      ctx.lineWidth = 1.6;
      ctx.strokeStyle = colour("--knob-accent", "--accent");
      ctx.beginPath();
      ctx.arc(c, c, radius, start, angle);
      ctx.stroke();
    }
    ctx.lineWidth = 1;
    ctx.strokeStyle = colour("--knob-tick", "--tick");
    for (let i = 0; i < 9; i++) {
      const a = start + (i / 8) * 1.5 * Math.PI;
      const outer = i === 0 || i === 4 || i === 8 ? radius + 7 : radius + 5.5;
      ctx.beginPath();
      ctx.moveTo(c + Math.cos(a) * (radius + 4), c + Math.sin(a) * (radius + 4));
      ctx.lineTo(c + Math.cos(a) * outer, c + Math.sin(a) * outer);
      ctx.stroke();
    }
    ctx.save();
    ctx.shadowColor = colour("--knob-shadow", "--knob-shadow");
    ctx.shadowBlur = 5;
    ctx.shadowOffsetY = 2;
    const gradient = ctx.createLinearGradient(0, c - body, w, c + body);
    gradient.addColorStop(0, colour("--knob-top", "--knob-top"));
    gradient.addColorStop(1, colour("--knob-bottom", "--knob-bottom"));
    ctx.fillStyle = gradient;
    ctx.beginPath();
    ctx.arc(c, c, body, 0, 2 * Math.PI);
    ctx.fill();
    ctx.restore();
    ctx.lineWidth = 0.8;
    ctx.strokeStyle = colour("--knob-edge", "--knob-edge");
    ctx.stroke();
    ctx.lineWidth = 0.7;
    ctx.strokeStyle = colour("--knob-shine", "--knob-shine");
    ctx.beginPath();
    ctx.arc(c, c, body - 2.5, 1.1 * Math.PI, 1.8 * Math.PI);
    ctx.stroke();
    ctx.lineWidth = w > 90 ? 2.5 : 2;
    ctx.strokeStyle = colour("--knob-pointer", "--pointer");
    ctx.beginPath();
    ctx.moveTo(c + Math.cos(angle) * body * 0.52, c + Math.sin(angle) * body * 0.52);
    ctx.lineTo(c + Math.cos(angle) * body * 0.86, c + Math.sin(angle) * body * 0.86);
    ctx.stroke();
  }
}
