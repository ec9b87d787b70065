/*
 * Checks TovelUiPreferences in two halves: the whitelist, which decides per product whether a key
 * and value are allowed, and the JSON file that instances and processes share through load and
 * save. The whitelist tests call static functions with values mostly built from JSON text. The
 * file tests use one fixture that gives each test a fresh folder, then compare the stored JSON
 * with an exact string, key order included. What an instance loaded or saved before decides what
 * its next save writes, so the order of calls matters within each test. Two tests fork child
 * processes to contend for the same file.
 */
#include "TestSupport.h"
#include "TovelUiPreferences.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

using tovel::shell::Product;
using tovel::shell::TovelUiPreferences;
using namespace tovel::shell::test;

namespace {
struct Case
{
    const char* key;
    // JSON source, so quotes are part of the value: range accepts the number 12 but refuses the
    // quoted 12.
    const char* valueJson;
    bool listen, eq, reverb, comp, delay;
};

// One row per key and value: accepted (1) or refused (0) per product.
const Case cases[] = {
    //  key                 value                    Lis EQ  Rev Cmp Del
    { "theme", "\"light\"", 1, 1, 1, 1, 1 },
    { "theme", "\"Light\"", 0, 0, 0, 0, 0 },
    { "language", "\"zh\"", 1, 1, 1, 1, 1 },
    { "language", "\"ja\"", 1, 0, 0, 0, 0 },
    { "tips", "\"follow\"", 1, 1, 1, 1, 1 },
    { "tooltipLanguage", "\"ja\"", 1, 0, 0, 0, 0 },
    { "tooltipLanguage", "\"fr\"", 0, 0, 0, 0, 0 },
    { "view", "\"overlay\"", 1, 1, 1, 1, 1 },
    { "history", "true", 1, 1, 1, 1, 1 },
    { "history", "0", 0, 0, 0, 0, 0 },
    { "spectrum", "1", 0, 0, 0, 0, 0 },
    { "outputLink", "\"true\"", 0, 0, 0, 0, 0 },
    { "visualsEnabled", "\"false\"", 0, 0, 0, 0, 0 },
    { "range", "\"auto\"", 1, 1, 1, 1, 1 },
    { "range", "12", 1, 1, 1, 1, 1 },
    { "range", "24.0", 1, 1, 1, 1, 1 },
    { "range", "\"12\"", 0, 0, 0, 0, 0 },
    { "range", "18", 0, 0, 0, 0, 0 },
    { "scale", "0.5", 1, 1, 1, 1, 1 },
    { "uiScale", "2.01", 0, 0, 0, 0, 0 },
    { "width", "720", 1, 1, 1, 1, 1 },
    { "width", "1920.0", 1, 1, 1, 1, 1 },
    { "width", "719.5", 0, 0, 0, 0, 0 },
    { "height", "600", 0, 0, 1, 0, 0 },
    { "height", "595", 0, 0, 1, 0, 0 },
    { "height", "594.9", 0, 0, 0, 0, 0 },
    { "height", "620", 1, 1, 1, 1, 1 },
    { "height", "1441", 0, 0, 0, 0, 0 },
    { "layoutVersion", "2", 1, 1, 1, 1, 1 },
    { "layoutVersion", "3", 0, 0, 0, 0, 0 },
    { "spectrumRange", "90", 1, 1, 1, 1, 1 },
    { "spectrumRange", "100", 0, 0, 0, 0, 0 },
    { "spectrumResolution", "3", 1, 1, 1, 1, 1 },
    { "spectrumResolution", "2.5", 0, 0, 0, 0, 0 },
    { "spectrumSpeed", "2.0", 1, 1, 1, 1, 1 },
    { "spectrumSpeed", "3", 0, 0, 0, 0, 0 },
    { "spectrumTilt", "4.5", 1, 1, 1, 1, 1 },
    { "spectrumTilt", "-0.1", 0, 0, 0, 0, 0 },
    { "grRange", "0", 0, 0, 0, 0, 0 },
    { "grRange", "60", 1, 1, 1, 1, 1 },
    { "grRange", "0.001", 1, 1, 1, 1, 1 },
    { "levelRange", "30", 1, 1, 1, 1, 1 },
    { "levelRange", "45", 0, 0, 0, 0, 0 },
    { "layers", "{}", 1, 1, 1, 1, 1 },
    { "layers", "{\"input\":true,\"gr\":false,\"out\":true}", 1, 1, 1, 1, 1 },
    { "layers", "{\"input\":true,\"x\":true}", 0, 0, 0, 0, 0 },
    { "layers", "{\"in\":1}", 0, 0, 0, 0, 0 },
    { "layers", "[]", 0, 0, 0, 0, 0 },
    { "pianoRoll", "true", 0, 1, 0, 0, 0 },
    { "pianoRoll", "1", 0, 0, 0, 0, 0 },
    { "finish", "\"glass\"", 1, 0, 0, 0, 0 },
    { "clockDisplay", "\"both\"", 1, 0, 0, 0, 0 },
    { "relayUrl", "\"  WSS://relay.example:18420/  \"", 1, 0, 0, 0, 0 },
    { "relayUrl", "\"ws://127.0.0.1:18420\"", 1, 0, 0, 0, 0 },
    { "relayUrl", "\"http://relay.example\"", 0, 0, 0, 0, 0 },
    { "relayUrl", "\" ftp://x\"", 0, 0, 0, 0, 0 },
    { "noteAuthor", "\"\"", 1, 0, 0, 0, 0 },
    { "noteAuthor", "\"声音工程师\"", 1, 0, 0, 0, 0 },
    { "studioTbDevice", "7", 0, 0, 0, 0, 0 },
    { "pttKey", "\"Ctrl+KeyQ\"", 1, 0, 0, 0, 0 },
    { "pttKey", "\"Ctrl KeyQ\"", 0, 0, 0, 0, 0 },
    { "pttKey", "\"\"", 0, 0, 0, 0, 0 },
    { "pttKey", "\"Ctrl+Shift+Alt+Meta+KeyQ_abcdefg\"", 1, 0, 0, 0, 0 },
    { "pttKey", "\"Ctrl+Shift+Alt+Meta+KeyQ_abcdefgh\"", 0, 0, 0, 0, 0 },
    { "globalPttEnabled", "false", 1, 0, 0, 0, 0 },
    { "collapsed", "0", 0, 0, 0, 0, 0 },
    { "studioTbMode", "3", 1, 0, 0, 0, 0 },
    { "studioTbMode", "4", 0, 0, 0, 0, 0 },
    { "studioTbChannel", "-1", 1, 0, 0, 0, 0 },
    { "studioTbChannel", "-2", 0, 0, 0, 0, 0 },
    { "studioTbChannel", "1.5", 0, 0, 0, 0, 0 },
    { "studioTbTrigger", "2", 1, 0, 0, 0, 0 },
    { "remoteOutMode", "2.0", 1, 0, 0, 0, 0 },
    { "boothOutChannel", "-64", 1, 0, 0, 0, 0 },
    { "boothOutChannel", "-65", 0, 0, 0, 0, 0 },
    { "studioTbGain", "-18", 1, 0, 0, 0, 0 },
    { "studioTbGain", "18.5", 0, 0, 0, 0, 0 },
    { "somethingElse", "true", 0, 0, 0, 0, 0 },
};

std::string longString (int characters, const char* unit = "a")
{
    std::string s;
    for (int i = 0; i < characters; ++i)
        s += unit;
    return s;
}
} // namespace

// Rows often sit on both sides of a limit: a pttKey of 32 characters passes and one of 33 fails,
// while height 595 passes for reverb alone and 620 for all five products.
TEST (UiPreferencesWhitelist, TableOfKeysAndValuesPerProduct)
{
    const Product products[] = { Product::listen, Product::eq, Product::reverb, Product::comp, Product::delay };

    for (const auto& c : cases)
    {
        const bool expected[] = { c.listen, c.eq, c.reverb, c.comp, c.delay };

        // JUCE's JSON::parse takes only an object or array at the top level, so the value is
        // wrapped in brackets and read back as element 0. A failure prints p, the column index: 2
        // means reverb.
        for (int p = 0; p < 5; ++p)
            EXPECT_EQ (TovelUiPreferences::allowed (products[p], c.key, json (std::string ("[") + c.valueJson + "]")[0]), expected[p])
                << c.key << " = " << c.valueJson << " for product " << p;
    }
}

TEST (UiPreferencesWhitelist, LengthsCountCharactersNotBytes)
{
    // 128 CJK characters are 384 bytes and still pass.
    EXPECT_TRUE (TovelUiPreferences::allowed (Product::listen, "noteAuthor", juce::String::fromUTF8 (longString (128, "声").c_str())));
    // 129 ASCII characters are only 129 bytes, far fewer than the 384 just accepted, so a limit in
    // bytes could not explain this refusal.
    EXPECT_FALSE (TovelUiPreferences::allowed (Product::listen, "noteAuthor", juce::String (longString (129))));

    const auto relay = [] (const std::string& s) { return TovelUiPreferences::allowed (Product::listen, "relayUrl", juce::String (s)); };
    EXPECT_TRUE (relay ("   wss://" + longString (250) + "  ")); // 256 once trimmed
    EXPECT_FALSE (relay ("wss://" + longString (251))); // 257
}

TEST (UiPreferencesWhitelist, NumbersMustBeFinite)
{
    // JSON text has no way to write NaN or infinity, so these values are passed as doubles
    // directly.
    EXPECT_FALSE (TovelUiPreferences::allowed (Product::eq, "scale", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE (TovelUiPreferences::allowed (Product::eq, "grRange", std::numeric_limits<double>::infinity()));
    EXPECT_TRUE (TovelUiPreferences::allowed (Product::eq, "width", (juce::int64) 1000));
    EXPECT_FALSE (TovelUiPreferences::allowed (Product::eq, "theme", juce::var()));
}

TEST (UiPreferencesWhitelist, SettingsKeepsOnlyAllowedPropertiesInOrder)
{
    // finish is refused for EQ and x for every product; the other three keep their input order,
    // since text walks properties in the order they were set.
    const auto filtered = TovelUiPreferences::settings (Product::eq, json (R"({"width":900,"finish":"glass","theme":"dark","pianoRoll":true,"x":1})"));
    EXPECT_EQ (text (filtered), R"({"width":900,"theme":"dark","pianoRoll":true})");

    for (const auto* notObject : { "[1,2]", "\"text\"", "null", "3" })
        EXPECT_EQ (text (TovelUiPreferences::settings (Product::listen, json (std::string ("[") + notObject + "]")[0])), "{}") << notObject;

    EXPECT_EQ (text (TovelUiPreferences::settings (Product::listen, juce::var())), "{}");
}

// Each test gets its own instance, hence its own folder, deleted with temp afterwards. dir is two
// levels below it and does not exist yet, so a test that plants a file first must create dir
// itself.
class UiPreferencesFile : public ::testing::Test
{
protected:
    TempFolder temp;
    juce::File dir = temp.folder.getChildFile ("nested").getChildFile ("Preferences");

    juce::File file (const char* product = "Tovel Listen") const { return dir.getChildFile (juce::String (product) + ".json"); }

    // Parses the file from disk without going through TovelUiPreferences, so a test sees what was
    // stored and not what an instance remembers.
    juce::var fileContent (const char* product = "Tovel Listen") const
    {
        return juce::JSON::parse (file (product).loadFileAsString());
    }
};

TEST_F (UiPreferencesFile, ConstructorTouchesNothingAndLoadReturnsDefaults)
{
    TovelUiPreferences prefs ("Tovel Listen", dir);
    EXPECT_FALSE (dir.exists());
    EXPECT_EQ (prefs.getFile(), file());
    EXPECT_EQ (prefs.getLockName(), "TovelUiPreferences-Tovel Listen");

    // A default off the whitelist stays in what load returns but never reaches the file.
    const auto loaded = prefs.load (json (R"({"theme":"dark","editorOnly":42})"));
    EXPECT_EQ (text (loaded), R"({"theme":"dark","editorOnly":42})");
    EXPECT_FALSE (dir.exists());

    // save has to create the missing folders on the way. theme still equals the default that load
    // returned, yet it must appear in the new file.
    EXPECT_TRUE (prefs.save (loaded));
    EXPECT_EQ (text (fileContent()), R"({"theme":"dark"})");

    EXPECT_EQ (text (TovelUiPreferences ("Tovel Listen", dir).load (juce::var ("not an object"))), R"({"theme":"dark"})");
}

TEST_F (UiPreferencesFile, WrittenFormIsMultiLineCrLfUtf8WithoutBom)
{
    TovelUiPreferences prefs ("Tovel Listen", dir);
    prefs.load ({});
    ASSERT_TRUE (prefs.save (json (R"({"noteAuthor":"混音师","scale":1.25,"layers":{"in":true}})")));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file().loadFileAsData (bytes));
    const std::string raw (static_cast<const char*> (bytes.getData()), bytes.getSize());

    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_NE (raw.rfind ("{\r\n", 0), std::string::npos) << raw;
    EXPECT_NE (raw.find ("\r\n"), std::string::npos);
    EXPECT_EQ (raw.find ("\xEF\xBB\xBF"), std::string::npos);
    for (auto pos = raw.find ('\n'); pos != std::string::npos; pos = raw.find ('\n', pos + 1))
        EXPECT_TRUE (pos > 0 && raw[pos - 1] == '\r') << "bare LF at " << pos;
    EXPECT_EQ (text (fileContent()), R"({"noteAuthor":"混音师","scale":1.25,"layers":{"in":true}})");

    // No temporary file is left beside the target.
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        EXPECT_TRUE (f == file() || f.getFileName().endsWith (".lock")) << f.getFullPathName();
}

TEST_F (UiPreferencesFile, LoadDropsKeysOffTheWhitelistAndTheNextSaveRemovesThem)
{
    dir.createDirectory();
    file().replaceWithText (R"({"theme":"dark","width":719.5,"bogus":1,"pttKey":"Ctrl+KeyQ"})");

    TovelUiPreferences prefs ("Tovel Listen", dir);
    const auto loaded = prefs.load (json (R"({"width":1000})"));
    // 719.5 is below the least width, so the default 1000 stands, and bogus is dropped. Default
    // keys come first, then those found only in the file.
    EXPECT_EQ (text (loaded), R"({"width":1000,"theme":"dark","pttKey":"Ctrl+KeyQ"})");

    ASSERT_TRUE (prefs.save (json (R"({"width":1100})")));
    // theme and pttKey survive though save was not given them: a key missing from the argument is
    // left alone, not deleted. width now stands last because the refused 719.5 no longer holds its
    // old place.
    EXPECT_EQ (text (fileContent()), R"({"theme":"dark","pttKey":"Ctrl+KeyQ","width":1100})");
}

TEST_F (UiPreferencesFile, UnchangedSaveWritesNothingEvenWhenAnotherInstanceChangedTheFile)
{
    TovelUiPreferences a ("Tovel EQ", dir), b ("Tovel EQ", dir);
    a.load ({});
    ASSERT_TRUE (a.save (json (R"({"theme":"dark"})")));
    b.load ({});
    ASSERT_TRUE (b.save (json (R"({"theme":"light"})")));

    const auto before = file ("Tovel EQ").getLastModificationTime();
    const auto content = file ("Tovel EQ").loadFileAsString();
    // Measured against what a itself last saved, dark is no change, so b's light stays in the
    // file. The unknown key is off the whitelist and does not count as a change either. save still
    // returns true.
    EXPECT_TRUE (a.save (json (R"({"theme":"dark","unknown":5})")));
    EXPECT_EQ (file ("Tovel EQ").loadFileAsString(), content);
    EXPECT_EQ (file ("Tovel EQ").getLastModificationTime(), before);
}

TEST_F (UiPreferencesFile, TwoInstancesKeepEachOthersChanges)
{
    TovelUiPreferences a ("Tovel Reverb", dir), b ("Tovel Reverb", dir);
    // Both load before either saves and no file exists, so the defaults given here become the
    // baseline that later changes are measured against.
    a.load (json (R"({"theme":"dark","language":"zh"})"));
    b.load (json (R"({"theme":"dark","language":"zh"})"));

    ASSERT_TRUE (b.save (json (R"({"theme":"light","language":"zh"})")));
    ASSERT_TRUE (a.save (json (R"({"theme":"dark","language":"en"})")));

    // a's theme never changed since its load, so b's survives; a's language is new.
    EXPECT_EQ (text (fileContent ("Tovel Reverb")), R"({"theme":"light","language":"en"})");
}

TEST_F (UiPreferencesFile, SaveBeforeLoadTreatsEveryKeyAsChanged)
{
    dir.createDirectory();
    file ("Tovel Comp").replaceWithText (R"({"theme":"light","view":"wet"})");

    TovelUiPreferences prefs ("Tovel Comp", dir);
    // With no load there is no baseline to compare with. The save must still succeed and keep
    // view, which it was not given.
    ASSERT_TRUE (prefs.save (json (R"({"theme":"light"})")));
    EXPECT_EQ (text (fileContent ("Tovel Comp")), R"({"theme":"light","view":"wet"})");
}

TEST_F (UiPreferencesFile, OversizedOrBrokenFilesAreIgnoredAndRebuilt)
{
    struct Row
    {
        const char* name;
        std::string content;
    };
    // Each row holds light somewhere in its text, so a reader that salvaged a part of it would
    // return light instead of the default dark. The theme object takes 17 bytes, and 32769 - 17
    // spaces bring the first row to one byte over the limit.
    const Row rows[] = {
        { "32769 bytes", "{\"theme\":\"light\"}" + std::string (32769 - 17, ' ') },
        { "not JSON", "{\"theme\":\"light\"" },
        { "not an object", "[{\"theme\":\"light\"}]" },
        { "deep nesting", "{\"theme\":\"light\",\"x\":" + std::string (20000, '[') },
    };

    for (const auto& row : rows)
    {
        dir.createDirectory();
        // No Unicode conversion, no header and no line-ending change: the bytes must land as they
        // are, or the size cases would miss the limit they aim at.
        ASSERT_TRUE (file().replaceWithText (row.content, false, false, nullptr));

        TovelUiPreferences prefs ("Tovel Listen", dir);
        EXPECT_EQ (text (prefs.load (json (R"({"theme":"dark"})"))), R"({"theme":"dark"})") << row.name;

        // theme has not changed since load, but nothing usable is left in the file, so save must
        // write it along with width.
        ASSERT_TRUE (prefs.save (json (R"({"theme":"dark","width":800})"))) << row.name;
        EXPECT_EQ (text (fileContent()), R"({"theme":"dark","width":800})") << row.name;
    }

    // Exactly 32768 bytes is still read.
    const std::string body = "{\"theme\":\"light\"}";
    file().replaceWithText (body + std::string (32768 - body.size(), ' '), false, false, nullptr);
    ASSERT_EQ (file().getSize(), 32768);
    EXPECT_EQ (text (TovelUiPreferences ("Tovel Listen", dir).load ({})), R"({"theme":"light"})");
}

TEST_F (UiPreferencesFile, LockHeldByAnotherProcessMakesSaveFailAndLeavesTheFile)
{
    TovelUiPreferences prefs ("Tovel Delay", dir);
    prefs.load ({});
    ASSERT_TRUE (prefs.save (json (R"({"theme":"dark"})")));
    const auto before = file ("Tovel Delay").loadFileAsString();

    // The pipe tells the parent when the child really holds the lock; without that wait, save
    // could get there first and succeed.
    int ready[2];
    ASSERT_EQ (pipe (ready), 0);
    const auto lockPath = TovelUiPreferences::lockFileFor (dir, prefs.getLockName()).getFullPathName().toStdString();

    const pid_t child = fork();
    ASSERT_GE (child, 0);

    // The child leaves through _exit: a normal return would run the fixture's destructor and
    // delete the folder the parent still uses. It keeps the lock for 1.5 seconds, and its exit
    // closes the descriptor, which releases it.
    if (child == 0)
    {
        const int fd = ::open (lockPath.c_str(), O_RDWR | O_CREAT, 0600);
        const bool locked = fd >= 0 && ::flock (fd, LOCK_EX) == 0;
        char c = locked ? 'y' : 'n';
        (void) ! ::write (ready[1], &c, 1);
        ::usleep (1500 * 1000);
        ::_exit (0);
    }

    char c = 0;
    ASSERT_EQ (::read (ready[0], &c, 1), 1);
    ASSERT_EQ (c, 'y');

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (prefs.save (json (R"({"theme":"light"})")));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE (waited, std::chrono::milliseconds (95));
    EXPECT_EQ (file ("Tovel Delay").loadFileAsString(), before);

    int status = 0;
    waitpid (child, &status, 0);
    ::close (ready[0]);
    ::close (ready[1]);

    // The failed keys are tried again by the next save.
    EXPECT_TRUE (prefs.save (json (R"({"theme":"light"})")));
    // A failed save must not move the baseline: if light had been recorded as saved, the second
    // call would see no change and leave dark in the file.
    EXPECT_EQ (text (fileContent ("Tovel Delay")), R"({"theme":"light"})");
}

TEST_F (UiPreferencesFile, UncreatableDirectoryFailsCleanly)
{
    const auto blocker = temp.folder.getChildFile ("blocker");
    blocker.replaceWithText ("a file where a folder should be");

    // The parent of the wanted directory is a plain file, so the directory cannot be created. save
    // reports this by returning false, and the blocking file must not be removed to make room.
    TovelUiPreferences prefs ("Tovel Listen", blocker.getChildFile ("Preferences"));
    prefs.load ({});
    EXPECT_FALSE (prefs.save (json (R"({"theme":"dark"})")));
    EXPECT_TRUE (blocker.existsAsFile());
}

TEST (UiPreferencesDirectory, TestVariableReplacesTheDefaultFolder)
{
    TempFolder temp;
    ::setenv ("TOVEL_TEST_PREFERENCES_DIR", temp.folder.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (TovelUiPreferences::defaultDirectory(), temp.folder);
    EXPECT_EQ (TovelUiPreferences ("Tovel EQ").getFile(), temp.folder.getChildFile ("Tovel EQ.json"));

    ::setenv ("TOVEL_TEST_PREFERENCES_DIR", "", 1);
    ::setenv ("XDG_CONFIG_HOME", temp.folder.getFullPathName().toRawUTF8(), 1);
    // XDG_CONFIG_HOME is only a base to which two folder levels are added, unlike the test
    // variable, which names the folder itself. EXPECT does not stop the test on failure, so the
    // variables are cleared below in either case.
    EXPECT_EQ (TovelUiPreferences::defaultDirectory(), temp.folder.getChildFile ("Tovel Audio/Preferences"));
    ::unsetenv ("TOVEL_TEST_PREFERENCES_DIR");
    ::unsetenv ("XDG_CONFIG_HOME");
}

TEST_F (UiPreferencesFile, ConcurrentWritersInTwoProcessesNeverLoseKeysOrShowAPartialFile)
{
    dir.createDirectory();
    // Runs 150 rounds in a child, each with a fresh instance that loads the file and changes one
    // key. The closing _exit keeps the child from returning into the parent's code below.
    const auto writer = [this] (const char* key, const char* a, const char* b) {
        for (int i = 0; i < 150; ++i)
        {
            TovelUiPreferences prefs ("Tovel EQ", dir);
            auto current = prefs.load ({});
            current.getDynamicObject()->setProperty (key, (i % 2) == 0 ? a : b);

            // save fails while the other process keeps the lock too long, so it is repeated, at
            // most 50 times a round.
            for (int attempt = 0; attempt < 50 && ! prefs.save (current); ++attempt)
                ;
        }
        ::_exit (0);
    };

    const pid_t first = fork();
    if (first == 0)
        writer ("theme", "light", "dark");

    const pid_t second = fork();
    if (second == 0)
        writer ("language", "en", "zh");

    int reads = 0, partial = 0;

    for (;;)
    {
        int status = 0;
        const bool firstDone = waitpid (first, &status, WNOHANG) == first;
        const bool secondDone = waitpid (second, &status, WNOHANG) == second;

        if (auto f = file ("Tovel EQ"); f.existsAsFile())
        {
            ++reads;
            // Read through one open file: the framework's reader takes the size from
            // the path and can cut a file that was replaced after it opened it.
            std::ifstream in (f.getFullPathName().toStdString(), std::ios::binary);
            const std::string content ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
            if (! juce::JSON::parse (juce::String::fromUTF8 (content.c_str())).isObject())
                ++partial;
        }

        if (firstDone && secondDone)
            break;

        // A child already reaped is not reported again, so both flags could never turn true in a
        // later pass. The loop therefore waits for the other child here and ends.
        if (firstDone || secondDone)
        {
            waitpid (firstDone ? second : first, &status, 0);
            break;
        }
    }

    EXPECT_EQ (partial, 0) << "of " << reads << " reads";
    const auto content = fileContent ("Tovel EQ");
    // The last round has i = 149, which is odd, so each writer ends on its second value. A missing
    // key or an earlier value would mean that a writer's last save was lost.
    EXPECT_EQ (content["theme"].toString(), "dark");
    EXPECT_EQ (content["language"].toString(), "zh");
}
