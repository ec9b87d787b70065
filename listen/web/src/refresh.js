// Redrawing the panels from the page state.

import { $ } from "./helpers.js";
import { app } from "./state.js";
import { applyLanguage } from "./languages.js";
import { redrawKnobs } from "./knobs.js";
import { refreshHeader } from "./header.js";
import { refreshConnection, refreshSecurity, refreshStatusLine } from "./connection.js";
import { refreshSettings } from "./settings.js";
import { refreshTalkback } from "./talkback.js";
import { refreshVideo } from "./video.js";
import { refreshRoster } from "./roster.js";
import { refreshNotes } from "./notes.js";
import { renderQrDialog } from "./qr.js";
import { renderGuide, renderManual } from "./guide.js";

function refreshStream() {
  applyLanguage();
  refreshHeader();
  refreshConnection();
  refreshSecurity();
  refreshStatusLine();
  refreshSettings();
  refreshTalkback();
  refreshVideo();
  refreshRoster();
  refreshNotes();
  if ($("qr-dialog").open) renderQrDialog();
  if ($("guide-dialog").open) renderGuide(false);
  if ($("manual-dialog").open && $("manual-body").getAttribute("data-language") !== app.ui.language) renderManual();
}
function refreshAll() {
  refreshStream();
  redrawKnobs();
}

export { refreshStream, refreshAll };
