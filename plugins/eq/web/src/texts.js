// Tovel EQ page: the text table (the Chinese text and its English), the tooltips and the help,
// and the lookup that falls back to the Chinese text.

import { app } from "./state.js";

window.tovelEqTexts = (function () {
  var rows = [
    ["频率", "Frequency"], ["增益", "Gain"], ["带宽 Q", "Bandwidth Q"], ["输入", "Input"], ["输出", "Output"],
    ["输出 L", "Output L"], ["输出 R", "Output R"], ["峰值", "Peaks"], ["频段", "Band"], ["频谱", "Spectrum"],
    ["设置", "Settings"], ["浅色", "Light"], ["深色", "Dark"], ["外观", "Appearance"], ["界面语言", "Interface language"],
    ["窗口 · 界面缩放", "Window · Interface scale"], ["悬停提示", "Tooltips"], ["关闭", "Off"], ["极性反转", "Invert polarity"],
    ["保存预设", "Save preset"], ["保存", "Save"], ["预设", "Presets"], ["频段列表", "Bands"], ["滤波类型", "Filter"],
    ["声道", "Channel"], ["状态", "Status"], ["斜率", "Slope"], ["已开启", "Enabled"], ["已旁通", "Bypassed"],
    ["删除频段", "Delete band"], ["频段开关", "Band bypass"], ["频段独听", "Solo band"], ["添加频段", "Add band"],
    ["撤销", "Undo"], ["重做", "Redo"], ["上一个预设", "Previous preset"], ["下一个预设", "Next preset"],
    ["整体旁通", "Bypass"], ["复制到另一快照", "Copy to other slot"], ["向下", "Down"], ["向上", "Up"], ["触发", "Trigger"],
    ["输出联动", "Link outputs"], ["自动增益补偿", "Auto gain compensation"], ["频谱分析", "Spectrum analyser"],
    ["悬停选峰", "Peak grab"], ["峰值保持", "Peak hold"], ["显示范围", "Range"], ["分辨率", "Resolution"],
    ["显示速度", "Speed"], ["显示倾斜", "Tilt"], ["低 · 2048", "Low · 2048"], ["中 · 4096", "Medium · 4096"],
    ["高 · 8192", "High · 8192"], ["最高 · 16384", "Maximum · 16384"], ["快", "Fast"], ["中", "Medium"], ["慢", "Slow"],
    ["Pre 为处理前，Post 为处理后；倾斜只改变显示。跨实例冲突检测暂未接入。", "Pre: before EQ. Post: after EQ. Tilt affects display only. Cross-instance collision detection is unavailable."],
    ["外部侧链", "External sidechain"], ["钢琴音高参考", "Piano pitch strip"], ["更多频段操作", "More band actions"],
    ["旁通此频段", "Bypass band"], ["启用此频段", "Enable band"], ["增益反向", "Invert gain"], ["关闭动态", "Disable dynamics"],
    ["开启动态", "Enable dynamics"], ["复制频段", "Copy band"], ["粘贴到此频段", "Paste into band"],
    ["复制为新频段", "Duplicate band"], ["剪切频段", "Cut band"], ["跟随界面", "Follow interface"],
    ["中文提示", "Chinese tips"], ["英文提示", "English tips"], ["关闭提示", "Turn off"],
    ["恢复 100% 大小", "Reset size to 100%"], ["帮助手册", "Help manual"], ["返回设置", "Back to settings"],
    ["线性相位处理", "Linear Phase Processing"], ["启用", "Enable"], ["精度", "Quality"], ["日常", "Daily"],
    ["高精度", "High precision"], ["极限", "Extreme"], ["当前延迟", "Current latency"], ["动态均衡", "Dynamic EQ"],
    ["范围", "Range"], ["阈值", "Threshold"],
    ["自动阈值由系统跟随；切换到 MANUAL 后可调", "Auto threshold follows the signal; switch to MANUAL to edit"],
    ["声道位置", "Placement"], ["按住独听，左右拖动扫频", "Hold to audition; drag to sweep"],
    ["精确均衡，保持信号干净", "Precise EQ; clean signal"], ["非对称软饱和，增加偶次谐波", "Asymmetric soft saturation; even harmonics"],
    ["对称软饱和，轻微柔化峰值", "Symmetric soft saturation; subtle peak rounding"],
    ["切除滤波器不支持动态", "Dynamics unavailable for cuts"],
    ["旧工程动态暂停，点击开关启用", "Legacy dynamics paused; click power to enable"], ["已关闭", "Off"],
    ["点击电平表清除峰值", "Click meter to clear peaks"], ["斜率适用于高切和低切", "Slope applies to low and high cuts"],
  ];
  var en = {};
  rows.forEach(function (r) { en[r[0]] = r[1]; });

  var tips = {
    band_freq: ["调整所选频段在频谱上的位置。", "Move the selected band along the frequency spectrum."],
    band_gain: ["提升或衰减所选频段；切除滤波器不使用增益旋钮。", "Boost or cut the selected band. Cut filters have no gain control."],
    band_q: ["调整频段宽度：Q 值越高，作用范围越窄。", "Set the band width: higher Q narrows the affected range."],
    band_slope: ["设置低切或高切斜率，范围为 12～48 dB/倍频程。", "Set the Low Cut or High Cut slope from 12 to 48 dB/oct."],
    band_dyn_threshold: ["手动设置动态触发阈值；AUTO 会跟随输入信号并锁定此旋钮。", "Manual detector threshold. AUTO follows the input signal and locks this knob."],
    band_dyn_range: ["限制当前动态频段的最大增益衰减量。", "Limit the maximum gain reduction of this dynamic band."],
    input_gain_l: ["调整均衡处理前的输入电平；右声道输入同步变化。", "Adjust the input level before EQ processing; the right input follows."],
    input_gain_r: ["调整均衡处理前的右声道输入电平。", "Adjust the right input level before EQ processing."],
    output_gain_l: ["调整均衡处理后的左声道输出电平；联动可同步右声道。", "Adjust the left output level after EQ; Link can join the right output."],
    output_gain_r: ["调整均衡处理后的右声道输出电平；联动可同步左声道。", "Adjust the right output level after EQ; Link can join the left output."],
    "频谱": ["显示或隐藏频谱分析；音频处理保持运行。", "Show or hide the spectrum analyser; audio processing stays active."],
    "自动增益补偿": ["在均衡提升或衰减后补偿输出电平。", "Compensate the output level when the EQ boosts or cuts."],
    "极性反转": ["反转信号极性，不改变均衡曲线。", "Invert the signal polarity without changing the EQ curve."],
    "输出联动": ["同步调节左右输出声道。", "Adjust both output channels together."],
    "整体旁通": ["旁通所有均衡处理，同时保留参数。", "Bypass all EQ processing while retaining the settings."],
    "点击电平表清除峰值": ["清除输出电平表的峰值保持。", "Clear the held peaks on the output meters."],
    "添加频段": ["添加均衡频段，最多可同时使用 24 段。", "Add a new EQ band, up to 24 active bands."],
    "频段列表": ["打开当前频段列表和各频段操作。", "Open the list of active bands and their controls."],
    "按住独听，左右拖动扫频": ["按住可独听当前频段；左右拖动扫频，松开即停止。", "Hold to audition this band; drag sideways to sweep frequency, release to stop."],
    "外部侧链": ["使用外部侧链输入信号触发当前频段的动态均衡。", "Trigger this band’s dynamic EQ from the external sidechain input."],
    "钢琴音高参考": ["显示或隐藏底部钢琴音高对照栏；开启后点击琴键可将选中频段吸附到对应音高。", "Show or hide the bottom piano pitch strip; click a key to snap the selected band."],
  };

  var help = {
    zh: [
      ["频段与曲线", "在曲线区域点击即可创建频段：45 Hz 以下为低切，10 kHz 以上为高架，其余为钟形。拖动节点改变频率与增益（切除滤波器的高度表示 Q），下方旋钮可精确调节。最多 24 段；低切与高切的斜率为 12 至 48 dB/倍频程。"],
      ["动态均衡与独听", "每个钟形或架形频段都可开启动态：向下模式在信号超过阈值时衰减，向上模式在信号低于阈值时提升，并保护静音与底噪。范围限制最大变化量。AUTO 以柔和的比率自动跟随阈值，最多 3 dB；MANUAL 可使用完整范围。SC 使用宿主的外部侧链输入触发。按住耳机按钮可独听频段，左右拖动扫频。"],
      ["音色与线性相位", "Clean 保持干净，Tube 增加偶次谐波，Discrete 柔化峰值。线性相位有日常、高精度、极限三档，会增加由宿主补偿的延迟；动态仍可使用，音色处理在线性模式下暂停。"],
      ["操作与设置", "拖动旋钮调节，按住 Shift 精细调节，双击恢复默认，方向键与滚轮步进，回车后可直接输入。钢琴条显示音高，点击琴键吸附频段。A/B 比较两组设置，Ctrl+Z 撤销，Ctrl+Shift+Z 或 Ctrl+Y 重做。主题、语言、缩放等偏好按产品保存。峰值按钮开启悬停选峰。"],
      ["预设", "用预设栏切换出厂与用户预设，保存按钮保存当前声音。浏览器预览不处理宿主音频。"],
    ],
    en: [
      ["Bands and curve", "Click into the plot to create a band: a Low Cut at or below 45 Hz, a High Shelf from 10 kHz, else a Bell. Drag a node to change frequency and gain (a cut's height shows its Q) and use the knobs below for exact values. Up to 24 bands; Low and High Cuts slope at 12 to 48 dB/oct."],
      ["Dynamic EQ and audition", "Every bell or shelf band can be dynamic: Down cuts when the signal rises above the threshold, Up boosts when it falls below, with silence and noise protected. Range limits the change. AUTO follows the threshold with a gentle ratio and a 3 dB ceiling; MANUAL gives the full range. SC triggers from the host's external sidechain bus. Hold the headphone button to audition a band and drag sideways to sweep it."],
      ["Character and linear phase", "Clean stays clean, Tube adds even harmonics, Discrete rounds peaks. Linear phase comes in Daily, High precision and Extreme quality and adds latency that the host compensates; dynamics stay available while the character pauses."],
      ["Controls and settings", "Drag knobs, hold Shift for fine steps, double-click to reset, step with the arrow keys and the wheel, press Enter to type. The piano strip shows pitches; click a key to snap the band. A/B compares two settings; Ctrl+Z undoes, Ctrl+Shift+Z or Ctrl+Y redoes. Theme, language, scale and tips are remembered per product. The Peaks button turns on peak picking."],
      ["Presets", "Step through factory and user presets in the preset bar and save the current sound with Save. The browser preview processes no host audio."],
    ],
  };

  return { rows: rows, en: en, tips: tips, help: help };
})();

export var T = window.tovelEqTexts;

export function t(text) { return app.ui.language === "en" && T.en[text] !== undefined ? T.en[text] : text; }
app.t = t;
