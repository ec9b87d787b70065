// The numeric fields (origin bar, the two dB levels): commit on blur or Enter, Escape keeps
// the old value.
import { clamp } from "./dom.js";
import { notice } from "./notice.js";
import { change } from "./params.js";
import { render } from "./render.js";

var NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)(e[+-]?\d+)?$/i;

export function wireField(el, id, min, max, decimals) {
  var escaped = false;
  el.addEventListener("focus", function () {
    escaped = false;
    el.select();
  });
  el.addEventListener("keydown", function (e) {
    if (e.key === "Enter") {
      e.preventDefault();
      el.blur();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      escaped = true;
      el.blur();
    }
  });
  el.addEventListener("blur", function () {
    var wasEscaped = escaped;
    escaped = false;
    if (!wasEscaped) {
      var text = el.value.trim().replace(/\u2212/g, "-");
      var v = NaN;
      if (decimals > 0 && text === "-∞") v = min;
      else if (NUMBER.test(text)) v = Number(text);
      if (isFinite(v)) {
        var f = Math.pow(10, decimals);
        change(id, clamp(Math.round(v * f) / f, min, max));
      } else {
        notice("请输入 " + min + " 至 " + max + " 的数值");
      }
    }
    render();
  });
}
