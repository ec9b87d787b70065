// Input and output meters: a falling level and a one-second hold per channel, and a peak
// readout per side that keeps its maximum until clicked.
const CHANNELS = ["输入左声道", "输入右声道", "输出左声道", "输出右声道"];

export const toDb = (x) => 20 * Math.log10(Math.max(0.000001, x));
export const fraction = (x) => Math.min(1, Math.max(0, (toDb(x) + 60) / 60));
export function readoutText(peak) {
  return peak < 0.00001 ? "−∞" : toDb(peak).toFixed(1);
}

export function createMeters(host) {
  const channels = CHANNELS.map(() => ({ level: 0, hold: 0, holdUntil: 0 }));
  const readouts = { input: 0, output: 0 };
  const scale = () => {
    const s = document.createElement("div");
    s.className = "meter-scale";
    for (const n of [0, -12, -24, -36, -48, -60]) {
      const tick = document.createElement("span");
      tick.textContent = String(n).replace("-", "−");
      s.append(tick);
    }
    return s;
  };
  const bars = [];
  const readoutElements = {};
  for (const [side, title, from] of [["input", "输入", 0], ["output", "输出", 2]]) {
    const group = document.createElement("div");
    group.className = "meter-side";
    group.dataset.side = side;
    const head = document.createElement("div");
    head.className = "meter-title";
    head.textContent = title;
    const readout = document.createElement("button");
    readout.type = "button";
    readout.className = "meter-readout";
    readout.dataset.tip = side === "input" ? "清除输入峰值" : "清除输出峰值";
    readout.textContent = "−∞";
    readoutElements[side] = readout;
    const pair = document.createElement("div");
    pair.className = "meter-pair";
    for (let c = from; c < from + 2; c++) {
      const bar = document.createElement("div");
      bar.className = "meter";
      bar.setAttribute("role", "meter");
      bar.setAttribute("aria-label", CHANNELS[c]);
      bar.setAttribute("aria-valuemin", "-60");
      bar.setAttribute("aria-valuemax", "0");
      const fill = document.createElement("div");
      fill.className = "meter-fill";
      const hold = document.createElement("div");
      hold.className = "meter-peak";
      bar.append(fill, hold);
      pair.append(bar);
      bars.push({ bar, fill, hold });
    }
    pair.append(scale());
    group.append(head, pair, readout);
    host.append(group);
  }

  function draw() {
    channels.forEach((ch, i) => {
      const f = fraction(ch.level);
      bars[i].fill.style.clipPath = "inset(" + ((1 - f) * 100).toFixed(2) + "% 0 0 0)";
      bars[i].bar.setAttribute("aria-valuenow", Math.max(-60, Math.min(0, toDb(ch.level))).toFixed(1));
      bars[i].hold.style.bottom = (fraction(ch.hold) * 100).toFixed(2) + "%";
      bars[i].hold.hidden = !(ch.hold > 0.001);
    });
    for (const side of ["input", "output"]) {
      const e = readoutElements[side];
      e.textContent = readoutText(readouts[side]);
      e.classList.toggle("clipped", readouts[side] >= 1);
    }
  }

  let lastDraw = 0;
  function loop(t) {
    if (t - lastDraw >= 40) {
      lastDraw = t;
      draw();
    }
    requestAnimationFrame(loop);
  }
  requestAnimationFrame(loop);

  return {
    take(frame) {
      const d = Number.isFinite(frame.duration) ? frame.duration : 0;
      const now = performance.now();
      const peaks = [0, 1, 2, 3].map((i) => (Number.isFinite(frame.peaks && frame.peaks[i]) ? frame.peaks[i] : 0));
      channels.forEach((ch, i) => {
        const p = peaks[i];
        ch.level = Math.max(p, ch.level * Math.exp(-d / 0.25));
        if (p >= ch.hold) {
          ch.hold = p;
          ch.holdUntil = now + 1000;
        } else if (now > ch.holdUntil) ch.hold *= Math.exp(-d / 0.6);
      });
      readouts.input = Math.max(readouts.input, peaks[0], peaks[1]);
      readouts.output = Math.max(readouts.output, peaks[2], peaks[3]);
      draw();
    },
    resetReadout(side) {
      readouts[side] = 0;
      draw();
    },
    readouts,
  };
}
