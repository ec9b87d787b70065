// Prints the state a plug-in's LV2 keeps under its "StateString" property (base64) after one
// parameter is set to a plain value, as JUCE's own hosting saves it: the jalv test hands that
// state to jalv, so a second host restores a state the first one made.
//
// tovel_lv2_state_for_jalv BUNDLE URI PARAMETER_ID PLAIN_VALUE
#include "PluginTestHost.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::cerr << "usage: tovel_lv2_state_for_jalv BUNDLE URI PARAMETER_ID PLAIN_VALUE\n";
        return 2;
    }
    tovel_test::PluginTestHost host;
    juce::String error;
    auto plugin = host.load (tovel_test::PluginFormat::lv2, argv[1], 48000, 256, error, argv[2]);
    if (plugin == nullptr)
    {
        std::cerr << error << "\n";
        return 1;
    }
    auto* parameter = tovel_test::PluginTestHost::findParameter (*plugin, argv[3]);
    if (parameter == nullptr)
    {
        std::cerr << "no parameter " << argv[3] << "\n";
        return 1;
    }
    parameter->setValueNotifyingHost (parameter->getValueForText (argv[4]));
    // The hosted LV2 takes parameter changes while it processes.
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    tovel_test::PluginTestHost::process (*plugin, silence, 256);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    const auto text = saved.toString();
    const int key = text.indexOf ("StateString");
    const int open = text.indexOf (key, "\"");
    const int close = text.indexOf (open + 1, "\"");
    if (key < 0 || open < 0 || close < 0)
    {
        std::cerr << "no StateString in the saved state\n";
        return 1;
    }
    std::cout << text.substring (open + 1, close) << "\n";
    return 0;
}
