// The demonstration's reverb in the audio worklet: the plug-in's own DSP compiled to
// WebAssembly, fed 128 frames at a time, with its meter frames posted to the page.
const CATEGORY = [2, 0, 1, 3]; // page family -> the plug-in's category
const METER_FIELDS = 19;

class TovelSuiteProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = (options && options.processorOptions) || {};
    this.port.onmessage = (event) => this.receive(event.data || {});
    try {
      const imports = {};
      for (const entry of WebAssembly.Module.imports(o.module)) {
        (imports[entry.module] = imports[entry.module] || {})[entry.name] = () => 0;
      }
      this.dsp = new WebAssembly.Instance(o.module, imports).exports;
      if (this.dsp._initialize) this.dsp._initialize();
      this.handle = this.dsp.tovel_reverb_create(sampleRate);
      if (!this.handle) throw new Error("out of memory");
      this.travel = this.dsp.tovel_reverb_alloc(14 * 4);
      this.meter = this.dsp.tovel_reverb_alloc(METER_FIELDS * 4);
      this.set(o.parameters, o.mix, o.mode, o.bypass);
      this.port.postMessage({ type: "ready" });
    } catch (e) {
      this.dsp = null;
      this.port.postMessage({ type: "failure", message: String((e && e.message) || e) });
    }
  }

  set(values, mix, mode, bypass) {
    if (!this.dsp || !Array.isArray(values)) return;
    const heap = new Float32Array(this.dsp.memory.buffer, this.travel, 14);
    for (let i = 0; i < 14; i++) heap[i] = Number.isFinite(values[i]) ? values[i] : NaN;
    const m = Number.isInteger(mode) && mode >= 0 && mode <= 7 ? mode : 0;
    const category = CATEGORY[m >> 1];
    const style = m % 2;
    this.dsp.tovel_reverb_set(this.handle, this.travel, Number.isFinite(mix) ? mix : 100, category, category === 2 && style === 1 ? 2 : style, bypass ? 1 : 0);
  }

  receive(data) {
    if (data.type === "parameters") this.set(data.values, data.mix, data.mode, data.bypass);
    else if (data.type === "reset" && this.dsp) this.dsp.tovel_reverb_reset(this.handle);
  }

  process(inputs, outputs) {
    if (!this.dsp) return true;
    const input = inputs[0] || [];
    const output = outputs[0];
    const n = output[0].length;
    const left = new Float32Array(this.dsp.memory.buffer, this.dsp.tovel_reverb_channel(this.handle, 0), n);
    const right = new Float32Array(this.dsp.memory.buffer, this.dsp.tovel_reverb_channel(this.handle, 1), n);
    if (input[0]) left.set(input[0]);
    else left.fill(0);
    if (input[1]) right.set(input[1]);
    else if (input[0]) right.set(input[0]);
    else right.fill(0);
    this.dsp.tovel_reverb_process(this.handle, n);
    // The views are made again: a grown memory detaches the old ones.
    output[0].set(new Float32Array(this.dsp.memory.buffer, this.dsp.tovel_reverb_channel(this.handle, 0), n));
    if (output[1]) output[1].set(new Float32Array(this.dsp.memory.buffer, this.dsp.tovel_reverb_channel(this.handle, 1), n));
    while (this.dsp.tovel_reverb_meter(this.handle, this.meter)) {
      const f = new Float32Array(this.dsp.memory.buffer, this.meter, METER_FIELDS);
      this.port.postMessage({
        type: "meters",
        dry: [f[0], f[1], f[2], f[3]],
        wet: [f[4], f[5], f[6], f[7]],
        peaks: [f[8], f[9], f[10], f[11]],
        duration: f[12],
        dryRms: f[13],
        wetRms: f[14],
        peak: f[15],
        pan: f[16],
        wetPan: f[17],
        correlation: f[18],
        time: currentTime + n / sampleRate,
      });
    }
    return true;
  }
}

registerProcessor("tovel-suite", TovelSuiteProcessor);
