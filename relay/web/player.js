// The ring-buffer player: one core that runs inside an AudioWorklet, or on the page in a
// script processor when worklets are unavailable.

// Kept free of outside names: its source text is also the worklet module.
class TovelRingCore {
  constructor() {
    this.cap = 262144;
    this.mask = this.cap - 1;
    this.L = new Float32Array(this.cap);
    this.R = new Float32Array(this.cap);
    this.target = 600;
    this.mono = false;
    this.gain = 1;
    this.reset();
  }

  reset() {
    this.write = 0;
    this.read = 0;
    this.srcRate = 48000;
    this.playing = false;
    this.fade = 0;
    this.smooth = this.target;
    this.xfLeft = 0;
    this.xfOld = 0;
    this.cooldown = 0;
    this.lastL = 0;
    this.lastR = 0;
  }

  configure(targetMs, mono, gain) {
    if (Number.isFinite(targetMs) && targetMs > 0) this.target = targetMs;
    if (this.write === 0 && !this.playing) this.smooth = this.target;
    this.mono = !!mono;
    if (Number.isFinite(gain)) this.gain = Math.min(1, Math.max(0, gain));
  }

  push(left, right, rate) {
    const n = Math.min(left.length, right.length);
    this.srcRate = rate > 0 ? rate : 48000;
    if (this.write - Math.floor(this.read) + n >= this.cap - 2048) {
      const keep = Math.min(this.cap - n - 4096, Math.max(64, Math.floor((this.smooth / 1000) * this.srcRate)));
      this.read = Math.max(0, this.write - keep);
      this.xfLeft = 0;
    }
    for (let i = 0; i < n; i++) {
      const p = (this.write + i) & this.mask;
      this.L[p] = left[i];
      this.R[p] = right[i];
    }
    this.write += n;
  }

  sampleAt(pos) {
    const i = Math.floor(pos);
    const f = pos - i;
    const a = i & this.mask, b = (i + 1) & this.mask;
    return [this.L[a] + (this.L[b] - this.L[a]) * f, this.R[a] + (this.R[b] - this.R[a]) * f];
  }

  // Fills outL/outR (F frames at output rate R); k is the target's smoothing per call.
  render(outL, outR, R, k) {
    const F = outL.length;
    const buffered = Math.max(0, this.write - this.read);
    const bufferedMs = (buffered / this.srcRate) * 1000;
    const fadeStep = 1 / Math.max(1, Math.round(R * 0.005));
    this.smooth += k * (this.target - this.smooth);
    this.cooldown = Math.max(0, this.cooldown - F);
    let peakL = 0, peakR = 0;
    if (!this.playing) {
      const prime = Math.min(Math.max(70, 0.65 * this.smooth), 380);
      if (bufferedMs >= prime) this.playing = true;
      else {
        // An underrun's 5 ms fade runs on across quanta; then silence.
        for (let i = 0; i < F; i++) {
          this.fade = Math.max(0, this.fade - fadeStep);
          outL[i] = this.lastL * this.gain * this.fade;
          outR[i] = this.lastR * this.gain * this.fade;
          if (this.fade === 0) this.lastL = this.lastR = 0;
          peakL = Math.max(peakL, Math.abs(outL[i]));
          peakR = Math.max(peakR, Math.abs(outR[i]));
        }
        return { bufferedMs, peakL, peakR };
      }
    }
    const targetFrames = Math.max(64, (this.smooth / 1000) * this.srcRate);
    const excess = Math.max(this.smooth + 650, 2.2 * this.smooth);
    if (this.xfLeft === 0 && this.cooldown === 0 && bufferedMs > excess && this.write - targetFrames > this.read + 512) {
      this.xfOld = this.read;
      this.read = this.write - targetFrames;
      this.xfLeft = 512;
      this.cooldown = Math.round(R * 0.25);
    }
    let err = bufferedMs - this.smooth;
    err = Math.abs(err) <= 25 ? 0 : err > 0 ? err - 25 : err + 25;
    const trim = Math.min(0.0025, Math.max(-0.0025, err * 0.0000045));
    const step = (this.srcRate / R) * (1 + trim);
    for (let i = 0; i < F; i++) {
      let l, r;
      if (this.read + 2 >= this.write) {
        this.playing = false;
        this.xfLeft = 0;
        this.fade = Math.max(0, this.fade - fadeStep);
        l = this.lastL * this.gain * this.fade;
        r = this.lastR * this.gain * this.fade;
        if (this.fade === 0) {
          this.lastL = 0;
          this.lastR = 0;
        }
      } else {
        this.fade = Math.min(1, this.fade + fadeStep);
        [l, r] = this.sampleAt(this.read);
        if (this.xfLeft > 0) {
          let ol = 0, or = 0;
          if (this.xfOld + 2 < this.write) {
            [ol, or] = this.sampleAt(this.xfOld);
            this.xfOld += step;
          }
          const t = 1 - this.xfLeft / 512;
          const w = 0.5 - 0.5 * Math.cos(Math.PI * t);
          l = ol + (l - ol) * w;
          r = or + (r - or) * w;
          this.xfLeft--;
        }
        if (this.mono) {
          const m = 0.5 * (l + r);
          l = m;
          r = m;
        }
        this.lastL = l;
        this.lastR = r;
        l *= this.gain * this.fade;
        r *= this.gain * this.fade;
        this.read += step;
      }
      outL[i] = l;
      outR[i] = r;
      if (Math.abs(l) > peakL) peakL = Math.abs(l);
      if (Math.abs(r) > peakR) peakR = Math.abs(r);
    }
    return { bufferedMs: (Math.max(0, this.write - this.read) / this.srcRate) * 1000, peakL, peakR };
  }

  // Frames [from, from + count) as written, for the test hook; positions count from the last reset.
  peek(from, count) {
    const n = Math.max(0, Math.min(count, this.write - from, this.cap));
    const l = new Float32Array(n), r = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      l[i] = this.L[(from + i) & this.mask];
      r[i] = this.R[(from + i) & this.mask];
    }
    return { write: this.write, left: l, right: r };
  }
}

const workletSource = `${TovelRingCore.toString()}
class TovelRingPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.core = new TovelRingCore();
    this.quanta = 0;
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.type === "push") this.core.push(m.left, m.right, m.rate);
      else if (m.type === "config") this.core.configure(m.targetMs, m.mono, m.gain);
      else if (m.type === "reset") this.core.reset();
      else if (m.type === "peek") {
        const p = this.core.peek(m.from, m.count);
        this.port.postMessage({ type: "peek", id: m.id, write: p.write, left: p.left, right: p.right }, [p.left.buffer, p.right.buffer]);
      }
    };
  }
  process(inputs, outputs) {
    const out = outputs[0];
    const l = out[0], r = out[1] || new Float32Array(l.length);
    const rep = this.core.render(l, r, sampleRate, 0.018);
    if (++this.quanta % 4 === 0)
      this.port.postMessage({ type: "report", bufferedMs: rep.bufferedMs, playing: this.core.playing, peakL: rep.peakL, peakR: rep.peakR });
    return true;
  }
}
registerProcessor("tovel-ring-player", TovelRingPlayer);
`;

// Makes the engine. onReport({bufferedMs, playing, peakL, peakR}); readControls() gives
// {targetMs, mono, gain} for the fallback, which reads them at every callback.
export async function initAudioEngine(ctx, onReport, readControls, options = {}) {
  let peekId = 0;
  const peeks = new Map();
  if (ctx.audioWorklet && !options.forceFallback) {
    try {
      const url = URL.createObjectURL(new Blob([workletSource], { type: "text/javascript" }));
      try {
        await ctx.audioWorklet.addModule(url);
      } finally {
        URL.revokeObjectURL(url);
      }
      const node = new AudioWorkletNode(ctx, "tovel-ring-player", { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
      node.port.onmessage = (e) => {
        const m = e.data;
        if (m.type === "report") onReport(m);
        else if (m.type === "peek" && peeks.has(m.id)) {
          peeks.get(m.id)(m);
          peeks.delete(m.id);
        }
      };
      node.connect(ctx.destination);
      return {
        kind: "worklet",
        push(left, right, rate) {
          node.port.postMessage({ type: "push", left, right, rate }, [left.buffer, right.buffer]);
        },
        configure(targetMs, mono, gain) {
          node.port.postMessage({ type: "config", targetMs, mono, gain });
        },
        reset() {
          node.port.postMessage({ type: "reset" });
        },
        peek(from, count) {
          const id = ++peekId;
          return new Promise((resolve) => {
            peeks.set(id, resolve);
            node.port.postMessage({ type: "peek", id, from, count });
          });
        },
      };
    } catch {
      // fall through to the script processor
    }
  }
  const core = new TovelRingCore();
  const sp = ctx.createScriptProcessor(2048, 0, 2);
  sp.onaudioprocess = (e) => {
    const c = readControls();
    core.configure(c.targetMs, c.mono, c.gain);
    const out = e.outputBuffer;
    const l = out.getChannelData(0), r = out.getChannelData(1);
    const rep = core.render(l, r, ctx.sampleRate, 0.22);
    onReport({ bufferedMs: rep.bufferedMs, playing: core.playing, peakL: rep.peakL, peakR: rep.peakR });
  };
  sp.connect(ctx.destination);
  return {
    kind: "fallback",
    push(left, right, rate) {
      core.push(left, right, rate);
    },
    configure(targetMs, mono, gain) {
      core.configure(targetMs, mono, gain);
    },
    reset() {
      core.reset();
    },
    peek(from, count) {
      return Promise.resolve(core.peek(from, count));
    },
  };
}

export { TovelRingCore };
