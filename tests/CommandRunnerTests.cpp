// The tests' own subprocess runner, where it feeds a program's input: what a
// jalv console test types must arrive whole, in order and spaced out, and a
// program that leaves its input unread must not take the test down with it.

#include "CommandRunner.h"

#include <gtest/gtest.h>

using namespace sorvane::test;

TEST (CommandRunner, InputArrivesWholeInOrderAndSpacedOut)
{
    CommandOptions options;
    options.input = { "first\n", "", std::string (200000, 'x') + "\n", "last\n" };
    options.inputPause = std::chrono::milliseconds (50);
    options.timeLimit = std::chrono::seconds (30);

    const auto started = std::chrono::steady_clock::now();
    const auto result = runCommand ({ "cat" }, options);
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.out, "first\n" + std::string (200000, 'x') + "\nlast\n");
    EXPECT_GE (took, 3 * options.inputPause) << "the pieces were not spaced out";
}

TEST (CommandRunner, ProgramThatLeavesItsInputUnreadEndsNormally)
{
    CommandOptions options;
    options.input = { std::string (1 << 20, 'x'), "more\n" };
    options.timeLimit = std::chrono::seconds (30);

    // Its input closed while it still runs, so that the writing meets a pipe
    // with no reader.
    const auto result = runCommand ({ "sh", "-c", "exec 0<&-; sleep 0.2; exit 3" }, options);
    EXPECT_EQ (result.exitCode, 3);
    EXPECT_FALSE (result.timedOut);

    // Without input it still reads /dev/null: end of file at once.
    EXPECT_EQ (runCommand ({ "cat" }).out, "");
}
