// The 780 x 540 canvas scaled to the window, and the size button that matches.
import { $, all } from "./dom.js";

export function scaleCanvas() {
  var s = Math.min(window.innerWidth / 780, window.innerHeight / 540);
  if (!(s > 0)) s = 1;
  $("app").style.transform = "translate(-50%, -50%) scale(" + s + ")";
  all("#sizes button").forEach(function (b) {
    var selected = Math.abs(Number(b.getAttribute("data-size")) - 100 * s) <= 0.6;
    b.classList.toggle("selected", selected);
    b.setAttribute("aria-pressed", selected ? "true" : "false");
  });
}
