// Tovel Cue's editor until its own is built: the shell's stand-in editor over the small
// page in web/ (a greeting, frame events, the first frame reported).
#pragma once

#include "StandInEditor.h"
#include "TovelCueStandInPage.h"

inline juce::AudioProcessorEditor* createStandInEditor (juce::AudioProcessor& p)
{
    return new tovel::shell::StandInEditor (p, tovel::shell::Product::cue,
                                            { TovelCueStandInPage::namedResourceList, TovelCueStandInPage::originalFilenames, TovelCueStandInPage::namedResourceListSize, TovelCueStandInPage::getNamedResource },
                                            780, 540);
}
