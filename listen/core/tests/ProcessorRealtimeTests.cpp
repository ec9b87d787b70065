// The processor's block never allocates and never takes a lock, in either role, whatever
// the block size: operator new and pthread_mutex_lock are counted on the audio thread.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace {
// Being thread-local, the flag and both counters concern only the thread that runs the blocks.
// Allocations and locks on other threads, such as those of a running stream, are not counted.
thread_local bool watching = false;
thread_local int allocations = 0;
thread_local int locks = 0;

// A size of zero becomes one byte, because malloc may answer zero with null while operator new has
// to return a real pointer or throw.
void* allocate (std::size_t size)
{
    if (watching)
        ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// Counts by itself instead of calling allocate, whose exception would end the program when it left
// a noexcept function. Failure is reported as null.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (watching)
        ++allocations;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    if (watching)
        ++allocations;
    return std::malloc (size == 0 ? 1 : size);
}
// Memory from the operators above comes from malloc, so the matching deletes have to use free. The
// sized forms need no size for that.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

// This definition takes the place of the library's for the test program, so a std::mutex passes
// through it too. RTLD_NEXT finds the real function behind it; calling it by name would recurse
// without end.
extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    using Fn = int (*) (pthread_mutex_t*);
    static Fn real = (Fn) dlsym (RTLD_NEXT, "pthread_mutex_lock");
    if (watching)
        ++locks;
    return real (m);
}

// An attempt counts even if it fails to get the mutex, so trying without waiting is not accepted
// in a block either.
extern "C" int pthread_mutex_trylock (pthread_mutex_t* m)
{
    using Fn = int (*) (pthread_mutex_t*);
    static Fn real = (Fn) dlsym (RTLD_NEXT, "pthread_mutex_trylock");
    if (watching)
        ++locks;
    return real (m);
}

using namespace proc_test;

TEST (ProcessorRealtime, NoBlockAllocatesOrLocks)
{
    Environment env;
    struct Role
    {
        const char* what;
        juce::AudioProcessor::WrapperType type;
        int role;
        bool streaming;
    };
    const Role roles[] {
        { "send, idle", juce::AudioProcessor::wrapperType_VST3, 0, false },
        { "send, streaming", juce::AudioProcessor::wrapperType_VST3, 0, true },
        { "receive, streaming", juce::AudioProcessor::wrapperType_VST3, 1, true },
        { "application", juce::AudioProcessor::wrapperType_Standalone, 1, true },
    };
    for (const auto& r : roles)
    {
        SCOPED_TRACE (r.what);
        auto p = makeProcessor (r.type);
        auto layout = p->getBusesLayout();
        // The second input and output buses are enabled too, so that their paths run under the
        // counters.
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        layout.outputBuses.getReference (1) = juce::AudioChannelSet::mono();
        ASSERT_TRUE (p->setBusesLayout (layout));
        p->setStreamRole (r.role);
        ASSERT_TRUE (p->setStreamConfig ("ws://127.0.0.1:9", "RT-" + juce::String (r.role), ""));
        TovelListenAudioProcessor::StudioTalkbackSettings st;
        st.mode = 3;
        p->setStudioTalkbackSettings (st, true);
        p->setStreamingActive (r.streaming);
        prepare (*p, 48000, 512);
        ScriptedPlayHead head;
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (128);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
        info.setPpqPosition (17.25);
        info.setTimeInSeconds (9.5);
        info.setIsPlaying (true);
        head.info = info;
        p->setPlayHead (&head);

        juce::AudioBuffer<float> buffer (4, 8192);
        juce::MidiBuffer midi;
        // The processor was prepared for 512 samples, so the last three sizes also check blocks
        // larger than announced.
        for (int size : { 1, 7, 64, 480, 512, 1024, 3000, 8192 })
        {
            // The view borrows the buffer's channel memory; it is built and filled before counting
            // starts.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 4, size);
            for (int c = 0; c < 4; ++c)
                for (int i = 0; i < size; ++i)
                    view.setSample (c, i, 0.25f * (float) std::sin (0.01 * i + c));
            // Counting covers the block calls alone. The assertions stay outside, since building
            // their messages may allocate.
            allocations = locks = 0;
            watching = true;
            // Repeating the pair crosses from normal to bypassed and back again, so both
            // transitions are counted.
            for (int rep = 0; rep < 3; ++rep)
            {
                p->processBlock (view, midi);
                p->processBlockBypassed (view, midi);
            }
            watching = false;
            EXPECT_EQ (allocations, 0) << "block " << size;
            EXPECT_EQ (locks, 0) << "block " << size;
        }
        // The play head is declared after the processor and destroyed before it, so it is detached
        // first to leave no dangling pointer.
        p->setPlayHead (nullptr);
        p->setStreamingActive (false);
    }
}
