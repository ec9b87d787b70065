// The Listen page's frame-picture path in this engine: where it has workers and bitmaps the
// page decodes pictures in frame-decoder.js, so that must give a bitmap of the right size that
// a bitmap canvas takes; only then (or where the page falls back to plain images) the page greets
// the editor, and the check's round trip passes.
"use strict";

var bridge = TovelBridge.create({ functionName: "tovel", initialisationKey: "tovelListen" });
var JPEG = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYIDAoMDAsKCwsNDhIQDQ4RDgsLEBYQERMUFRUVDA8XGBYUGBIUFRT/2wBDAQMEBAUEBQkFBQkUDQsNFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBT/wAARCAAGAAgDAREAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAAB//EABQQAQAAAAAAAAAAAAAAAAAAAAD/xAAVAQEBAAAAAAAAAAAAAAAAAAAHCP/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/ABcVLDf/2Q==";
var statusLine = document.getElementById("status");

bridge.on("tovelFrame", function (frame) {
  bridge.call("frameSeen", { n: frame.n }).catch(function () {});
});

function done(path, problem) {
  statusLine.textContent = problem ? path + ": " + problem : path + ": ok";
  if (problem) bridge.call("decoderProblem", { path: path, problem: problem }).catch(function () {});
  else bridge.call("hello", { from: "decoder " + path }).catch(function () {});
}

window.addEventListener("load", function () {
  if (!(window.Worker && window.createImageBitmap && window.ImageBitmapRenderingContext)) {
    done("images");
    return;
  }
  var worker;
  try {
    worker = new Worker("frame-decoder.js");
  } catch (e) {
    done("bitmaps", "no worker: " + e.message);
    return;
  }
  setTimeout(function () { if (statusLine.textContent === "checking…") done("bitmaps", "no answer from the worker"); }, 4000);
  var broken = false;
  worker.onmessage = function (event) {
    var m = event.data;
    if (m.key === "broken") {
      broken = m.failed === true;
      worker.postMessage({ key: "tile", url: JPEG });
      return;
    }
    if (!broken) return done("bitmaps", "a broken picture was not refused");
    if (!m.bitmap) return done("bitmaps", "no bitmap");
    if (m.bitmap.width !== 8 || m.bitmap.height !== 6) return done("bitmaps", "size " + m.bitmap.width + "x" + m.bitmap.height);
    var canvas = document.getElementById("tile");
    canvas.width = 8;
    canvas.height = 6;
    canvas.getContext("bitmaprenderer").transferFromImageBitmap(m.bitmap);
    done("bitmaps");
  };
  worker.onerror = function (e) { done("bitmaps", "worker error " + (e && e.message)); };
  worker.postMessage({ key: "broken", url: "data:image/jpeg;base64,AAAA" });
});
