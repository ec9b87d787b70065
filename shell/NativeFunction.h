#pragma once

// The one native function through which a page calls its editor: [command, data].

#include <juce_core/juce_core.h>

#include <functional>

namespace tovel::shell {

using NativeFunctionCompletion = std::function<void (juce::var)>;
using NativeFunction = std::function<void (const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion)>;
using CommandHandler = std::function<juce::var (const juce::String& command, const juce::var& data)>;

// Runs one call: sets handlingCommand for its duration (restored also when the handler
// throws), answers failure(malformedCallMessage) unless there are exactly two
// arguments, else handleCommand(first as text, second as given).
void runNativeFunction (const juce::Array<juce::var>& arguments,
                        NativeFunctionCompletion completion,
                        bool& handlingCommand,
                        const juce::String& malformedCallMessage,
                        const CommandHandler& handleCommand);

// The same body bound to one editor, ready to register under the product's function name.
NativeFunction makeNativeFunction (bool& handlingCommand,
                                   juce::String malformedCallMessage,
                                   CommandHandler handleCommand);

} // namespace tovel::shell
