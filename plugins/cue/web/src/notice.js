// The one notice line: a new notice replaces the current one and hides 2450 ms later.
import { $ } from "./dom.js";
import { state } from "./state.js";

export function notice(text) {
  var el = $("notice");
  el.textContent = text;
  el.hidden = false;
  clearTimeout(state.noticeTimer);
  state.noticeTimer = setTimeout(function () {
    el.hidden = true;
  }, 2450);
}
