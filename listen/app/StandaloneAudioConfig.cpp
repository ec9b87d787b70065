/*
 * Turns the device manager's condition into a plain object for the page, and turns the page's
 * object back into a device set-up. A change starts from the manager's present set-up, takes over
 * only the properties that are there and pass their checks, and reaches the device once at the
 * end. The answer is then built afresh from the manager, so the page sees what the device took
 * rather than what was asked for.
 */
#include "StandaloneAudioConfig.h"

#include <cmath>

namespace standalone_audio {

// Any one of the three counts as input: a named device, a chosen channel or the default-channels
// flag. clearInput resets the same three, so the two must be changed together.
bool setupUsesInput (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    return setup.inputDeviceName.isNotEmpty() || ! setup.inputChannels.isZero() || setup.useDefaultInputChannels;
}

void clearInput (juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    setup.inputDeviceName = {};
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
}

namespace {

juce::var toVar (const juce::StringArray& names)
{
    juce::Array<juce::var> a;
    for (const auto& n : names)
        a.add (n);
    return a;
}

// Channels count from 0 and go in twos: a lowest active channel of 2 or 3 gives pair 1. No active
// channel gives pair 0.
int lowestPair (const juce::BigInteger& channels)
{
    const int lowest = channels.findNextSetBit (0);
    return lowest < 0 ? 0 : lowest / 2;
}

} // namespace

juce::var buildState (juce::AudioDeviceManager& manager, bool muteInput)
{
    auto* type = manager.getCurrentDeviceTypeObject();
    // Scanned on each call, so devices plugged in or removed since the last one show in the lists
    // below.
    if (type != nullptr)
        type->scanForDevices();

    const auto setup = manager.getAudioDeviceSetup();
    auto* device = manager.getCurrentAudioDevice();

    auto* o = new juce::DynamicObject();
    // The var holds the reference-counted object from here on and frees it; the raw pointer is
    // only for filling it in.
    juce::var result (o);
    o->setProperty ("deviceType", manager.getCurrentAudioDeviceType());
    o->setProperty ("outputDeviceName", setup.outputDeviceName);
    o->setProperty ("inputDeviceName", setup.inputDeviceName);
    o->setProperty ("muteInput", muteInput);
    // An open device tells what it really runs at, which may differ from the set-up's request. The
    // set-up's figure serves only when no device is open.
    o->setProperty ("sampleRate", device != nullptr ? device->getCurrentSampleRate() : setup.sampleRate);
    o->setProperty ("bufferSize", device != nullptr ? device->getCurrentBufferSizeSamples() : setup.bufferSize);
    o->setProperty ("error", juce::String());
    o->setProperty ("outputDevices", type != nullptr ? toVar (type->getDeviceNames (false)) : juce::var (juce::Array<juce::var>()));
    o->setProperty ("inputDevices", type != nullptr ? toVar (type->getDeviceNames (true)) : juce::var (juce::Array<juce::var>()));

    juce::Array<juce::var> rates, sizes;
    if (device != nullptr)
    {
        for (double r : device->getAvailableSampleRates())
            rates.add (r);
        for (int s : device->getAvailableBufferSizes())
            sizes.add (s);
    }
    // Without a device, or with one that lists nothing, the page still gets common values to
    // choose from.
    if (rates.isEmpty())
        rates = { 44100.0, 48000.0, 88200.0, 96000.0 };
    if (sizes.isEmpty())
        sizes = { 128, 256, 512, 1024 };
    o->setProperty ("sampleRates", rates);
    o->setProperty ("bufferSizes", sizes);

    o->setProperty ("activeOutputPair", lowestPair (device != nullptr ? device->getActiveOutputChannels() : setup.outputChannels));
    o->setProperty ("activeInputPair", lowestPair (device != nullptr ? device->getActiveInputChannels() : setup.inputChannels));
    o->setProperty ("outputChannelNames", device != nullptr ? toVar (device->getOutputChannelNames()) : juce::var (juce::Array<juce::var>()));
    o->setProperty ("inputChannelNames", device != nullptr ? toVar (device->getInputChannelNames()) : juce::var (juce::Array<juce::var>()));
    return result;
}

juce::var applyConfig (Holder& holder, const juce::var& config)
{
    auto& manager = holder.manager;
    if (! config.isObject())
        return buildState (manager, holder.getMuteInput());

    auto setup = manager.getAudioDeviceSetup();
    bool changed = false;

    if (config.hasProperty ("outputDeviceName"))
    {
        const auto name = config["outputDeviceName"].toString();
        if (name != setup.outputDeviceName)
        {
            setup.outputDeviceName = name;
            // A channel choice belongs to the device it was made on, so a new device starts with
            // its default outputs.
            setup.useDefaultOutputChannels = true;
            setup.outputChannels.clear();
            changed = true;
        }
    }

    if (setupUsesInput (setup))
    {
        clearInput (setup);
        // Input found in the set-up is a change by itself: even a config with no properties then
        // applies the set-up again.
        changed = true;
    }

    // Strings and booleans are not numbers here. They become NAN below, fail the isfinite test and
    // leave the set-up as it was.
    auto isNumber = [] (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); };

    if (config.hasProperty ("sampleRate"))
    {
        const auto v = config["sampleRate"];
        const double rate = isNumber (v) ? (double) v : NAN;
        // The half-hertz tolerance keeps a rounded rate, such as 44100 against 44100.2, from
        // reopening the device.
        if (std::isfinite (rate) && rate >= 8000.0 && rate <= 384000.0 && std::abs (rate - setup.sampleRate) > 0.5)
        {
            setup.sampleRate = rate;
            changed = true;
        }
    }

    if (config.hasProperty ("bufferSize"))
    {
        const auto v = config["bufferSize"];
        const double size = isNumber (v) ? (double) v : NAN;
        // Whole numbers from 16 to 8192 only: 256.5 is ignored, and so is the size already set.
        if (std::isfinite (size) && size == std::floor (size) && size >= 16.0 && size <= 8192.0 && (int) size != setup.bufferSize)
        {
            setup.bufferSize = (int) size;
            changed = true;
        }
    }

    // The pair is measured against the channels of the device open now, which say nothing about a
    // device named in the same config. The pair is therefore ignored when a device name comes with
    // it.
    if (config.hasProperty ("outputPairIndex") && ! config.hasProperty ("outputDeviceName"))
    {
        if (auto* device = manager.getCurrentAudioDevice())
        {
            const int n = device->getOutputChannelNames().size();
            setup.useDefaultOutputChannels = false;
            setup.outputChannels.clear();
            changed = true;
            if (n > 0)
            {
                const auto v = config["outputPairIndex"];
                const int index = isNumber (v) ? (int) v : 0;
                // With 5 outputs, pair 1 gives channels 2 and 3, pair 2 gives channel 4 alone, and
                // pair 3 would start at 6 and falls back to channel 0. Negative indexes and values
                // that are not numbers also give the first pair.
                int start = 2 * std::max (index, 0);
                if (start >= n)
                    start = 0;
                setup.outputChannels.setRange (start, std::min (2, n - start), true);
            }
        }
    }

    holder.setMuteInput (true);

    juce::String error;
    if (changed)
        error = manager.setAudioDeviceSetup (setup, true);

    // Saved after the device call, so the stored state follows what the manager now holds, whether
    // or not anything changed.
    holder.saveDeviceState();
    auto state = buildState (manager, holder.getMuteInput());
    // buildState always returns a dynamic object, so the pointer is valid. This replaces the blank
    // error it put there.
    state.getDynamicObject()->setProperty ("error", error);
    return state;
}

} // namespace standalone_audio
