// The tooltip box: shown a while after the pointer comes over an element with a `data-tip`
// key, hidden on a pointer press.

// options: node() gives the tooltip element; delayMs (0: shown at once); text(key), the text
// to show or null for none; off(), true while tooltips are turned off; skip(element), true for
// an element that shows none now (optional); place(tip, rect), which positions the shown box
// next to the element's rectangle; holdOnTarget (moving within the same element keeps the
// tooltip and leaving the element hides it; without it every pointer arrival starts over);
// keepOnLeave (with holdOnTarget: leaving hides only when the pointer comes over another
// element); pressCapture (the press is caught in the capture phase); hideOnBlur (a window
// blur hides it too); hideOnEscape (so does the Escape key).
// Returns hide() and wire(), which installs the listeners.
export function tooltip(options) {
  var timer = null, current = null;

  function hide() {
    clearTimeout(timer);
    options.node().hidden = true;
    current = null;
  }

  function wire() {
    document.addEventListener("pointerover", function (e) {
      var target = e.target.closest ? e.target.closest("[data-tip]") : null;
      if (options.holdOnTarget && target === current) return;
      hide();
      if (!target || (options.skip && options.skip(target)) || options.off()) return;
      current = target;
      var show = function () {
        var text = options.text(target.dataset.tip);
        if (text === null) return;
        var tip = options.node();
        tip.textContent = text;
        tip.hidden = false;
        options.place(tip, target.getBoundingClientRect());
      };
      if (options.delayMs) timer = setTimeout(show, options.delayMs);
      else show();
    });
    if (options.holdOnTarget && !options.keepOnLeave) {
      document.addEventListener("pointerout", function (e) {
        if (current && !current.contains(e.relatedTarget)) hide();
      });
    }
    document.addEventListener("pointerdown", hide, !!options.pressCapture);
    if (options.hideOnBlur) window.addEventListener("blur", hide);
    if (options.hideOnEscape) {
      document.addEventListener("keydown", function (e) {
        if (e.key === "Escape") hide();
      });
    }
  }

  return { hide: hide, wire: wire };
}
