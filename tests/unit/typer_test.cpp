// Text insertion against a fake keyboard: blank texts, the delay, the permission check and
// each failure's text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "l10n.h"
#include "support/test_app.h"
#include "typer.h"

namespace {

using namespace std::chrono_literals;

// Blank includes the no-break space U+00A0, not just ASCII white space. The delay asked for is 60
// s, so finishing within 10 s shows it was skipped, and the zero counters show that neither the
// permission nor the keyboard was touched.
TEST(Typer, BlankTextReturnsAtOnceWithoutDelayOrCheck) {
    testing_support::TestApp t;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(typer::insert_text(t.app(), " \n\t\u00a0", 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(t.accessibility.checks, 0);
    EXPECT_EQ(t.keyboard.created, 0);
}

TEST(Typer, WaitsThenTypesTheWholeUntrimmedText) {
    testing_support::TestApp t;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(typer::insert_text(t.app(), "  Hello,  world\n", 50));
    // Just a lower bound, since a sleep may run longer than asked on a busy machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(t.accessibility.checks, 1);
    // Leading, doubled and trailing white space is typed as given; trimming matters for the blank
    // test alone.
    EXPECT_EQ(t.keyboard.typed, std::vector<std::string>{"  Hello,  world\n"});
}

TEST(Typer, FailuresComeBackAsLocalisedTexts) {
    // One expectation below spells out the English text, so the locale must be fixed.
    l10n::set_locale("en");
    {
        testing_support::TestApp t;
        t.accessibility.trusted = false;
        EXPECT_EQ(typer::insert_text(t.app(), "x", 0).error().message, l10n::t("notify.typer.access_denied"));
        // The permission is checked first, and a refusal ends the call before a keyboard is made.
        EXPECT_EQ(t.keyboard.created, 0);
    }
    {
        testing_support::TestApp t;
        t.keyboard.create_error = "cannot open the X display";
        EXPECT_EQ(typer::insert_text(t.app(), "x", 0).error().message,
                  l10n::t("notify.typer.input_denied", {{"error", "cannot open the X display"}}));
    }
    {
        testing_support::TestApp t;
        t.keyboard.type_error = "lost";
        const auto e = typer::insert_text(t.app(), "x", 0).error();
        EXPECT_EQ(e.message, "Failed to type text: lost");
        // The message is the whole sentence to show; the cause is the bare error, for callers that
        // add their own wording.
        EXPECT_EQ(e.cause, "lost") << "the notification says \"failed\" once";
    }
}

TEST(Typer, DelayConversionSaturates) {
    EXPECT_EQ(typer::delay_duration(0), 0ms);
    EXPECT_EQ(typer::delay_duration(500), 500ms);
    constexpr auto kMax = std::numeric_limits<std::chrono::milliseconds::rep>::max();
    EXPECT_EQ(typer::delay_duration(static_cast<std::uint64_t>(kMax)).count(), kMax);
    // The millisecond count is signed: a plain cast of the largest 64-bit value would give -1 and
    // so no wait. Values above kMax are held at kMax, which itself passes unchanged.
    EXPECT_EQ(typer::delay_duration(std::numeric_limits<std::uint64_t>::max()).count(), kMax);
}

}  // namespace
