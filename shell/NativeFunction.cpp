/*
 * Wraps an editor's command handler as a function the page can call, with a flag that is true
 * while the command runs.
 */
#include "NativeFunction.h"

#include "PageResources.h"

namespace tovel::shell {

void runNativeFunction (const juce::Array<juce::var>& arguments,
                        NativeFunctionCompletion completion,
                        bool& handlingCommand,
                        const juce::String& malformedCallMessage,
                        const CommandHandler& handleCommand)
{
    // Puts back the earlier value rather than false, so a nested call leaves the flag true for the
    // outer one.
    struct FlagRestorer
    {
        bool& flag;
        bool saved;
        ~FlagRestorer() { flag = saved; }
    } restorer { handlingCommand, handlingCommand };

    handlingCommand = true;

    const auto result = arguments.size() != 2 || handleCommand == nullptr
                            ? failure (malformedCallMessage)
                            : handleCommand (arguments.getReference (0).toString(), arguments.getReference (1));

    // The completion runs before the flag is restored, and not at all if the handler throws.
    if (completion != nullptr)
        completion (result);
}

NativeFunction makeNativeFunction (bool& handlingCommand,
                                   juce::String malformedCallMessage,
                                   CommandHandler handleCommand)
{
    // The flag is captured by reference and must outlive the returned function; the message and
    // handler are owned by it.
    return [&handlingCommand, message = std::move (malformedCallMessage), handler = std::move (handleCommand)] (const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion) {
        runNativeFunction (arguments, std::move (completion), handlingCommand, message, handler);
    };
}

} // namespace tovel::shell
