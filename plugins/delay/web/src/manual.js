// The help manual, in the interface language.
import { $, el } from "./state.js";
import { TEXTS, lang } from "./texts.js";

export function renderManual() {
  var m = TEXTS.manual[lang()];
  $("help-title").textContent = m.title;
  var box = $("help-content");
  box.replaceChildren(el("p", "", m.intro));
  m.sections.forEach(function (s) {
    var d = el("details");
    d.append(el("summary", "", s[0]), el("p", "", s[1]));
    box.appendChild(d);
  });
}
