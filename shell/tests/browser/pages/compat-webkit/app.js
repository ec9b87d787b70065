// Checks the layer in this engine, lets it show its banner for a deliberate error, opens
// a dialog, and only then greets the editor: the check's round trip passes only when
// every check here did.
"use strict";

var bridge = TovelBridge.create({ functionName: "tovel", initialisationKey: "tovelListen" });
var problems = [];
var check = function (ok, what) {
  if (!ok) problems.push(what);
};

bridge.on("tovelFrame", function (frame) {
  bridge.call("frameSeen", { n: frame.n }).catch(function () {});
});

var afterFrames = function (then) {
  requestAnimationFrame(function () {
    requestAnimationFrame(function () {
      setTimeout(then, 0);
    });
  });
};

var run = function () {
  var record = window.__tovelCompatibility || {};
  check(record.target === "safari11" && record.installed === true, "compatibility record");
  check(document.documentElement.classList.contains("tovel-legacy-flex-gap"), "emulation not installed");
  var chips = document.getElementById("chips").children;
  var lefts = [], tops = [];
  for (var i = 0; i < chips.length; i++) {
    lefts.push(getComputedStyle(chips[i]).marginLeft);
    tops.push(getComputedStyle(chips[i]).marginTop);
  }
  check(lefts.join() === "0px,8px,8px,0px,8px,8px", "main gaps " + lefts.join());
  check(tops.join() === "0px,0px,0px,4px,4px,4px", "cross gaps " + tops.join());

  // A meter's level clips its fill (the whole scale) through calc() over a custom property; an
  // engine that refused that would show every bar full.
  var fills = document.querySelectorAll("#meters .meter-fill");
  for (var m = 0; m < fills.length; m++) {
    fills[m].style.setProperty("--level", String(0.3 * (m + 1)));
    check(/inset\(/.test(getComputedStyle(fills[m]).clipPath), "meter clip " + getComputedStyle(fills[m]).clipPath);
  }

  var dialog = document.getElementById("about");
  dialog.showModal();
  check(dialog.open, "dialog not open");

  setTimeout(function () {
    throw new Error("示例：页面脚本出错");
  }, 0);
  setTimeout(function () {
    var banner = document.getElementById("tovel-startup-error");
    check(banner && /示例：页面脚本出错$/.test(banner.textContent) && banner.textContent.indexOf("界面加载异常，请记录此信息并重新打开插件：") === 0, "banner");
    check(!document.documentElement.classList.contains("native-loading"), "native-loading kept");
    document.getElementById("status").textContent = problems.length ? problems.join("; ") : "all checks passed";
    if (problems.length) bridge.call("layerProblems", { problems: problems }).catch(function () {});
    else bridge.call("hello", { from: "compat" }).catch(function () {});
  }, 50);
};

window.addEventListener("load", function () {
  afterFrames(run);
});
