// The page's audio engines: a silent placeholder inside the plug-in, and in a browser the
// demonstration, which plays test sounds or a local file through the reverb in a worklet.
import { TRAVEL_KEYS } from "./model.js";

export const BUILTIN_SOURCES = [
  { id: "chord", label: "和弦" },
  { id: "snare", label: "军鼓" },
  { id: "tone", label: "短音 · 220 赫兹" },
  { id: "tone-mid", label: "短音 · 880 赫兹" },
  { id: "tone-high", label: "短音 · 6000 赫兹" },
];

export const MAXIMUM_FILE_BYTES = 104857600;
const READY_TIMEOUT_MS = 8000;

export class PlaceholderEngine {
  constructor() {
    this.context = {
      sampleRate: 48000,
      get currentTime() {
        return performance.now() / 1000;
      },
    };
    this.ready = true;
    this.loop = true;
    this.muted = false;
    this.playing = false;
  }
  prepare() {
    return Promise.resolve();
  }
  setParameters() {}
  setVolume() {}
  play() {
    return Promise.resolve();
  }
  stop() {}
  setLoop(flag) {
    this.loop = !!flag;
  }
  clear() {}
}

// One event's samples added into both channels; the one generator runs through both.
function buildSource(id, rate) {
  const frames = Math.ceil(7 * rate);
  const channels = [new Float32Array(frames), new Float32Array(frames)];
  let seed = 20260908;
  const noise = () => {
    seed = (Math.imul(1664525, seed) + 1013904223) >>> 0;
    return seed / 2147483648 - 1;
  };
  const add = (starts, length, sample) => {
    for (const data of channels) {
      for (const start of starts) {
        const s0 = Math.round(start * rate);
        const n = Math.round(length * rate);
        const state = { s: 0 };
        for (let i = 0; i < n && s0 + i < frames; i++) data[s0 + i] += sample(i / rate, state);
      }
    }
  };
  const tone = (f) => (t) => Math.sin(2 * Math.PI * f * t) * 0.16 * Math.min(1, 200 * t) * Math.exp(-4 * t);
  if (id === "chord") {
    add([0.1, 2.9], 1.7, (t) => {
      let sum = 0;
      for (const f of [130.81, 196, 261.63, 329.63, 493.88]) sum += Math.sin(2 * Math.PI * f * t) + 0.24 * Math.sin(4 * Math.PI * f * t) + 0.07 * Math.sin(8 * Math.PI * f * t);
      return sum * 0.065 * Math.min(1, 200 * t) * Math.exp(-4 * t);
    });
  } else if (id === "snare") {
    add([0.1, 1.7, 3.3], 0.45, (t, state) => {
      const r = noise();
      state.s += 0.15 * (r - state.s);
      return 0.26 * (r - state.s) * Math.exp(-25 * t) + 0.2 * Math.sin(2 * Math.PI * 185 * t) * Math.exp(-35 * t);
    });
  } else {
    add([0.1, 2.9], 1.7, tone(id === "tone-mid" ? 880 : id === "tone-high" ? 6000 : 220));
  }
  return channels;
}

export class DemoEngine {
  constructor({ parameters, state, onMetrics, onState, onError, module = "/audio/suite-dsp.wasm", worklet = "/audio/suite-worklet.js", processor = "tovel-suite" }) {
    this.parameters = parameters;
    this.onMetrics = onMetrics;
    this.onState = onState;
    this.onError = onError;
    this.loop = true;
    this.sourceId = "chord";
    this.volume = 0.55;
    this.muted = false;
    this.revision = 0;
    this.buffers = new Map();
    this.fileBuffer = null;
    this.configuration = { module, worklet, processor, state };
    this.context = null;
    this.worklet = null;
    this.output = null;
    this.source = null;
    this.sourceGain = null;
    this.latest = null;
    this.ready = false;
    this.preparing = null;
    this.playing = false;
  }

  message(type) {
    const st = this.configuration.state ? this.configuration.state() : { mode: 0, bypass: false };
    return { type, values: TRAVEL_KEYS.map((k) => this.parameters[k]), mix: this.parameters.mix, mode: st.mode, bypass: st.bypass };
  }

  prepare() {
    if (this.ready) return this.context.resume();
    if (!this.preparing) this.preparing = this.becomeReady().finally(() => (this.preparing = null));
    return this.preparing;
  }

  async becomeReady() {
    try {
      const context = new AudioContext({ latencyHint: "interactive" });
      this.context = context;
      await context.resume();
      let bytes;
      try {
        const response = await fetch(this.configuration.module);
        if (!response.ok) throw new Error(String(response.status));
        bytes = await response.arrayBuffer();
      } catch (e) {
        throw new Error("混响模块未能载入");
      }
      const module = await WebAssembly.compile(bytes);
      await context.audioWorklet.addModule(this.configuration.worklet);
      const start = this.message("init");
      const node = new AudioWorkletNode(context, this.configuration.processor, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        channelCount: 2,
        channelCountMode: "explicit",
        processorOptions: { module, parameters: start.values, mix: start.mix, mode: start.mode, bypass: start.bypass },
      });
      this.worklet = node;
      this.output = context.createGain();
      this.output.gain.value = this.muted ? 0 : this.volume;
      node.connect(this.output).connect(context.destination);
      await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("混响模块启动超时，请重新播放。")), READY_TIMEOUT_MS);
        let started = false;
        node.port.onmessage = (event) => {
          const data = event.data || {};
          if (data.type === "ready") {
            started = true;
            clearTimeout(timer);
            resolve();
          } else if (data.type === "failure") {
            const text = "混响模块启动失败：" + String(data.message);
            if (!started) {
              clearTimeout(timer);
              reject(new Error(text));
            } else this.fail(text);
          } else if (data.type === "meters" && started) {
            this.latest = data;
            this.onMetrics(data);
          }
        };
        node.onprocessorerror = () => {
          if (!started) {
            clearTimeout(timer);
            reject(new Error("声音处理已停止，请重新播放。"));
          } else this.fail("声音处理已停止，请重新播放。");
        };
      });
      this.ready = true;
    } catch (e) {
      this.disposeGraph();
      throw e;
    }
  }

  fail(text) {
    this.releaseSource();
    this.setPlaying(false);
    this.disposeGraph();
    this.onError(text);
  }

  setParameters() {
    if (this.worklet) this.worklet.port.postMessage(this.message("parameters"));
  }

  setVolume(volume = this.volume) {
    this.volume = volume;
    if (this.output && this.context) this.output.gain.setTargetAtTime(this.muted ? 0 : volume, this.context.currentTime, 0.015);
  }

  setPlaying(flag) {
    this.playing = flag;
    this.onState(flag);
  }

  builtin(id) {
    if (!this.buffers.has(id)) {
      const channels = buildSource(id, this.context.sampleRate);
      const buffer = this.context.createBuffer(2, channels[0].length, this.context.sampleRate);
      buffer.copyToChannel(channels[0], 0);
      buffer.copyToChannel(channels[1], 1);
      this.buffers.set(id, buffer);
    }
    return this.buffers.get(id);
  }

  async play() {
    const revision = ++this.revision;
    await this.prepare();
    if (revision !== this.revision) return;
    this.releaseSource();
    const buffer = this.sourceId === "file" ? this.fileBuffer : BUILTIN_SOURCES.some((s) => s.id === this.sourceId) ? this.builtin(this.sourceId) : null;
    if (!buffer) return;
    const source = this.context.createBufferSource();
    source.buffer = buffer;
    source.loop = this.loop;
    const gain = this.context.createGain();
    gain.gain.setValueAtTime(0, this.context.currentTime);
    gain.gain.linearRampToValueAtTime(1, this.context.currentTime + 0.01);
    source.connect(gain).connect(this.worklet);
    source.onended = () => {
      if (this.source === source) {
        this.source = null;
        this.sourceGain = null;
        this.setPlaying(false);
      }
    };
    source.start();
    this.source = source;
    this.sourceGain = gain;
    this.setPlaying(true);
  }

  releaseSource() {
    const source = this.source;
    const gain = this.sourceGain;
    this.source = null;
    this.sourceGain = null;
    if (!source || !this.context) return;
    const t = this.context.currentTime;
    gain.gain.cancelScheduledValues(t);
    gain.gain.setValueAtTime(gain.gain.value, t);
    gain.gain.linearRampToValueAtTime(0, t + 0.015);
    source.onended = () => {
      source.disconnect();
      gain.disconnect();
    };
    try {
      source.stop(t + 0.02);
    } catch (e) {
      /* already stopped */
    }
  }

  stop() {
    this.revision++;
    this.releaseSource();
    this.setPlaying(false);
  }

  setLoop(flag) {
    this.loop = !!flag;
    if (this.source) this.source.loop = this.loop;
  }

  clear() {
    if (this.worklet) this.worklet.port.postMessage({ type: "reset" });
  }

  async loadFile(file) {
    if (file.size > MAXIMUM_FILE_BYTES) throw new Error("请选择小于 100 MB 的音频文件。");
    await this.prepare();
    let buffer;
    try {
      buffer = await this.context.decodeAudioData(await file.arrayBuffer());
    } catch (e) {
      throw new Error("无法读取这段音频，请使用 WAV、MP3、AAC 或 FLAC 文件。");
    }
    this.stop();
    this.clear();
    this.fileBuffer = buffer;
    this.sourceId = "file";
  }

  disposeGraph() {
    this.ready = false;
    const { context, source, worklet, output, sourceGain } = this;
    this.context = this.source = this.sourceGain = this.worklet = this.output = this.latest = null;
    this.buffers.clear();
    try {
      if (source) source.stop();
    } catch (e) {
      /* ignored */
    }
    if (worklet) {
      worklet.port.onmessage = null;
      worklet.onprocessorerror = null;
      worklet.port.close();
    }
    for (const node of [source, sourceGain, worklet, output]) if (node) node.disconnect();
    if (context && context.state !== "closed") context.close().catch(() => {});
  }
}
