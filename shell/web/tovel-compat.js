// Page compatibility layer. Every page loads it first, synchronously, so that the pages
// also run in the older web views of older systems. Each fill installs only where the
// engine lacks the facility: an engine that has everything is left as it was. The build
// bundles the two polyfills in front of this file (see BundleCompat.cmake).
(function (window, document) {
  "use strict";

  var libraries = typeof tovelCompatLibraries === "object" && tovelCompatLibraries ? tovelCompatLibraries : {};
  var BANNER_ID = "tovel-startup-error";
  var BANNER_PREFIX = "界面加载异常，请记录此信息并重新打开插件：";

  // Read before anything else runs: while this synchronous script runs, it is the last
  // script element of the document.
  var ownScript =
    document.currentScript ||
    (function () {
      var scripts = document.getElementsByTagName("script");
      return scripts[scripts.length - 1];
    })();
  var target = ((ownScript && ownScript.getAttribute("data-target")) || "").trim() || "safari11";

  function define(object, name, value) {
    Object.defineProperty(object, name, { value: value, writable: true, configurable: true, enumerable: false });
  }

  function isMissing(object, name) {
    return !!object && typeof object[name] !== "function";
  }

  function requireObject(value, what) {
    if (value === null || value === undefined) throw new TypeError(what + " called on null or undefined");
    return Object(value);
  }

  // ---- Start-up error banner (first, so that it also reports a failing fill) ---------

  var bannerText = "";
  var bannerWaiting = false;

  var showBanner = function () {
    if (!document.body) {
      // An error in the head: shown as soon as there is a body to show it in.
      if (!bannerWaiting) {
        bannerWaiting = true;
        document.addEventListener("DOMContentLoaded", function () {
          bannerWaiting = false;
          showBanner();
        });
      }
      return;
    }
    var banner = document.getElementById(BANNER_ID);
    if (!banner) {
      banner = document.createElement("p");
      banner.id = BANNER_ID;
      banner.setAttribute("role", "alert");
      document.body.appendChild(banner);
    }
    banner.textContent = bannerText;
  };

  window.addEventListener("error", function (event) {
    if (!event || !event.message) return;
    document.documentElement.classList.remove("native-loading");
    bannerText = BANNER_PREFIX + event.message;
    showBanner();
  });

  // ---- Script functions ---------------------------------------------------------------

  if (isMissing(Object, "hasOwn")) {
    define(Object, "hasOwn", function hasOwn(object, key) {
      return Object.prototype.hasOwnProperty.call(requireObject(object, "Object.hasOwn"), key);
    });
  }

  var cryptoObject = window.crypto;
  if (cryptoObject && isMissing(cryptoObject, "randomUUID")) {
    // Identifiers may end up in addresses or rooms: take the engine's strong source
    // wherever it has one.
    define(cryptoObject, "randomUUID", function randomUUID() {
      var bytes = new Uint8Array(16);
      if (typeof cryptoObject.getRandomValues === "function") cryptoObject.getRandomValues(bytes);
      else for (var i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
      bytes[6] = (bytes[6] & 0x0f) | 0x40;
      bytes[8] = (bytes[8] & 0x3f) | 0x80;
      var hex = "";
      for (var j = 0; j < 16; j++) {
        if (j === 4 || j === 6 || j === 8 || j === 10) hex += "-";
        hex += (bytes[j] + 0x100).toString(16).slice(1);
      }
      return hex;
    });
  }

  function replaceChildren() {
    // Collected first, so that a node that is already a child survives the clearing.
    var fragment = document.createDocumentFragment();
    for (var i = 0; i < arguments.length; i++) {
      var item = arguments[i];
      fragment.appendChild(item instanceof window.Node ? item : document.createTextNode(String(item)));
    }
    while (this.firstChild) this.removeChild(this.firstChild);
    this.appendChild(fragment);
  }
  [window.Element, window.DocumentFragment].forEach(function (type) {
    if (type && isMissing(type.prototype, "replaceChildren")) define(type.prototype, "replaceChildren", replaceChildren);
  });

  if (isMissing(Array.prototype, "at")) {
    define(Array.prototype, "at", function at(index) {
      var list = requireObject(this, "Array.prototype.at");
      var length = list.length >>> 0;
      var n = Number(index);
      n = n !== n ? 0 : n < 0 ? Math.ceil(n) : Math.floor(n);
      if (n < 0) n += length;
      return n < 0 || n >= length ? undefined : list[n];
    });
  }

  if (isMissing(window, "structuredClone")) {
    define(window, "structuredClone", function structuredClone(value) {
      return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
    });
  }

  if (isMissing(window, "queueMicrotask")) {
    define(window, "queueMicrotask", function queueMicrotask(callback) {
      if (typeof callback !== "function") throw new TypeError("queueMicrotask needs a function");
      Promise.resolve()
        .then(function () {
          callback();
        })
        .catch(function (error) {
          // Rethrown outside the promise, so that it reaches the window's error handlers.
          setTimeout(function () {
            throw error;
          }, 0);
        });
    });
  }

  if (isMissing(window, "ResizeObserver") && libraries.ResizeObserver) {
    define(window, "ResizeObserver", libraries.ResizeObserver());
  }

  if (typeof globalThis === "undefined") define(window, "globalThis", window);

  if (isMissing(Object, "fromEntries")) {
    define(Object, "fromEntries", function fromEntries(entries) {
      requireObject(entries, "Object.fromEntries");
      var result = {};
      var add = function (pair) {
        if (pair !== Object(pair)) throw new TypeError("Object.fromEntries needs key-value pairs");
        // Defined, not assigned: a key "__proto__" is an own property, as in the engines.
        Object.defineProperty(result, pair[0], { value: pair[1], writable: true, enumerable: true, configurable: true });
      };
      if (typeof Symbol === "function" && typeof entries[Symbol.iterator] === "function") {
        var iterator = entries[Symbol.iterator]();
        for (var step = iterator.next(); !step.done; step = iterator.next()) add(step.value);
      } else {
        for (var i = 0; i < entries.length; i++) add(entries[i]);
      }
      return result;
    });
  }

  if (isMissing(String.prototype, "replaceAll")) {
    define(String.prototype, "replaceAll", function replaceAll(search, replacement) {
      var text = String(requireObject(this, "String.prototype.replaceAll"));
      if (search instanceof RegExp) {
        if (!search.global) throw new TypeError("replaceAll needs a global regular expression");
        return text.replace(search, replacement);
      }
      search = String(search);
      if (typeof replacement !== "function") {
        replacement = String(replacement);
        if (search !== "") return text.split(search).join(replacement);
      }
      // An empty search matches between every character; a function is asked per match.
      var out = "";
      var from = 0;
      var step = Math.max(1, search.length);
      for (var at = text.indexOf(search); at !== -1 && at <= text.length; at = text.indexOf(search, at + step)) {
        out += text.slice(from, at) + (typeof replacement === "function" ? String(replacement(search, at, text)) : replacement);
        from = at + search.length;
        if (search === "" && at === text.length) break;
      }
      return out + text.slice(from);
    });
  }

  if (typeof Promise === "function" && isMissing(Promise.prototype, "finally")) {
    define(Promise.prototype, "finally", function (onFinally) {
      if (typeof onFinally !== "function") return this.then(onFinally, onFinally);
      var P = typeof this.constructor === "function" ? this.constructor : Promise;
      return this.then(
        function (value) {
          return P.resolve(onFinally()).then(function () {
            return value;
          });
        },
        function (reason) {
          return P.resolve(onFinally()).then(function () {
            throw reason;
          });
        },
      );
    });
  }

  // ---- Pointer events from mouse events -----------------------------------------------

  if (typeof window.PointerEvent !== "function") {
    var captured = null;
    var proto = window.Element.prototype;
    if (isMissing(proto, "setPointerCapture")) {
      define(proto, "setPointerCapture", function setPointerCapture() {
        captured = this;
      });
    }
    if (isMissing(proto, "releasePointerCapture")) {
      define(proto, "releasePointerCapture", function releasePointerCapture() {
        if (captured === this) captured = null;
      });
    }

    var pointerTypes = { mousedown: "pointerdown", mousemove: "pointermove", mouseup: "pointerup", mouseover: "pointerover", mouseout: "pointerout" };

    var relayed = function (type, mouse) {
      var init = {
        bubbles: true,
        cancelable: true,
        view: window,
        detail: mouse.detail,
        screenX: mouse.screenX,
        screenY: mouse.screenY,
        clientX: mouse.clientX,
        clientY: mouse.clientY,
        ctrlKey: mouse.ctrlKey,
        shiftKey: mouse.shiftKey,
        altKey: mouse.altKey,
        metaKey: mouse.metaKey,
        button: mouse.button,
        buttons: mouse.buttons,
        relatedTarget: mouse.relatedTarget,
      };
      var event;
      try {
        event = new window.MouseEvent(type, init);
      } catch (e) {
        event = document.createEvent("MouseEvents");
        event.initMouseEvent(type, true, true, window, init.detail, init.screenX, init.screenY, init.clientX, init.clientY,
                             init.ctrlKey, init.altKey, init.shiftKey, init.metaKey, init.button, init.relatedTarget);
        define(event, "buttons", init.buttons);
      }
      define(event, "pointerId", 1);
      define(event, "pointerType", "mouse");
      define(event, "isPrimary", true);
      return event;
    };

    Object.keys(pointerTypes).forEach(function (mouseType) {
      window.addEventListener(
        mouseType,
        function (mouse) {
          var type = pointerTypes[mouseType];
          // An element that left the document cannot hold the capture any more.
          if (captured && !document.documentElement.contains(captured)) captured = null;
          var to = captured || mouse.target;
          if (!to || typeof to.dispatchEvent !== "function") return;
          if (!to.dispatchEvent(relayed(type, mouse))) mouse.preventDefault();
          if (type === "pointerup") captured = null;
        },
        true,
      );
    });
  }

  // ---- Dialogs ----------------------------------------------------------------------

  if (typeof document.createElement("dialog").showModal !== "function" && libraries.dialogPolyfill) {
    var dialogs = libraries.dialogPolyfill();
    var register = function (root) {
      if (root.localName === "dialog") dialogs.registerDialog(root);
      var found = root.querySelectorAll ? root.querySelectorAll("dialog") : [];
      for (var i = 0; i < found.length; i++) dialogs.registerDialog(found[i]);
    };
    register(document);
    // The parser adds the page's dialogs after this script; the page may add more.
    new window.MutationObserver(function (records) {
      for (var i = 0; i < records.length; i++) {
        var added = records[i].addedNodes;
        for (var j = 0; j < added.length; j++) if (added[j].nodeType === 1) register(added[j]);
      }
    }).observe(document, { childList: true, subtree: true });
  }

  // ---- Flex-gap emulation -----------------------------------------------------------

  var FLEX = { flex: true, "inline-flex": true, "-webkit-flex": true, "-webkit-inline-flex": true };
  var AUTO_PROPS = ["margin-top", "margin-right", "margin-bottom", "margin-left", "margin-inline-start", "margin-inline-end",
                    "-webkit-margin-start", "-webkit-margin-end"];

  var flexGapSupported = function (body) {
    var probe = document.createElement("div");
    probe.style.cssText = "display:flex;flex-direction:column;row-gap:1px;position:absolute;top:0;left:0;visibility:hidden;pointer-events:none";
    for (var i = 0; i < 2; i++) {
      var bar = document.createElement("div");
      bar.style.cssText = "height:1px;flex:none";
      probe.appendChild(bar);
    }
    body.appendChild(probe);
    var supported = probe.scrollHeight === 3;
    body.removeChild(probe);
    return supported;
  };

  var FlexGap = function (body) {
    this.body = body;
    this.changed = new Map(); // container -> records of the child margins it set
    this.pending = false;
    this.selfWriting = false;
    this.selfTimer = 0;
    this.autoRules = null;
  };

  FlexGap.prototype.install = function () {
    var self = this;
    document.documentElement.classList.add("tovel-legacy-flex-gap");
    new window.MutationObserver(function (records) {
      for (var i = 0; i < records.length; i++) {
        var r = records[i];
        if (r.type === "attributes" && r.attributeName === "style" && self.selfWriting) continue;
        self.schedule();
        return;
      }
    }).observe(this.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["class", "style", "hidden", "open", "data-mode"] });
    window.addEventListener("resize", function () {
      self.schedule();
    });
    // Parsing can end before the style sheets have arrived; a sheet that arrives later
    // changes the layout without any change in the body.
    document.addEventListener(
      "load",
      function (event) {
        var node = event.target;
        if (node && (node.localName === "link" || node.localName === "style")) self.schedule();
      },
      true,
    );
    window.addEventListener("load", function () {
      self.schedule();
    });
    this.refresh();
  };

  FlexGap.prototype.schedule = function () {
    if (this.pending) return;
    this.pending = true;
    var self = this;
    var run = function () {
      self.refresh();
    };
    if (typeof window.requestAnimationFrame === "function") window.requestAnimationFrame(run);
    else setTimeout(run, 16);
  };

  // Our own style writes would wake the observer: they are ignored until the event loop
  // has turned once after the last of them.
  FlexGap.prototype.wrote = function () {
    var self = this;
    this.selfWriting = true;
    if (this.selfTimer) clearTimeout(this.selfTimer);
    this.selfTimer = setTimeout(function () {
      self.selfWriting = false;
      self.selfTimer = 0;
    }, 0);
  };

  FlexGap.prototype.refresh = function () {
    this.pending = false;
    this.autoRules = null;
    var self = this;
    var root = document.documentElement;
    // First the containers that left the document, and children that left their container
    // (a page may move one into another flex box, which must see its own margins).
    this.changed.forEach(function (records, container) {
      if (!root.contains(container)) self.restore(container);
      else
        self.restore(container, function (r) {
          return r.child.parentNode !== container;
        });
    });
    var elements = [this.body];
    var all = this.body.getElementsByTagName("*");
    for (var i = 0; i < all.length; i++) elements.push(all[i]);
    for (var j = 0; j < elements.length; j++) {
      var element = elements[j];
      var style = window.getComputedStyle(element);
      if (style && FLEX[style.display]) this.apply(element, style);
      else if (this.changed.has(element)) {
        this.restore(element);
        this.changed.delete(element);
      }
    }
  };

  // Puts back the inline margins the container set (those that `which` selects). A margin
  // the page has rewritten since is the page's own now and stays.
  FlexGap.prototype.restore = function (container, which) {
    var records = this.changed.get(container);
    if (!records) return;
    var kept = [];
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      if (which && !which(r)) {
        kept.push(r);
        continue;
      }
      if (r.child.style.getPropertyValue(r.prop) !== r.written) continue;
      if (r.inline) r.child.style.setProperty(r.prop, r.inline, r.priority);
      else r.child.style.removeProperty(r.prop);
      this.wrote();
    }
    if (kept.length) this.changed.set(container, kept);
    else this.changed.delete(container);
  };

  FlexGap.prototype.setGap = function (container, child, prop, gap) {
    var records = this.changed.get(container);
    if (!records) this.changed.set(container, (records = []));
    var record = null;
    for (var i = 0; i < records.length && !record; i++) if (records[i].child === child && records[i].prop === prop) record = records[i];
    if (!record) {
      var base = window.getComputedStyle(child).getPropertyValue(prop);
      if (!base || base === "auto") return;
      record = { child: child, prop: prop, inline: child.style.getPropertyValue(prop), priority: child.style.getPropertyPriority(prop), base: base };
      records.push(record);
    }
    child.style.setProperty(prop, "calc(" + record.base + " + " + gap + ")");
    record.written = child.style.getPropertyValue(prop);
    this.wrote();
  };

  var gapValue = function (style, name) {
    var value = (style.getPropertyValue(name) || "").trim();
    return value === "" || value === "0" || value === "0px" || value === "normal" ? "" : value;
  };

  FlexGap.prototype.apply = function (container, style) {
    this.restore(container);

    var direction = style.flexDirection || style.webkitFlexDirection || "row";
    var wrapMode = style.flexWrap || style.webkitFlexWrap || "nowrap";
    var rtl = style.direction === "rtl";
    var isRow = direction.indexOf("row") === 0;
    var reversed = direction.indexOf("reverse") !== -1;
    var wrapping = wrapMode !== "nowrap";
    var wrapReverse = wrapMode === "wrap-reverse";
    var gapX = gapValue(style, "--tovel-flex-gap-x");
    var gapY = gapValue(style, "--tovel-flex-gap-y");
    var mainGap = isRow ? gapX : gapY;
    var crossGap = isRow ? gapY : gapX;
    if (!mainGap && (!wrapping || !crossGap)) return;

    var kids = [];
    for (var i = 0; i < container.children.length; i++) {
      var child = container.children[i];
      var cs = window.getComputedStyle(child);
      if (cs.display !== "none" && cs.position !== "absolute" && cs.position !== "fixed") kids.push(child);
    }
    if (kids.length < 2) return;

    // Start sides: the main margin lies on the side the line starts from, the cross
    // margin on the side facing the previous line.
    var mainFromStart = isRow ? reversed === rtl : !reversed; // left (rows) or top (columns)
    var mainProp = isRow ? (mainFromStart ? "margin-left" : "margin-right") : mainFromStart ? "margin-top" : "margin-bottom";
    var crossProp = isRow ? (wrapReverse ? "margin-bottom" : "margin-top") : wrapReverse === rtl ? "margin-left" : "margin-right";
    var crossFromStart = crossProp === "margin-top" || crossProp === "margin-left";

    var autoSides = [];
    for (var k = 0; k < kids.length; k++) autoSides.push(this.autoMargins(kids[k], [mainProp, crossProp]));
    var isAuto = function (child, prop) {
      return autoSides[kids.indexOf(child)][prop];
    };

    var group = function () {
      var lines = [];
      for (var n = 0; n < kids.length; n++) {
        var rect = kids[n].getBoundingClientRect();
        var start = isRow ? rect.top : rect.left;
        var end = isRow ? rect.bottom : rect.right;
        var line = wrapping ? null : lines[0] || null;
        for (var l = 0; wrapping && l < lines.length && !line; l++) {
          var c = lines[l];
          // A child of no cross size joins the line that holds its start.
          var joins = end - start > 0.5 ? Math.min(end, c.end) - Math.max(start, c.start) > 0.5 : start >= c.start - 0.5 && start <= c.end + 0.5;
          if (joins) line = c;
        }
        if (!line) lines.push((line = { start: start, end: end, items: [] }));
        line.start = Math.min(line.start, start);
        line.end = Math.max(line.end, end);
        line.items.push({ child: kids[n], rect: rect });
      }
      lines.sort(function (a, b) {
        return crossFromStart ? a.start - b.start : b.end - a.end;
      });
      return lines.map(function (line) {
        line.items.sort(function (a, b) {
          if (isRow) return mainFromStart ? a.rect.left - b.rect.left : b.rect.right - a.rect.right;
          return mainFromStart ? a.rect.top - b.rect.top : b.rect.bottom - a.rect.bottom;
        });
        return line.items.map(function (item) {
          return item.child;
        });
      });
    };

    var self = this;
    var mainGaps = function (lines) {
      lines.forEach(function (line) {
        for (var m = 1; m < line.length; m++) if (!isAuto(line[m], mainProp)) self.setGap(container, line[m], mainProp, mainGap);
      });
    };
    var onlyFor = function (child, prop) {
      return function (r) {
        return r.child === child && r.prop === prop;
      };
    };

    if (mainGap) {
      mainGaps(group());
      // The gaps may have pushed children onto other lines: once more on the new lines,
      // and a child that now starts a line gets its own margin back.
      var regrouped = group();
      mainGaps(regrouped);
      regrouped.forEach(function (line) {
        self.restore(container, onlyFor(line[0], mainProp));
      });
    }
    this.restore(container, function (r) {
      return r.prop === crossProp;
    });
    if (wrapping && crossGap) {
      var lines = group();
      for (var q = 1; q < lines.length; q++) {
        for (var p = 0; p < lines[q].length; p++) if (!isAuto(lines[q][p], crossProp)) this.setGap(container, lines[q][p], crossProp, crossGap);
      }
    }
  };

  // Which of the given sides carry an automatic margin (auto-margin alignment must keep
  // working), by inline style, computed value or a matching style rule.
  FlexGap.prototype.autoMargins = function (child, props) {
    var result = {};
    var computed = window.getComputedStyle(child);
    for (var i = 0; i < props.length; i++) {
      var prop = props[i];
      var inline = child.style.getPropertyValue(prop);
      var value = computed.getPropertyValue(prop);
      if (inline) result[prop] = inline === "auto";
      else if (value === "auto") result[prop] = true;
      else if (value === "0px") result[prop] = false;
      else result[prop] = this.ruleSaysAuto(child, prop, computed.direction === "rtl");
    }
    return result;
  };

  FlexGap.prototype.ruleSaysAuto = function (child, prop, rtl) {
    if (!this.autoRules) this.autoRules = collectAutoRules();
    var names = [prop];
    if (prop === "margin-left") names.push(rtl ? "margin-inline-end" : "margin-inline-start", rtl ? "-webkit-margin-end" : "-webkit-margin-start");
    if (prop === "margin-right") names.push(rtl ? "margin-inline-start" : "margin-inline-end", rtl ? "-webkit-margin-start" : "-webkit-margin-end");
    var matches = child.matches || child.webkitMatchesSelector;
    for (var i = 0; i < this.autoRules.length; i++) {
      var rule = this.autoRules[i];
      var named = false;
      for (var n = 0; n < names.length && !named; n++) named = !!rule.sides[names[n]];
      if (!named) continue;
      try {
        if (matches.call(child, rule.selector)) return true;
      } catch (e) {
        // A selector this engine cannot match does not apply to the child either.
      }
    }
    return false;
  };

  var mediaMatches = function (media) {
    var text = media && media.mediaText;
    return !text || !window.matchMedia || window.matchMedia(text).matches;
  };

  var supportsMatches = function (condition) {
    try {
      return !window.CSS || typeof window.CSS.supports !== "function" || window.CSS.supports(condition);
    } catch (e) {
      return false;
    }
  };

  // The style rules that set some margin to auto, from every sheet that can be read. A
  // sheet from another origin cannot be, and is skipped.
  var collectAutoRules = function () {
    var found = [];
    var visitRules = function (rules, depth) {
      for (var i = 0; i < rules.length; i++) {
        var rule = rules[i];
        if (rule.type === 1) {
          var sides = null;
          for (var p = 0; p < AUTO_PROPS.length; p++) {
            if (rule.style.getPropertyValue(AUTO_PROPS[p]) === "auto") (sides = sides || {})[AUTO_PROPS[p]] = true;
          }
          if (sides) found.push({ selector: rule.selectorText, sides: sides });
        } else if (rule.type === 3) {
          if (rule.styleSheet && mediaMatches(rule.media)) visitSheet(rule.styleSheet, depth + 1);
        } else if (rule.type === 4) {
          if (mediaMatches(rule.media)) visitRules(rule.cssRules, depth + 1);
        } else if (rule.type === 12) {
          if (supportsMatches(rule.conditionText)) visitRules(rule.cssRules, depth + 1);
        } else if (rule.cssRules && depth < 16) {
          visitRules(rule.cssRules, depth + 1);
        }
      }
    };
    var visitSheet = function (sheet, depth) {
      if (!sheet || sheet.disabled || depth > 16 || !mediaMatches(sheet.media)) return;
      var rules;
      try {
        rules = sheet.cssRules;
      } catch (e) {
        return;
      }
      if (rules) visitRules(rules, depth);
    };
    for (var s = 0; s < document.styleSheets.length; s++) visitSheet(document.styleSheets[s], 0);
    return found;
  };

  var startFlexGap = function () {
    var body = document.body;
    if (!body) return;
    var forced = window.__TOVEL_FORCE_LEGACY_FLEX_GAP === true;
    if (!forced && flexGapSupported(body)) return;
    new FlexGap(body).install();
  };

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startFlexGap);
  else startFlexGap();

  window.__tovelCompatibility = { target: target, installed: true };
})(window, document);
