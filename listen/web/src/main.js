// Tovel Listen's page: the start-up, and what the page's tests reach. Built into app.js (one
// classic deferred script) from the modules beside this one; README.md says which holds what.
// Text from the editor, peers, files and the user is only ever set as text, a value or an
// attribute: no markup is built from data.

import { t, pick } from "./texts.js";
import { $, isObj } from "./helpers.js";
import { app, page } from "./state.js";
import { bridge, native, send, begin, end, setValue, change, preference, showNotice } from "./call-road.js";
import { sync, onFrame } from "./snapshot.js";
import { layout, dialogs, anyDialogOpen } from "./layout.js";
import { replaceIcons } from "./icons.js";
import { stoneCrop, buildKnobs } from "./knobs.js";
import { timecode, barBeatParts } from "./clock.js";
import { expiryText, refreshExpiry } from "./connection.js";
import { buildScaleChoice } from "./settings.js";
import { parseKeySpec, formatKeySpec, dangerousSpec, globalEligible } from "./ptt-keys.js";
import { buildPttPresets } from "./talkback.js";
import { video, catalog } from "./video.js";
import { rsDivisor, rsRemainder, qrFormatBits, qrVersionBits, encodeQrMatrix, renderQrSvg } from "./qr.js";
import { openGuide } from "./guide.js";
import { installMock } from "./preview.js";
import { bindAll } from "./binding.js";

function start() {
  dialogs().forEach(function (d) { if ($("app").contains(d)) document.body.appendChild(d); });
  replaceIcons();
  buildScaleChoice();
  buildPttPresets();
  var ready = native ? Promise.resolve() : installMock();
  ready.then(function () { return send("initialize"); }).then(function (first) {
    buildKnobs();
    sync(first);
    layout();
    window.addEventListener("resize", layout);
    bindAll();
    setInterval(refreshExpiry, 1000);
    if (native) bridge.on("tovelFrame", onFrame);
    page.ready = true;
    document.body.setAttribute("data-ready", "1");
    if (isObj(first) && isObj(first.ui) && first.ui.onboardingDone === false)
      setTimeout(function () { if (!anyDialogOpen()) openGuide(); }, 180);
  }).catch(function (e) {
    showNotice(e && e.message ? e.message : String(e), true);
  });
}

// What the page's tests reach.
page.app = app;
page.native = native;
page.send = send;
page.begin = begin;
page.end = end;
page.set = setValue;
page.change = change;
page.preference = preference;
page.sync = sync;
page.onFrame = onFrame;
page.t = t;
page.pick = pick;
page.timecode = timecode;
page.barBeatParts = barBeatParts;
page.expiryText = expiryText;
page.encodeQrMatrix = encodeQrMatrix;
page.renderQrSvg = renderQrSvg;
page.qrParts = { rsDivisor: rsDivisor, rsRemainder: rsRemainder, formatBits: qrFormatBits, versionBits: qrVersionBits };
page.parseKeySpec = parseKeySpec;
page.formatKeySpec = formatKeySpec;
page.dangerousSpec = dangerousSpec;
page.globalEligible = globalEligible;
page.stoneCrop = stoneCrop;
page.catalog = catalog;
page.video = video;
window.tovelListenPage = page;

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();
