// Tovel EQ page: its fixed figures and names (design and plot sizes, choice names, the cuts' pole
// qualities, colour stops, analyser defaults).

export var DESIGN_W = 1100, DESIGN_H = 750;
export var PLOT_W = 1008, PLOT_H = 392;
export var TIMEOUT_TEXT = "插件连接超时";
export var BAND_FIELDS = ["enabled", "type", "freq", "gain", "q", "slope", "placement", "dynamic", "dyn_range", "dyn_threshold", "dyn_auto", "dyn_upward", "dyn_ext"];
export var TYPE_NAMES = ["Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut"];
export var PLACEMENT_NAMES = ["Stereo", "Left", "Right", "Mid", "Side"];
export var PLACEMENT_SHORT = ["ST", "L", "R", "M", "S"];
export var PLACEMENT_BADGE = ["", "L", "R", "M", "S"];
export var SLOPE_NAMES = ["12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct"];
export var BUTTERWORTH = [[0.70710678], [1.306563, 0.541196], [1.931852, 0.707107, 0.517638], [2.562915, 0.899976, 0.601345, 0.509796]];
export var STOPS = ["#ec5265", "#f17449", "#f89b42", "#eec94c", "#add755", "#53c891", "#3ac5ba", "#46b9e3", "#648eec", "#7881ed"];
export var ANALYSER_DEFAULTS = { spectrumPre: false, spectrumPost: true, spectrumGrab: false, pianoRoll: false, spectrumRange: 90, spectrumResolution: 2, spectrumSpeed: 1, spectrumTilt: 0 };
export var POINTS = 320;
