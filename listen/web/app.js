// Stand-in page: asks the editor for its state and shows the frames it sends. Texts from
// the editor (room ids, names, comments) are set as text, pictures only as data URLs.
"use strict";

(function () {
  var juce = window.__JUCE__;
  var native = !!(juce && juce.backend && juce.initialisationData && juce.initialisationData.tovelListen);
  var nextId = 0;
  var pending = new Map();
  var page = (window.tovelStandIn = { frames: 0, lastFrame: null, state: null, videoFrames: [] });

  function show(id, text) {
    document.getElementById(id).textContent = text;
  }

  function call(command, data) {
    if (!native) return Promise.reject(new Error("no editor"));
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      juce.backend.emitEvent("__juce__invoke", { name: "tovel", params: [command, data === undefined ? {} : data], resultId: id });
    });
  }

  function showState(state) {
    page.state = state;
    var s = state.stream;
    show("role", s.role + (s.active ? " (on)" : ""));
    show("status", s.status + (s.error ? " – " + s.error : ""));
    show("room", s.roomId || "–");
    show("preset", state.preset + (state.dirty ? " *" : ""));
    show("comments", String(s.comments.length));
  }

  function showVideo(videoFrames) {
    var list = document.getElementById("video");
    [["peer", videoFrames.peers], ["studio", videoFrames.studio]].forEach(function (group) {
      Object.keys(group[1]).forEach(function (key) {
        var url = String(group[1][key]);
        if (url.indexOf("data:image/jpeg;base64,") !== 0) return;
        var id = "video-" + group[0] + "-" + key;
        var img = document.getElementById(id);
        if (!img) {
          var item = document.createElement("li");
          img = document.createElement("img");
          img.id = id;
          img.alt = group[0] + " " + key;
          item.appendChild(img);
          list.appendChild(item);
        }
        img.src = url;
      });
    });
  }

  function onFrame(frame) {
    page.frames += 1;
    page.lastFrame = frame;
    show("frames", String(page.frames));
    var m = frame.meter;
    show("meters", m.input.toFixed(1) + " / " + m.output.toFixed(1) + " / " + m.studioMic.toFixed(1) + " dB");
    if (frame.videoFrames) {
      page.videoFrames.push(frame.videoFrames);
      showVideo(frame.videoFrames);
    }
    showState(frame);
  }

  function failed(error) {
    show("mode", "failed: " + error.message);
  }

  function start() {
    if (!native) {
      show("mode", "preview (no editor)");
      return;
    }
    show("mode", "native " + juce.initialisationData.tovelListen[0]);

    juce.backend.addEventListener("__juce__complete", function (payload) {
      var entry = payload && pending.get(payload.promiseId);
      if (!entry) return;
      pending.delete(payload.promiseId);
      var result = payload.result;
      if (result !== null && typeof result === "object" && result.error) entry.reject(new Error(String(result.error)));
      else entry.resolve(result);
    });
    juce.backend.addEventListener("tovelFrame", onFrame);

    page.call = call;
    call("initialize").then(function (state) {
      showState(state);
      page.ready = true;
      document.body.setAttribute("data-ready", "1");
    }, failed);
  }

  document.addEventListener("DOMContentLoaded", start);
})();
