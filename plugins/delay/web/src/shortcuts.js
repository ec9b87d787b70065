// Keyboard shortcuts: undo and redo.
import { command } from "./gestures.js";

export function setupShortcuts() {
  document.addEventListener("keydown", function (e) {
    if (document.querySelector("dialog[open]") || e.altKey) return;
    var focus = document.activeElement;
    if (focus && /^(INPUT|TEXTAREA|SELECT)$/.test(focus.tagName)) return;
    if (!(e.metaKey || e.ctrlKey)) return;
    var key = e.key.toLowerCase();
    if (key === "z") command(e.shiftKey ? "redo" : "undo").catch(function () {});
    else if (key === "y") command("redo").catch(function () {});
    else return;
    e.preventDefault();
  });
}
