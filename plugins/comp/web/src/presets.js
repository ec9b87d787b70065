// The preset browser and the previous and next buttons.
import { tr } from "./texts.js";
import { $, app } from "./state.js";
import { callShowing } from "./call-road.js";
import { el } from "./layout.js";

// Presets.
function shownPresets(filter) {
  var f = (filter || "").toLowerCase();
  return app.presets.filter(function (p) {
    return (p.mode === app.mode || p.mode < 0) && String(p.name).toLowerCase().indexOf(f) >= 0;
  });
}
export function fillPresetList() {
  var list = $("preset-list"), items = shownPresets($("preset-search").value);
  list.textContent = "";
  [[false, "Factory presets"], [true, "User presets"]].forEach(function (group) {
    var entries = items.filter(function (p) { return !!p.user === group[0]; });
    if (!entries.length) return;
    list.appendChild(el("h4", "preset-group", tr(group[1])));
    entries.forEach(function (p) {
      var b = el("button", "preset-item", String(p.name));
      b.dataset.id = p.id;
      b.classList.toggle("active", p.name === app.state.preset);
      b.addEventListener("click", function () {
        callShowing("loadPreset", { id: p.id }).then(function () { $("preset-dialog").close(); }, function () {});
      });
      list.appendChild(b);
    });
  });
  if (!items.length) list.appendChild(el("p", "muted empty", tr("No matching presets")));
}
export function stepPreset(d) {
  var factory = app.presets.filter(function (p) { return !p.user && p.mode === app.mode; });
  if (!factory.length) return;
  var i = -1;
  factory.forEach(function (p, j) { if (i < 0 && p.name === app.state.preset) i = j; });
  var next = ((i + d) % factory.length + factory.length) % factory.length;
  callShowing("loadPreset", { id: factory[next].id }).catch(function () {});
}
app.stepPreset = stepPreset;
