// The tray module against a fake tray service: building, states while recording or not,
// the statistics tooltip, relabelling, handlers and every logged failure.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "l10n.h"
#include "platform/tray.h"
#include "recorder/recorder.h"
#include "support/fake_audio.h"
#include "support/files.h"
#include "support/test_app.h"
#include "tray.h"
#include "tray_icon.h"

namespace {

using platform::TrayIconEvent;
using tray::TrayState;

// True if a pixel that is at least partly visible has a non-zero colour channel. Opaque black {0,
// 0, 0, 255} does not count, nor does a fully transparent pixel of whatever colour, while {200, 0,
// 0, 1} does.
bool has_colour(const platform::Image& img) {
    for (std::size_t i = 0; i < img.rgba.size(); i += 4)
        if (img.rgba[i + 3] > 0 && (img.rgba[i] | img.rgba[i + 1] | img.rgba[i + 2]) != 0) return true;
    return false;
}

// The tray's last state and the locale outlive a single test, so both are reset before and after
// each one. Tests call build() first when they need the icon; without it, tray calls find no icon,
// which one test relies on.
class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        tray::reset_state();
        l10n::set_locale("en");
        audio.default_device = testing_support::audio_device("mic", "Mic", {{1, 8000, 48000, "i16"}});
        // The app gets a pointer to the fixture's member; `audio` is declared before `t` and so is
        // destroyed after it.
        t.extra.audio = &audio;
        t.app().manage(recorder);
    }
    void TearDown() override {
        // Also covers a test that a failed assertion ended while the recorder was still running.
        recorder->stop();
        tray::reset_state();
        l10n::set_locale("en");
    }
    void build() { ASSERT_TRUE(tray::build_tray(t.app())); }
    testing_support::FakeTrayIcon& icon() { return *t.tray.icon; }

    testing_support::FakeAudio audio;
    testing_support::TestApp t;
    std::shared_ptr<recorder::Recorder> recorder = std::make_shared<recorder::Recorder>();
    testing_support::LogCapture log;
};

TEST_F(TrayTest, BuildsTheIconAndMenu) {
    build();
    EXPECT_EQ(t.tray.menu->order, (std::vector<std::string>{"show-settings", "quit"}));
    EXPECT_EQ(t.tray.menu->items["show-settings"], "Show Settings");
    EXPECT_EQ(t.tray.menu->items["quit"], "Quit");
    const auto& spec = icon().spec;
    EXPECT_EQ(spec.id, "wendrix-main-tray");
    EXPECT_EQ(spec.tooltip, "Wendrix");
    // The left click is kept for showing the window, which the icon handler does, so it must not
    // open the menu as well.
    EXPECT_FALSE(spec.menu_on_left_click);
    EXPECT_EQ(spec.menu, t.tray.menu);
    EXPECT_TRUE(spec.image.is_template);
    EXPECT_EQ(spec.image.width, 44);
    EXPECT_EQ(spec.image.height, 44);
    // The Ready image is a template: black with varying alpha and no colour of its own.
    EXPECT_FALSE(has_colour(spec.image));
    EXPECT_EQ(icon().title, "");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(TrayTest, BuildErrorsAreReturnedUnchanged) {
    t.tray.menu_error = "no menu";
    EXPECT_EQ(tray::build_tray(t.app()).error(), "no menu");
    // The menu is made before the icon, so its error has to be cleared for the second build to get
    // as far as the icon's error.
    t.tray.menu_error.reset();
    t.tray.build_error = "no tray";
    EXPECT_EQ(tray::build_tray(t.app()).error(), "no tray");
}

// Recording and Processing are applied whether or not the recorder runs. Ready is dropped while it
// runs, so the icon keeps showing the recording.
TEST_F(TrayTest, StatesWhileRecordingOrNot) {
    struct Case {
        TrayState state;
        bool recording;
        // When false, the title, tooltip and name of the row are not looked at, hence the empty
        // strings in that row.
        bool applied;
        const char* title;
        const char* tooltip;
        const char* name;
    };
    const std::vector<Case> cases = {
        {TrayState::Ready, false, true, "", "Wendrix", "Ready"},
        {TrayState::Recording, false, true, "●", "Recording…", "Recording"},
        {TrayState::Processing, false, true, "…", "Recognizing…", "Processing"},
        {TrayState::Ready, true, false, "", "", ""},
        {TrayState::Recording, true, true, "●", "Recording…", "Recording"},
        {TrayState::Processing, true, true, "…", "Recognizing…", "Processing"},
    };
    for (const auto& c : cases) {
        // Each row starts from a forgotten state and a newly built icon, so nothing carries over
        // from the row before.
        tray::reset_state();
        build();
        // A marker that no state sets, which tells "left alone" from "set to an empty title".
        icon().title = icon().tooltip = "untouched";
        if (c.recording) {
            ASSERT_TRUE(recorder->start(t.app(), ""));
        }
        // Created after the recorder has started, so that the lines compared below are those of
        // the state change alone.
        testing_support::LogCapture capture;
        t.tray.finds = 0;
        tray::set_tray_state(t.app(), c.state);
        const std::string row = std::string(tray::debug_name(c.state)) + (c.recording ? " recording" : "");
        if (c.applied) {
            EXPECT_EQ(icon().title, c.title) << row;
            EXPECT_EQ(icon().tooltip, c.tooltip) << row;
            // Recording and Processing add a coloured dot to the glyph; Ready has none.
            EXPECT_EQ(has_colour(icon().image), c.state != TrayState::Ready) << row;
            EXPECT_EQ(capture.lines(),
                      std::vector<std::string>{std::string("[wendrix_lib::tray][INFO] [tray] state -> ") + c.name})
                << row;
        } else {
            EXPECT_EQ(icon().title, "untouched") << row;
            EXPECT_EQ(icon().tooltip, "untouched") << row;
            // No lookup at all: the call gave up before it searched for the icon, not after
            // finding it.
            EXPECT_EQ(t.tray.finds, 0) << row;
            EXPECT_TRUE(capture.lines().empty()) << row;
        }
        // The next row may expect an idle recorder, and a row that records starts it anew.
        recorder->stop();
    }
}

TEST_F(TrayTest, MissingIconIsLoggedForStatesOnlyAndKeepsTheLastState) {
    // There is no build() yet, so the lookup fails; this call logs the error, while the statistics
    // call after it stays silent.
    tray::set_tray_state(t.app(), TrayState::Processing);
    tray::set_stats_tooltip(t.app(), 3);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[wendrix_lib::tray][ERROR] [tray] indicator: tray `wendrix-main-tray` not found"});
    // Nothing was stored: a language change afterwards shows Ready.
    build();
    // Reapplies the remembered state. Had the failed call stored Processing, the log would end
    // with that name instead of Ready.
    tray::refresh_texts(t.app());
    EXPECT_EQ(log.lines().back(), "[wendrix_lib::tray][INFO] [tray] state -> Ready");
}

TEST_F(TrayTest, ServiceErrorsAreLogged) {
    build();
    icon().title_error = "no title";
    tray::set_tray_state(t.app(), TrayState::Recording);
    // The title is set before the tooltip and its failure ends the change, so the tooltip from the
    // build is still there.
    EXPECT_EQ(icon().tooltip, "Wendrix");  // not reached
    icon().title_error.reset();
    icon().tooltip_error = "no tooltip";
    tray::set_tray_state(t.app(), TrayState::Recording);
    tray::set_stats_tooltip(t.app(), 2);
    // From here relabelling a menu item fails, while the tooltip error set above stays in force
    // for the refresh.
    t.tray.menu->set_error = "gone";
    tray::refresh_texts(t.app());
    // Either half of a state change is logged under set_title, so the second line carries the
    // tooltip's error; set_tooltip appears for the statistics call. The last three lines come from
    // one refresh: a failed item stops neither the next item nor the reapplied state.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[wendrix_lib::tray][ERROR] [tray] set_title failed: no title",
                               "[wendrix_lib::tray][ERROR] [tray] set_title failed: no tooltip",
                               "[wendrix_lib::tray][ERROR] [tray] set_tooltip failed: no tooltip",
                               "[wendrix_lib::tray][ERROR] [tray] refresh item show-settings: gone",
                               "[wendrix_lib::tray][ERROR] [tray] refresh item quit: gone",
                               "[wendrix_lib::tray][ERROR] [tray] set_title failed: no tooltip",
                           }));
}

TEST_F(TrayTest, StatsTooltipStaysThroughTheClosingReadyUntilTheNextState) {
    build();
    tray::set_tray_state(t.app(), TrayState::Processing);
    tray::set_stats_tooltip(t.app(), 5);
    EXPECT_EQ(icon().tooltip, "Wendrix — today: 5 words");
    EXPECT_EQ(icon().title, "…");
    // Ready clears the title but keeps the statistics, so the word count set just before the end
    // of a dictation stays readable.
    tray::set_tray_state(t.app(), TrayState::Ready);
    EXPECT_EQ(icon().title, "");
    EXPECT_EQ(icon().tooltip, "Wendrix — today: 5 words");
    tray::set_stats_tooltip(t.app(), 1);
    EXPECT_EQ(icon().tooltip, "Wendrix — today: 1 word");
    // A state other than Ready discards the statistics, and the Ready after it shows the plain
    // name again.
    tray::set_tray_state(t.app(), TrayState::Recording);
    EXPECT_EQ(icon().tooltip, "Recording…");
    tray::set_tray_state(t.app(), TrayState::Ready);
    EXPECT_EQ(icon().tooltip, "Wendrix");
    // A language change shows the state's own tooltip.
    tray::set_stats_tooltip(t.app(), 22);
    l10n::set_locale("ru");
    tray::refresh_texts(t.app());
    EXPECT_EQ(icon().tooltip, "Wendrix");
    // The refresh dropped the count, so it is set again. Russian picks the plural by the last
    // digits: 22 takes the form for 2 to 4, unlike 5 or 12.
    tray::set_stats_tooltip(t.app(), 22);
    EXPECT_EQ(icon().tooltip, "Wendrix — сегодня: 22 слова");
}

TEST_F(TrayTest, LanguageChangeRelabelsAndReappliesTheLastState) {
    build();
    // With no state set since the build, the refresh applies Ready and logs it like an ordinary
    // state change.
    tray::refresh_texts(t.app());
    EXPECT_EQ(icon().title, "");
    EXPECT_EQ(icon().tooltip, "Wendrix");
    EXPECT_EQ(log.lines().back(), "[wendrix_lib::tray][INFO] [tray] state -> Ready");

    tray::set_tray_state(t.app(), TrayState::Processing);
    l10n::set_locale("ru");
    // The remembered Processing is applied again in the new language: the title symbol stays the
    // same and the tooltip is translated.
    tray::refresh_texts(t.app());
    EXPECT_EQ(t.tray.menu->items["show-settings"], "Показать настройки");
    EXPECT_EQ(t.tray.menu->items["quit"], "Выход");
    EXPECT_EQ(icon().title, "…");
    EXPECT_EQ(icon().tooltip, "Распознаю…");

    // The catalogue registered as "zh" is empty: every text falls back to English.
    l10n::set_locale("zh");
    tray::refresh_texts(t.app());
    EXPECT_EQ(t.tray.menu->items["show-settings"], "Show Settings");
    EXPECT_EQ(t.tray.menu->items["quit"], "Quit");
    EXPECT_EQ(icon().tooltip, "Recognizing…");
    // The plural rule falls back together with the text: 3 gives the English "words".
    tray::set_stats_tooltip(t.app(), 3);
    EXPECT_EQ(icon().tooltip, "Wendrix — today: 3 words");
}

// Calls the handlers stored in the icon's spec directly, as the tray service would. Among the
// listed events, just the release of the left button shows the window; the press before it must
// not, or one click would act twice.
TEST_F(TrayTest, HandlersShowTheWindowOrQuit) {
    build();
    using K = TrayIconEvent::Kind;
    using B = TrayIconEvent::Button;
    struct Case {
        const char* name;
        TrayIconEvent event;
        bool shows;
    };
    const std::vector<Case> cases = {
        {"left click up", {K::Click, B::Left, true}, true},
        {"left press", {K::Click, B::Left, false}, false},
        {"right click", {K::Click, B::Right, true}, false},
        {"middle click", {K::Click, B::Middle, true}, false},
        {"double click", {K::DoubleClick, B::Left, true}, false},
        {"enter", {K::Enter, B::Left, true}, false},
    };
    for (const auto& c : cases) {
        // Nothing hides the window again by itself, so without this reset every row after the
        // first would see it visible.
        t.shell.visible = false;
        icon().spec.on_icon(c.event);
        EXPECT_EQ(t.shell.visible, c.shows) << c.name;
    }
    t.shell.visible = false;
    icon().spec.on_menu("show-settings");
    EXPECT_TRUE(t.shell.visible);
    // An id the menu does not contain is ignored: it must not fall through to quitting.
    icon().spec.on_menu("debug-clear");
    EXPECT_FALSE(t.shell.quit_status.has_value());
    icon().spec.on_menu("quit");
    EXPECT_EQ(t.shell.quit_status, std::optional<int>(0));
}

TEST(TrayIcon, WindowIconIsOpaqueArtwork) {
    const auto img = tray::window_icon();
    // Must hold before the pixels are indexed below.
    ASSERT_TRUE(img.valid());
    EXPECT_EQ(img.width, 32);
    EXPECT_FALSE(img.is_template);
    // Row 16, column 16 of a 32-pixel-wide image is pixel 528; at four bytes each its alpha is
    // byte 2115.
    EXPECT_EQ(img.rgba[(16 * 32 + 16) * 4 + 3], 255);  // the middle is covered
    EXPECT_EQ(img.rgba[3], 0);                           // the rounded corner is not
}

}  // namespace
