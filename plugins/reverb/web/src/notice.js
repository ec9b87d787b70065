// The notification line: translated, hidden 3500 ms after the latest one.
import { t } from "./state.js";
import { el } from "./layout.js";

let notificationTimer = 0;
export function notify(text) {
  el.notification.textContent = t(text);
  el.notification.hidden = false;
  clearTimeout(notificationTimer);
  notificationTimer = setTimeout(() => (el.notification.hidden = true), 3500);
}
