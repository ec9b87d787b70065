// The help manual, in the interface language.
import { ENGINES, LABELS_ZH, MANUAL, MANUAL_FIXED, lang } from "./texts.js";
import { $, app } from "./state.js";
import { el } from "./layout.js";

export function fillManual() {
  var body = $("manual-body"), zh = lang() === "zh";
  body.textContent = "";
  MANUAL.forEach(function (sec, i) {
    var d = el("details");
    if (i === 0 || sec[0] === ENGINES[app.mode]) d.open = true;
    d.appendChild(el("summary", "", zh ? sec[1] : sec[0]));
    var ul = el("ul");
    sec[2].forEach(function (c) {
      var li = el("li");
      li.appendChild(el("b", "", c[0] + " · " + (LABELS_ZH[c[0]] || c[0])));
      li.appendChild(document.createTextNode(" — " + (zh ? c[2] : c[1])));
      ul.appendChild(li);
    });
    d.appendChild(ul);
    body.appendChild(d);
  });
  var fixed = el("div", "manual-fixed");
  MANUAL_FIXED.forEach(function (f) {
    fixed.appendChild(el("h4", "", zh ? f[1] : f[0]));
    fixed.appendChild(el("p", "", zh ? f[3] : f[2]));
  });
  body.appendChild(fixed);
}
