// The review notes: the list, replies and sending a note.

import { t, pick } from "./texts.js";
import { $, isObj, num, str, arr, noop, shown, setText, setAttr, showEl, make } from "./helpers.js";
import { app } from "./state.js";
import { send, showNotice } from "./call-road.js";
import { timecode } from "./clock.js";

var notesSig = "";
var replyTo = null;
function refreshNotes() {
  var comments = arr(app.stream.comments).filter(isObj);
  var author = $("note-author");
  if (!author.value && document.activeElement !== author && typeof app.ui.noteAuthor === "string") author.value = shown(app.ui.noteAuthor, 40);
  setAttr(author, "placeholder", pick("称呼", "Name", "お名前"));
  setAttr($("note-text"), "placeholder", pick("输入回复或时间戳批注…", "Send reply or timestamped note...", "返信またはタイムコードメモを入力…"));
  var sig = JSON.stringify(comments) + app.ui.language;
  if (sig === notesSig) return;
  notesSig = sig;
  var list = $("notes-list");
  if (!comments.length) {
    list.replaceChildren(make("li", "empty", t("No review notes yet.")));
    return;
  }
  list.replaceChildren.apply(list, comments.map(function (c) {
    var host = c.role === "host";
    var row = make("li", "note" + (host ? " host" : ""));
    var meta = make("div", "note-meta");
    var barBeat = shown(c.barBeat, 80);
    if (barBeat) meta.appendChild(make("span", "tag", barBeat));
    meta.appendChild(make("span", "note-time", "@ " + timecode(num(c.timeMs, 0))));
    if (host) meta.appendChild(make("span", "tag studio", t("Studio")));
    meta.appendChild(make("span", "note-author", shown(c.author, 80)));
    meta.appendChild(make("span", "note-created", shown(c.createdAt, 80)));
    var reply = make("button", "note-reply", t("Reply"));
    reply.type = "button";
    reply.addEventListener("click", function () { startReply(num(c.timeMs, 0), str(c.author)); });
    meta.appendChild(reply);
    row.appendChild(meta);
    row.appendChild(make("p", "note-text", shown(c.text, 600)));
    return row;
  }));
}
function startReply(timeMs, author) {
  replyTo = { timeMs: timeMs, author: author };
  showEl($("reply-bar"), true);
  setText($("reply-text"), pick("回复", "Reply", "返信") + " @ " + timecode(timeMs) + " · " + shown(author, 40));
  var field = $("note-text"), prefix = "@" + author + " ";
  if (field.value.indexOf(prefix) !== 0) field.value = (prefix + field.value).slice(0, 300);
  field.focus();
}
function cancelReply() {
  replyTo = null;
  showEl($("reply-bar"), false);
}
function sendNote() {
  var text = $("note-text").value.trim();
  if (!text) return Promise.resolve();
  var data = { author: $("note-author").value, text: text };
  if (replyTo) data.timeMs = replyTo.timeMs;
  return send("sendComment", data).then(function () {
    $("note-text").value = "";
    cancelReply();
    showNotice(t("Note sent"));
  }, noop);
}

export { refreshNotes, cancelReply, sendNote };
