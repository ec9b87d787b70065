// Which panel is shown: main, settings, plan editor or filters.
import { $ } from "./dom.js";
import { CLOSE_ICON, SETTINGS_ICON } from "./choices.js";
import { score, state } from "./state.js";
import { notice } from "./notice.js";
import { render } from "./render.js";
import { closeMenu } from "./pads.js";

export function showPanel(name) {
  if (name === state.panel) return;
  if (state.panel === "scorePanel" && score && score.dirty()) {
    notice("编排有改动，请先应用或取消");
    return;
  }
  state.panel = name;
  closeMenu();
  ["mainPanel", "options", "scorePanel", "cutPanel"].forEach(function (p) {
    $(p).hidden = p !== name;
  });
  $("scoreTab").setAttribute("aria-pressed", name === "scorePanel" ? "true" : "false");
  $("cutTab").setAttribute("aria-pressed", name === "cutPanel" ? "true" : "false");
  var settings = $("settingsButton");
  var open = name === "options";
  settings.setAttribute("aria-pressed", open ? "true" : "false");
  settings.title = open ? "关闭设置" : "录音设置";
  settings.setAttribute("aria-label", settings.title);
  $("settingsIcon").setAttribute("d", open ? CLOSE_ICON : SETTINGS_ICON);
  if (name === "scorePanel" && score) score.open();
  render();
}

export function togglePanel(name) {
  showPanel(state.panel === name ? "mainPanel" : name);
}

export function backToMain() {
  showPanel("mainPanel");
}
