// The page's texts: the text tables (window.tovelDelayTexts: interface texts, tips, the manual),
// the fixed notices, knob labels and engine names, and the text lookup.
import { pageTexts } from "../../../../shell/web/modules/texts.js";
import { model } from "./state.js";

window.tovelDelayTexts = {
  zh: {
    Display: "显示",
    "Toggle visual display": "切换视觉显示",
    Settings: "设置",
    Appearance: "外观",
    Light: "浅色",
    Dark: "深色",
    "Visual display": "视觉显示",
    "Turn off dynamic display while audio and meters keep running.": "关闭动态显示，音频与电平表继续运行。",
    "Hide the decay diagram while time editing, audio and meters remain active.": "隐藏衰减示意图，时间编辑、音频与电平表保持工作。",
    "Interface language": "界面语言",
    "Window · Interface scale": "窗口 · 界面缩放",
    "Reset size to 100%": "重置为 100% 大小",
    Tooltips: "提示信息",
    "Follow interface": "跟随界面",
    "Chinese tips": "中文提示",
    "English tips": "英文提示",
    "Turn off": "关闭",
    "Help manual": "使用手册",
    "About Tovel Audio": "关于 Tovel Audio",
    "Back to settings": "返回设置",
    "Clear peaks": "清除峰值",
    Presets: "预设",
    "Save preset": "保存预设",
    Save: "保存",
    "Time & Rhythm": "时间与节奏",
    "Time mode": "时间模式",
    "Tone & Feedback": "音色与反馈",
    "Dynamics & Output": "动态与输出",
    Damping: "阻尼",
    Modulation: "调制",
    Ducking: "避让",
    Output: "输出",
    DUCKING: "避让",
    "Clean repeats": "干净回声",
    "Shape the repeats with damping and modulation.": "用阻尼和调制塑造回声。",
    "Enter a value within the parameter range.": "请输入参数范围内的数值。",
    "Enter a valid preset name without special characters.": "请输入不含特殊字符的有效预设名称。",
    "Four delay engines. Three spatial topologies. One unified workspace.": "四种延迟引擎，三种空间拓扑，一个统一的工作区。",
  },

  tips: {
    "tip:visuals": { en: "Show or hide the decay diagram.", zh: "显示或隐藏衰减示意图。" },
    Increase: { en: "Increase", zh: "增加" },
    Decrease: { en: "Decrease", zh: "减少" },
    Close: { en: "Close", zh: "关闭" },
    "Clear peaks": { en: "Clear the held peaks.", zh: "清除保持的峰值。" },
    "Save preset": { en: "Save the current sound as a user preset.", zh: "将当前声音保存为用户预设。" },
    "Browse presets": { en: "Browse factory and user presets.", zh: "浏览出厂与用户预设。" },
    "Next preset": { en: "Load the next preset.", zh: "载入下一个预设。" },
    "Previous preset": { en: "Load the previous preset.", zh: "载入上一个预设。" },
    "tip:duck_external": { en: "Use the host sidechain; falls back to dry input if unavailable.", zh: "使用宿主侧链；不可用时改用干声输入。" },
    "tip:duck_internal": { en: "Duck the repeats from the dry input.", zh: "由干声输入控制回声避让。" },
    "tip:echo_feedback": { en: "Set repeat decay; this is a parameter model, not an audio waveform.", zh: "设置回声衰减；这是参数示意，不是音频波形。" },
    "tip:echo_time": { en: "Drag to set the echo time; double-click to type it.", zh: "拖动设置回声时间；双击输入数值。" },
    "tip:manual_bpm": { en: "Tempo of the BPM time mode.", zh: "BPM 时间模式下的速度。" },
    "tip:modern_clarity": { en: "The Modern engine keeps its repeats clean and precise.", zh: "Modern 引擎保持回声清晰精确。" },
    "tip:modern_mod_mix": { en: "How much the Modern engine's repeats are modulated.", zh: "Modern 引擎回声的调制量。" },
    "tip:duck_meter": { en: "Gain reduction of the ducking.", zh: "避让的增益衰减量。" },
    "tip:engine_0": { en: "Modern: clean digital repeats.", zh: "Modern：干净的数字回声。" },
    "tip:engine_1": { en: "Tape: saturation, wow and flutter.", zh: "Tape：磁带饱和与抖晃。" },
    "tip:engine_2": { en: "BBD: warm, darkening analog repeats.", zh: "BBD：温暖、渐暗的模拟回声。" },
    "tip:engine_3": { en: "Diffused: repeats that smear into space.", zh: "Diffused：逐渐扩散成空间的回声。" },
    "tip:topology_0": { en: "Independent: each side feeds back into itself.", zh: "Independent：左右各自反馈。" },
    "tip:topology_1": { en: "Ping-Pong: repeats bounce between the sides.", zh: "Ping-Pong：回声在左右之间往返。" },
    "tip:topology_2": { en: "Cross: each side feeds the other.", zh: "Cross：左右交叉反馈。" },
    "tip:sync_0": { en: "SYNC: note values at the host tempo.", zh: "SYNC：按宿主速度的音符时值。" },
    "tip:sync_1": { en: "BPM: note values at the tempo set here.", zh: "BPM：按此处设定速度的音符时值。" },
    "tip:sync_2": { en: "FREE: times in milliseconds.", zh: "FREE：以毫秒计的时间。" },
    "tip:time_l": { en: "Left echo time.", zh: "左声道回声时间。" },
    "tip:time_r": { en: "Right echo time.", zh: "右声道回声时间。" },
    "tip:time_link": { en: "Link the right time to the left one.", zh: "右侧时间跟随左侧。" },
    "tip:feedback": { en: "How much of each repeat returns.", zh: "每次回声返回的比例。" },
    "tip:freeze": { en: "Hold the current repeats and close the input.", zh: "保持当前回声并关闭输入。" },
    "tip:damp_lowcut": { en: "Remove lows from the repeats.", zh: "去除回声中的低频。" },
    "tip:damp_highcut": { en: "Remove highs from the repeats.", zh: "去除回声中的高频。" },
    "tip:mod_rate": { en: "Speed of the delay-time modulation.", zh: "延迟时间调制的速度。" },
    "tip:mod_depth": { en: "Depth of the delay-time modulation.", zh: "延迟时间调制的深度。" },
    "tip:tape_drive": { en: "Tape saturation.", zh: "磁带饱和度。" },
    "tip:tape_wow": { en: "Wow and flutter depth.", zh: "抖晃深度。" },
    "tip:bbd_warmth": { en: "Analog saturation of the BBD engine.", zh: "BBD 引擎的模拟饱和。" },
    "tip:diffusion_amount": { en: "How far the repeats diffuse.", zh: "回声扩散的程度。" },
    "tip:duck_enable": { en: "Lower the repeats while the input plays.", zh: "输入发声时压低回声。" },
    "tip:duck_threshold": { en: "Level above which ducking starts.", zh: "超过此电平开始避让。" },
    "tip:duck_amount": { en: "How far the repeats are lowered.", zh: "回声被压低的程度。" },
    "tip:duck_release": { en: "How fast the repeats come back.", zh: "回声恢复的速度。" },
    "tip:mix": { en: "Balance of dry and wet signal.", zh: "干声与湿声的比例。" },
    "tip:output_gain": { en: "Output level.", zh: "输出电平。" },
    "tip:undo": { en: "Undo (Ctrl+Z).", zh: "撤销 (Ctrl+Z)。" },
    "tip:redo": { en: "Redo (Ctrl+Shift+Z).", zh: "重做 (Ctrl+Shift+Z)。" },
    "tip:ab": { en: "Compare two settings.", zh: "比较两组设置。" },
    "tip:copy_ab": { en: "Copy this slot to the other one.", zh: "将当前槽复制到另一槽。" },
    "tip:bypass": { en: "Bypass the whole plug-in.", zh: "旁通整个插件。" },
    "tip:settings": { en: "Settings, help and about.", zh: "设置、帮助与关于。" },
  },

  manual: {
    en: {
      title: "Tovel Delay manual",
      intro: "Tovel Delay is a stereo delay with four engines, three routings and an editor for the echo times.",
      sections: [
        ["Echo time editor", "Drag a handle to set the left or right time; Shift drags finely. Arrow keys step, Home and End jump to the ends, Enter or a double-click lets you type a value. SYNC follows the host tempo, BPM the tempo knob, FREE takes milliseconds."],
        ["Independent routing and Link", "LINK makes the right side follow the left one; turning it on copies the left time to the right. The routings choose how the repeats feed back: on their own side, bouncing between the sides, or crossing over."],
        ["Engines and main controls", "Modern is clean, Tape adds saturation and wow, BBD darkens and warms, Diffused smears the repeats into space. Feedback sets how long the repeats last and Mix the balance of dry and wet signal."],
        ["Damping, modulation and ducking", "Low and high cut shape each repeat. Modulation moves the delay time. Ducking lowers the repeats while the input plays, from the input itself or from the host's sidechain."],
        ["Settings and shortcuts", "Ctrl+Z undoes, Ctrl+Shift+Z or Ctrl+Y redoes. Double-click a knob to reset it. The settings hold the theme, language, interface scale and tooltips."],
      ],
    },
    zh: {
      title: "Tovel Delay 使用手册",
      intro: "Tovel Delay 是一款立体声延迟，带有四种引擎、三种路由和回声时间编辑器。",
      sections: [
        ["回声时间编辑器", "拖动滑块设置左右时间，按住 Shift 精细调节。方向键步进，Home 与 End 跳到两端，回车或双击可直接输入。SYNC 跟随宿主速度，BPM 使用速度旋钮，FREE 以毫秒计。"],
        ["左右回声与联动", "LINK 让右侧跟随左侧；开启时左侧时间复制到右侧。路由决定回声如何反馈：各自反馈、左右往返或交叉。"],
        ["音色与主控制", "Modern 干净，Tape 带饱和与抖晃，BBD 温暖渐暗，Diffused 将回声扩散成空间。反馈决定回声持续多久，干湿比决定干湿比例。"],
        ["阻尼、调制与避让", "低切与高切塑造每次回声。调制改变延迟时间。避让在输入发声时压低回声，由输入本身或宿主侧链控制。"],
        ["设置与操作快捷键", "Ctrl+Z 撤销，Ctrl+Shift+Z 或 Ctrl+Y 重做。双击旋钮恢复默认值。设置中可选择主题、语言、界面缩放与提示信息。"],
      ],
    },
  },
};

export var TIMEOUT_TEXT = "插件连接超时，请重新打开窗口。";
export var RANGE_TEXT = "Enter a value within the parameter range.";
export var NAME_TEXT = "Enter a valid preset name without special characters.";

export var LABELS = {
  time_l: ["Time (L)", "延迟时间 (L)", "ms"],
  time_r: ["Time (R)", "延迟时间 (R)", "ms"],
  feedback: ["Feedback", "反馈深度", "%"],
  manual_bpm: ["BPM", "节拍速度", "BPM"],
  damp_lowcut: ["Low Cut", "低切阻尼", "Hz"],
  damp_highcut: ["High Cut", "高切阻尼", "Hz"],
  mix: ["Mix", "干湿比", "%"],
  output_gain: ["Output", "输出增益", "dB"],
  mod_rate: ["Mod Rate", "调制速率", "Hz"],
  mod_depth: ["Mod Depth", "调制深度", "%"],
  tape_drive: ["Tape Drive", "磁带饱和", "%"],
  tape_wow: ["Tape Wow", "磁带抖晃", "%"],
  bbd_warmth: ["BBD Warmth", "模拟暖色", "%"],
  diffusion_amount: ["Diffusion", "空间扩散", "%"],
  duck_threshold: ["Threshold", "避让门限", "dB"],
  duck_amount: ["Amount", "避让深度", "%"],
  duck_release: ["Release", "避让释放", "ms"],
};

export var ENGINES = ["Modern", "Tape", "BBD", "Diffused"];
export var TOPOLOGIES = ["Independent", "Ping-Pong", "Cross"];
export var GROUPS_ZH = { Modern: "Modern 数字", Tape: "Tape 磁带", BBD: "BBD 桶链", Diffused: "Diffused 扩散" };

// ---- Texts -------------------------------------------------------------------------

export var TEXTS = window.tovelDelayTexts;
var texts = pageTexts(function () { return model.ui; }, TEXTS);
export var lang = texts.lang;
export var t = texts.t;
// The tip in its language, else English, else the key itself.
export function tipText(key) { return texts.tip(key) || key; }
