// The plan editor, the quick arrangement row and the filter panel, set up once with the
// page's services.
import { all, clamp, fillSelect } from "./dom.js";

var GRID = ["跟随主界面", "原拍", "分拍 ×2", "分拍 ×3", "分拍 ×4", "两拍合一", "三拍合一", "仅首拍"];
var ALERT = ["无变化", "渐慢", "渐快", "变拍号", "减速", "加速"];
var VOICE_MODE = ["常规报号", "逐拍数拍"];
var MAX_ROWS = 128;
var MAX_BAR = 99999;
var CUTS = {
  clickLow: { min: 20, max: 1000, off: 20 },
  clickHigh: { min: 1200, max: 20000, off: 20000 },
  voiceLow: { min: 20, max: 1000, off: 20 },
  voiceHigh: { min: 1200, max: 20000, off: 20000 },
};

export function setupScore(s) {
  var $ = s.$;
  var active = [];
  var working = [];
  var changed = false;
  var pending = false;
  var cutDrag = "";
  var lastBar = null;
  var lastAlerts = null;

  var copy = function (rows) {
    return rows.map(function (r) {
      return r.slice();
    });
  };
  var isRange = function (r) {
    return r[2] !== 0 || r[4] !== 0;
  };
  var sameRows = function (a, b) {
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) for (var j = 0; j < 5; j++) if (a[i][j] !== b[i][j]) return false;
    return true;
  };
  var byFirst = function (a, b) {
    return a[0] - b[0];
  };
  var validRows = function (rows) {
    if (!Array.isArray(rows)) return [];
    return rows
      .filter(function (r) {
        return Array.isArray(r) && r.length === 5 && r.every(function (v) {
          return typeof v === "number" && Math.floor(v) === v;
        });
      })
      .map(function (r) {
        return r.slice();
      });
  };
  var shown = function () {
    return s.panel() === "scorePanel";
  };
  var currentBar = function () {
    return Math.round(Number(s.model.bar)) || 0;
  };
  var alertsOn = function () {
    var v = s.model.params.alerts;
    return typeof v === "number" && v > 0.5;
  };

  // The plan editor's lines.
  function caption() {
    var m = working.filter(function (r) {
      return r[3] !== 0;
    }).length;
    lastAlerts = alertsOn();
    $("scoreCaption").textContent = working.length + " 条编排 · " + m + " 处预告 · " + (lastAlerts ? "提前一小节提醒" : "预告已关闭");
  }

  function refreshEditor() {
    $("emptyState").hidden = working.length !== 0;
    $("addRow").disabled = working.length >= MAX_ROWS;
    caption();
  }

  function select(options, value, label) {
    var el = document.createElement("select");
    el.setAttribute("aria-label", label);
    options.forEach(function (text, i) {
      var o = document.createElement("option");
      o.value = String(i);
      o.textContent = text;
      el.appendChild(o);
    });
    el.value = String(value);
    return el;
  }

  function barField(value, label) {
    var el = document.createElement("input");
    el.type = "text";
    el.inputMode = "numeric";
    el.maxLength = 5;
    el.className = "bar-field";
    el.setAttribute("aria-label", label);
    el.value = value ? String(value) : "";
    el.addEventListener("focus", function () {
      el.select();
    });
    el.addEventListener("keydown", function (e) {
      if (e.key === "Enter") {
        e.preventDefault();
        el.blur();
      }
    });
    return el;
  }

  var digits = function (text) {
    return /^\d+$/.test(text) ? parseInt(text, 10) : 0;
  };

  function edited(line) {
    line.classList.remove("invalid");
    all(".invalid", line).forEach(function (el) {
      el.classList.remove("invalid");
    });
    changed = true;
    refreshEditor();
  }

  function drawRows() {
    var box = $("rows");
    box.replaceChildren();
    working.forEach(function (row, i) {
      var line = document.createElement("div");
      line.className = "score-row";
      var first = barField(row[0], "起始小节");
      var last = barField(row[1], "结束小节");
      var grid = select(GRID, row[2], "节拍方式");
      var voice = select(VOICE_MODE, row[4], "人声");
      var alert = select(ALERT, row[3], "变化预告");
      var remove = document.createElement("button");
      remove.type = "button";
      remove.className = "remove";
      remove.textContent = "×";
      remove.setAttribute("aria-label", "删除第 " + (i + 1) + " 行");
      first.addEventListener("input", function () {
        first.value = first.value.replace(/\D/g, "");
        var followed = row[0] === row[1];
        row[0] = digits(first.value);
        if (followed) {
          row[1] = row[0];
          last.value = first.value;
        }
        edited(line);
      });
      last.addEventListener("input", function () {
        last.value = last.value.replace(/\D/g, "");
        row[1] = digits(last.value);
        edited(line);
      });
      grid.addEventListener("change", function () {
        row[2] = Number(grid.value);
        edited(line);
      });
      voice.addEventListener("change", function () {
        row[4] = Number(voice.value);
        edited(line);
      });
      alert.addEventListener("change", function () {
        row[3] = Number(alert.value);
        edited(line);
      });
      remove.addEventListener("click", function () {
        working.splice(working.indexOf(row), 1);
        changed = true;
        drawRows();
      });
      [first, last, grid, voice, alert, remove].forEach(function (el) {
        line.appendChild(el);
      });
      box.appendChild(line);
    });
    refreshEditor();
  }

  function fieldOf(i, k) {
    var line = $("rows").children[i];
    return line ? line.children[k] : null;
  }

  function check() {
    for (var i = 0; i < working.length; i++) {
      var r = working[i];
      var fail = null;
      if (r[0] === 0 || r[1] === 0 || r[0] > r[1]) fail = [0, "请填写 1 至 99999 的有效小节范围"];
      else if (r[2] === 0 && r[3] === 0 && r[4] === 0) fail = [2, "请指定节拍、人声或变化"];
      else if (!isRange(r) && r[0] !== r[1]) fail = [1, "单独预告请将起止设为同一小节"];
      else {
        for (var j = 0; j < i && !fail; j++) {
          var o = working[j];
          if (isRange(r) && isRange(o) && r[0] <= o[1] && r[1] >= o[0]) fail = [0, "节拍或数拍区间重叠"];
          else if (r[3] !== 0 && o[3] !== 0 && o[0] === r[0]) fail = [4, "同一小节只能安排一条变化预告"];
        }
      }
      if (fail) {
        var el = fieldOf(i, fail[0]);
        if (el) {
          el.classList.add("invalid");
          el.focus();
        }
        s.notice("第 " + (i + 1) + " 行：" + fail[1]);
        return false;
      }
    }
    return true;
  }

  function apply() {
    if (!check()) return;
    working.sort(byFirst);
    if (sameRows(working, active)) {
      changed = false;
      s.backToMain();
      return;
    }
    pending = true;
    if (s.hasBridge) s.send("plan", copy(working));
    else receive(copy(working));
  }

  function cancel() {
    changed = false;
    pending = false;
    s.backToMain();
  }

  function addRow() {
    if (working.length >= MAX_ROWS) return;
    var first = working.length ? working[working.length - 1][1] + 1 : Math.max(1, currentBar());
    first = Math.min(MAX_BAR, first);
    working.push([first, first, 0, 0, 0]);
    changed = true;
    drawRows();
    var box = $("rows");
    box.scrollTop = box.scrollHeight;
    var field = fieldOf(working.length - 1, 0);
    if (field) field.focus();
  }

  // Plan-status button and summary after any change of active.
  function refreshStatus() {
    var b = $("planStatus");
    var bar = currentBar();
    lastBar = bar;
    var covering = null;
    active.forEach(function (r) {
      if (!covering && isRange(r) && r[0] <= bar && bar <= r[1]) covering = r;
    });
    if (active.length === 0) b.textContent = "查看编排 ▸";
    else if (covering) b.textContent = "当前 " + (covering[2] !== 0 ? GRID[covering[2]] : "逐拍数拍") + " · 共 " + active.length + " 条 ▸";
    else b.textContent = "已编排 " + active.length + " 条 ▸";
    b.classList.toggle("highlight", active.length !== 0 && !!covering);
  }

  function receive(rows) {
    active = validRows(rows);
    s.refreshSummary();
    refreshStatus();
    if (pending && sameRows(active, working)) {
      pending = false;
      changed = false;
      s.backToMain();
      s.notice("小节编排已应用");
    } else if (shown() && !changed) {
      working = copy(active);
      drawRows();
    }
    markUsed();
  }

  function imported(payload) {
    if (typeof payload === "string") {
      s.notice(payload);
      return;
    }
    if (!shown()) return;
    var alertBars = {};
    working.forEach(function (r) {
      if (r[3] !== 0) alertBars[r[0]] = true;
    });
    var rows = validRows(payload).filter(function (r) {
      return !alertBars[r[0]];
    });
    if (rows.length === 0) {
      s.notice("没有新的速度或拍号变化");
      return;
    }
    if (working.length + rows.length > MAX_ROWS) {
      s.notice("合并后超过 128 条，请分段导入");
      return;
    }
    working = working.concat(rows).sort(byFirst);
    changed = true;
    drawRows();
    s.notice("已提取 " + rows.length + " 处变化，请核对小节号和变化类型后应用");
  }

  function quick() {
    var f = $("quickFirst").value.trim();
    var l = $("quickLast").value.trim();
    var first = /^\d+$/.test(f) ? parseInt(f, 10) : Math.max(1, currentBar());
    var last = /^\d+$/.test(l) ? parseInt(l, 10) : first;
    var grid = Number($("quickGrid").value);
    if (!(Number.isInteger(first) && Number.isInteger(last) && first >= 1 && first <= last && last <= MAX_BAR)) {
      s.notice("请输入 1 至 99999 的有效小节范围");
      return;
    }
    if (!(Number.isInteger(grid) && grid >= 1 && grid <= 7)) {
      s.notice("请选择分拍方式");
      return;
    }
    var out = [];
    var handled = false;
    for (var i = 0; i < active.length; i++) {
      var r = active[i];
      var overlaps = r[0] <= last && r[1] >= first;
      var exact = r[0] === first && r[1] === last;
      if (!isRange(r) || !overlaps) {
        out.push(r.slice());
      } else if (r[4] !== 0) {
        if (!exact) {
          s.notice("与第 " + r[0] + "–" + r[1] + " 小节逐拍数拍重叠，请在编排页修改");
          return;
        }
        out.push([r[0], r[1], grid, r[3], r[4]]);
        handled = true;
      } else if (r[3] !== 0 && r[0] < first) {
        out.push([r[0], first - 1, r[2], r[3], 0]);
        if (r[1] > last) out.push([last + 1, r[1], r[2], 0, 0]);
      } else if (r[3] !== 0) {
        if (!exact) {
          s.notice("与第 " + r[0] + " 小节变化预告重叠，请在编排页调整");
          return;
        }
        out.push([first, last, grid, r[3], 0]);
        handled = true;
      } else {
        if (r[0] < first) out.push([r[0], first - 1, r[2], 0, 0]);
        if (r[1] > last) out.push([last + 1, r[1], r[2], 0, 0]);
      }
    }
    if (!handled) out.push([first, last, grid, 0, 0]);
    if (out.length > MAX_ROWS) {
      s.notice("规则总数超过 128 条，请先清理部分规则");
      return;
    }
    out.sort(byFirst);
    if (s.hasBridge) {
      s.send("plan", copy(out));
      active = out;
      s.refreshSummary();
      refreshStatus();
      markUsed();
    } else {
      receive(out);
    }
    s.notice("已安排第 " + (first === last ? String(first) : first + "–" + last) + " 小节 · " + GRID[grid]);
    $("quickFirst").value = "";
    $("quickLast").value = "";
  }

  function hint(bar, enabled) {
    var parts = [];
    var covering = null;
    active.forEach(function (r) {
      if (!covering && isRange(r) && r[0] <= bar && bar <= r[1]) covering = r;
    });
    if (covering && covering[2] !== 0) parts.push(GRID[covering[2]]);
    if (covering && covering[4] !== 0) parts.push("先报号再数拍");
    else if (enabled) {
      var next = null;
      active.forEach(function (r) {
        if (!next && r[3] !== 0 && r[0] === bar + 1) next = r;
      });
      if (next) parts.push("下一小节" + ALERT[next[3]]);
    }
    return parts.join(" · ");
  }

  // Filters.
  function hzAt(spec, x) {
    return Math.round(spec.min * Math.pow(spec.max / spec.min, x / 1000));
  }
  function positionOf(spec, hz) {
    return clamp(Math.round((1000 * Math.log(hz / spec.min)) / Math.log(spec.max / spec.min)), 0, 1000);
  }
  function cutHz(id) {
    var v = s.model.params[id];
    return typeof v === "number" && isFinite(v) ? Math.round(v) : CUTS[id].off;
  }

  function endCutDrag() {
    if (!cutDrag) return;
    var id = cutDrag;
    cutDrag = "";
    s.send("end", id);
  }

  function renderCutSliders() {
    all("input[data-cut]").forEach(function (el) {
      var id = el.getAttribute("data-cut");
      var spec = CUTS[id];
      var hz = cutHz(id);
      var pos = positionOf(spec, Math.max(spec.min, hz));
      if (cutDrag !== id) el.value = String(pos);
      var shownPos = Number(el.value);
      var off = hz === spec.off;
      var label = document.querySelector('[data-label="' + id + '"]');
      label.textContent = off ? "关闭" : hz >= 1000 ? (hz / 1000).toFixed(2) + " kHz" : hz + " Hz";
      el.classList.toggle("inactive", off);
      el.style.setProperty("--fill", shownPos / 10 + "%");
    });
  }

  function markUsed() {
    var anyCut = Object.keys(CUTS).some(function (id) {
      return cutHz(id) !== CUTS[id].off;
    });
    $("cutTab").classList.toggle("used", anyCut);
    $("scoreTab").classList.toggle("used", active.length !== 0);
  }

  function renderCuts() {
    if (s.panel() === "cutPanel") renderCutSliders();
    if (shown() && lastAlerts !== alertsOn()) caption();
    if (s.panel() === "mainPanel" && currentBar() !== lastBar) refreshStatus();
    markUsed();
  }

  // Wiring.
  fillSelect($("quickGrid"), GRID.slice(1), [1, 2, 3, 4, 5, 6, 7]);
  $("quickGrid").value = "2";
  ["quickFirst", "quickLast"].forEach(function (id) {
    var el = $(id);
    el.addEventListener("focus", function () {
      el.select();
    });
    el.addEventListener("keydown", function (e) {
      if (e.key === "Enter") {
        e.preventDefault();
        quick();
      }
    });
  });
  $("quickAdd").addEventListener("click", quick);
  $("planStatus").addEventListener("click", s.openScore);
  $("addRow").addEventListener("click", addRow);
  $("fillExample").addEventListener("click", function () {
    working.push([30, 30, 0, 1, 0]);
    changed = true;
    drawRows();
  });
  $("scoreApply").addEventListener("click", apply);
  $("scoreCancel").addEventListener("click", cancel);
  $("importButton").addEventListener("click", function () {
    if (s.hasBridge) s.send("import");
    else s.notice("请在插件中导入 MIDI 文件");
  });

  all("input[data-cut]").forEach(function (el) {
    var id = el.getAttribute("data-cut");
    var spec = CUTS[id];
    el.addEventListener("pointerdown", function () {
      if (cutDrag && cutDrag !== id) endCutDrag();
      if (cutDrag === id) return;
      cutDrag = id;
      s.send("begin", id);
    });
    el.addEventListener("input", function () {
      s.change(id, hzAt(spec, Number(el.value)));
    });
    el.addEventListener("dblclick", function () {
      s.change(id, spec.off);
    });
    el.addEventListener("blur", function () {
      if (cutDrag === id) endCutDrag();
    });
  });
  window.addEventListener("pointerup", endCutDrag);
  window.addEventListener("pointercancel", endCutDrag);
  window.addEventListener("blur", endCutDrag);
  $("cutsOff").addEventListener("click", function () {
    Object.keys(CUTS).forEach(function (id) {
      s.change(id, CUTS[id].off);
    });
  });

  return {
    open: function () {
      working = copy(active);
      changed = false;
      pending = false;
      drawRows();
    },
    receive: receive,
    imported: imported,
    hint: hint,
    renderCuts: renderCuts,
    dirty: function () {
      return changed;
    },
    endCutDrag: endCutDrag,
    activeRows: function () {
      return copy(active);
    },
  };
}
