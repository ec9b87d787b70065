// Tovel EQ page: the editor's bridge through the shell's page client, or none in a plain browser,
// where the preview model answers.

import { TIMEOUT_TEXT } from "./constants.js";

export var bridge = window.TovelBridge
  ? window.TovelBridge.create({ functionName: "tovel", initialisationKey: "tovelEq", timeoutText: TIMEOUT_TEXT })
  : { native: false };
export var native = bridge.native;
