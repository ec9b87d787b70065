/*
 * Gives a test its own preference and preset folders, builds processors for a chosen wrapper type,
 * and runs the calls a host would make. Create the Environment before the first processor, so that
 * the variables already point to the temporary folder.
 */
#include "ProcessorTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace juce {
// Declared by hand to reach JUCE's own dispatch function; the signature must match or linking
// fails.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace proc_test {

Environment::Environment()
{
    folder.getFile().createDirectory();
    const auto prefs = folder.getFile().getChildFile ("prefs");
    prefs.createDirectory();
    ::setenv ("TOVEL_TEST_PREFERENCES_DIR", prefs.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
}

Environment::~Environment() { folder.getFile().deleteRecursively(); }

std::unique_ptr<TovelListenAudioProcessor> makeProcessor (juce::AudioProcessor::WrapperType type)
{
    // The constructor picks this type up, so it is set just before and cleared straight after.
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto p = std::make_unique<TovelListenAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

juce::MemoryBlock stateOf (juce::AudioProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

void prepare (juce::AudioProcessor& p, double rate, int block)
{
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
}

void pumpMessages (int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    // Dispatch returns at once on an empty queue, hence the short sleep.
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

} // namespace proc_test
