// The page's texts: engine names, interface texts, knob labels, tips and the help manual.
import { pageTexts } from "../../../../shell/web/modules/texts.js";
import { app } from "./state.js";

export var ENGINES = ["LEV", "VCA", "FET", "Opto"];
export var TIMEOUT_TEXT = "插件连接超时，请重新打开窗口。";
export var RANGE_TEXT = { en: "Enter a value within the parameter range.", zh: "请输入参数范围内的有效数值。" };

export var ZH = {
  Save: "保存", Display: "显示", "Clear peaks": "清除峰值", Presets: "预设", "Save preset": "保存预设",
  "Search presets": "搜索预设", "Factory presets": "出厂预设", "User presets": "用户预设", "No matching presets": "没有匹配的预设",
  Settings: "设置", Appearance: "外观", Light: "浅色", Dark: "深色", "Visual display": "视觉显示",
  "Turn off the graph while audio and meters keep running.": "关闭曲线图，音频与电平表继续运行。",
  "Interface language": "界面语言", "Window · Interface scale": "窗口 · 界面缩放", "Reset size to 100%": "重置为 100% 大小",
  Tooltips: "提示信息", "Follow interface": "跟随界面", "Chinese tips": "中文提示", "English tips": "英文提示", "Turn off": "关闭",
  "Help manual": "使用手册", "Back to settings": "返回设置", "Default Settings": "默认设置",
  "Target analysis": "目标测算", "Current compressor": "当前压缩器", "Target gain reduction": "目标增益衰减",
  "analysis:intro": "测算结果只是起点，请再用耳朵微调。",
  "analysis:how": "设置目标后开始，然后在宿主中播放音频；若音频已在播放，录制立即开始。响度较大、具有代表性的段落结果更可靠。",
  "analysis:range": "0.5–24 dB · 测量当前音轨 5 秒",
  "analysis:auto": "测算完成后自动应用，除非测算期间你改动了参数。",
  "analysis:preview": "界面预览无法接收宿主音频，请在已安装的插件中使用测算。",
  "Start analysis": "开始测算", "Reuse recording": "复用录音", "Analyse now": "立即测算", Cancel: "取消",
  "Apply result": "应用结果", "Restore previous settings": "恢复之前的设置",
  "Starting…": "正在开始…", "Waiting for input": "等待输入",
  "Play audio in your DAW. Capture begins when input arrives.": "请在宿主中播放音频，有输入时开始录制。",
  Capturing: "录制中", "Cancelling…": "正在取消…", "Measuring target compression…": "正在测算目标压缩…",
  Applied: "已应用", "Ready to apply": "可以应用",
  "Parameters changed during measurement; your settings were preserved.": "测算期间参数有改动，已保留你的设置。",
  "Target must be between 0.5 and 24 dB.": "目标必须在 0.5 至 24 dB 之间。",
  ANALYZE: "测算", "Waiting for curve data": "等待曲线数据", "Enable the curve demo above to preview GR zoom.": "开启上方的曲线演示以预览 GR 缩放。",
  Frozen: "已冻结", "GR · ATTENUATION": "GR · 增益衰减", "OUT ENVELOPE  ·  IN REFERENCE": "输出包络  ·  输入参考", Now: "现在",
  "Last 6 s": "最近 6 秒", "Last 10 s": "最近 10 秒", "Last 2 s": "最近 2 秒",
  "12 ms · smoother gain transitions": "12 毫秒 · 更平滑的增益过渡", "Zero latency": "零延迟",
  Smooth: "平滑", Off: "关", On: "开", MODE: "模式", Compress: "压缩", Limit: "限制", LINK: "联动", AUTO: "自动",
};

export var LABELS = {
  vox_comp: ["Compression", "压缩量", "dB"], vox_gain: ["Gain", "输出增益", "dB"], vox_gate: ["Gate", "门限", "dB"],
  vca_threshold: ["Threshold", "阈值", "dB"], vca_ratio: ["Ratio", "比例", ":1"], vca_attack: ["Attack", "启动", "ms"],
  vca_release: ["Release", "释放", "ms"], vca_makeup: ["Makeup", "补偿增益", "dB"], headroom: ["Headroom", "余量", "dB"],
  fet_input: ["Input", "输入", ""], fet_output: ["Output", "输出", ""], fet_attack: ["Attack", "启动", ""],
  fet_release: ["Release", "释放", ""], fet_ratio: ["Ratio", "压缩比", ""], opto_gain: ["Gain", "增益", ""],
  opto_peak_reduction: ["Peak reduction", "压缩量", ""],
};

var TIPS = {
  "tip:prev": ["Previous preset of this engine.", "本引擎的上一个预设。"], "tip:next": ["Next preset of this engine.", "本引擎的下一个预设。"],
  "tip:presets": ["Browse factory and user presets.", "浏览出厂与用户预设。"], "tip:save": ["Save the current sound as a user preset.", "将当前声音保存为用户预设。"],
  "tip:undo": ["Undo (Ctrl+Z).", "撤销 (Ctrl+Z)。"], "tip:redo": ["Redo (Ctrl+Shift+Z).", "重做 (Ctrl+Shift+Z)。"],
  "tip:ab": ["Compare two settings.", "比较两组设置。"], "tip:copy_ab": ["Copy this slot to the other one.", "将当前槽复制到另一槽。"],
  "tip:bypass": ["Bypass the whole plug-in.", "旁通整个插件。"], "tip:settings": ["Settings and help.", "设置与帮助。"],
  "tip:mode_0": ["LEV: a leveller for voices.", "LEV：人声电平控制。"], "tip:mode_1": ["VCA: clean, precise compression.", "VCA：干净精确的压缩。"],
  "tip:mode_2": ["FET: fast, coloured compression.", "FET：快速、有染色的压缩。"], "tip:mode_3": ["Opto: smooth programme-dependent levelling.", "Opto：随节目变化的平滑压缩。"],
  "tip:analyze": ["Measure 5 seconds of the track and set a starting point.", "测量音轨 5 秒并给出起始设置。"],
  "tip:display": ["Show or hide the history graph.", "显示或隐藏历史曲线。"], "tip:freeze": ["Freeze or resume the graph.", "冻结或恢复曲线。"],
  "tip:span": ["Length of the history shown.", "显示的历史长度。"], "tip:level_range": ["Level scale of the graph.", "曲线的电平刻度。"],
  "tip:gr_range": ["Gain-reduction scale of the graph.", "曲线的增益衰减刻度。"], "tip:clear_peaks": ["Clear the held peaks.", "清除保持的峰值。"],
  "tip:link": ["Link input and output: raising one lowers the other.", "联动输入与输出：提高一个，另一个降低。"],
  "tip:auto": ["Programme-dependent release.", "随节目变化的释放。"],
  "tip:knob": ["Drag, scroll or type a value; double-click resets.", "拖动、滚动或输入数值；双击恢复默认。"],
};

export var MANUAL = [
  ["Shared controls", "通用控制", [["Mix", "Balance of dry and compressed signal.", "干声与压缩声的比例。"], ["Output trim", "Level after the compressor.", "压缩器之后的电平。"], ["Stereo link", "How far both channels share one detector.", "两声道共用检测器的程度。"], ["Sidechain HP", "Keeps lows from driving the detector.", "避免低频驱动检测器。"]]],
  ["LEV", "LEV", [["Compression", "How hard the voice is levelled.", "人声被压平的程度。"], ["Gate", "Quiet parts below it are not raised.", "低于它的安静部分不会被提升。"], ["Gain", "Output gain.", "输出增益。"], ["Smooth", "12 ms look-ahead for smoother gain.", "12 毫秒预读，增益更平滑。"]]],
  ["VCA", "VCA", [["Threshold", "Level where compression starts.", "开始压缩的电平。"], ["Ratio", "Amount of compression above the threshold.", "超过阈值后的压缩量。"], ["Attack", "How fast it reacts.", "反应速度。"], ["Release", "How fast it recovers; AUTO follows the programme.", "恢复速度；AUTO 随节目变化。"], ["Makeup", "Gain after compression.", "压缩后的补偿。"]]],
  ["FET", "FET", [["Input", "Drive into the compressor (shown as attenuation).", "进入压缩器的驱动（以衰减显示）。"], ["Output", "Output level (shown as attenuation).", "输出电平（以衰减显示）。"], ["Attack", "1 slow to 7 fast.", "1 慢到 7 快。"], ["Release", "1 slow to 7 fast.", "1 慢到 7 快。"], ["Ratio", "4:1 to ALL buttons.", "4:1 至全按钮。"], ["Headroom", "Level reference of the detector.", "检测器的电平参考。"]]],
  ["Opto", "Opto", [["Gain", "Output gain.", "输出增益。"], ["Peak reduction", "Amount of levelling.", "压缩量。"], ["MODE", "Compress or limit.", "压缩或限制。"]]],
];
export var MANUAL_FIXED = [
  ["Knobs and values", "旋钮与数值", "Drag vertically (Shift for fine), scroll, use the arrow keys, Home and End; Enter or a click on the value lets you type it with a unit.", "垂直拖动（Shift 精调）、滚轮、方向键、Home 与 End；回车或点击数值可带单位输入。"],
  ["Keyboard", "键盘", "Ctrl+Z undoes, Ctrl+Shift+Z or Ctrl+Y redoes.", "Ctrl+Z 撤销，Ctrl+Shift+Z 或 Ctrl+Y 重做。"],
  ["FET scales", "FET 刻度", "Input and output read as attenuation, 48 at the left end and 0 at the right.", "输入与输出以衰减读数，左端 48，右端 0。"],
  ["A/B and bypass", "A/B 与旁通", "A and B hold two settings; A→B copies; BYP bypasses the plug-in.", "A 与 B 保存两组设置；A→B 复制；BYP 旁通插件。"],
  ["Reading the graph", "读图", "GR hangs from the top; the output envelope and the dashed input are below.", "GR 从顶部向下；下方是输出包络与虚线输入。"],
  ["IN/OUT ×2, display and peaks", "IN/OUT ×2、显示与峰值", "×2 zooms the level band to 30 dB; Display hides the graph; Clear peaks resets the holds.", "×2 将电平带缩放到 30 dB；显示开关隐藏曲线；清除峰值重置保持值。"],
  ["Target analysis", "目标测算", "Set a target, start, play the track: 5 seconds are measured and a calibrated setting applied as one undo step.", "设置目标、开始、播放音轨：测量 5 秒并作为一步撤销应用校准设置。"],
];

export var LABELS_ZH = { Mix: "混合", "Output trim": "输出微调", "Stereo link": "立体声联动", "Sidechain HP": "侧链高通", Compression: "压缩量", Gate: "门限", Gain: "增益", Smooth: "平滑", Threshold: "阈值", Ratio: "比例", Attack: "启动", Release: "释放", Makeup: "补偿增益", Input: "输入", Output: "输出", Headroom: "余量", "Peak reduction": "压缩量", MODE: "模式" };

// The text lookup: interface texts in the interface language, tips in their own.
var texts = pageTexts(function () { return app.ui; }, { zh: ZH, tips: TIPS });
export var lang = texts.lang;
export var tr = texts.t;
var tipLang = texts.tipLanguage;
export var tip = texts.tip;
export function seconds(text) { return text + (lang() === "zh" ? " 秒" : " s"); }
