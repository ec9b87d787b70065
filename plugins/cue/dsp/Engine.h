// Tovel Cue's count engine: follows the host transport, the tempo-link map or MIDI
// clock in ticks (12 to a beat of the metre's denominator) and adds clicks and spoken
// numbers to the audio passing through. Audio thread only, except prepare.
#pragma once

#include "BpmLink.h"
#include "Score.h"
#include "Settings.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace cue {

// Defaults mark what has not been filled in: NaN for the musical times, INT32_MIN for bar and
// INT64_MIN for samples. NaN is unequal even to itself, so a missing value has to be found with
// std::isnan rather than ==, and the integer marks must be ruled out before arithmetic, since
// subtracting from them overflows.
struct Position
{
    bool playing = false;
    double bpm = std::numeric_limits<double>::quiet_NaN();
    double ppq = std::numeric_limits<double>::quiet_NaN();
    double lastBarPpq = std::numeric_limits<double>::quiet_NaN();
    int32_t bar = INT32_MIN;
    // Plain 4/4 until filled in. Unlike the fields above, the metre has no mark for a missing
    // value.
    int32_t numerator = 4, denominator = 4;
    int64_t samples = INT64_MIN;
    int32_t boundary = -1;
};

// Score::add accepts exactly these values, 0 to 5, and packRegion keeps three bits for them, so 7
// is the highest a packed region could carry. A new alert needs the range check in Score::add
// raised as well.
enum Alert : int
{
    none = 0,
    ritardando = 1,
    accelerando = 2,
    metreChange = 3,
    slowDown = 4,
    speedUp = 5
};

struct Phrase
{
    std::array<int, 12> clips {};
    int count = 0;

    static Phrase forNumber (int64_t n);
    // A thirteenth clip is dropped without notice, so count never passes 12 and an index below
    // count stays inside the array.
    void append (int clip)
    {
        if (count < (int) clips.size()) clips[(size_t) count++] = clip;
    }
};

// Fourth-order low-cut and high-cut for one output path, with glides on change.
class Trim
{
public:
    void set (float low, float high, double rate);
    double process (double x);
    void clear();

private:
    struct Section
    {
        double s[4] {};
        double coef = 0, coefTarget = 0, coefStep = 0;
        double mix = 0, mixTarget = 0, mixStep = 0;
        int steps = 0;
        float cutoff = -1;

        void set (float cutoffHz, bool inUse, double rate);
        double process (double x, bool highPass);
    };
    Section low, high;
};

class Engine
{
public:
    // Valid clip numbers run from 0 to 146. Phrase::append does not check this, so the caller
    // must.
    static constexpr int clipCount = 147;
    static constexpr int bankRate = 24000;

    // A view of 16-bit samples that owns nothing: the memory behind data has to outlive every copy
    // of the bank.
    struct Sample
    {
        const int16_t* data = nullptr;
        int length = 0;
        // Any index outside the clip reads as silence, so a reader may step past either end, and
        // an empty clip never touches its null data. Dividing by 32768 maps -32768 to exactly -1
        // and 32767 to just under 1.
        float read (int i) const { return (i >= 0 && i < length) ? data[i] / 32768.0f : 0.0f; }
    };
    using Bank = std::array<Sample, clipCount>;

    // A phrase being played. With count 0 the default object already counts as finished, which is
    // how an engine that has not spoken yet reports that it is not speaking.
    struct Speech
    {
        std::array<int, 12> clips {};
        int count = 0;
        int index = 0;
        int bank = 0;
        double position = 0;
        double step = 1;
        int pause = 0;
        int pauseAt = -1;

        bool finished() const { return index >= count; }
        // Clips 137 to 146 are the change words. The index test must come first: after a full
        // phrase index is 12, one past the array.
        bool inChangeWord() const { return index < count && clips[(size_t) index] >= 137; }
        float next (const Bank* banks);
    };

    struct AnnouncementLevel
    {
        float peak = 0, gainCap = 0;
        double sum = 0, meanSquare = 0, carry = 0;
        int samples = 0;
        bool active = false, meanFixed = false;

        // Assigning a fresh object resets every field, including any added later.
        void clear() { *this = {}; }
        float apply (bool alertPart, float s, float g);
    };

    struct Gain
    {
        float current = 0, target = 0, step = 0;
        int remaining = 0;

        void set (float dB, bool immediate, double rate);
        float next();
    };

    // Parses a "CUE2" image; any fault leaves every clip empty, so that voice stays silent.
    static Bank bank (const void* data, size_t size);

    void prepare (double rate);
    // Replaces the embedded banks (used to check that a broken bank stays silent).
    void loadBanks (const void* female, size_t femaleSize, const void* male, size_t maleSize);
    void reset();
    void silence();
    void countOnce (bool arm);
    void begin (const Settings& s, int sourceIn, const Position& p);
    void render (float* left, float* right, int n);
    void message (const uint8_t* bytes, int n);
    void clock();

    int phraseLength (const Phrase& p) const;
    void speak (const Phrase& p, int alert, double budget, int pauseAt);
    void startBeat (int32_t baseBarIn, int64_t ticks);

    // Display state, copied out by the processor after every block.
    int32_t getCounting() const { return counting; }
    // These getters read plain members, not atomics, so they belong on the thread that runs the
    // engine; other threads need the processor's copy.
    bool isPlaying() const { return playing; }
    bool isValid() const { return valid; }
    double getBpm() const { return bpm; }
    int32_t getBeats() const { return beats; }
    int32_t getUnit() const { return unit; }
    int32_t getBar() const { return bar; }
    int32_t getBeat() const { return beat; }
    double getSampleRate() const { return sampleRate; }
    double getTicksPerSample() const { return ticksPerSample; }
    bool isTransportRunning() const { return transportRunning; }
    // Neither index is checked: timbre must be 0 to 4 and accented 0 or 1. The reference is only
    // good while the engine exists.
    const std::vector<float>& tone (int timbre, int accented) const { return tones[(size_t) timbre][(size_t) accented]; }
    const Bank& voiceBank (int i) const { return banks[i]; }
    // Looks at current alone; whatever previous still holds does not count as speaking.
    bool isSpeaking() const { return ! current.finished(); }
    double speechStep() const { return current.step; }
    int speechClipCount() const { return current.count; }
    // Valid for i from 0 to speechClipCount() - 1.
    int speechClip (int i) const { return current.clips[(size_t) i]; }

    // Score and payload are public and carry no lock, so a write must not overlap with engine code
    // that reads them.
    Score score;
    tovel::BpmLinkPayload payload;

private:
    // The same value as the default of Position::bar. Compare with it before doing arithmetic, as
    // noBar - 1 overflows.
    static constexpr int32_t noBar = INT32_MIN;

    void makeTones();
    void endSounds();
    void cancelOnce();
    void stopCount();
    void hostStart (const Position& p);
    void bpmLinkStart (const Position& p);
    void afterJump (int64_t t, int32_t displayBar);
    void setDisplay (int64_t t);
    float nextVoice();

    double sampleRate = 48000;
    Settings settings;
    Bank banks[2] {};
    std::array<std::array<std::vector<float>, 2>, 5> tones;
    // Borrowed, not owned: the vector it points to must not be destroyed while this is set. Null
    // means there is no buffer.
    const std::vector<float>* clickBuffer = nullptr;
    size_t clickIndex = 0;
    float clickLevel = 0;
    Speech current, previous;
    int fadeLength = 192, fade = 0;
    AnnouncementLevel level;
    Gain clickGain, voiceGain;
    float panGain[4] { 1, 1, 1, 1 }, panTarget[4] { 1, 1, 1, 1 };
    float panCoef = 0;
    Trim clickTrim, voiceTrim;

    int source = Source::host;
    bool firstBegin = true;
    bool playing = false, valid = false;
    int32_t bar = 1, beat = 1;
    double bpm = 120;
    int32_t beats = 4, unit = 4;
    int32_t counting = 0;
    int32_t onceBar = noBar;
    bool onceArmed = false, onceActive = false;
    int32_t aheadBar = noBar;
    int32_t lastBar = noBar, lastTick = -1;
    bool transportRunning = false;

    int64_t previousTime = INT64_MIN;
    double previousPpq = std::numeric_limits<double>::quiet_NaN();
    double previousBpm = 0;
    int64_t samplesSinceUpdate = 0;
    double lastPpq = std::numeric_limits<double>::quiet_NaN();
    double anchorPpq = std::numeric_limits<double>::quiet_NaN();
    int32_t anchorBar = 1;
    Meter anchorMeter;
    int32_t baseBar = 1;
    double tickPhase = 0, ticksPerSample = 0, tempoSlope = 0;
    bool holdInBar = false;

    bool clockRunning = false;
    int64_t clockCount = 0;
    int64_t samplesSinceClock = -1;
    double clockInterval = 0;
};

} // namespace cue
