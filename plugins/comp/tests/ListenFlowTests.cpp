// The listening assistant's flow in the editor: arming, capture, one analysis task, the
// automatic and the asked-for apply as one undo step, restore, cancel, and an editor that
// closes while a capture or an analysis runs (also under the sanitizers).
#include "EditorTestSupport.h"

using namespace comp_editor_test;

namespace {

// Drives the editor through its message calls while the test plays audio into the processor. A
// request moves from waiting to capturing to analysing, then ends as applied, ready or idle. The
// analysis runs as a separate task, so tests wait on isAnalysisPending and then call tick before
// reading the final state.
class ListenFlow : public CompEditorTest
{
protected:
    // Starts a request at 4 dB, plays five seconds and waits for the analysis to end.
    juce::var captureAndAnalyse (const std::function<void()>& whileAnalysing = {})
    {
        // reuse is false so that a new recording is made even if an earlier one exists.
        EXPECT_EQ (errorOf (call ("listenStart", obj (R"({"target":4,"reuse":false})"))), juce::String());
        // A little over the five seconds that fill a capture, so block rounding cannot leave it
        // short.
        play (5.1, programme);
        EXPECT_TRUE (until ([this] { return listenStatus() != "capturing" && listenStatus() != "waiting"; }, 3000));
        // Runs after the capture has ended. A fast analysis may already be finished by then, so a
        // hook cannot assume that it is still pending.
        if (whileAnalysing)
            whileAnalysing();
        EXPECT_TRUE (until ([this] { return ! editor->isAnalysisPending(); }, 60000)) << "the analysis never ended";
        // Lets the editor take up the finished result by hand before the state is read.
        editor->tick();
        return call ("state");
    }
};

TEST_F (ListenFlow, StartWaitsCapturesAnalysesAndAppliesAsOneUndoStep)
{
    open();
    call ("initialize");
    // The reference for the undo check at the end, taken before the request touches a parameter.
    const auto before = editor->soundParameters();

    const auto started = call ("listenStart", obj (R"({"target":4,"reuse":false})"));
    EXPECT_EQ (started["listen"]["status"].toString(), "waiting");
    EXPECT_DOUBLE_EQ ((double) processor->parameters.state["listen_target_gr"], 4.0);
    // A second request is refused while the first is still waiting for signal, not just once it
    // records.
    EXPECT_EQ (errorOf (call ("listenStart", obj (R"({"target":4})"))), zh ("正在测算，请先结束当前任务"));

    play (1.0, programme);
    const auto capturing = call ("state")["listen"];
    EXPECT_EQ (capturing["status"].toString(), "capturing");
    EXPECT_NEAR ((double) capturing["seconds"], 1.0, 0.05);
    // One second of the five needed gives 1 / 5 = 0.2.
    EXPECT_NEAR ((double) capturing["progress"], 0.2, 0.01);

    play (4.1, programme);
    // Both conditions are needed: no analysis is pending before the capture ends either, so the
    // first alone could pass too early.
    ASSERT_TRUE (until ([this] { return ! editor->isAnalysisPending() && listenStatus() != "capturing"; }, 60000));
    editor->tick();
    const auto done = call ("state");
    const auto listen = done["listen"];
    ASSERT_EQ (listen["status"].toString(), "applied") << juce::JSON::toString (listen);
    EXPECT_TRUE ((bool) listen["ready"]);
    EXPECT_TRUE ((bool) listen["applied"]);
    EXPECT_TRUE ((bool) listen["hasCapture"]);
    EXPECT_TRUE ((bool) listen["canRestore"]);
    EXPECT_EQ ((int) listen["mode"], 1);
    EXPECT_DOUBLE_EQ ((double) listen["target"], 4.0);
    EXPECT_TRUE (listen.hasProperty ("gr") && listen.hasProperty ("level"));
    EXPECT_EQ (done["preset"].toString(), "ANALYZE / VCA");
    EXPECT_NE (editor->soundParameters(), before);

    // The name is kept with the state: an editor opened again shows it.
    editor.reset();
    open();
    EXPECT_EQ (call ("state")["preset"].toString(), "ANALYZE / VCA");

    // The editor was closed and opened again since the apply, so this also shows that the undo
    // step outlives the editor that made it.
    call ("undo");
    EXPECT_EQ (editor->soundParameters(), before) << "one undo restores the settings before the apply";
}

TEST_F (ListenFlow, AKnobMovedDuringAnalysisLeavesTheResultReadyAndApplyAppliesIt)
{
    open();
    // The change lands after the capture and before the result is taken up, so the automatic apply
    // is held back and the user's 80 stays.
    const auto moved = captureAndAnalyse ([this] { call ("set", obj (R"({"id":"vca_mix","value":80})")); });
    EXPECT_EQ (moved["listen"]["status"].toString(), "ready");
    EXPECT_FALSE ((bool) moved["listen"]["applied"]);
    EXPECT_NEAR (value ("vca_mix"), 80.0f, 1e-3);

    // Taken with vca_mix at 80, so the restore below must return to the user's settings and not to
    // the defaults.
    const auto settingsBefore = editor->soundParameters();
    const auto applied = call ("listenApply");
    EXPECT_EQ (applied["listen"]["status"].toString(), "applied");

    // Turning a knob after the apply: no longer applied, restore still goes back.
    call ("set", obj (R"({"id":"vca_makeup","value":3})"));
    editor->tick();
    const auto touched = call ("state")["listen"];
    EXPECT_EQ (touched["status"].toString(), "ready");
    EXPECT_FALSE ((bool) touched["applied"]);
    EXPECT_TRUE ((bool) touched["canRestore"]);

    // Changed after the apply, so a restore that put back the whole earlier state would undo it.
    call ("ui", obj (R"({"theme":"dark"})"));
    const auto restored = call ("listenRestore");
    EXPECT_EQ (restored["listen"]["status"].toString(), "ready");
    // A restore is used up once done, while the result stays ready to be applied again.
    EXPECT_FALSE ((bool) restored["listen"]["canRestore"]);
    EXPECT_EQ (restored["preset"].toString(), "Default Settings") << "the settings from before come back with their name";
    EXPECT_EQ (processor->parameters.state["ui_preset_name"].toString(), "Default Settings");
    EXPECT_EQ (editor->soundParameters(), settingsBefore);
    EXPECT_GT (value ("theme"), 0.5f) << "a restore keeps the theme";
    EXPECT_DOUBLE_EQ ((double) processor->parameters.state["listen_target_gr"], 4.0);

    // Another sample rate now: the result was measured at 48 kHz.
    processor->setRateAndBufferSizeDetails (44100.0, 441);
    processor->prepareToPlay (44100.0, 441);
    EXPECT_EQ (errorOf (call ("listenApply")), zh ("请在当前采样率下重新测算"));
}

TEST_F (ListenFlow, TargetsAndEarlyStopsAreChecked)
{
    open();
    // A string in place of a number, a value just under 0.5, one above 24 and a missing target all
    // get the same error.
    for (const auto* data : { R"({"target":"4"})", R"({"target":0.4})", R"({"target":25})", R"({})" })
        EXPECT_EQ (errorOf (call ("listenStart", obj (data))), zh ("目标须在 0.5 至 24 dB 之间")) << data;
    // The payload here is a bare number and not an object with a target.
    EXPECT_EQ (errorOf (call ("listenStart", juce::var (4))), zh ("目标须在 0.5 至 24 dB 之间"));
    // A refused request must leave nothing behind in the saved state.
    EXPECT_FALSE (processor->parameters.state.hasProperty ("listen_target_gr"));

    EXPECT_EQ (call ("listenStop")["listen"]["status"].toString(), "idle") << "not recording: just the state";
    // 0.5 is the lowest accepted target, so the lower bound is inclusive.
    call ("listenStart", obj (R"({"target":0.5})"));
    EXPECT_EQ (errorOf (call ("listenStop")), zh ("请先播放至少 1 秒有效素材")) << "still waiting for signal";
    play (0.5, programme);
    EXPECT_EQ (errorOf (call ("listenStop")), zh ("请先播放至少 1 秒有效素材"));
    // Brings the total to 0.5 + 0.7 = 1.2 s, past the one-second minimum, so the stop now starts
    // the analysis early.
    play (0.7, programme);
    const auto stopped = call ("listenStop");
    EXPECT_EQ (errorOf (stopped), juce::String());
    EXPECT_EQ (stopped["listen"]["status"].toString(), "analysing");
    ASSERT_TRUE (until ([this] { return ! editor->isAnalysisPending(); }, 60000));
    editor->tick();
    EXPECT_DOUBLE_EQ ((double) call ("state")["listen"]["target"], 0.5);
}

TEST_F (ListenFlow, CancelDuringAnalysisGoesThroughCancellingToIdleWithNoResult)
{
    open();
    const auto after = captureAndAnalyse ([this] {
        const auto cancelled = call ("listenCancel");
        // The task may end before the cancel arrives. The expected status therefore depends on
        // whether it is still pending: cancelling if so, idle if not.
        EXPECT_EQ (cancelled["listen"]["status"].toString(), editor->isAnalysisPending() ? "cancelling" : "idle");
    });
    const auto listen = after["listen"];
    EXPECT_EQ (listen["status"].toString(), "idle");
    EXPECT_FALSE ((bool) listen["ready"]);
    EXPECT_FALSE (listen.hasProperty ("gr"));
    // The unchanged name shows that the cancelled analysis was not applied.
    EXPECT_EQ (after["preset"].toString(), "Default Settings");

    // The recording stays: a reuse analyses it again with a new target.
    EXPECT_TRUE ((bool) listen["hasCapture"]);
    // Goes straight to analysing with no audio played, since the kept recording is the input.
    const auto reused = call ("listenStart", obj (R"({"target":6,"reuse":true})"));
    EXPECT_EQ (reused["listen"]["status"].toString(), "analysing");
    ASSERT_TRUE (until ([this] { return ! editor->isAnalysisPending(); }, 60000));
    editor->tick();
    EXPECT_DOUBLE_EQ ((double) call ("state")["listen"]["target"], 6.0);
}

TEST_F (ListenFlow, CancelWhileCapturingGoesIdle)
{
    open();
    call ("listenStart", obj (R"({"target":4})"));
    play (0.5, programme);
    // No analysis task exists yet, so there is no cancelling step to pass through.
    EXPECT_EQ (call ("listenCancel")["listen"]["status"].toString(), "idle");
    EXPECT_FALSE (processor->getFeatureExtractor().capturing.load());
}

TEST_F (ListenFlow, ClosingMidCaptureStopsTheRecordingAndLeavesNoCallback)
{
    open();
    call ("listenStart", obj (R"({"target":4})"));
    play (1.0, programme);
    editor.reset();
    // The extractor belongs to the processor and outlives the editor. Callbacks left in it would
    // call into a destroyed object on the next audio block.
    auto& extractor = processor->getFeatureExtractor();
    EXPECT_FALSE (extractor.capturing.load());
    EXPECT_FALSE ((bool) extractor.onCapture);
    EXPECT_FALSE ((bool) extractor.onFeatures);
    play (5.0, programme); // the audio goes on with no editor
    // Gives messages queued before or after the close a chance to run, so a late one aimed at the
    // old editor would show up here.
    pumpMessages (100);
}

TEST_F (ListenFlow, ClosingMidAnalysisCancelsAndWaitsForTheTask)
{
    open();
    call ("listenStart", obj (R"({"target":4})"));
    play (5.1, programme);
    // Makes sure the task has really started; otherwise the close would test the capture case
    // again.
    ASSERT_TRUE (until ([this] { return editor->isAnalysisPending(); }, 3000));
    const auto t0 = std::chrono::steady_clock::now();
    editor.reset(); // joins the task; the cancel flag makes that quick
    // A generous bound for slow sanitizer runs, yet well below the 60 s allowed elsewhere for a
    // full analysis.
    EXPECT_LT (std::chrono::steady_clock::now() - t0, std::chrono::seconds (20));
    EXPECT_FALSE ((bool) processor->getFeatureExtractor().onCapture);
    pumpMessages (100);

    // A new editor on the same processor starts clean and shows the stored target.
    open();
    // The target comes from the processor's state and so survives, while the recording and the
    // request's status went with the old editor.
    const auto listen = call ("state")["listen"];
    EXPECT_EQ (listen["status"].toString(), "idle");
    EXPECT_DOUBLE_EQ ((double) listen["target"], 4.0);
    EXPECT_FALSE ((bool) listen["hasCapture"]);
}

} // namespace
