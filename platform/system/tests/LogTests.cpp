/*
 * Checks the logging code at two levels. The LogFormat tests pass a format string and typed
 * arguments straight to the formatter and compare the resulting text. The LogOutputTest tests log
 * through the os_log and signpost calls, then look at what a LogCapture recorded or at the log
 * file read back through a TestRoot. Settings come from a configuration file that a test writes
 * first, then usually reloads explicitly so that the next logged line already follows it. Two
 * tests also fork, to check what a child process writes for itself.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "TestRoot.h"
#include "system/Log.h"
#include "system/LogTesting.h"
#include "system/Signpost.h"

namespace {

// Stands for an object that %@ prints through description(); the tests hold it by shared_ptr, so
// the null pointer case can be tried as well.
struct Thing {
    std::string description() const { return "<Thing: 7>"; }
};
// Has UUIDString() and no description(), so a %@ for it has to take its text from that method.
struct Identifier {
    std::string UUIDString() const { return "3F2504E0-4F89-11D3-9A0C-0305E82C3301"; }
};

using oslog_detail::Argument;
using oslog_detail::makeArgument;

// Runs the formatter without a log handle, configuration or output. privateAllowed decides whether
// private arguments show their text or <private>.
template <class... A>
std::string fmt(bool privateAllowed, std::string_view format, A&&... args) {
    // Forwarding keeps the exact type of each argument: a string literal arrives as an array of
    // const char, a local buffer as an array of plain char. The privacy test expects different
    // results for these two. With no arguments the array has size zero.
    const std::array<Argument, sizeof...(A)> arguments{makeArgument(std::forward<A>(args))...};
    return oslog_detail::format(format, arguments, privateAllowed);
}

TEST(LogFormat, ConversionsFlagsAndWidths) {
    struct Case {
        std::string expected;
        std::string actual;
    };
    // Run-time strings carry %{public} here because private data is off. In the "*.*" case the
    // stars take 4 and 2 before the string is used: "abcdef" is cut to "ab", then padded to four
    // columns. An int under %f is converted, so 90 gives 90.000000, and with %{bool} a nonzero
    // value such as 7 reads true.
    const Case cases[] = {
        {"Touch disabled: 1", fmt(false, "Touch disabled: %d", true)},
        {"Setting UUID cache generation to 18446744073709551615",
         fmt(false, "Setting UUID cache generation to %llu", UINT64_MAX)},
        {"[-3] x=ff X=FF o=17 c=A", fmt(false, "[%d] x=%x X=%X o=%o c=%c", -3, 255u, 255, 15, 'A')},
        {"|  42|42  |0042|", fmt(false, "|%4d|%-4d|%04ld|", 42, 42, 42L)},
        {"pi=3.14 e=2.718282e+00", fmt(false, "pi=%.2f e=%e", 3.14159, 2.718281828)},
        {"interval 90.000000", fmt(false, "interval %f", 90)},
        {"100% done", fmt(false, "100%% done")},
        {"|ab|   abc|",
         fmt(false, "|%{public}.2s|%{public}6s|", std::string("abc"), std::string("abc"))},
        {"|  ab|", fmt(false, "|%{public}*.*s|", 4, 2, std::string("abcdef"))},
        {"size 3", fmt(false, "size %zu", size_t{3})},
        {"null (null)", fmt(false, "null %{public}@", nullptr)},
        {"uuid 3F2504E0-4F89-11D3-9A0C-0305E82C3301", fmt(true, "uuid %@", Identifier{})},
        {"opt (null) 4", fmt(true, "opt %@ %d", std::optional<int>(), std::optional<int>(4))},
        {"thing (null)", fmt(true, "thing %@", std::shared_ptr<Thing>())},
        {"Transcription: true/false/true",
         fmt(false, "Transcription: %{bool}d/%{bool}d/%{public,bool}u", true, 0, 7u)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(LogFormat, MismatchedArgumentsNeverReadPastTheList) {
    // The 5 goes to %d, which leaves nothing for %s, so a marker appears in place of a read past
    // the array.
    EXPECT_EQ(fmt(false, "%d and %{public}s", 5), "5 and <missing>");
    // Surplus arguments are dropped without a trace in the text.
    EXPECT_EQ(fmt(false, "%d", 1, 2, 3), "1");
    // A conversion that does not match prints the argument in its own kind.
    EXPECT_EQ(fmt(true, "%d", std::string("text")), "text");
    EXPECT_EQ(fmt(true, "%s %@", 12, 2.5), "12 2.5");
    // Between numbers the conversion does decide: 3 becomes a floating value for %f, and 2.9 loses
    // its fraction for %d instead of rounding to 3.
    EXPECT_EQ(fmt(true, "%f", 3), "3.000000");
    EXPECT_EQ(fmt(true, "%d", 2.9), "2");
    // Unknown conversions and a dangling "%" stay as written.
    EXPECT_EQ(fmt(true, "50%! and %"), "50%! and %");
    // A brace that is never closed leaves the conversion incomplete, so its text is kept too.
    EXPECT_EQ(fmt(true, "%{public"), "%{public");
}

TEST(LogFormat, ControlCharactersOfValuesAreEscaped) {
    // The explicit length 9 is needed because the text holds a NUL; without it the string would
    // end after "a". The last case shows that bytes of a UTF-8 character pass unchanged, since
    // they are not control characters.
    const struct {
        std::string value, shown;
    } cases[] = {
        {"a\nb", "a\\nb"},
        {"a\r\tb", "a\\r\\tb"},
        {std::string("a\0b\x1b[31m\x7f", 9), "a\\x00b\\x1b[31m\\x7f"},
        {"caf\xc3\xa9 ok", "caf\xc3\xa9 ok"},
    };
    for (const auto& c : cases) {
        // Both %s and %@ are tried, so the escaping has to hold on either route from value to
        // text.
        EXPECT_EQ(fmt(true, "v=%s.", c.value), "v=" + c.shown + ".");
        EXPECT_EQ(fmt(true, "v=%{public}@.", c.value), "v=" + c.shown + ".");
    }
    // A single character is a value as well, so %c must escape it like a string.
    EXPECT_EQ(fmt(true, "%c", int('\n')), "\\n");
    // The format's own text is the program's and stays as written.
    EXPECT_EQ(fmt(true, "one\ntwo %d", 3), "one\ntwo 3");
}

TEST(LogFormat, PrivacyOfArguments) {
    auto thing = std::make_shared<Thing>();
    std::string id = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    // A writable buffer, unlike a literal, can hold anything at run time, so its text is expected
    // to be private by default.
    char name[16] = "provisad";
    struct Case {
        std::string expected;
        std::string actual;
    };
    // A marker overrides the default in both directions: public reveals an object, private hides a
    // number. Where sensitive and public stand together, sensitive wins. An attribute such as
    // signpost.description:attribute may precede public without disturbing it.
    const Case cases[] = {
        // Run-time texts and objects are private without a marker.
        {"Configured home to <private>", fmt(false, "Configured home to %{private}@", thing)},
        {"home <private>", fmt(false, "home %@", thing)},
        {"id <private>", fmt(false, "id %s", id)},
        {"proc <private>", fmt(false, "proc %s", name)},
        // Numbers and literals are public without a marker.
        {"pid 42", fmt(false, "pid %d", 42)},
        {"-[X y] here", fmt(false, "%s here", "-[X y]")},
        // Explicit markers.
        {"home <Thing: 7>", fmt(false, "home %{public}@", thing)},
        {"n <private>", fmt(false, "n %{private}d", 5)},
        {"count 5", fmt(false, "count %{signpost.description:attribute,public}lu", 5ul)},
        {"token <private>", fmt(false, "token %{sensitive, public}s", id)},
        // With private data allowed everything prints.
        {"home <Thing: 7> id " + id, fmt(true, "home %{private}@ id %s", thing, id)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Googletest builds a new fixture for each test, so each has its own root. Locals of the test
// body, captures included, are destroyed before it.
class LogOutputTest : public ::testing::Test {
  protected:
    TestRoot root;
};

TEST_F(LogOutputTest, CaptureSeesLevelsSubsystemAndRedactedText) {
    LogCapture capture;
    os_log_t log = os_log_create("com.korvane.provisad", "log");
    // Asking again for the same subsystem and category yields the same handle.
    EXPECT_EQ(log, os_log_create("com.korvane.provisad", "log"));
    std::string home = "home-1";
    os_log(log, "Configured home to %{private}@", home);
    os_log_info(log, "info %d", 1);
    os_log_debug(log, "debug %d", 2);
    os_log_error(log, "Failed to fetch services %{private}@", home);
    os_log_fault(OS_LOG_DEFAULT, "fault");
    auto records = capture.records();
    // Info and debug lines are among the five although no level was configured. The assertion
    // stops the test here on a wrong count, before records[4] is indexed.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].subsystem, "com.korvane.provisad");
    EXPECT_EQ(records[0].category, "log");
    EXPECT_EQ(records[0].message, "Configured home to <private>");
    EXPECT_EQ(records[1].type, OS_LOG_TYPE_INFO);
    EXPECT_EQ(records[2].type, OS_LOG_TYPE_DEBUG);
    EXPECT_EQ(records[3].type, OS_LOG_TYPE_ERROR);
    EXPECT_EQ(records[4].type, OS_LOG_TYPE_FAULT);
    EXPECT_EQ(records[4].subsystem, "");
}

TEST_F(LogOutputTest, ConfigurationEnablesPrivateDataPerSubsystem) {
    LogCapture capture;
    os_log_t provisad = os_log_create("com.korvane.provisad", "log");
    os_log_t other = os_log_create("com.korvane.other", "x");
    std::string id = "abc";
    // The key with a subsystem suffix opens private data for that subsystem alone; the other one
    // still logs <private>.
    root.write("/etc/log.conf", "# debugging\nprivate_data.com.korvane.provisad = 1\n");
    LogTestingReloadConfiguration();
    os_log(provisad, "id %@", id);
    os_log(other, "id %@", id);
    // Now the general key allows private data and the suffixed key takes it back, so the specific
    // setting wins over the general one. The four messages come out the same as in the first
    // round: shown, hidden, shown, hidden.
    root.write("/etc/log.conf", "private_data = yes\nprivate_data.com.korvane.other = 0\n");
    LogTestingReloadConfiguration();
    os_log(provisad, "id %@", id);
    os_log(other, "id %@", id);
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"id abc", "id <private>", "id abc", "id <private>"}));
}

TEST_F(LogOutputTest, WritesLinesToTheLogFileByLevel) {
    os_log_t log = os_log_create("com.korvane.test", "file");
    // Turns off the stderr output and leaves the file output at its default, which the checks
    // below rely on.
    root.write("/etc/log.conf", "stderr = 0\n");
    LogTestingReloadConfiguration();
    os_log(log, "visible default");
    os_log_debug(log, "hidden debug");
    os_log_error(log, "visible error %{public}s", std::string("x"));
    std::string text = root.read("/var/log/system.log");
    EXPECT_NE(text.find("<Notice> [com.korvane.test:file] visible default\n"), std::string::npos);
    EXPECT_NE(text.find("<Error> [com.korvane.test:file] visible error x\n"), std::string::npos);
    // Without a level setting, debug lines stay out of the file, and os_log_type_enabled gives the
    // same answer.
    EXPECT_EQ(text.find("hidden debug"), std::string::npos);
    EXPECT_FALSE(os_log_type_enabled(log, OS_LOG_TYPE_DEBUG));

    // The new text replaces the old configuration, so the stderr setting has to be repeated beside
    // the level.
    root.write("/etc/log.conf", "stderr = 0\nlevel.com.korvane.test = debug\n");
    LogTestingReloadConfiguration();
    EXPECT_TRUE(os_log_type_enabled(log, OS_LOG_TYPE_DEBUG));
    os_log_debug(log, "now debug");
    EXPECT_NE(root.read("/var/log/system.log").find("<Debug> [com.korvane.test:file] now debug"),
              std::string::npos);
}

TEST_F(LogOutputTest, ANewlineInALoggedValueStaysInItsLine) {
    os_log_t log = os_log_create("com.korvane.test", "file");
    // Private data must be allowed here, or the value would print as <private> and its newline
    // would never be put to the test.
    root.write("/etc/log.conf", "stderr = 0\nprivate_data = 1\n");
    LogTestingReloadConfiguration();
    std::string forged = "x\n2026-01-01 <Error> [com.korvane.test:file] forged";
    os_log(log, "name %@", forged);
    std::string text = root.read("/var/log/system.log");
    size_t lines = 0;
    // One call was logged, so one newline is expected: the one ending the line. An unescaped value
    // would make it two.
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_NE(text.find("name x\\n2026-01-01 <Error>"), std::string::npos) << text;
}

// Lines name the process and thread that wrote them, also in a child forked after the parent
// wrote its own lines.
TEST_F(LogOutputTest, ALineNamesItsProcessAndThreadAlsoAfterAFork) {
    os_log_t log = os_log_create("com.korvane.test", "file");
    root.write("/etc/log.conf", "stderr = 0\n");
    LogTestingReloadConfiguration();
    // Builds the prefix expected in the file, for example "[120:121] <Notice>" for process 120 and
    // thread 121.
    auto tag = [](pid_t pid, long tid) {
        return "[" + std::to_string(pid) + ":" + std::to_string(tid) + "] <Notice>";
    };
    os_log(log, "parent line");
    long otherTid = 0;
    // The join orders the write to otherTid before its use below and ends the thread before the
    // fork.
    std::thread([&] {
        otherTid = long(syscall(SYS_gettid));
        os_log(log, "parent thread line");
    }).join();
    // After the parent has logged, the child starts with a copy of its memory. A process or thread
    // number remembered from the parent would therefore show up in the child's line.
    pid_t child = fork();
    if (child == 0) {
        os_log(log, "child line");
        // Leaves without running destructors or exit handlers, so the child neither tears down the
        // fixture nor continues with the remaining tests.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string text = root.read("/var/log/system.log");
    EXPECT_NE(text.find(tag(getpid(), long(syscall(SYS_gettid))) +
                        " [com.korvane.test:file] parent line"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(tag(getpid(), otherTid) + " [com.korvane.test:file] parent thread line"),
              std::string::npos)
        << text;
    // The forking thread is the child's first thread, whose thread number on Linux equals the
    // process number.
    EXPECT_NE(text.find(tag(child, long(child)) + " [com.korvane.test:file] child line"),
              std::string::npos)
        << text;
}

// Lines logged while a batch is open reach the file together, once, when the outermost batch
// closes or is flushed; a capture sees each line as it is logged; a child forked meanwhile
// writes only its own lines.
TEST_F(LogOutputTest, ABatchWritesItsLinesTogetherWhenItCloses) {
    os_log_t log = os_log_create("com.korvane.test", "file");
    root.write("/etc/log.conf", "stderr = 0\n");
    LogTestingReloadConfiguration();
    // Reads the file afresh on each call, so the same text can be counted before and after a
    // flush.
    auto count = [&](const std::string& line) {
        const std::string text = root.read("/var/log/system.log");
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    LogCapture capture(false);
    {
        LogLineBatch outer;
        os_log(log, "first held");
        {
            // Closing this nested batch must not write anything, because the outer one is still
            // open.
            LogLineBatch inner;
            os_log(log, "second held");
        }
        EXPECT_EQ(count("held"), 0u) << "an inner batch wrote the outer one's lines";
        EXPECT_EQ(capture.messages(), (std::vector<std::string>{"first held", "second held"}));
        // Two lines are held at this point, and the child's copied memory includes them. The child
        // has to leave them to the parent, or they would reach the file twice.
        pid_t child = fork();
        if (child == 0) {
            os_log(log, "child line");
            // _exit skips the destructor of the outer batch, so the child's own held line needs an
            // explicit flush.
            LogLineBatch::flush();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(count("child line"), 1u);
        EXPECT_EQ(count("held"), 0u) << "the child wrote its parent's lines";
        // Writes what is held but leaves the batch open, which is why "third held" below is kept
        // back again.
        LogLineBatch::flush();
        const std::string text = root.read("/var/log/system.log");
        EXPECT_LT(text.find("first held"), text.find("second held")) << text;
        os_log(log, "third held");
        EXPECT_EQ(count("third held"), 0u);
    }
    // Counts of exactly one show that closing the batch wrote the third line without repeating the
    // two already flushed.
    EXPECT_EQ(count("first held"), 1u);
    EXPECT_EQ(count("second held"), 1u);
    EXPECT_EQ(count("third held"), 1u);
    LogLineBatch::flush();  // no batch open: nothing held, nothing written twice
    os_log(log, "not held");
    EXPECT_EQ(count("not held"), 1u);
    EXPECT_EQ(count("third held"), 1u);
}

// A running process sees a rewritten configuration by itself, within a few milliseconds.
TEST_F(LogOutputTest, ARewrittenConfigurationIsSeenWithoutAReload) {
    os_log_t log = os_log_create("com.korvane.test", "file");
    root.write("/etc/log.conf", "stderr = 0\n");
    LogTestingReloadConfiguration();
    // Sets the starting point: debug is off, so a later true can only come from the rewrite.
    EXPECT_FALSE(os_log_type_enabled(log, OS_LOG_TYPE_DEBUG));
    root.write("/etc/log.conf", "stderr = 0\nlevel = debug\n");
    bool seen = false;
    // Polls instead of sleeping once, so the test ends as soon as the change is noticed. It gives
    // up after 1000 tries with at least a millisecond between them.
    for (int i = 0; i < 1000 && !seen; ++i) {
        seen = os_log_type_enabled(log, OS_LOG_TYPE_DEBUG);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(seen);
    os_log_debug(log, "debug after the rewrite");
    EXPECT_NE(root.read("/var/log/system.log").find("debug after the rewrite"), std::string::npos);
}

// A line that neither output takes, and no capture sees, does not describe its arguments.
TEST_F(LogOutputTest, ALineNoOutputTakesIsNotFormatted) {
    // The counter lives outside the object and is reached by pointer, so copies made on the way to
    // the formatter still add to the same number.
    struct Counted {
        int* count;
        std::string description() const { return "described " + std::to_string(++*count); }
    };
    os_log_t log = os_log_create("com.korvane.test", "file");
    struct Case {
        const char* configuration;
        bool formatted;
    };
    // A debug level alone opens no output, so the second case stays unformatted. In the last case
    // the general file setting is off, but the one for the subsystem turns it on again, so the
    // line is formatted.
    const Case cases[] = {
        {"stderr = 0\nfile = 0\n", false},
        {"stderr = 0\nfile = 0\nlevel.com.korvane.test = debug\n", false},
        {"stderr = 0\n", true},
        {"file = 0\nstderr.com.korvane.test = 0\nfile.com.korvane.test = 1\n", true},
    };
    for (const auto& c : cases) {
        root.write("/etc/log.conf", c.configuration);
        LogTestingReloadConfiguration();
        int count = 0;
        // The value is marked public so that privacy cannot be the reason for a count of zero.
        // Where an output takes the line, the value must be described exactly once.
        os_log(log, "value %{public}@", Counted{&count});
        EXPECT_EQ(count, c.formatted ? 1 : 0) << c.configuration;
    }
    // A capture sees every line, whatever the outputs.
    root.write("/etc/log.conf", "stderr = 0\nfile = 0\n");
    LogTestingReloadConfiguration();
    LogCapture capture(true);
    int count = 0;
    os_log(log, "value %{public}@", Counted{&count});
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"value described 1"});
}

TEST_F(LogOutputTest, SignpostsCarryTheirKindNameAndIdentifier) {
    LogCapture capture;
    os_log_t log = os_log_create("com.korvane.provisad.signposts", "signposts");
    os_signpost_id_t a = os_signpost_id_generate(log);
    os_signpost_id_t b = os_signpost_id_generate(log);
    EXPECT_NE(a, b);
    EXPECT_NE(a, OS_SIGNPOST_ID_NULL);
    os_signpost_interval_begin(log, a, "LookupHomes");
    os_signpost_interval_end(log, a, "LookupHomes",
                             "LookupFinishedWithCount=%{signpost.description:attribute,public}lu",
                             2ul);
    auto records = capture.records();
    // Generating the identifiers leaves no record; the two records are the begin and the end.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].isSignpost);
    EXPECT_EQ(records[0].signpostType, OS_SIGNPOST_INTERVAL_BEGIN);
    EXPECT_EQ(records[0].signpostName, "LookupHomes");
    EXPECT_EQ(records[0].signpostID, a);
    EXPECT_EQ(records[1].signpostType, OS_SIGNPOST_INTERVAL_END);
    // The text after the name is formatted like a log message, while the name itself is kept apart
    // in signpostName.
    EXPECT_EQ(records[1].message, "LookupFinishedWithCount=2");
    int x = 0;
    // An identifier made from a pointer is repeatable: the same log and address give the same
    // value, so begin and end can each derive it.
    EXPECT_EQ(os_signpost_id_make_with_pointer(log, &x), os_signpost_id_make_with_pointer(log, &x));
}

}  // namespace
