// WebKitGTK has native gaps: force the emulation so that it runs in this engine too.
window.__TOVEL_FORCE_LEGACY_FLEX_GAP = true;
