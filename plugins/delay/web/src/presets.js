// The preset browser, previous and next, and the save dialog.
import { enqueue, notify } from "./call-road.js";
import { openDialog } from "./dialogs.js";
import { command } from "./gestures.js";
import { applyState } from "./redraw.js";
import { $, el, model } from "./state.js";
import { ENGINES, GROUPS_ZH, NAME_TEXT, lang, t } from "./texts.js";

export function openPresets() {
  $("preset-search").value = "";
  renderPresets();
  openDialog("presets-dialog");
}

function categoryOf(p) {
  return ENGINES.indexOf(p.category) >= 0 ? p.category : "Modern";
}

export function renderPresets() {
  var list = $("preset-list");
  var needle = $("preset-search").value.toLowerCase();
  list.replaceChildren();
  ENGINES.forEach(function (group) {
    var items = model.presets.filter(function (p) {
      return categoryOf(p) === group && String(p.name).toLowerCase().indexOf(needle) >= 0;
    });
    if (!items.length) return;
    list.appendChild(el("div", "preset-group", lang() === "zh" ? GROUPS_ZH[group] : group));
    items.forEach(function (p) {
      var item = el("button", "preset-item" + (p.name === model.preset ? " current" : ""));
      item.dataset.id = p.id;
      item.append(el("span", "preset-label", String(p.name)), el("span", "preset-kind", p.user ? (lang() === "zh" ? "用户" : "USER") : lang() === "zh" ? "出厂" : "FACTORY"));
      item.addEventListener("click", function () {
        enqueue("loadPreset", { id: p.id }).then(function (answer) {
          applyState(answer);
          $("presets-dialog").close();
        }, function (e) { notify(e.message, true); });
      });
      list.appendChild(item);
    });
  });
}

export function stepPreset(delta) {
  var list = model.presets;
  if (!list.length) return;
  var at = -1;
  for (var i = 0; i < list.length; i++) if (list[i].name === model.preset) { at = i; break; }
  var next = at < 0 ? (delta > 0 ? 0 : list.length - 1) : (at + delta + list.length) % list.length;
  command("loadPreset", { id: list[next].id }).catch(function () {});
}

export function savePreset() {
  var name = $("save-name").value.trim();
  if (!name || name.length > 60 || /[\\/:]/.test(name)) {
    $("save-error").textContent = t(NAME_TEXT);
    return;
  }
  enqueue("savePreset", { name: name }).then(function (answer) {
    applyState(answer);
    $("save-dialog").close();
    notify("Saved preset: " + name);
  }, function (e) { $("save-error").textContent = e.message; });
}
