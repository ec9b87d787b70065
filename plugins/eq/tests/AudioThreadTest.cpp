// What the audio thread does besides arithmetic, watched below operator new: this program
// replaces malloc and its relatives (FFTW allocates with them), pthread_mutex_lock and
// FFTW's planner entry points, and counts each call made while a block is being processed,
// in every processing mode and linear quality, in the processor and in the built VST3.
#include "EqTestUtil.h"
#include "PluginTestHost.h"

#include <fftw3.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

extern "C" {
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace {
enum Call
{
    allocation,
    release,
    mutexLock,
    planning,
    numCalls
};
const char* const callNames[numCalls] = { "allocation", "free", "mutex lock", "FFTW planning" };

thread_local bool watching = false;
std::atomic<int> counts[numCalls] {};
// The first offender's stack, printed without allocating when a check fails.
void* firstStack[48];
std::atomic<int> firstStackDepth { 0 };
std::atomic<bool> stackTaken { false };

// When set, only calls made from inside this address range count (the hosted plug-in's
// code): the host's own bookkeeping around its call is not the plug-in's doing.
std::atomic<uintptr_t> scopeLo { 0 }, scopeHi { 0 };

void note (Call c) noexcept
{
    if (! watching)
        return;
    watching = false; // backtrace() itself must not count
    void* stack[48];
    const int depth = backtrace (stack, 48);
    bool inScope = scopeHi.load() == 0;
    for (int i = 0; i < depth && ! inScope; ++i)
        inScope = (uintptr_t) stack[i] >= scopeLo.load() && (uintptr_t) stack[i] < scopeHi.load();
    if (inScope)
    {
        counts[c].fetch_add (1);
        if (! stackTaken.exchange (true))
        {
            std::memcpy (firstStack, stack, sizeof (stack));
            firstStackDepth = depth;
        }
    }
    watching = true;
}

// The loaded object whose path holds `name`: its lowest and highest mapped address.
void scopeTo (const char* name)
{
    struct Find
    {
        const char* name;
        uintptr_t lo = UINTPTR_MAX, hi = 0;
    } f { name };
    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* data) {
            auto& f = *static_cast<Find*> (data);
            if (std::strstr (info->dlpi_name, f.name) == nullptr)
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD)
                {
                    const uintptr_t a = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
                    f.lo = std::min (f.lo, a);
                    f.hi = std::max (f.hi, (uintptr_t) (a + info->dlpi_phdr[i].p_memsz));
                }
            return 1;
        },
        &f);
    scopeLo = f.lo;
    scopeHi = f.hi;
}

using LockFn = int (*) (pthread_mutex_t*);
LockFn realLock = nullptr;
LockFn realTryLock = nullptr;

template <typename Fn>
Fn next (const char* name)
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

struct Resolve
{
    Resolve()
    {
        realLock = next<LockFn> ("pthread_mutex_lock");
        realTryLock = next<LockFn> ("pthread_mutex_trylock");
        void* warm[4];
        backtrace (warm, 4); // loads the unwinder now, not in the first note
    }
} resolveAtStart;
} // namespace

extern "C" {
void* malloc (size_t n)
{
    note (allocation);
    return __libc_malloc (n);
}
void* calloc (size_t n, size_t s)
{
    note (allocation);
    return __libc_calloc (n, s);
}
void* realloc (void* p, size_t n)
{
    note (allocation);
    return __libc_realloc (p, n);
}
void free (void* p)
{
    if (p != nullptr)
        note (release);
    __libc_free (p);
}
void* memalign (size_t a, size_t n)
{
    note (allocation);
    return __libc_memalign (a, n);
}
void* aligned_alloc (size_t a, size_t n)
{
    note (allocation);
    return __libc_memalign (a, n);
}
int posix_memalign (void** out, size_t a, size_t n)
{
    note (allocation);
    void* p = __libc_memalign (a, n);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
void* valloc (size_t n)
{
    note (allocation);
    return __libc_memalign ((size_t) sysconf (_SC_PAGESIZE), n);
}
int pthread_mutex_lock (pthread_mutex_t* m)
{
    note (mutexLock);
    if (realLock == nullptr)
        realLock = next<LockFn> ("pthread_mutex_lock");
    return realLock (m);
}
int pthread_mutex_trylock (pthread_mutex_t* m)
{
    note (mutexLock);
    if (realTryLock == nullptr)
        realTryLock = next<LockFn> ("pthread_mutex_trylock");
    return realTryLock (m);
}

// FFTW's planner, as the plug-in and our transforms call it.
fftwf_plan fftwf_plan_dft_r2c_1d (int n, float* in, fftwf_complex* out, unsigned flags)
{
    note (planning);
    using Fn = fftwf_plan (*) (int, float*, fftwf_complex*, unsigned);
    static const Fn real = next<Fn> ("fftwf_plan_dft_r2c_1d");
    return real (n, in, out, flags);
}
fftwf_plan fftwf_plan_dft_c2r_1d (int n, fftwf_complex* in, float* out, unsigned flags)
{
    note (planning);
    using Fn = fftwf_plan (*) (int, fftwf_complex*, float*, unsigned);
    static const Fn real = next<Fn> ("fftwf_plan_dft_c2r_1d");
    return real (n, in, out, flags);
}
fftwf_plan fftwf_plan_dft_1d (int n, fftwf_complex* in, fftwf_complex* out, int sign, unsigned flags)
{
    note (planning);
    using Fn = fftwf_plan (*) (int, fftwf_complex*, fftwf_complex*, int, unsigned);
    static const Fn real = next<Fn> ("fftwf_plan_dft_1d");
    return real (n, in, out, sign, flags);
}
}

using namespace eqtest;

namespace {
struct Counts
{
    int v[numCalls] {};
};

Counts takeCounts()
{
    Counts c;
    for (int i = 0; i < numCalls; ++i)
        c.v[i] = counts[i].exchange (0);
    stackTaken = false;
    return c;
}

void expectNone (const Counts& c, const std::string& what)
{
    bool any = false;
    for (int i = 0; i < numCalls; ++i)
    {
        EXPECT_EQ (c.v[i], 0) << what << ": " << callNames[i] << " on the audio thread";
        any = any || c.v[i] != 0;
    }
    if (any && firstStackDepth > 0)
        backtrace_symbols_fd (firstStack, firstStackDepth, STDERR_FILENO);
}

// A band set that wakes every part of both paths: bells, shelves and cuts of every slope,
// every placement, downward, upward and side-chained dynamics.
void richBandSet (Eq& eq)
{
    eq.band (1, 3, 40.0f, 0.0f, 1.0f, 3);
    eq.band (2, 0, 120.0f, 4.0f, 1.5f);
    eq.band (3, 1, 200.0f, -3.0f, 1.0f, 0, 3);
    eq.band (4, 0, 800.0f, -4.0f, 2.0f, 0, 4);
    eq.band (5, 0, 2000.0f, 5.0f, 1.0f, 0, 1);
    eq.band (6, 2, 6000.0f, 3.0f, 1.0f, 0, 2);
    eq.band (7, 4, 16000.0f, 0.0f, 1.0f, 2);
    for (int n : { 2, 4, 5 })
    {
        eq.set ("band" + juce::String (n) + "_dynamic", 1);
        eq.set ("band" + juce::String (n) + "_dyn_auto", 0);
        eq.set ("band" + juce::String (n) + "_dyn_threshold", -40.0f);
    }
    eq.set ("band5_dyn_upward", 1);
    eq.set ("band4_dyn_ext", 1);
    eq.set ("auto_gain", 1);
}

// Blocks on a thread of its own, as a host's audio thread; between blocks (not watched, as a
// host's automation would) a band moves, so that linear designs and their glides keep running.
Counts runOnAudioThread (Eq& eq, int blocks, const std::function<void (int)>& between)
{
    juce::Random r (7);
    juce::AudioBuffer<float> b (eq.proc->getTotalNumInputChannels(), eq.block);
    juce::MidiBuffer midi;
    takeCounts();
    std::thread audio ([&] {
        for (int k = 0; k < blocks; ++k)
        {
            between (k);
            for (int c = 0; c < b.getNumChannels(); ++c)
                for (int i = 0; i < b.getNumSamples(); ++i)
                    b.setSample (c, i, 0.3f * (r.nextFloat() * 2.0f - 1.0f));
            watching = true;
            eq.proc->processBlock (b, midi);
            watching = false;
        }
    });
    audio.join();
    return takeCounts();
}

struct ModeCase
{
    const char* name;
    int mode, quality, character;
};

TEST (EqAudioThread, NoAllocationLockOrPlanningInAnyModeOrQuality)
{
    const ModeCase cases[] = {
        { "zero latency", 0, 0, 0 },
        { "zero latency, tube", 0, 0, 1 },
        { "zero latency, discrete", 0, 0, 2 },
        { "linear, standard", 1, 0, 0 },
        { "linear, precision 1", 1, 1, 1 },
        { "linear, precision 2", 1, 2, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Eq eq (48000.0, 512);
        ASSERT_TRUE (eq.layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
        richBandSet (eq);
        eq.set ("character_mode", (float) c.character);
        eq.proc->setLinearQuality (c.quality);
        eq.set ("eq_mode", (float) c.mode);
        eq.proc->prepareToPlay (eq.rate, eq.block);
        // About four seconds: designs, glides, dynamic redesigns, a solo, a bypass.
        const auto counted = runOnAudioThread (eq, 400, [&] (int k) {
            eq.set ("band2_gain", 4.0f + (float) (k % 20) * 0.1f);
            eq.set ("band6_freq", 6000.0f + (float) (k % 7) * 100.0f);
            eq.set ("band3_solo", k >= 200 && k < 230 ? 1.0f : 0.0f);
            eq.set ("global_bypass", k >= 300 && k < 330 ? 1.0f : 0.0f);
        });
        expectNone (counted, c.name);
    }
}

TEST (EqAudioThread, SwitchingModeAndQualityWhileAudioRunsAllocatesAndPlansNothing)
{
    Eq eq (48000.0, 256);
    richBandSet (eq);
    const auto counted = runOnAudioThread (eq, 1200, [&] (int k) {
        // The editor's quality choice and the host's mode automation, between blocks.
        if (k % 150 == 0)
            eq.proc->setLinearQuality ((k / 150) % 3);
        eq.set ("eq_mode", (k / 75) % 2 == 0 ? 0.0f : 1.0f);
    });
    // A latency change is announced to the host through the framework's asynchronous
    // update, which queues a message under the message queue's lock: the one lock allowed.
    EXPECT_EQ (counted.v[allocation], 0);
    EXPECT_EQ (counted.v[release], 0);
    EXPECT_EQ (counted.v[planning], 0);
    if (counted.v[allocation] + counted.v[release] + counted.v[planning] > 0 && firstStackDepth > 0)
        backtrace_symbols_fd (firstStack, firstStackDepth, STDERR_FILENO);
}

// The shipped plug-ins, through the framework's hosting: the same in their own binaries.
TEST (EqAudioThread, TheBuiltPluginsPlanNothingAndAllocateNothingOfTheirOwnWhileProcessing)
{
#if ! defined(TOVEL_EQ_VST3)
    GTEST_SKIP() << "plug-in not built";
#else
    tovel_test::PluginTestHost host;
    for (const int format : { 0, 1 })
        for (const float mode : { 0.0f, 1.0f })
        {
            const bool vst3 = format == 0;
            SCOPED_TRACE (std::string (vst3 ? "VST3" : "LV2") + (mode == 0.0f ? ", zero latency" : ", linear"));
            juce::String err;
            auto p = vst3 ? host.load (tovel_test::PluginFormat::vst3, TOVEL_EQ_VST3, 48000.0, 512, err)
                          : host.load (tovel_test::PluginFormat::lv2, TOVEL_EQ_LV2, 48000.0, 512, err, TOVEL_EQ_LV2_URI);
            ASSERT_NE (p, nullptr) << err;
            auto set = [&] (const juce::String& id, float v) {
                auto* prm = tovel_test::PluginTestHost::findParameter (*p, id);
                ASSERT_NE (prm, nullptr) << id;
                prm->setValueNotifyingHost (dynamic_cast<juce::RangedAudioParameter*> (prm) != nullptr
                                                ? dynamic_cast<juce::RangedAudioParameter*> (prm)->convertTo0to1 (v)
                                                : v);
            };
            for (int n = 1; n <= 6; ++n)
            {
                set ("band" + juce::String (n) + "_present", 1);
                set ("band" + juce::String (n) + "_enabled", 1);
            }
            set ("eq_mode", mode);
            juce::AudioBuffer<float> b (std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), 512);
            juce::MidiBuffer midi;
            juce::Random r (3);
            for (int k = 0; k < 8; ++k) // parameters arrive before watching starts
            {
                b.clear();
                p->processBlock (b, midi);
            }
            scopeTo (vst3 ? "Tovel EQ.vst3/" : "Tovel EQ.lv2/");
            ASSERT_NE (scopeHi.load(), 0u);
            takeCounts();
            std::thread audio ([&] {
                for (int k = 0; k < 300; ++k)
                {
                    for (int i = 0; i < 512; ++i)
                        for (int c = 0; c < 2; ++c)
                            b.setSample (c, i, 0.3f * (r.nextFloat() * 2.0f - 1.0f));
                    midi.clear();
                    watching = true;
                    p->processBlock (b, midi);
                    watching = false;
                }
            });
            audio.join();
            scopeLo = scopeHi = 0;
            const auto counted = takeCounts();
            // The framework's wrappers take the processor's callback lock (uncontended) around
            // each block, and its VST3 wrapper (7.0.5) copies a channel mapping, with the vector
            // inside it, for each bus of each block: not the equaliser's doing, but counted here
            // so that nothing more creeps in.
            const int blocks = 300;
            EXPECT_EQ (counted.v[planning], 0);
            EXPECT_LE (counted.v[mutexLock], blocks);
            EXPECT_LE (counted.v[allocation], vst3 ? 2 * blocks : 0);
            EXPECT_EQ (counted.v[release], counted.v[allocation]);
            if (counted.v[allocation] > (vst3 ? 2 * blocks : 0) && firstStackDepth > 0)
                backtrace_symbols_fd (firstStack, firstStackDepth, STDERR_FILENO);
        }
#endif
}

// Run by eq_fftw_runtime_only with the development symlink hidden: the plug-in still finds
// FFTW by its runtime name, and its linear path sounds as it does with the symlink there.
TEST (EqAudioThread, ThePluginRunsOnFftwsRuntimeLibraryAlone)
{
#if ! defined(TOVEL_EQ_VST3)
    GTEST_SKIP() << "plug-in not built";
#else
    if (std::getenv ("TOVEL_FFTW_SYMLINK_HIDDEN") == nullptr)
        GTEST_SKIP() << "run through eq_fftw_runtime_only";
    ASSERT_NE (access ("/usr/lib/x86_64-linux-gnu/libfftw3f.so.3", R_OK), -1);
    ASSERT_EQ (dlopen ("libfftw3f.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
    ASSERT_EQ (dlopen ("libfftw3f.so", RTLD_NOW), nullptr) << "the development symlink is not hidden";
    tovel_test::PluginTestHost host;
    juce::String err;
    auto p = host.load (tovel_test::PluginFormat::vst3, TOVEL_EQ_VST3, 48000.0, 512, err);
    ASSERT_NE (p, nullptr) << err;
    auto* mode = tovel_test::PluginTestHost::findParameter (*p, "eq_mode");
    ASSERT_NE (mode, nullptr);
    mode->setValueNotifyingHost (1.0f);
    // An impulse after the switch comes out at the standard engine's latency, as an impulse:
    // the transforms ran.
    const int at = 512 * 4 + 100;
    juce::AudioBuffer<float> b (std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), 512 * 16);
    b.clear();
    b.setSample (0, at, 1.0f);
    tovel_test::PluginTestHost::process (*p, b, 512);
    // (The latency reaches the host through the message thread, which this test does not run.)
    for (int i = at + 1; i < b.getNumSamples(); ++i)
        EXPECT_NEAR (b.getSample (0, i), i == at + 5120 ? 1.0f : 0.0f, 1e-3f) << i;
#endif
}
} // namespace
