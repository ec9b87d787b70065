// Anchor for the shared JUCE modules library; the modules bring their own sources.
