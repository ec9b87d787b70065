// Tovel EQ page: fitting the 1100 x 750 design box into the window.

import { DESIGN_H, DESIGN_W } from "./constants.js";
import { $, app } from "./state.js";
import { resetBacking } from "./plot.js";
import { closePopup } from "./toolbar.js";
import { placeDialog } from "./settings.js";
import { refresh } from "./refresh.js";

export function fit() {
  var w = window.innerWidth, h = window.innerHeight;
  var s = Math.min(w / DESIGN_W, h / DESIGN_H);
  var left = Math.max(0, (w - DESIGN_W * s) / 2), top = Math.max(0, (h - DESIGN_H * s) / 2);
  app.layout = { scale: s, left: left, top: top };
  var box = $("box");
  box.style.transform = "scale(" + s + ")";
  box.style.left = left + "px";
  box.style.top = top + "px";
  document.querySelectorAll("dialog[open]").forEach(placeDialog);
  closePopup(false);
  resetBacking();
  if (app.ready) refresh();
}
app.fit = fit;
