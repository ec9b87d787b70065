// The notification line: translated, hidden 3500 ms after the latest one.
import { notice } from "../../../../shell/web/modules/call-road.js";
import { t } from "./state.js";

const line = notice({ id: "notification", holdMs: 3500, byHidden: true });
export function notify(text) {
  line(t(text));
}
