// Tovel EQ page: the band list dialog.

import { PLACEMENT_NAMES, TYPE_NAMES } from "./constants.js";
import { $, app, bid, present, two, val } from "./state.js";
import { t } from "./texts.js";
import { command } from "./call-road.js";
import { toggle } from "./sync.js";
import { select } from "./plot.js";
import { bindAuditionButton } from "./audition.js";

export function renderBandList() {
  var body = $("band-rows");
  if (!$("bands-dialog").open || app.auditionBand >= 0) return;
  var sig = JSON.stringify([app.selected, app.ui.language, app.values]);
  if (body._sig === sig) return;
  body._sig = sig;
  body.textContent = "";
  for (var n = 1; n <= 24; n++) {
    if (!present(n)) continue;
    (function (n) {
      var tr = document.createElement("tr");
      if (n === app.selected) tr.className = "selected";
      [two(n), TYPE_NAMES[val(bid(n, "type")) | 0], Math.round(val(bid(n, "freq"), 1000)) + " Hz", val(bid(n, "gain")).toFixed(1) + " dB",
        val(bid(n, "q"), 1).toFixed(2), PLACEMENT_NAMES[val(bid(n, "placement")) | 0], t(val(bid(n, "enabled")) >= 0.5 ? "已开启" : "已旁通")].forEach(function (text) {
        var td = document.createElement("td");
        td.textContent = text;
        td.addEventListener("click", function () { select(n); });
        tr.appendChild(td);
      });
      var actions = document.createElement("td");
      actions.className = "row-actions";
      var power = document.createElement("button");
      power.className = "icon-button";
      power.innerHTML = $("tb-power").innerHTML;
      power.setAttribute("aria-label", t("频段开关"));
      power.addEventListener("click", function () { toggle(bid(n, "enabled")); });
      var listen = document.createElement("button");
      listen.className = "icon-button";
      listen.innerHTML = $("tb-audition").innerHTML;
      listen.setAttribute("aria-label", t("按住独听，左右拖动扫频"));
      bindAuditionButton(listen, function () { return n; });
      var del = document.createElement("button");
      del.className = "icon-button";
      del.textContent = "✕";
      del.setAttribute("aria-label", t("删除频段"));
      del.addEventListener("click", function () { command("deleteBand", { band: n }); });
      actions.appendChild(power);
      actions.appendChild(listen);
      actions.appendChild(del);
      tr.appendChild(actions);
      body.appendChild(tr);
    })(n);
  }
}
