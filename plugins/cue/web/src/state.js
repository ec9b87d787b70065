// The page model (its copy of the editor's frame), the page-local state, and the plan
// editor once it is set up.
export var model = {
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

export var state = {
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
  animating: false,
  connected: false,
  readyId: -1,
};
export var score = null;
export function setScore(s) {
  score = s;
}
