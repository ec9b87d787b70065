// The page's fixed texts: the choice lists (option texts in order; the index is the
// parameter value), the beat marks and icon paths, and the maker's web site.
export var WEBSITE = "https://tovel.example/";
export var MINUS = "\u2212";

var SYNC = ["宿主同步", "MIDI 时钟", "Tovel BPM"];
export var TONE = ["木块", "鼓棒", "电子", "柔音", "PT"];
var DIVISION = ["原拍", "二等分", "三连音", "四等分"];
export var SIGNATURE = ["4/4", "3/4", "2/4", "6/8", "5/4", "7/8", "9/8", "12/8", "3/8", "5/8", "2/2", "7/4"];
export var SPEAKER = ["女声", "男声"];
var EVERY = ["每小节", "每 2 小节", "每 4 小节", "每 8 小节", "每 16 小节"];
var CYCLE = ["连续", "4 小节", "8 小节", "16 小节", "32 小节"];
var LEAD = ["关闭", "1 小节", "2 小节"];
export var MARKS = ["自动", "重音", "普通", "休止"];
export var MARK_KEYS = ["auto", "accent", "normal", "rest"];
export var ICONS = { accent: "M4 18 18 12 4 6", normal: "M9 12h4", rest: "M5 6l12 12M17 6 5 18" };
export var SETTINGS_ICON = "M12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7zM4 12h2M18 12h2M12 4v2M12 18v2M6.3 6.3l1.4 1.4M16.3 16.3l1.4 1.4M6.3 17.7l1.4-1.4M16.3 7.7l1.4-1.4";
export var CLOSE_ICON = "M6 6l12 12M18 6 6 18";

export var CHOICES = {
  sync: SYNC,
  tone: TONE,
  division: DIVISION,
  signature: SIGNATURE,
  speaker: SPEAKER,
  every: EVERY,
  cycle: CYCLE,
  lead: LEAD,
};
