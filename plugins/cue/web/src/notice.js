// The one notice line: a new notice replaces the current one and hides 2450 ms later.
import { notice as line } from "../../../../shell/web/modules/call-road.js";

export var notice = line({ holdMs: 2450, byHidden: true });
