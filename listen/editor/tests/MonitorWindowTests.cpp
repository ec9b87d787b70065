// The video monitor window's content: sources, layout, picture placement and texts.
#include "EditorTestSupport.h"

#include "NativeVideoMonitorWindow.h"

using namespace editor_test;
using Content = TovelListenAudioProcessorEditor::NativeVideoMonitorWindow::MonitorContent;

TEST (MonitorText, PlayheadTimes)
{
    EXPECT_EQ (Content::formatPlayhead (62u * 60000u + 5430u), "62:05.4");
    EXPECT_EQ (Content::formatPlayhead (9050u), "00:09.0");
    EXPECT_EQ (Content::formatPlayhead (0u), "00:00.0");
}
