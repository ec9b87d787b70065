// The roster of peers in the room.

import { t, pick } from "./texts.js";
import { $, isObj, str, arr, shown, setText, showEl, setClass, make } from "./helpers.js";
import { app } from "./state.js";

var rosterSig = "";
function peerName(p) { return shown(str(p.name), 80) || "#" + p.id; }
function refreshRoster() {
  var peers = arr(app.stream.onlinePeers).filter(isObj);
  var speakers = peers.filter(function (p) { return p.speaking === true; }).map(peerName);
  setText($("roster-count"), String(peers.length));
  var speaking = $("speaking-pill");
  showEl(speaking, speakers.length > 0);
  if (speakers.length) setText(speaking, pick("发言中：", "Speaking: ", "通話中: ") + speakers.join(" / "));
  var online = $("mini-online");
  setText(online, speakers.length ? speakers[0] : peers.length + (app.ui.language === "en" ? "" : "人"));
  setClass(online, "speaking", speakers.length > 0);
  var sig = JSON.stringify(peers) + app.ui.language;
  if (sig === rosterSig) return;
  rosterSig = sig;
  var list = $("roster-list");
  if (!peers.length) {
    list.replaceChildren(make("li", "empty", t("No listeners online.")));
    return;
  }
  list.replaceChildren.apply(list, peers.map(function (p) {
    var row = make("li", "peer" + (p.speaking === true ? " speaking" : ""));
    row.appendChild(make("span", "dot"));
    row.appendChild(make("span", "peer-name", peerName(p)));
    var tag = function (text) { row.appendChild(make("span", "tag", text)); };
    if (p.speaking === true) tag(pick("说话", "LIVE", "通話"));
    if (p.hasVideo === true) tag("CAM");
    if (p.observer === true) tag(pick("旁听", "OBS", "視聴"));
    var kind = str(p.clientKind);
    if (kind) tag(kind === "ios" ? "iOS" : kind === "web" ? "Web" : kind === "plugin" ? "DAW" : shown(kind, 60));
    return row;
  }));
}

export { refreshRoster };
