#pragma once

// Window looks and the page-driven window drag. On macOS they set the dark appearance and
// the title bar; on Linux the first three do nothing and the drag asks the window manager
// for a move (EWMH) while the left button is down.
namespace tovel {

void applyDarkMacAppAppearance();
void applyDarkMacWindowAppearance (void* nativeViewHandle);
void applyStoneStandaloneMacWindow (void* nativeViewHandle);
void startNativeMacWindowDrag (void* nativeViewHandle);

} // namespace tovel
