// Tovel Comp's editor until its own is built: the shell's stand-in editor over the small
// page in web/ (a greeting, frame events, the first frame reported).
#pragma once

#include "StandInEditor.h"
#include "TovelCompStandInPage.h"

inline juce::AudioProcessorEditor* createStandInEditor (juce::AudioProcessor& p)
{
    return new tovel::shell::StandInEditor (p, tovel::shell::Product::comp,
                                            { TovelCompStandInPage::namedResourceList, TovelCompStandInPage::originalFilenames, TovelCompStandInPage::namedResourceListSize, TovelCompStandInPage::getNamedResource },
                                            760, 500);
}
