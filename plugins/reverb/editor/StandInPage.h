// Tovel Reverb's editor until its own is built: the shell's stand-in editor over the small
// page in web/ (a greeting, frame events, the first frame reported).
#pragma once

#include "StandInEditor.h"
#include "TovelReverbStandInPage.h"

inline juce::AudioProcessorEditor* createStandInEditor (juce::AudioProcessor& p)
{
    return new tovel::shell::StandInEditor (p, tovel::shell::Product::reverb,
                                            { TovelReverbStandInPage::namedResourceList, TovelReverbStandInPage::originalFilenames, TovelReverbStandInPage::namedResourceListSize, TovelReverbStandInPage::getNamedResource },
                                            800, 540);
}
