// Decodes the video frames' JPEG pictures away from the page's main thread: a data address in,
// a bitmap out (or a failure for a picture that does not decode).
"use strict";

var PREFIX = "data:image/jpeg;base64,";

self.onmessage = function (event) {
  var job = event.data;
  var bytes;
  try {
    var text = atob(String(job.url).slice(PREFIX.length));
    bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  } catch (e) {
    self.postMessage({ key: job.key, failed: true });
    return;
  }
  createImageBitmap(new Blob([bytes], { type: "image/jpeg" })).then(
    function (bitmap) { self.postMessage({ key: job.key, bitmap: bitmap }, [bitmap]); },
    function () { self.postMessage({ key: job.key, failed: true }); });
};
