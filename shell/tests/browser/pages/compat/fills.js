// A dial that captures the pointer on press, as the pages' knobs do, and records what
// reaches it and its neighbour.
"use strict";

window.seen = [];

var record = function (event) {
  window.seen.push({
    type: event.type,
    at: event.currentTarget.id,
    pointerId: event.pointerId,
    pointerType: event.pointerType,
    isPrimary: event.isPrimary,
    buttons: event.buttons,
    clientX: event.clientX,
    shiftKey: event.shiftKey,
  });
};

var dial = document.getElementById("dial");
dial.addEventListener("pointerdown", function (event) {
  record(event);
  dial.setPointerCapture(event.pointerId);
});
dial.addEventListener("pointermove", record);
dial.addEventListener("pointerup", function (event) {
  record(event);
  dial.releasePointerCapture(event.pointerId);
});

var elsewhere = document.getElementById("elsewhere");
elsewhere.addEventListener("pointermove", record);
elsewhere.addEventListener("pointerdown", function (event) {
  record(event);
  event.preventDefault();
});

window.mouseDownCancelled = [];
document.addEventListener("mousedown", function (event) {
  window.mouseDownCancelled.push(event.defaultPrevented);
});
