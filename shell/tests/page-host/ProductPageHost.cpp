// tovel-product-page-host: a product's real processor and editor with the page bridge on
// 127.0.0.1 and no view, for page tests in headless Chromium (../browser/page-harness.mjs).
// Test audio runs through the processor on a thread of its own at the host's block rate;
// the editor lives on the JUCE message thread, as in a host.
//
//   --product NAME        a row of Products.cpp (delay, ...)
//   --sample-rate HZ      default 48000
//   --block-size N        default 512
//
// stdout, one JSON object a line: {"type":"ready","root":...} once the editor is up, then one
// reply per command: {"type":"reply","command":...,"seq":...} (with the command's results)
// or {"type":"error","command":...,"seq":...,"message":...}. "seq" is echoed when given.
// stdin, one JSON object a line:
//   {"type":"transport","bpm":96|null,"playing":true,"numerator":3,"denominator":4,"ppq":0}
//       (fields optional; null bpm: the host reports no tempo; ppq moves the play position)
//   {"type":"track","name":"Lead vox","colour":"ff3366aa"}   updateTrackProperties
//   {"type":"audio","signal":"sine"|"silence","frequency":440,"levelDb":-12,"speed":1}   main input;
//       speed runs the blocks that many times faster than real time (1 to 1000)
//   {"type":"audio","signal":"sines","frequencies":[1000,5000],...}   one sine each, each at the level
//   {"type":"audio","signal":"pink",...}   pink noise (fixed seed), about the level in RMS
//   {"type":"parameter","id":"mix","value":25} (own units) or "normalised":0.25, as host automation
//   {"type":"rate","sampleRate":44100}   the host stops the audio, prepares again at that rate
//       and plays on (signal and level as before)
//   {"type":"parameters"}   -> "values": {id: value in own units}
//   {"type":"visible","value":false}   the view's visibility as the bridge sees it
//   {"type":"close"}, {"type":"open"} (-> "root")   the host closes or opens the editor
//   {"type":"quit"}; end of input quits too.

#include "Products.h"

#include "EditorWebView.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

using namespace tovel::shell;

namespace {
// Held by emitLine for the whole of a line, so two threads that write at once cannot mix their
// JSON on stdout.
std::mutex outputLock;

// Writes the object as one line of JSON. std::endl also flushes, which matters when stdout is a
// pipe: without it the reader could wait for a reply that is still in the buffer.
void emitLine (const juce::var& object)
{
    std::lock_guard<std::mutex> g (outputLock);
    std::cout << juce::JSON::toString (object, true).toStdString() << std::endl;
}

// Starts an output object with its type. The object is reference-counted: the var built from it
// for emitLine shares it, and the last holder frees it.
juce::DynamicObject::Ptr lineOf (const char* type)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("type", type);
    return o;
}

// What the host tells the processor about its transport; read on the audio thread.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    explicit TestPlayHead (double rate) : sampleRate (rate) {}

    // Called by the processor from inside processBlock, while the message thread may be changing
    // the transport, hence the atomics. The position is that of the block's first sample, since
    // advance runs only after the block.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        // Loaded once, so that the test and the reported tempo are the same value even if a
        // command changes bpm in between.
        const auto tempo = bpm.load();

        if (tempo > 0.0)
            info.setBpm (tempo);

        info.setTimeSignature (TimeSignature { numerator.load(), denominator.load() });
        info.setIsPlaying (playing.load());
        info.setTimeInSamples (samples.load());
        info.setTimeInSeconds ((double) samples.load() / sampleRate);
        info.setPpqPosition (ppq.load());
        return info;
    }

    // After each block, on the audio thread.
    void advance (int numSamples)
    {
        // Takes a waiting seek and puts the marker -1 back in one step, so each seek is applied
        // once. It comes before the playing check, so the position also moves while the transport
        // is stopped.
        if (const auto seek = pendingPpq.exchange (-1.0); seek >= 0.0)
            ppq = seek;

        if (! playing.load())
            return;

        samples += numSamples;
        const auto tempo = bpm.load();
        // Quarter notes per block: 512 samples at 48000 Hz and 120 bpm add 512 / 48000 * 120 / 60
        // = 0.0213. With no tempo ppq stands still while samples goes on counting. A plain load
        // and store is enough because only advance writes ppq.
        ppq = ppq.load() + (tempo > 0.0 ? numSamples / sampleRate * tempo / 60.0 : 0.0);
    }

    const double sampleRate;
    std::atomic<double> bpm { 120.0 }; // 0 or less: no tempo reported
    std::atomic<bool> playing { false };
    std::atomic<int> numerator { 4 }, denominator { 4 };
    // A seek from the message thread, waiting for the audio thread; negative means none. Of two
    // seeks sent within one block the later one wins.
    std::atomic<double> pendingPpq { -1.0 };

private:
    std::atomic<juce::int64> samples { 0 };
    std::atomic<double> ppq { 0.0 };
};

// Calls processBlock at the rate a host with this sample rate and block size would.
class AudioFeeder
{
public:
    // Starts the audio at once, so the processor must be prepared with this rate and block size
    // beforehand. It plays silence until a signal is set.
    AudioFeeder (juce::AudioProcessor& p, TestPlayHead& head, double rate, int block)
        : processor (p), playHead (head), sampleRate (rate), blockSize (block)
    {
        // Started in the body rather than the initialiser list: run reads the members straight
        // away, and by now all of them are built.
        thread = std::thread ([this] { run(); });
    }

    // Waits for the block in progress and its sleep, about one block's time. Once this returns,
    // processBlock is no longer being called, and the caller may release or prepare the processor
    // again.
    ~AudioFeeder()
    {
        stopping = true;
        thread.join();
    }

    enum Signal
    {
        silence,
        sine,
        sines,
        pink
    };
    // Sizes both frequencies and the phases in run, so numSines must not exceed it; the audio
    // command refuses longer lists.
    static constexpr int maxSines = 8;
    // The settings from here to numSines are written on the message thread and read by run without
    // a lock. Signal is an unscoped enum, so its values are stored here as plain int.
    std::atomic<int> signal { silence };
    // The gain is linear: 0.25 is about -12 dB.
    std::atomic<double> frequency { 440.0 }, gain { 0.25 }, speed { 1.0 };
    std::array<std::atomic<double>, maxSines> frequencies {};
    std::atomic<int> numSines { 0 };

private:
    void run()
    {
        // Only the main input gets the signal. Channels of other input buses, such as a side
        // chain, stay at the zeros of buffer.clear().
        const auto inputs = processor.getMainBusNumInputChannels();
        // processBlock reads its input from and writes its output to the same buffer, so it needs
        // room for whichever side has more channels.
        juce::AudioBuffer<float> buffer (std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;
        // Phases and filter state live outside the loop, so the wave and the noise carry on across
        // block edges without a jump. A new feeder starts them afresh.
        std::array<double, maxSines> phases {};
        std::array<float, 7> b {};
        juce::Random random (1234);
        auto next = std::chrono::steady_clock::now();

        while (! stopping)
        {
            // The buffer still holds the output of the last block. For silence this clear is the
            // whole signal, as neither branch below runs.
            buffer.clear();

            // Kind and level are read once per block, so a change of either takes effect at a
            // block edge; the frequencies are read per sample.
            const auto kind = signal.load();
            const auto level = (float) gain.load();

            if (kind == sine || kind == sines)
            {
                const int count = kind == sine ? 1 : numSines.load();

                for (int i = 0; i < blockSize; ++i)
                {
                    float x = 0.0f;

                    for (int k = 0; k < count; ++k)
                    {
                        const auto f = kind == sine ? frequency.load() : frequencies[(size_t) k].load();
                        x += level * (float) std::sin (phases[(size_t) k]);
                        // The phase grows by the step of one sample, 0.0576 rad for 440 Hz at
                        // 48000 Hz. A change of frequency therefore bends the wave but does not
                        // break it, and fmod keeps the phase small enough to stay precise over
                        // long runs.
                        phases[(size_t) k] = std::fmod (phases[(size_t) k] + juce::MathConstants<double>::twoPi * f / sampleRate,
                                                        juce::MathConstants<double>::twoPi);
                    }

                    for (int ch = 0; ch < inputs; ++ch)
                        buffer.setSample (ch, i, x);
                }
            }
            else if (kind == pink)
            {
                // Paul Kellet's filter over white noise: -3 dB per octave.
                for (int i = 0; i < blockSize; ++i)
                {
                    const float white = random.nextFloat() * 2.0f - 1.0f;
                    b[0] = 0.99886f * b[0] + white * 0.0555179f;
                    b[1] = 0.99332f * b[1] + white * 0.0750759f;
                    b[2] = 0.96900f * b[2] + white * 0.1538520f;
                    b[3] = 0.86650f * b[3] + white * 0.3104856f;
                    b[4] = 0.55000f * b[4] + white * 0.5329522f;
                    b[5] = -0.7616f * b[5] - white * 0.0168980f;
                    const float x = (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362f) * 0.15f * level;
                    // Set after x has been summed, so b[6] adds the white noise of the sample
                    // before. Moving this line up would change the filter.
                    b[6] = white * 0.115926f;

                    for (int ch = 0; ch < inputs; ++ch)
                        buffer.setSample (ch, i, x);
                }
            }

            processor.processBlock (buffer, midi);
            // A processor may leave events of its own in the buffer; they must not come back as
            // input with the next block.
            midi.clear();
            // After processBlock, so that getPosition reported the start of this block and not its
            // end.
            playHead.advance (blockSize);

            // Each deadline is counted from the last one, not from the present time, so late
            // wake-ups do not add up. 512 samples at 48000 Hz take 10.67 ms; at speed 10 the step
            // is 1.07 ms.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (blockSize / sampleRate / speed.load()));
            const auto now = std::chrono::steady_clock::now();

            // A stall (a debugger, a loaded machine) does not turn into a burst of blocks.
            if (now - next > std::chrono::seconds (1))
                next = now;

            // Returns at once if the deadline has passed, so a lag of up to a second is made up by
            // blocks run back to back.
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioProcessor& processor;
    TestPlayHead& playHead;
    const double sampleRate;
    const int blockSize;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

// Looks for the parameter by its ID and returns null if there is none. Parameters that are not
// RangedAudioParameter are passed over, as they are in the "parameters" command, so each ID listed
// there can be set.
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
            return ranged;

    return nullptr;
}

// Strict about type: "96" in quotes and true are not numbers here, though var would convert both.
// Infinity and NaN fail too, so callers need only check the range.
bool isNumber (const juce::var& v)
{
    return (v.isInt() || v.isInt64() || v.isDouble()) && std::isfinite ((double) v);
}

// Owns the processor, its audio thread and the editor, and carries out the commands on them. Its
// methods belong on the message thread; what they share with the audio thread goes through the
// atomics of TestPlayHead and AudioFeeder.
class Host
{
public:
    Host (const pagehost::ProductEntry& p, double rate, int block)
        : product (p), processor (product.createProcessor()), playHead (rate), blockSize (block)
    {
        processor->setPlayHead (&playHead);
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
        // Last, because the feeder calls processBlock as soon as it exists: the play head must be
        // set and the processor prepared by then.
        feeder = std::make_unique<AudioFeeder> (*processor, playHead, rate, block);
    }

    // The editor goes first because it was made on the processor. The feeder then joins its
    // thread, so no block can run during or after releaseResources.
    ~Host()
    {
        editor.reset();
        feeder.reset();
        processor->releaseResources();
    }

    // The root of the new editor's bridge, or empty with the error.
    juce::String openEditor (juce::String& error)
    {
        editor = product.createEditor (*processor);
        auto& bridge = product.bridgeOf (*editor);

        if (! bridge.isRunning())
        {
            // Read before the reset, since the bridge is reached through the editor that the reset
            // destroys.
            error = bridge.getError();
            editor.reset();
            return {};
        }

        return bridge.getResourceProviderRoot();
    }

    // On the message thread. Answers every line with exactly one reply or error.
    void handle (const juce::String& line)
    {
        juce::var message;
        const auto parsed = juce::JSON::parse (line, message);
        auto reply = lineOf ("reply");
        // If the line did not parse, message is void and this gives an empty string, so the error
        // line still carries a "command".
        const auto type = message.getProperty ("type", {}).toString();
        reply->setProperty ("command", type);

        if (message.hasProperty ("seq"))
            reply->setProperty ("seq", message["seq"]);

        // run is called only for a JSON object; an array such as [1] is turned away here. An empty
        // string means success.
        const auto error = parsed.failed() || message.getDynamicObject() == nullptr
                               ? juce::String ("not a JSON object")
                               : run (type, message, *reply);

        if (error.isNotEmpty())
        {
            // Replaces the "reply" set by lineOf; command and seq stay, so the sender can match
            // the error to its command.
            reply->setProperty ("type", "error");
            reply->setProperty ("message", error);
        }

        emitLine (juce::var (reply.get()));
    }

private:
    // Carries out one command and returns the error text, or an empty string on success; results
    // are added to reply. Fields are checked and applied in turn, so an error can leave earlier
    // ones in force: {"type":"transport","bpm":96,"playing":1} fails on playing, but the tempo is
    // then 96.
    juce::String run (const juce::String& type, const juce::var& m, juce::DynamicObject& reply)
    {
        if (type == "quit")
        {
            // Only asks the loop to end. This call still returns to handle, which writes the reply
            // to "quit".
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return {};
        }

        if (type == "transport")
        {
            // A missing property and a JSON null both read as void, so hasProperty has to tell
            // "leave the tempo" from "report no tempo".
            if (m.hasProperty ("bpm"))
            {
                if (m["bpm"].isVoid())
                    playHead.bpm = 0.0;
                else if (isNumber (m["bpm"]) && (double) m["bpm"] > 0.0)
                    playHead.bpm = (double) m["bpm"];
                else
                    return "bpm must be a positive number or null";
            }

            if (m.hasProperty ("playing"))
            {
                if (! m["playing"].isBool())
                    return "playing must be true or false";

                playHead.playing = (bool) m["playing"];
            }

            for (auto [key, target] : { std::pair { "numerator", &playHead.numerator }, std::pair { "denominator", &playHead.denominator } })
            {
                if (! m.hasProperty (key))
                    continue;

                // The double is compared with its floor, so 4 and 4.0 pass, while 3.5, 0 and 65 do
                // not.
                if (! isNumber (m[key]) || (double) m[key] < 1.0 || (double) m[key] > 64.0 || std::floor ((double) m[key]) != (double) m[key])
                    return juce::String (key) + " must be a whole number from 1 to 64";

                *target = (int) m[key];
            }

            if (m.hasProperty ("ppq"))
            {
                // Negative values are refused because pendingPpq uses them to mean that no seek is
                // waiting.
                if (! isNumber (m["ppq"]) || (double) m["ppq"] < 0.0)
                    return "ppq must be a number of at least 0";

                playHead.pendingPpq = (double) m["ppq"];
            }

            return {};
        }

        if (type == "track")
        {
            juce::AudioProcessor::TrackProperties properties;

            if (m.hasProperty ("name"))
                properties.name = m["name"].toString();

            // The string is hex with alpha first: "ff3366aa" is opaque, red 33, green 66, blue aa.
            if (m.hasProperty ("colour"))
                properties.colour = juce::Colour::fromString (m["colour"].toString());

            processor->updateTrackProperties (properties);
            return {};
        }

        if (type == "audio")
        {
            const auto signal = m["signal"].toString();

            // The signal is needed in every audio command, even to change only the level.
            // Frequency, level and speed keep their last values when left out.
            if (signal != "sine" && signal != "sines" && signal != "pink" && signal != "silence")
                return "signal must be \"sine\", \"sines\", \"pink\" or \"silence\"";

            if (m.hasProperty ("frequency"))
            {
                if (! isNumber (m["frequency"]) || (double) m["frequency"] <= 0.0)
                    return "frequency must be a positive number";

                feeder->frequency = (double) m["frequency"];
            }

            if (signal == "sines")
            {
                const auto* list = m["frequencies"].getArray();

                if (list == nullptr || list->isEmpty() || list->size() > AudioFeeder::maxSines)
                    return "frequencies must list 1 to 8 positive numbers";

                // The whole list is checked before any of it is stored, so a bad entry leaves the
                // frequencies now playing alone.
                for (const auto& f : *list)
                    if (! isNumber (f) || (double) f <= 0.0)
                        return "frequencies must list 1 to 8 positive numbers";

                for (int k = 0; k < list->size(); ++k)
                    feeder->frequencies[(size_t) k] = (double) list->getReference (k);

                // After the frequencies, so the audio thread never counts in an entry that has not
                // been written yet.
                feeder->numSines = list->size();
            }

            if (m.hasProperty ("levelDb"))
            {
                if (! isNumber (m["levelDb"]))
                    return "levelDb must be a number";

                // The second argument is the level at and below which the gain is exactly 0;
                // JUCE's default of -100 would cut off very quiet test levels. -12 dB gives about
                // 0.251.
                feeder->gain = juce::Decibels::decibelsToGain ((double) m["levelDb"], -400.0);
            }

            if (m.hasProperty ("speed"))
            {
                // The lower limit also keeps zero out of the division by speed in
                // AudioFeeder::run.
                if (! isNumber (m["speed"]) || (double) m["speed"] < 1.0 || (double) m["speed"] > 1000.0)
                    return "speed must be a number from 1 to 1000";

                feeder->speed = (double) m["speed"];
            }

            // Stored last: a block that starts during this command still plays the old kind, and
            // the new kind is seen only once its settings are in place.
            feeder->signal = signal == "sine"    ? AudioFeeder::sine
                             : signal == "sines" ? AudioFeeder::sines
                             : signal == "pink"  ? AudioFeeder::pink
                                                 : AudioFeeder::silence;
            return {};
        }

        if (type == "parameter")
        {
            auto* parameter = findParameter (*processor, m["id"].toString());

            if (parameter == nullptr)
                return "no parameter " + m["id"].toString();

            float normalised;

            // "normalised" wins if both are given. "value" goes through the parameter's own range:
            // in a linear range of 0 to 100, 25 becomes 0.25.
            if (isNumber (m["normalised"]))
                normalised = (float) (double) m["normalised"];
            else if (isNumber (m["value"]))
                normalised = parameter->convertTo0to1 ((float) (double) m["value"]);
            else
                return "give \"value\" or \"normalised\" as a number";

            // Out-of-range input is limited, not refused: a normalised 1.5 sets 1.0.
            parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
            return {};
        }

        if (type == "rate")
        {
            // The same limits as for --sample-rate in main.
            if (! isNumber (m["sampleRate"]) || (double) m["sampleRate"] < 8000.0 || (double) m["sampleRate"] > 768000.0)
                return "sampleRate must be a number from 8000 to 768000";

            const auto rate = (double) m["sampleRate"];
            // Copied out before the feeder goes, because its replacement starts with the defaults:
            // silence, 440 Hz, gain 0.25, speed 1.
            const int signal = feeder->signal, numSines = feeder->numSines;
            std::array<double, AudioFeeder::maxSines> frequencies {};
            for (size_t k = 0; k < frequencies.size(); ++k)
                frequencies[k] = feeder->frequencies[k];
            const auto frequency = feeder->frequency.load(), gain = feeder->gain.load(), speed = feeder->speed.load();
            // Joins the audio thread first; otherwise processBlock could run while the processor
            // is released and prepared. The editor stays open throughout.
            feeder.reset();
            processor->releaseResources();
            processor->setRateAndBufferSizeDetails (rate, blockSize);
            processor->prepareToPlay (rate, blockSize);
            feeder = std::make_unique<AudioFeeder> (*processor, playHead, rate, blockSize);
            feeder->frequency = frequency;
            feeder->gain = gain;
            feeder->speed = speed;
            feeder->signal = signal;
            feeder->numSines = numSines;
            for (size_t k = 0; k < frequencies.size(); ++k)
                feeder->frequencies[k] = frequencies[k];
            return {};
        }

        if (type == "parameters")
        {
            juce::DynamicObject::Ptr values (new juce::DynamicObject());

            // getValue is the normalised 0 to 1 value, so it is converted to the units that
            // "parameter" takes as "value".
            for (auto* parameter : processor->getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                    values->setProperty (ranged->getParameterID(), (double) ranged->convertFrom0to1 (ranged->getValue()));

            reply.setProperty ("values", juce::var (values.get()));
            return {};
        }

        if (type == "visible")
        {
            // bridgeOf needs a live editor, and there is none after "close".
            if (editor == nullptr)
                return "no editor is open";

            if (! m["value"].isBool())
                return "value must be true or false";

            product.bridgeOf (*editor).setBrowserVisible ((bool) m["value"]);
            return {};
        }

        if (type == "close")
        {
            if (editor == nullptr)
                return "no editor is open";

            // Only the editor goes. The processor and the audio thread keep running, so a later
            // "open" finds the parameters and the sound as they are by then.
            editor.reset();
            return {};
        }

        if (type == "open")
        {
            // openEditor assigns over the old editor, so without this check a second one would be
            // built while the first still exists.
            if (editor != nullptr)
                return "the editor is open";

            juce::String error;
            const auto root = openEditor (error);

            if (root.isEmpty())
                return error;

            reply.setProperty ("root", root);
            return {};
        }

        return "unknown command \"" + type + "\"";
    }

    // A row of the static table in Products.cpp, which lives as long as the program. Declared
    // before processor, whose initialiser uses it.
    const pagehost::ProductEntry& product;
    std::unique_ptr<juce::AudioProcessor> processor;
    TestPlayHead playHead;
    const int blockSize;
    // Null only in the middle of a "rate" command and during destruction, so the other commands
    // use it unchecked.
    std::unique_ptr<AudioFeeder> feeder;
    // Null while the editor is closed.
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// Writes to stderr, so stdout carries nothing but JSON lines, and returns the exit code for main:
// 2 for bad arguments, against 1 for a bridge that did not start.
int usage (const juce::String& problem)
{
    std::cerr << problem << "\nusage: tovel-product-page-host --product "
              << pagehost::productNames().joinIntoString ("|") << " [--sample-rate HZ] [--block-size N]" << std::endl;
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    juce::String productName;
    double sampleRate = 48000.0;
    int blockSize = 512;

    // Arguments go in pairs of flag and value; a flag at the end without a value is an error.
    for (int i = 1; i < argc; i += 2)
    {
        const juce::String flag (argv[i]);

        if (i + 1 >= argc)
            return usage ("no value for " + flag);

        const auto value = juce::String::fromUTF8 (argv[i + 1]);

        // A known flag with a value out of range falls through to the last branch as well. Text
        // that is no number reads as 0, so "--block-size abc" is reported as a bad option.
        if (flag == "--product")
            productName = value;
        else if (flag == "--sample-rate" && value.getDoubleValue() >= 8000.0 && value.getDoubleValue() <= 768000.0)
            sampleRate = value.getDoubleValue();
        else if (flag == "--block-size" && value.getIntValue() >= 1 && value.getIntValue() <= 8192)
            blockSize = value.getIntValue();
        else
            return usage ("bad option " + flag + " " + value);
    }

    const auto* product = pagehost::findProduct (productName);

    if (product == nullptr)
        return usage (productName.isEmpty() ? juce::String ("no --product") : "no product " + productName);

    // The page is what Chromium shows; the editor must not make a view of its own.
    setEditorWebViewsEnabled (false);

    // Makes this the message thread. It must exist before the Host and outlive it, hence the inner
    // block, which destroys the Host first.
    juce::ScopedJuceInitialiser_GUI gui;
    int status = 0;

    {
        Host host (*product, sampleRate, blockSize);
        juce::String error;
        const auto root = host.openEditor (error);

        if (root.isEmpty())
        {
            std::cerr << "the editor's bridge did not start: " << error << std::endl;
            status = 1;
        }
        else
        {
            auto ready = lineOf ("ready");
            ready->setProperty ("root", root);
            // Sent before the reader starts, so "ready" comes ahead of any reply.
            emitLine (juce::var (ready.get()));

            // Lines reach the message thread in order; the reader ends at "quit" or end of input,
            // so it never outlives the loop.
            std::thread reader ([&host] {
                for (std::string line; std::getline (std::cin, line);)
                {
                    // A string of its own, captured by value below, because line is overwritten by
                    // the next getline before the message thread may have got to this one.
                    const auto text = juce::String::fromUTF8 (line.c_str());
                    juce::MessageManager::callAsync ([&host, text] { host.handle (text); });

                    // Parsed here as well, since the reader cannot wait for the message thread to
                    // see the command. Without this return it would block in getline, and the join
                    // in main would hang until stdin closed.
                    if (juce::JSON::parse (text).getProperty ("type", {}) == "quit")
                        return;
                }

                // Reached only at end of input. It is queued behind the commands already read, so
                // those are answered first.
                juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
            });

            juce::MessageManager::getInstance()->runDispatchLoop();
            reader.join();
        }
    }

    return status;
}
