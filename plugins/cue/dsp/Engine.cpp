/*
 * Turns song position into clicks and spoken counts and mixes them into the output. prepare loads
 * the voices and builds the tones for the sample rate and must come first; begin then takes
 * settings and position before a block is rendered. The host, tempo-map and MIDI-clock sources all
 * lead to one grid of twelve ticks per beat: for the first two render derives the tick of each
 * sample, for the last clock supplies it. Both call startBeat, which chooses click and phrase.
 * lastBar and lastTick, shared by these paths, stop a tick from sounding twice.
 */
#include "Engine.h"

#include "CueVoices.h"

#include <algorithm>
#include <cstring>

namespace cue {
namespace {

constexpr double pi = 3.14159265358979323846;

uint32_t readU32 (const unsigned char* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

float levelOf (float dB) { return dB <= -60.0f ? 0.0f : std::pow (10.0f, dB / 20.0f); }

// The centre gives both sides 1, and turning away lowers just the far side: p = 0.5 gives about
// 0.54 left and 1 right. The ends are set to exactly 0 because cos and sin can leave a small
// residue there.
void panLaw (float p, float& left, float& right)
{
    p = std::clamp (p, -1.0f, 1.0f);
    const double a = (p + 1.0) * pi / 4.0;
    left = p >= 1.0f ? 0.0f : (float) std::min (1.0, std::sqrt (2.0) * std::cos (a));
    right = p <= -1.0f ? 0.0f : (float) std::min (1.0, std::sqrt (2.0) * std::sin (a));
}

int64_t roundHalfAway (double v) { return (int64_t) (v < 0 ? -std::floor (-v + 0.5) : std::floor (v + 0.5)); }

bool finite (double v) { return std::isfinite (v); }

} // namespace

// ---------------------------------------------------------------------------- phrases

Phrase Phrase::forNumber (int64_t n)
{
    // Up to 99 a number has one clip of its own; larger ones are read digit by digit, so 120
    // becomes clips 1, 2, 0. Zero and below give an empty phrase, which speak ignores. Ten clips
    // hold any 32-bit bar number.
    Phrase p;
    if (n <= 0)
        return p;
    if (n <= 99)
    {
        p.append ((int) n);
        return p;
    }
    int digits[20];
    int d = 0;
    while (n > 0 && d < 20)
    {
        digits[d++] = (int) (n % 10);
        n /= 10;
    }
    for (int i = d - 1; i >= 0 && p.count < 10; --i)
        p.append (digits[i]);
    return p;
}

// Reads at a fractional position, interpolating between neighbouring samples, so step covers both
// rate conversion and speed-up. Past the last clip it returns silence.
float Engine::Speech::next (const Bank* bankSet)
{
    if (index >= count)
        return 0.0f;
    if (index == pauseAt && pause > 0)
    {
        --pause;
        return 0.0f;
    }
    const int clip = clips[(size_t) index];
    const auto& s = bankSet[bank][(size_t) clip];
    const int i = (int) position;
    const double fr = position - i;
    const double a = s.read (i), b = s.read (i + 1);
    double out = a + (b - a) * fr;
    if (clip >= 137)
        out *= 0.3981071710586548; // change words sit 8 dB under the numbers
    position += step;
    while (index < count)
    {
        const int length = bankSet[bank][(size_t) clips[(size_t) index]].length;
        if (position < length)
            break;
        position -= length; // the remainder carries into the next clip
        ++index;
    }
    return (float) out;
}

// Keeps a change word no louder than the number spoken before it. While the number plays, its
// peak, highest gain and energy are recorded; at the first sample of the word the mean square is
// fixed, and the limits below apply from then on.
float Engine::AnnouncementLevel::apply (bool alertPart, float s, float g)
{
    if (! active)
        return s * g;
    if (! alertPart && ! meanFixed)
    {
        const float y = s * g;
        peak = std::max (peak, std::abs (y));
        gainCap = std::max (gainCap, g);
        sum += (double) y * y;
        ++samples;
        return y;
    }
    if (! meanFixed)
    {
        meanSquare = sum / std::max (samples, 1);
        meanFixed = true;
    }
    float y = std::clamp (s * std::min (gainCap, g), -peak, peak);
    const double allowance = meanSquare + carry;
    // A sample may spend the mean energy plus what earlier ones left over: with a mean square of
    // 0.01, one silent sample raises the next limit from 0.1 to about 0.141. The word's average
    // energy thus stays within the number's.
    if ((double) y * y > allowance)
        y = (float) std::copysign (std::sqrt (allowance), (double) y);
    carry = std::max (0.0, allowance - (double) y * y);
    return y;
}

void Engine::Gain::set (float dB, bool immediate, double rate)
{
    const float value = levelOf (dB);
    if (immediate)
    {
        current = target = value;
        step = 0;
        remaining = 0;
        return;
    }
    // begin calls this for each block, so an unchanged value must not restart the 5 ms ramp.
    if (value != target)
    {
        target = value;
        remaining = std::max (1, (int) (rate * 0.005));
        step = (target - current) / (float) remaining;
    }
}

float Engine::Gain::next()
{
    if (remaining > 0)
    {
        current += step;
        if (--remaining == 0)
            current = target;
    }
    return current;
}

// ---------------------------------------------------------------------------- trims

void Trim::Section::set (float cutoffHz, bool inUse, double rate)
{
    if (cutoff >= 0 && std::abs (cutoffHz - cutoff) < 0.001f)
        return;
    // tan grows without bound towards half the sample rate, so the cutoff is held to 0.46 of it,
    // 22080 Hz at 48 kHz.
    const double c = std::clamp ((double) cutoffHz, 20.0, 0.46 * rate);
    const double g = std::tan (pi * c / rate);
    const double m = inUse ? 1.0 : 0.0;
    if (cutoff < 0)
    {
        coef = coefTarget = g;
        mix = mixTarget = m;
        steps = 0;
    }
    else
    {
        coefTarget = g;
        mixTarget = m;
        steps = std::max (1, (int) (0.012 * rate));
        coefStep = (coefTarget - coef) / steps;
        mixStep = (mixTarget - mix) / steps;
    }
    cutoff = cutoffHz;
}

double Trim::Section::process (double x, bool highPass)
{
    if (steps > 0)
    {
        coef += coefStep;
        mix += mixStep;
        if (--steps == 0)
        {
            coef = coefTarget;
            mix = mixTarget;
        }
    }
    // With the filter fully out, its state is wiped so that a later fade-in doesn't start from old
    // audio.
    if (mix <= 0)
    {
        std::fill (std::begin (s), std::end (s), 0.0);
        return x;
    }
    static constexpr double damping[2] { 1.8477590650225735, 0.7653668647301795 };
    const double g = coef;
    double in = x;
    for (int stage = 0; stage < 2; ++stage)
    {
        const double k = damping[stage];
        double& s1 = s[stage * 2];
        double& s2 = s[stage * 2 + 1];
        // hp is solved from the input and both stored states together, so the feedback has no
        // extra sample of delay.
        const double hp = (in - (k + g) * s1 - s2) / (1 + g * (k + g));
        const double bp = g * hp + s1;
        const double lp = g * bp + s2;
        s1 = bp + g * hp;
        s2 = lp + g * bp;
        in = highPass ? hp : lp;
    }
    return x + mix * (in - x);
}

void Trim::set (float lowHz, float highHz, double rate)
{
    low.set (lowHz, lowHz > 20.0f, rate);
    high.set (highHz, highHz < 20000.0f, rate);
}

double Trim::process (double x) { return high.process (low.process (x, true), false); }

void Trim::clear()
{
    low = {};
    high = {};
}

// ---------------------------------------------------------------------------- banks and tones

Engine::Bank Engine::bank (const void* data, size_t size)
{
    // Table entry i + 1 is both the end of clip i and the start of the next. Clips get a pointer
    // into data and a length, so data has to outlive the bank. A header or size mismatch returns
    // the empty bank.
    Bank out {};
    if (data == nullptr || size < 604)
        return out;
    const auto* p = static_cast<const unsigned char*> (data);
    if (std::memcmp (p, "CUE2", 4) != 0 || readU32 (p + 4) != (uint32_t) bankRate || readU32 (p + 8) != (uint32_t) clipCount)
        return out;
    const uint64_t total = (size - 604) / 2;
    const auto* pcm = reinterpret_cast<const int16_t*> (p + 604);
    Bank parsed {};
    for (int i = 0; i < clipCount; ++i)
    {
        const uint64_t start = readU32 (p + 12 + 4 * i), end = readU32 (p + 16 + 4 * i);
        if (! (start < end && end <= total))
            return out; // one bad table entry silences the whole voice
        parsed[(size_t) i] = { pcm + start, (int) (end - start) };
    }
    return parsed;
}

void Engine::loadBanks (const void* female, size_t femaleSize, const void* male, size_t maleSize)
{
    banks[0] = bank (female, femaleSize);
    banks[1] = bank (male, maleSize);
}

void Engine::makeTones()
{
    // Each tone lasts 75 ms, 3600 samples at 48 kHz. The buffers are allocated here, so this
    // belongs in prepare, whose reset also drops a click still pointing at them.
    const auto length = (size_t) (sampleRate * 0.075);
    struct Timbre
    {
        double f, attack;
    };
    static constexpr Timbre timbres[4] { { 930, 6500 }, { 1470, 6500 }, { 1080, 6500 }, { 550, 650 } };
    for (int timbre = 0; timbre < 4; ++timbre)
    {
        for (int accented = 0; accented < 2; ++accented)
        {
            auto& buf = tones[(size_t) timbre][(size_t) accented];
            buf.assign (length, 0.0f);
            const double k = accented ? 1.41 : 1.0;
            uint32_t x = 9307;
            double previousNoise = 0;
            double peak = 0;
            std::vector<double> raw (length);
            for (size_t j = 0; j < length; ++j)
            {
                const double t = (double) j / sampleRate;
                const double a = 2 * pi * timbres[timbre].f * k * t;
                x = x * 1664525u + 1013904223u;
                const double noise = x * (1.0 / 2147483648.0) - 1.0;
                const double d = (noise - previousNoise) * std::exp (-710 * t);
                previousNoise = noise;
                double u = 0;
                switch (timbre)
                {
                    case 0: u = 0.2 * d + std::sin (a) * std::exp (-110 * t) + 0.55 * std::sin (2.37 * a) * std::exp (-220 * t); break;
                    case 1: u = 1.25 * d + std::exp (-130 * t) * (std::sin (a) + 0.16 * std::sin (2 * a)); break;
                    case 2: u = std::sin (a) * std::exp (-85 * t); break;
                    default: u = std::exp (-74 * t) * (std::sin (a) + 0.22 * std::sin (1.5 * a)); break;
                }
                // Two ramps shape the edges: the first reaches 1 after 1 / attack seconds, about
                // 0.15 ms at 6500, and the second falls over the last 6.25 ms, so the tone ends
                // near zero.
                const double v = u * std::min (1.0, t * timbres[timbre].attack) * std::min (1.0, (0.075 - t) * 160);
                raw[j] = v;
                peak = std::max (peak, std::abs (v));
            }
            const double scale = peak > 0 ? 0.84 / peak : 0;
            for (size_t j = 0; j < length; ++j)
                buf[j] = (float) (raw[j] * scale);
        }
    }

    // Timbre 4: the sampled pair, resampled to the host rate when it differs.
    tones[4][0].clear();
    tones[4][1].clear();
    int size = 0;
    const auto* res = reinterpret_cast<const unsigned char*> (CueVoices::getNamedResource ("pt_bank", size));
    // If the resource is absent or fails a check, timbre 4 stays empty and render drops its click
    // at the first sample.
    if (res == nullptr || size < 24 || std::memcmp (res, "PT01", 4) != 0 || readU32 (res + 8) != 2 || readU32 (res + 4) < 8000)
        return;
    const double fileRate = readU32 (res + 4);
    const uint64_t available = ((uint64_t) size - 24) / 2;
    const auto* pcm = reinterpret_cast<const int16_t*> (res + 24);
    for (int c = 0; c < 2; ++c)
    {
        const uint64_t b0 = readU32 (res + 12 + 4 * c), b1 = readU32 (res + 16 + 4 * c);
        if (! (b0 < b1 && b1 < 1136 && b1 <= available))
            continue;
        const int len = (int) (b1 - b0);
        const int16_t* clip = pcm + b0;
        auto& buf = tones[4][(size_t) c];
        if (std::abs (sampleRate - fileRate) < 1)
        {
            buf.resize ((size_t) len);
            for (int j = 0; j < len; ++j)
                buf[(size_t) j] = clip[j] / 32768.0f;
        }
        else
        {
            const int n = len - 1;
            // Sized so that the last output sample falls on the last source sample: 442 samples at
            // 44100 Hz have n = 441, giving m = 480 at 48 kHz. Index 0 keeps the zero from assign.
            const int m = std::max<int> (1, (int) roundHalfAway (sampleRate * n / fileRate));
            buf.assign ((size_t) m + 1, 0.0f);
            auto at = [&] (int k) { return clip[std::clamp (k, 0, n)] / 32768.0; };
            for (int j = 1; j <= m; ++j)
            {
                const double pos = j * fileRate / sampleRate;
                const int k = (int) std::floor (pos);
                const double fr = pos - k;
                const double p0 = at (k - 1), p1 = at (k), p2 = at (k + 1), p3 = at (k + 2);
                const double c1 = 0.5 * (p2 - p0);
                const double c2 = p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3;
                const double c3 = 0.5 * (p3 - p0) + 1.5 * (p1 - p2);
                buf[(size_t) j] = (float) (((c3 * fr + c2) * fr + c1) * fr + p1);
            }
        }
        const auto s = buf.size();
        if (s >= 4)
        {
            buf[s - 4] *= 0.75f;
            buf[s - 3] *= 0.5f;
            buf[s - 2] *= 0.25f;
            buf[s - 1] = 0.0f;
        }
        else
        {
            for (size_t k = 0; k < s; ++k)
                buf[s - 1 - k] *= (float) k / (float) s;
        }
        for (auto& v : buf)
            v = std::clamp (v, -0.98f, 0.98f);
    }
}

// ---------------------------------------------------------------------------- lifecycle

void Engine::prepare (double rate)
{
    // The steps below depend on the rate, so it is settled first, with 48000 for a non-finite or
    // out-of-range value. reset comes last, when banks and tones are in place.
    sampleRate = (std::isfinite (rate) && rate >= 8000 && rate <= 768000) ? rate : 48000;
    fadeLength = std::max (1, (int) (sampleRate * 0.004));
    int femaleSize = 0, maleSize = 0;
    const auto* female = CueVoices::getNamedResource ("alto_bank", femaleSize);
    const auto* male = CueVoices::getNamedResource ("tenor_bank", maleSize);
    loadBanks (female, (size_t) std::max (0, femaleSize), male, (size_t) std::max (0, maleSize));
    makeTones();
    reset();
}

void Engine::endSounds()
{
    current = {};
    previous = {};
    fade = 0;
    clickBuffer = nullptr;
    clickIndex = 0;
    level.clear();
    clickTrim.clear();
    voiceTrim.clear();
}

void Engine::cancelOnce()
{
    onceBar = noBar;
    onceArmed = false;
    onceActive = false;
    counting = 0;
}

void Engine::reset()
{
    endSounds();
    cancelOnce();
    // noBar, INT64_MIN and NaN all mean unknown here, so old values can't pass for a continuation.
    // firstBegin makes the next begin set gains and pans without a ramp.
    aheadBar = noBar;
    lastBar = noBar;
    lastTick = -1;
    clockRunning = false;
    clockCount = 0;
    samplesSinceClock = -1;
    clockInterval = 0;
    previousTime = INT64_MIN;
    previousPpq = std::numeric_limits<double>::quiet_NaN();
    previousBpm = 0;
    samplesSinceUpdate = 0;
    lastPpq = std::numeric_limits<double>::quiet_NaN();
    anchorPpq = std::numeric_limits<double>::quiet_NaN();
    anchorBar = 1;
    tempoSlope = 0;
    transportRunning = false;
    playing = false;
    valid = false;
    bar = 1;
    beat = 1;
    bpm = 120;
    beats = 4;
    unit = 4;
    counting = 0;
    firstBegin = true;
}

void Engine::silence()
{
    endSounds();
    if (onceActive)
        cancelOnce();
    aheadBar = noBar;
    lastBar = noBar;
    lastTick = -1;
}

void Engine::countOnce (bool arm)
{
    onceBar = noBar;
    onceActive = false;
    onceArmed = arm;
    // counting is 0 for off, 1 for armed and 2 for under way; startBeat moves it from 1 to 2 at a
    // bar's first tick.
    counting = arm ? 1 : 0;
}

void Engine::stopCount()
{
    endSounds();
    if (onceActive)
    {
        onceBar = noBar;
        onceActive = false;
        // A count armed while another was under way survives the stop and waits for the next
        // start.
        counting = onceArmed ? 1 : 0;
    }
    aheadBar = noBar;
    lastBar = noBar;
    lastTick = -1;
    transportRunning = false;
    lastPpq = std::numeric_limits<double>::quiet_NaN();
    playing = false;
    valid = false;
}

void Engine::begin (const Settings& s, int sourceIn, const Position& p)
{
    Meter metre { p.numerator, p.denominator };
    if (! metre.valid())
        metre = {};
    // A new metre changes how many pulses make a bar, so clockCount would no longer give the same
    // bar. reset also clears clockRunning, so the count waits for the next start or continue
    // message.
    if (sourceIn != source || (sourceIn == Source::midiClock && (metre.numerator != beats || metre.denominator != unit)))
        reset();
    source = sourceIn;
    settings = s;

    clickGain.set (settings.click ? settings.clickDb : -60.0f, firstBegin, sampleRate);
    voiceGain.set ((settings.voice && settings.voiceDb > -60.0f) ? settings.voiceDb : -60.0f, firstBegin, sampleRate);
    panLaw (settings.clickPan, panTarget[0], panTarget[1]);
    panLaw (settings.voicePan, panTarget[2], panTarget[3]);
    if (firstBegin)
        std::copy (std::begin (panTarget), std::end (panTarget), std::begin (panGain));
    panCoef = (float) (1.0 - std::exp (-1.0 / (0.01 * sampleRate)));
    firstBegin = false;

    if (source == Source::bpmLink)
        bpmLinkStart (p);
    else if (source == Source::midiClock)
    {
        beats = metre.numerator;
        unit = metre.denominator;
    }
    else
        hostStart (p);

    // Must follow the source step: that can reach endSounds, which resets both trims and their
    // cutoffs.
    clickTrim.set (settings.clickLow, settings.clickHigh, sampleRate);
    voiceTrim.set (settings.voiceLow, settings.voiceHigh, sampleRate);
}

// ---------------------------------------------------------------------------- tempo sources

void Engine::setDisplay (int64_t t)
{
    // t counts ticks from the start of baseBar and must not be negative. With 4 beats, t = 61 is
    // 13 ticks into the next bar, so beat 2. The lower clamp avoids INT32_MIN, which marks a
    // missing bar in Position.
    const int64_t L = (int64_t) beats * 12;
    bar = (int32_t) std::clamp<int64_t> ((int64_t) baseBar + t / L, INT32_MIN + 1, INT32_MAX);
    beat = (int32_t) ((t % L) / 12 + 1);
    counting = onceArmed ? 1 : (onceActive ? 2 : 0);
}

void Engine::afterJump (int64_t t, int32_t displayBar)
{
    endSounds();
    if (onceActive)
        cancelOnce();
    aheadBar = noBar;
    lastBar = noBar;
    lastTick = -1;
    // A block that starts past a tick (not on it) must not sound that tick late.
    if (tickPhase - (double) t > 0.50001 * ticksPerSample)
    {
        // Recording the tick as already played holds it back. At 0.01 ticks per sample, a phase of
        // 24.3 marks tick 24, while 24.0 leaves it free to sound on the first sample.
        lastBar = displayBar;
        lastTick = (int32_t) (t % ((int64_t) beats * 12));
    }
}

void Engine::hostStart (const Position& in)
{
    Position p = in;
    const bool wasRunning = transportRunning;
    const bool hasTime = p.samples != INT64_MIN;
    const bool hasPreviousTime = previousTime != INT64_MIN;
    const bool hasBar = p.bar != INT32_MIN;

    // render has advanced previousTime, so equality means the host went straight on. Missing tempo
    // or position is then filled from the prediction, and a tempo of 0 becomes a tiny one, since
    // the check below would take 0 for a stop.
    if (p.playing && wasRunning && hasTime && hasPreviousTime && p.samples == previousTime)
    {
        if (std::isnan (p.bpm))
            p.bpm = previousBpm;
        if (std::isnan (p.ppq))
            p.ppq = lastPpq;
        if (p.bpm == 0 && finite (p.ppq))
            p.bpm = 1e-6;
    }

    const Meter metre { p.numerator, p.denominator };
    if (! metre.valid() || ! finite (p.ppq) || std::abs (p.ppq) >= 1.0e7 || ! (p.bpm > 0) || p.bpm > 1000)
    {
        stopCount();
        return;
    }

    // Below 1 bpm the tick is held inside the bar, and the host's own bar number decides when the
    // next one starts.
    holdInBar = hasBar && p.bpm < 1;

    const double ppq = p.ppq, tempo = p.bpm;
    const double dq = ppq - previousPpq;
    const double el = (double) samplesSinceUpdate / sampleRate;
    // E is the distance in quarters expected at the faster tempo, T the slack. For 512 samples at
    // 48 kHz and a steady 120 bpm, E is 0.0213 and T 0.0032, so an advance of 0.0181 to 0.0245
    // counts as smooth.
    const double E = std::max (tempo, previousBpm) * el / 60.0;
    const double T = std::max (0.15 * E, 0.002);
    const bool smooth = dq >= -1e-5 && dq <= E + T && std::min (tempo, previousBpm) * el / 60.0 <= dq + T;
    const bool timeChain = hasTime && hasPreviousTime;
    const bool timeContinuous = timeChain && std::abs ((double) p.samples - (double) previousTime) <= 1.0;
    // The host's bar number went up by one and its bar line lies just behind; this can excuse a
    // position step larger than the tempo predicts.
    const bool barStep = hasBar && (int64_t) p.bar == (int64_t) anchorBar + 1 && finite (p.lastBarPpq)
                         && p.lastBarPpq - 0.002 <= ppq && ppq - p.lastBarPpq <= E + T;
    bool continuous = false;
    if (p.playing && wasRunning && samplesSinceUpdate > 0)
    {
        // Sample time, when both blocks have it, decides first and must match within one sample;
        // without it the advance in ppq has to fit the tempo.
        if (timeChain)
            continuous = timeContinuous && dq >= -0.002 && (dq <= std::max (2 * E + T, 0.05) || barStep);
        else
            continuous = smooth || (barStep && dq >= -0.002 && dq <= 2 * E + T);
    }

    // A jump while running ends an armed count as well; starting from a standstill doesn't.
    if (wasRunning && ! continuous)
        cancelOnce();

    tempoSlope = 0;
    // A tempo change under 12 percent is taken as a ramp, in bpm per second, with which render
    // bends the grid; a larger one is taken as a step.
    if (continuous && tempo >= 1 && std::abs (tempo - previousBpm) < 0.12 * tempo && el > 0)
        tempoSlope = std::clamp ((tempo - previousBpm) / el, -100.0, 100.0);

    previousTime = hasTime ? p.samples : INT64_MIN;
    previousPpq = ppq;
    previousBpm = tempo;
    samplesSinceUpdate = 0;
    if (! hasBar && ! continuous && ppq <= 0)
        anchorPpq = std::numeric_limits<double>::quiet_NaN();

    const double Q = metre.quartersPerBar();
    const double q = tempo / (sampleRate * 60.0);
    // S is the ppq of the current bar's start. The host's bar line wins if plausible. After a
    // metre change the nearest old bar line is used: anchor 8 in 4/4 and ppq 12.01 give 8 + 1 * 4
    // = 12. Otherwise bars repeat from the anchor, or from ppq 0 when none fits.
    double S;
    const double tolerance = std::max (q, 0.002);
    if (finite (p.lastBarPpq) && ppq - p.lastBarPpq >= -tolerance && ppq - p.lastBarPpq <= tolerance + Q)
        S = p.lastBarPpq;
    else if (continuous && ! (metre == anchorMeter) && finite (anchorPpq))
    {
        const double Qa = anchorMeter.quartersPerBar();
        S = anchorPpq + (double) roundHalfAway ((ppq - anchorPpq) / Qa) * Qa;
    }
    else if (finite (anchorPpq) && metre == anchorMeter)
        S = anchorPpq + std::floor ((ppq - anchorPpq) / Q) * Q;
    else
        S = std::floor (ppq / Q) * Q;

    // Without a host bar, bars are counted from the anchor, in old bar lengths while playing on.
    // With no usable anchor ppq 0 starts bar 1, and 1e-7 stops rounding from dropping a bar.
    if (hasBar)
        baseBar = p.bar;
    else if (finite (anchorPpq) && (continuous || metre == anchorMeter))
    {
        const double length = continuous ? anchorMeter.quartersPerBar() : Q;
        baseBar = (int32_t) std::clamp<int64_t> ((int64_t) anchorBar + roundHalfAway ((S - anchorPpq) / length), INT32_MIN + 1, INT32_MAX);
    }
    else
        baseBar = (int32_t) std::clamp<double> (std::floor (S / Q + 1e-7) + 1, INT32_MIN + 1.0, (double) INT32_MAX);

    // Within one bar the first anchor stays, so small changes in the reported bar line don't shift
    // the ticks.
    const bool keepAnchor = continuous && hasBar && p.bar == anchorBar && metre == anchorMeter
                            && anchorPpq <= ppq && ppq < anchorPpq + Q;
    if (! keepAnchor)
        anchorPpq = S;
    anchorBar = baseBar;
    anchorMeter = metre;

    // A beat is 4 / denominator quarters and has 12 ticks, hence 3 * denominator ticks per
    // quarter: 12 in x/4 and 24 in x/8.
    tickPhase = (ppq - anchorPpq) * 3.0 * metre.denominator;
    ticksPerSample = q * 3.0 * metre.denominator;
    lastPpq = ppq;
    playing = p.playing;
    valid = true;
    bpm = tempo;
    beats = metre.numerator;
    unit = metre.denominator;

    const int64_t L = (int64_t) beats * 12;
    // The position is judged at the middle of the first sample, as render does. 1e-11 sends a tick
    // that falls exactly there to the following sample.
    int64_t t = std::max<int64_t> (0, (int64_t) std::floor (ticksPerSample * 0.5 + tickPhase - 1e-11));
    if (holdInBar)
        t = std::min<int64_t> (t, L - 1);
    setDisplay (t);

    // At a very low tempo the count may already have entered the next bar while the host still
    // reports the old one. The marks step back to the host's bar without replaying its tick, so
    // the next downbeat can still sound.
    if (tempo < 1 && continuous && (int64_t) lastBar == (int64_t) baseBar + 1 && t < L)
    {
        const int32_t keptAhead = ((int64_t) aheadBar == (int64_t) bar + 1) ? aheadBar : noBar;
        silence();
        aheadBar = keptAhead;
        lastBar = baseBar;
        lastTick = (int32_t) t;
    }

    // continuous is false while the host is stopped, so such a block goes through afterJump, which
    // ends the sounds while the display follows.
    if (continuous)
    {
        const int64_t inBar = t % L;
        if (lastBar != noBar && (int64_t) bar == (int64_t) lastBar + 1 && inBar >= 1 && inBar <= 11)
            startBeat (bar, 0); // the downbeat fell between two blocks: late beats silence
    }
    else
        afterJump (t, bar);

    transportRunning = p.playing;
}

void Engine::bpmLinkStart (const Position& p)
{
    const bool hasTime = p.samples != INT64_MIN;
    if (p.playing && hasTime && sampleRate > 0 && payload.count >= 2)
    {
        const auto r = tovel::bpm_link::evaluateAtTime (payload, (double) p.samples / sampleRate);
        if (! r.linked)
        {
            stopCount();
            return;
        }
        const bool wasRunning = transportRunning;
        const bool continuous = wasRunning && previousTime != INT64_MIN
                                && std::abs ((double) p.samples - (double) previousTime) <= 1.0 && samplesSinceUpdate > 0;
        if (wasRunning && ! continuous)
            cancelOnce();
        previousTime = p.samples;
        previousBpm = r.bpm;
        tempoSlope = 0;
        samplesSinceUpdate = 0;
        holdInBar = false;
        baseBar = r.bar;
        anchorMeter = { r.beatsPerBar, r.beatUnit };
        // The map gives beat and phase directly, so no ppq anchor is needed: beat 3 with phase
        // 0.25 is tick 27. At unit 4, 120 bpm and 48 kHz the next line gives 12 / 24000 = 0.0005
        // ticks per sample.
        tickPhase = (r.beat - 1 + r.phase) * 12.0;
        ticksPerSample = 12.0 / ((4.0 / r.beatUnit) * 60.0 / std::max (r.bpm, 10.0) * sampleRate);
        playing = true;
        valid = true;
        bpm = r.bpm;
        beats = std::clamp (r.beatsPerBar, 1, 32);
        unit = std::max (1, r.beatUnit);
        const int64_t t = std::max<int64_t> (0, (int64_t) std::floor (0.5 * ticksPerSample + tickPhase - 1e-11));
        setDisplay (t);
        if (! continuous)
            afterJump (t, bar);
        transportRunning = true;
        return;
    }
    stopCount();
    if (payload.count >= 2)
    {
        bpm = payload.bpm;
        beats = (int32_t) payload.beatsPerBar;
        unit = (int32_t) payload.beatUnit;
    }
}

void Engine::message (const uint8_t* bytes, int n)
{
    if (bytes == nullptr || n <= 0 || source != Source::midiClock)
        return;
    switch (bytes[0])
    {
        case 0xF2:
            // Song position comes as two 7-bit halves, low first, in sixteenths of 6 clocks: bytes
            // 8 and 0 mean 8 * 6 = 48 clocks, two quarters in.
            if (n == 3 && bytes[1] < 128 && bytes[2] < 128)
            {
                silence();
                clockCount = ((int64_t) bytes[2] * 128 + bytes[1]) * 6;
            }
            break;
        case 0xF8:
            clock();
            break;
        case 0xFA:
            endSounds();
            if (onceActive)
                cancelOnce();
            aheadBar = noBar;
            lastBar = noBar;
            lastTick = -1;
            clockCount = 0;
            playing = false;
            transportRunning = false;
            clockRunning = true;
            break;
        case 0xFB:
            clockRunning = true;
            break;
        case 0xFC:
            // Stop drops an armed count too. clockCount stays, so continue goes on from the same
            // pulse.
            cancelOnce();
            endSounds();
            aheadBar = noBar;
            lastBar = noBar;
            lastTick = -1;
            transportRunning = false;
            playing = false;
            clockRunning = false;
            break;
        default:
            break;
    }
}

void Engine::clock()
{
    const auto I = samplesSinceClock;
    if (I > 0)
    {
        // 24 pulses make a quarter: 1000 samples apart at 48 kHz means 120 bpm. Intervals outside
        // 10 to 1000 bpm don't touch the tempo, but the pulse is still counted below.
        const double implied = sampleRate * 60.0 / (24.0 * (double) I);
        if (implied >= 10 && implied <= 1000)
        {
            clockInterval = clockInterval == 0 ? (double) I : 0.82 * clockInterval + 0.18 * (double) I;
            bpm = sampleRate * 60.0 / (24.0 * clockInterval);
            valid = true;
        }
    }
    samplesSinceClock = 0;
    if (clockRunning)
    {
        transportRunning = true;
        playing = true;
        // C is pulses per beat, 24 in x/4 and 12 in x/8. Pulses are scaled to 12 ticks per beat;
        // in x/4 two pulses share a tick and startBeat ignores the second.
        const int64_t C = std::max (1, 96 / std::max (1, unit));
        const int64_t perBar = C * beats;
        startBeat ((int32_t) std::min<int64_t> (clockCount / perBar + 1, INT32_MAX), (clockCount % perBar) * 12 / C);
        ++clockCount;
    }
}

// ---------------------------------------------------------------------------- count events

int Engine::phraseLength (const Phrase& p) const
{
    const auto& b = banks[std::clamp (settings.speaker, 0, 1)];
    int64_t total = 0;
    for (int i = 0; i < p.count; ++i)
    {
        const int clip = p.clips[(size_t) i];
        if (clip >= 0 && clip < clipCount)
            total += b[(size_t) clip].length;
    }
    return (int) std::min<int64_t> (total, INT32_MAX);
}

void Engine::speak (const Phrase& phrase, int alert, double budget, int pauseAt)
{
    if (phrase.count == 0)
        return;
    double L = phraseLength (phrase);
    if (L <= 0)
        return;
    const int speaker = std::clamp (settings.speaker, 0, 1);
    Phrase p = phrase;
    // budget is in seconds and must be positive; X is 96 percent of it in bank samples, so a
    // phrase that fits ends a little before its slot does.
    const double X = budget * 0.96 * bankRate;
    if (alert >= 1 && alert <= 5)
    {
        int word = 136 + alert;
        // The clip at 136 + alert is swapped for the one at 141 + alert when the total would need
        // more than a 1.1-fold speed-up, and left out if even that goes past 1.2.
        if (L + banks[speaker][(size_t) word].length > 1.1 * X)
            word = 141 + alert;
        const int wordLength = banks[speaker][(size_t) word].length;
        if (L + wordLength <= 1.2 * X)
        {
            p.append (word);
            L += wordLength;
        }
    }
    // The old phrase plays on in previous while nextVoice fades it out over 4 ms, so an
    // interruption isn't a hard cut.
    previous = current;
    fade = fadeLength;

    current = {};
    current.clips = p.clips;
    current.count = p.count;
    current.bank = speaker;
    // A phrase that is too long is sped up by at most 1.25; a short one keeps its natural speed.
    const double r = L / X;
    current.step = (r < 1 ? 1.0 : std::min (r, 1.25)) * bankRate / sampleRate;
    current.pause = pauseAt >= 0 ? (int) (sampleRate * 0.075) : 0;
    current.pauseAt = pauseAt;

    level.clear();
    level.active = p.clips[(size_t) p.count - 1] >= 137;
}

void Engine::startBeat (int32_t base, int64_t ticks)
{
    const int32_t N = beats;
    const int64_t L = (int64_t) N * 12;
    const int64_t barWide = (int64_t) base + ticks / L;
    if (barWide > INT32_MAX || barWide <= INT32_MIN)
        return;
    const auto thisBar = (int32_t) barWide;
    const auto t = (int32_t) (ticks % L);
    const int32_t i = t / 12, s = t % 12;
    bar = thisBar;
    beat = i + 1;

    // Ticks move just forwards here; repeated or earlier ones stop at this point, after the
    // display has been updated.
    if (! (thisBar > lastBar || (thisBar == lastBar && t > lastTick)))
        return;
    lastBar = thisBar;
    lastTick = t;

    if (t == 0 && onceArmed)
    {
        onceBar = thisBar;
        onceArmed = false;
        onceActive = true;
        counting = 2;
    }
    if (onceActive && thisBar != onceBar)
        cancelOnce();
    const bool once = onceActive;

    const auto region = score.at (thisBar);
    const int32_t a = settings.articulation (i, { N, unit });
    int32_t d = 1, step = 1;
    // 12 ticks divide evenly by 1 to 4, so grids 1 to 4 are clicks per beat. 5 clicks every second
    // beat, 6 every third, and the default, with step = N, the downbeat alone.
    switch (region.grid)
    {
        case 0: d = std::clamp (settings.division, 1, 4); break;
        case 1:
        case 2:
        case 3:
        case 4: d = region.grid; break;
        case 5: step = 2; break;
        case 6: step = 3; break;
        default: step = N; break;
    }

    if (a != 3 && settings.click && i % step == 0 && t % (12 / d) == 0)
    {
        const int timbre = std::clamp (settings.tone, 0, 4);
        const bool accent = a == 1 && s == 0;
        clickBuffer = &tones[(size_t) timbre][accent ? 1 : 0];
        clickIndex = 0;
        clickLevel = accent ? 1.0f : std::clamp (s == 0 ? settings.normalLevel : settings.subLevel, 0.2f, 1.0f);
    }

    if (! settings.voice)
        return;
    // Seconds per beat, with bpm in quarters: 120 bpm gives 0.5 in x/4 and 0.25 in x/8.
    const double B = 240.0 / (unit * bpm);

    // Speaks the next bar's number early so that it ends before the bar line, if that bar is
    // counted and the voice is free. In 4/4 at 120 bpm a 0.515 s phrase gives D = 0.6; tick 32
    // leaves R = 0.667, the first tick within the window of 0.6 to 0.683. aheadBar then makes the
    // downbeat say 1 instead of the bar number.
    if (s != 0 && t > 0)
    {
        const auto next = score.at (thisBar + 1 <= INT32_MAX - 1 ? thisBar + 1 : thisBar);
        const int32_t lastBeats = (region.countBeats || once) ? N - 1 : N - 2;
        if (bpm < 1 || (int64_t) aheadBar == (int64_t) thisBar + 1 || onceArmed || ! current.finished()
            || i < lastBeats || ! next.countBeats)
            return;
        const auto P = Phrase::forNumber ((int64_t) thisBar + 1);
        const double D = phraseLength (P) / (double) bankRate + 0.085;
        const double R = (N - t / 12.0) * B;
        if (D <= R && R < D + 2 * B / 12.0)
        {
            speak (P, 0, R, -1);
            aheadBar = thisBar + 1;
        }
        return;
    }
    if (s != 0)
        return;

    if (t == 0 && region.countBeats)
    {
        // A bar announced ahead starts directly with 1. Otherwise its number is spoken, followed
        // by 1 after a 75 ms pause if both fit in the beat; bar 1 needs no second 1.
        if (aheadBar == thisBar)
            speak (Phrase::forNumber (1), 0, B, -1);
        else
        {
            auto P = Phrase::forNumber (thisBar);
            int pauseAt = -1;
            const auto one = banks[std::clamp (settings.speaker, 0, 1)][1].length;
            if (thisBar > 1 && (phraseLength (P) + one) / (double) bankRate + 0.075 <= 0.96 * B)
            {
                pauseAt = P.count;
                P.append (1);
            }
            speak (P, 0, B, pauseAt);
        }
        return;
    }
    if (once || region.countBeats)
    {
        speak (Phrase::forNumber (i + 1), 0, B, -1);
        return;
    }
    // On an alert bar the number and change word get the whole bar as budget, and the return keeps
    // its other beats free of announcements.
    if (settings.alerts && region.alert != 0)
    {
        if (t == 0)
            speak (Phrase::forNumber (thisBar), region.alert, N * B, -1);
        return;
    }
    const auto n = settings.announcement (thisBar, i);
    if (n >= 1)
        speak (Phrase::forNumber (n), 0, thisBar < settings.origin ? B : settings.every * N * B, -1);
}

// ---------------------------------------------------------------------------- render

float Engine::nextVoice()
{
    float v = current.next (banks);
    if (fade > 0)
    {
        v += previous.next (banks) * (float) fade / (float) fadeLength;
        --fade;
    }
    return v;
}

void Engine::render (float* left, float* right, int n)
{
    if (n <= 0 || left == nullptr)
        return;
    const bool clockSource = source == Source::midiClock;
    // For the MIDI clock the loop has to run even while stopped, because it counts the samples
    // between pulses.
    if (! clockSource && ! transportRunning)
        return;
    const int64_t L = (int64_t) beats * 12;

    for (int i = 0; i < n; ++i)
    {
        if (clockSource)
        {
            if (samplesSinceClock >= 0)
            {
                const auto old = samplesSinceClock++;
                if ((double) old >= sampleRate * 0.5)
                {
                    // The clock has gone away: stop, but keep the clock count for a resume.
                    cancelOnce();
                    endSounds();
                    aheadBar = noBar;
                    lastBar = noBar;
                    lastTick = -1;
                    playing = false;
                    valid = false;
                    transportRunning = false;
                    samplesSinceClock = -1;
                    clockInterval = 0;
                }
            }
            if (! transportRunning)
                continue;
        }
        else
        {
            const double f = i + 0.5;
            // The distance covered follows the average of starting and current tempo, hence the
            // 0.5. With 120 bpm and a slope of 10, the tempo 0.1 s in is 121, the average 120.5,
            // and ramp raises the tick rate by 0.5 / 120.
            const double ramp = f * ticksPerSample * 0.5 * tempoSlope / (std::max (bpm, 1.0) * sampleRate);
            auto h = (int64_t) std::floor (tickPhase + f * (ticksPerSample + ramp) - 1e-11);
            h = std::max<int64_t> (h, 0);
            if (holdInBar)
                h = std::min<int64_t> (h, L - 1);
            if (h % L != lastTick || (int64_t) baseBar + h / L != (int64_t) lastBar)
                startBeat (baseBar, h);
        }

        float clickSample = 0;
        if (clickBuffer != nullptr)
        {
            if (clickIndex < clickBuffer->size())
                clickSample = (*clickBuffer)[clickIndex++] * clickLevel;
            else
                clickBuffer = nullptr;
        }
        // Read before nextVoice, which may step out of the word on this very sample.
        const bool alertPart = current.inChangeWord();
        const float voiceRaw = nextVoice();

        const float c = (float) clickTrim.process (clickSample) * clickGain.next();
        float v = (float) voiceTrim.process (voiceRaw);
        v = level.apply (alertPart, v, voiceGain.next());

        for (int k = 0; k < 4; ++k)
            if (std::abs (panTarget[k] - panGain[k]) >= 1e-6f)
                panGain[k] += panCoef * (panTarget[k] - panGain[k]);

        if (right != nullptr)
        {
            // Adds to what the buffers hold; the clamp bounds this engine's own share, not the
            // sum. Without a right buffer the pan is ignored.
            left[i] += std::clamp (c * panGain[0] + v * panGain[2], -0.98f, 0.98f);
            right[i] += std::clamp (c * panGain[1] + v * panGain[3], -0.98f, 0.98f);
        }
        else
            left[i] += std::clamp (c + v, -0.98f, 0.98f);
    }

    if (! clockSource && transportRunning)
    {
        // Predicts where the next block should start, for the source steps to compare with the
        // host's report. previousPpq stays at the last report, since dq is measured over
        // samplesSinceUpdate.
        samplesSinceUpdate += n;
        if (previousTime != INT64_MIN && previousTime <= INT64_MAX - n)
            previousTime += n;
        lastPpq += bpm * n / (sampleRate * 60.0);
        tickPhase += n * ticksPerSample;
    }
}

} // namespace cue
