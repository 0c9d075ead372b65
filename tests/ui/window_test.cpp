// The quick-access window on the offscreen platform: its settings, element geometry, binding rules, keys,
// clicks and what it tells assistive technology.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "ui/ui_fixture.hpp"

namespace norv::testing_ui {
namespace {

using quick_access::QuickAccessWindow;

// Maps the item's origin into scene coordinates, which are window coordinates. This lets nested
// items be compared with absolute rectangles.
QPointF window_position(QQuickItem* item) {
    return item->mapToScene(QPointF(0, 0));
}

// Reads a colour-valued property by name, by default "color". A missing property gives an invalid
// QColor.
QColor colour(QQuickItem* item, char const* property = "color") {
    return item->property(property).value<QColor>();
}

TEST(QuickAccessWindowTest, StartsHiddenWithItsSettingsAndInitialProperties) {
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    QQuickWindow& w = window->window();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.title(), QStringLiteral("NORV Quick Access"));
    // Minimum and maximum equal the size, so the window cannot be resized by the user or the
    // platform.
    EXPECT_EQ(w.size(), QSize(384, 360));
    EXPECT_EQ(w.minimumSize(), QSize(384, 360));
    EXPECT_EQ(w.maximumSize(), QSize(384, 360));
    EXPECT_TRUE(w.flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w.flags().testFlag(Qt::WindowStaysOnTopHint));
    // Roboto is set on the window, and the status title shows that its text elements take the same
    // family.
    EXPECT_EQ(w.property("font").value<QFont>().family(), QStringLiteral("Roboto"));
    EXPECT_EQ(element(*window, "status_title")->property("font").value<QFont>().family(),
              QStringLiteral("Roboto"));

    EXPECT_EQ(window->state_label(), "Stopped");
    EXPECT_EQ(window->status_text(), "Select a physical display to begin");
    EXPECT_EQ(window->error_text(), "");
    EXPECT_TRUE(window->display_labels().empty());
    EXPECT_TRUE(window->display_ids().empty());
    EXPECT_EQ(window->selected_index(), -1);
    EXPECT_FALSE(window->mapping_active());
    EXPECT_FALSE(window->busy());
    // The combo box mirrors the unselected index -1 instead of falling back to its first row.
    EXPECT_EQ(element(*window, "display_combo")->property("currentIndex").toInt(), -1);
}

TEST(QuickAccessWindowTest, ElementsSitWhereTheLayoutsPutThem) {
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    struct Expected {
        char const* name;
        QRectF rect;  // window coordinates
    };
    // Content sits 17 pixels from each window edge, so rows are 384 - 2 × 17 = 350 wide. Rows are
    // stacked with 8-pixel gaps: 17 + 48 + 8 = 73 for the card, 73 + 72 + 8 = 153 for the caption,
    // and so on down to the hint ending at 343, leaving 17 at the bottom. In the control row, 254
    // + 8 + 88 = 350.
    std::vector<Expected> const expected = {
        {"key_scope", {0, 0, 384, 360}},         {"window_frame", {1, 1, 382, 358}},
        {"header_row", {17, 17, 350, 48}},       {"status_card", {17, 73, 350, 72}},
        {"status_dot_box", {33, 89, 12, 40}},    {"status_dot", {33, 103, 12, 12}},
        {"busy_box", {327, 89, 24, 40}},         {"busy_indicator", {327, 97, 24, 24}},
        {"display_caption", {17, 153, 350, 24}}, {"control_row", {17, 185, 350, 48}},
        {"display_combo", {17, 185, 254, 48}},   {"refresh_button", {279, 185, 88, 48}},
        {"column_spacer", {17, 241, 350, 20}},   {"main_button", {17, 269, 350, 48}},
        {"hint_line", {17, 325, 350, 18}},
    };
    for (Expected const& e : expected) {
        QQuickItem* item = element(*window, e.name);
        ASSERT_NE(item, nullptr);
        // QRectF comparison is exact, so even a half-pixel shift from rounding or padding fails
        // here.
        EXPECT_EQ(QRectF(window_position(item), item->size()), e.rect) << e.name;
    }
    QQuickItem* column = element(*window, "status_text_column");
    // The text column starts after the dot box and a 12-pixel gap: 33 + 12 + 12 = 57. Its height
    // matches the card's 72 minus 16 of padding above and below.
    EXPECT_EQ(window_position(column), QPointF(57, 89));
    EXPECT_EQ(column->height(), 40);
    EXPECT_EQ(element(*window, "header_title")->width(), 350);
    EXPECT_EQ(element(*window, "header_subtitle")->width(), 350);

    // The two lines of the header and of the status card, apart by their spacing and centred as a group.
    struct Pair {
        char const* first;
        char const* second;
        double spacing;
        double box;
    };
    for (Pair const& p :
         {Pair{"header_title", "header_subtitle", 2, 48}, Pair{"status_title", "status_line", 3, 40}}) {
        QQuickItem* first = element(*window, p.first);
        QQuickItem* second = element(*window, p.second);
        // The pair's items are positioned inside their row or box, so y() is measured from the box
        // top.
        EXPECT_EQ(second->y(), first->y() + first->height() + p.spacing) << p.second;
        double const group = second->y() + second->height() - first->y();
        // For example, if the title is 22 high and the subtitle 16 with a spacing of 2 in a 48
        // box, the group is 40 and the title must sit at floor((48 - 40) / 2) = 4.
        EXPECT_EQ(first->y(), std::floor((p.box - group) / 2)) << p.first;
        EXPECT_GT(first->height(), 0) << p.first;
    }
}

TEST(QuickAccessWindowTest, ElementsHaveTheirFixedSettings) {
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    struct Setting {
        char const* element;
        char const* property;  // a grouped property as "font.pixelSize"
        // Holds an int, a bool, or a const char* that QVariant stores as a QString, which the
        // comparison below relies on.
        QVariant value;
    };
    std::vector<Setting> const settings = {
        {"key_scope", "focus", true},
        {"window_frame", "radius", 16},
        {"window_frame", "border.width", 1},
        {"window_frame", "clip", true},
        {"status_card", "radius", 12},
        {"status_card", "border.width", 0},
        {"status_dot", "radius", 999},
        {"header_title", "text", "NORV"},
        {"header_title", "font.pixelSize", 22},
        {"header_title", "font.weight", 500},
        {"header_subtitle", "text", "Display mapping"},
        {"header_subtitle", "font.pixelSize", 12},
        {"header_subtitle", "font.weight", int{QFont::Normal}},
        {"status_title", "font.pixelSize", 16},
        {"status_title", "font.weight", 500},
        {"status_line", "font.pixelSize", 12},
        {"status_line", "font.weight", int{QFont::Normal}},
        {"status_line", "wrapMode", 0},  // no wrapping
        {"status_line", "maximumLineCount", 1},
        {"status_line", "elide", int{Qt::ElideRight}},
        {"display_caption", "text", "Physical display"},
        {"display_caption", "font.pixelSize", 14},
        {"display_caption", "font.weight", 500},
        {"display_caption", "verticalAlignment", int{Qt::AlignBottom}},
        {"hint_line", "font.pixelSize", 12},
        {"hint_line", "horizontalAlignment", int{Qt::AlignHCenter}},
        {"hint_line", "verticalAlignment", int{Qt::AlignVCenter}},
        {"refresh_button", "text", "Refresh"},
        {"refresh_button", "highlighted", false},
        {"main_button", "highlighted", true},
        {"busy_indicator", "indeterminate", true},
    };
    for (Setting const& s : settings) {
        QQuickItem* item = element(*window, s.element);
        ASSERT_NE(item, nullptr);
        // QQmlProperty resolves dotted grouped names such as "border.width" and "font.pixelSize"
        // against the item.
        QQmlProperty const property(item, QString::fromLatin1(s.property));
        ASSERT_TRUE(property.isValid()) << s.element << "." << s.property;
        QVariant const read = property.read();
        // Numbers and enumerations as numbers, texts as texts.
        if (s.value.typeId() == QMetaType::Int) {
            EXPECT_EQ(read.toInt(), s.value.toInt()) << s.element << "." << s.property;
        } else if (s.value.typeId() == QMetaType::Bool) {
            EXPECT_EQ(read.toBool(), s.value.toBool()) << s.element << "." << s.property;
        } else {
            EXPECT_EQ(read.toString(), s.value.toString()) << s.element << "." << s.property;
        }
    }
    for (char const* name :
         {"header_title", "header_subtitle", "status_title", "display_caption", "hint_line"}) {
        // Besides the status line, every other text in the window must also stay unwrapped.
        EXPECT_EQ(QQmlProperty(element(*window, name), QStringLiteral("wrapMode")).read().toInt(), 0) << name;
    }
}

// One row of the binding rules: the inputs and everything the window derives from them.
struct BindingCase {
    char const* name;
    bool mapping_active;
    bool busy;
    char const* error_text;
    // Whether the two display rows are loaded; when false, the window keeps an empty list.
    bool rows;
    int selected_index;
    // Derived.
    char const* title;
    char const* main_text;
    char const* main_label;
    bool main_enabled;
    bool combo_enabled;
    bool refresh_enabled;
    bool busy_shown;
    char const* hint;
    char const* look;  // "idle", "mapping" or "error"
};

// Gives GoogleTest the case name to print, so failure messages show which row failed instead of
// the struct's raw bytes.
void PrintTo(BindingCase const& c, std::ostream* os) {
    *os << c.name;
}

// Light and dark values of the colours the rules choose from.
struct Scheme {
    // The fields are listed in the same order as the initialisers of light and dark below.
    QColor accent, background, alternate_background, foreground, alternate_foreground, border;
    QColor error_fill, error_ink, mapping_fill, mapping_ink;
};
Scheme const light{"#6750A4", "#F8F3F9", "#FFFBFE", "#1C1B1F", "#1C1B1F",
                   "#79747E", "#FFDAD6", "#410002", "#EADDFF", "#21005D"};
Scheme const dark{"#D0BCFF", "#2A282D", "#1C1B1F", "#E6E1E5", "#E6E1E5",
                  "#938F99", "#93000A", "#FFDAD6", "#4F378B", "#EADDFF"};

// Each instance pairs one row of the rules with a flag that selects the dark scheme.
class BindingRulesTest : public testing::TestWithParam<std::tuple<BindingCase, bool>> {};

TEST_P(BindingRulesTest, DeriveTextsColoursVisibilityAndEnabledStates) {
    auto const& [c, is_dark] = GetParam();
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    set_dark(*window, is_dark);
    // The state label and status text are the same for every case. The title shows the state label
    // unless an error is set, and the status line always shows the status text.
    window->set_state_label("Starting");
    window->set_status_text("Creating virtual display\u2026");
    window->set_mapping_active(c.mapping_active);
    window->set_busy(c.busy);
    window->set_error_text(c.error_text);
    if (c.rows) {
        window->set_display_labels(
            {"Office \u00b7 2560\u00d71440 \u00b7 Primary", "Side \u00b7 1920\u00d71080"});
        window->set_display_ids({"a", "b"});
    }
    // The index is set after the rows, so it is checked against the list the case loaded.
    window->set_selected_index(c.selected_index);

    QQuickItem* title = element(*window, "status_title");
    QQuickItem* line = element(*window, "status_line");
    QQuickItem* main = element(*window, "main_button");
    QQuickItem* combo = element(*window, "display_combo");
    QQuickItem* refresh = element(*window, "refresh_button");
    QQuickItem* indicator = element(*window, "busy_indicator");
    QQuickItem* hint = element(*window, "hint_line");
    QQuickItem* dot = element(*window, "status_dot");

    EXPECT_EQ(title->property("text").toString(), QString::fromUtf8(c.title));
    EXPECT_EQ(line->property("text").toString(), QString::fromUtf8("Creating virtual display\u2026"));
    EXPECT_EQ(main->property("text").toString(), QString::fromUtf8(c.main_text));
    // The accessible name can differ from the shown text. While mapping, the button shows "Stop
    // and restore" but is named "Stop mapping and restore windows". While busy before mapping, it
    // shows the state label but keeps the name "Start mapping".
    EXPECT_EQ(QAccessible::queryAccessibleInterface(main)->text(QAccessible::Name),
              QString::fromUtf8(c.main_label));
    EXPECT_EQ(main->isEnabled(), c.main_enabled);
    EXPECT_EQ(combo->isEnabled(), c.combo_enabled);
    EXPECT_EQ(refresh->isEnabled(), c.refresh_enabled);
    EXPECT_EQ(indicator->isVisible(), c.busy_shown);
    EXPECT_EQ(hint->property("text").toString(), QString::fromUtf8(c.hint));

    Scheme const& s = is_dark ? dark : light;
    std::string const look = c.look;
    // The look picks each colour, with error taking precedence over mapping and mapping over idle.
    // For example, the dark error rows expect the card fill, title and line in dark.error_fill,
    // dark.error_ink and dark.error_ink.
    QColor const fill = look == "error"     ? s.error_fill
                        : look == "mapping" ? s.mapping_fill
                                            : s.alternate_background;
    QColor const title_ink = look == "error" ? s.error_ink : look == "mapping" ? s.mapping_ink : s.foreground;
    QColor const line_ink = look == "error"     ? s.error_ink
                            : look == "mapping" ? s.mapping_ink
                                                : s.alternate_foreground;
    // The dot is the error ink on error, the accent while mapping, and the border colour when
    // idle.
    QColor const dot_fill = look == "error" ? s.error_ink : look == "mapping" ? s.accent : s.border;
    // The card fill is animated, so its transition's target is compared rather than its current
    // colour. The other colours are bound directly and compared at once.
    EXPECT_EQ(status_card_target(*window), fill);
    EXPECT_EQ(colour(title), title_ink);
    EXPECT_EQ(colour(line), line_ink);
    EXPECT_EQ(colour(dot), dot_fill);

    // The colours that follow the palette in every state.
    EXPECT_EQ(window->window().color(), s.background);
    QQuickItem* frame = element(*window, "window_frame");
    EXPECT_EQ(colour(frame), s.background);
    EXPECT_EQ(frame->property("border").value<QObject*>()->property("color").value<QColor>(), s.border);
    EXPECT_EQ(colour(element(*window, "header_title")), s.foreground);
    for (char const* name : {"header_subtitle", "display_caption", "hint_line"}) {
        EXPECT_EQ(colour(element(*window, name)), s.alternate_foreground) << name;
    }
}

// The rows follow these rules. The main button is enabled only when not busy and either mapping or
// with a row selected. The combo box needs rows and neither busy nor mapping. Refresh needs
// neither busy nor mapping. The busy indicator shows exactly when busy. The F8 hint appears only
// while mapping. Any non-empty error text, even one space, gives the title "Action failed" and the
// error look. While busy and not mapping, the main button shows the state label.
BindingCase const binding_cases[] = {
    {"idle_no_rows", false, false, "", false, -1, "Starting", "Start mapping", "Start mapping", false, false,
     true, false, "", "idle"},
    {"idle_rows_none_selected", false, false, "", true, -1, "Starting", "Start mapping", "Start mapping",
     false, true, true, false, "", "idle"},
    {"idle_row_selected", false, false, "", true, 0, "Starting", "Start mapping", "Start mapping", true, true,
     true, false, "", "idle"},
    {"starting", false, true, "", true, 0, "Starting", "Starting", "Start mapping", false, false, false, true,
     "", "idle"},
    {"running", true, false, "", true, 0, "Starting", "Stop and restore", "Stop mapping and restore windows",
     true, false, false, false, "Press F8 to release mouse capture", "mapping"},
    {"running_no_selection", true, false, "", false, -1, "Starting", "Stop and restore",
     "Stop mapping and restore windows", true, false, false, false, "Press F8 to release mouse capture",
     "mapping"},
    {"stopping", true, true, "", true, 0, "Starting", "Stop and restore", "Stop mapping and restore windows",
     false, false, false, true, "Press F8 to release mouse capture", "mapping"},
    {"error_idle", false, false, "device: refused", true, 0, "Action failed", "Start mapping",
     "Start mapping", true, true, true, false, "", "error"},
    {"error_while_mapping", true, false, "x", true, 0, "Action failed", "Stop and restore",
     "Stop mapping and restore windows", true, false, false, false, "Press F8 to release mouse capture",
     "error"},
    {"error_of_one_space", false, true, " ", false, -1, "Action failed", "Starting", "Start mapping", false,
     false, false, true, "", "error"},
};

// The ten rows combined with both schemes give twenty tests, named after the row with a _dark or
// _light suffix, for example running_dark.
INSTANTIATE_TEST_SUITE_P(Rules, BindingRulesTest,
                         testing::Combine(testing::ValuesIn(binding_cases), testing::Bool()),
                         [](auto const& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_dark" : "_light");
                         });

TEST(QuickAccessWindowTest, StatusCardFillMovesOver150MsEaseInOutWhileOtherColoursSwitchAtOnce) {
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    QObject* transition =
        element(*window, "status_card")->findChild<QObject*>(QStringLiteral("status_card_fill"));
    ASSERT_NE(transition, nullptr);
    QQuickItem* card = element(*window, "status_card");
    QQuickItem* title = element(*window, "status_title");
    // The following checks run without the event loop in between. So the title has already
    // switched to the error ink while the card still shows its idle fill, because the fill only
    // changes as the animation advances.
    window->set_error_text("failed");
    EXPECT_EQ(colour(card), light.alternate_background);  // not yet moved
    EXPECT_EQ(colour(title), light.error_ink);            // at once
    // Polls while processing events, for up to 2000 ms, until the animation reaches the error
    // fill.
    QTRY_COMPARE_WITH_TIMEOUT(colour(card), light.error_fill, 2000);
    set_dark(*window, true);
    EXPECT_EQ(colour(title), dark.error_ink);
    // Switching the scheme retargets the running transition to the dark error fill, and the title
    // follows immediately.
    EXPECT_EQ(status_card_target(*window), dark.error_fill);
    QTRY_COMPARE_WITH_TIMEOUT(colour(card), dark.error_fill, 2000);
    auto* animation = qvariant_cast<QObject*>(transition->property("animation"));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->property("duration").toInt(), 150);
    EXPECT_EQ(animation->property("loops").toInt(), 1);
    auto const curve = animation->property("easing").value<QEasingCurve>();
    EXPECT_EQ(curve.type(), QEasingCurve::BezierSpline);
    // A single cubic segment is stored as two control points and its end point. (0.42, 0) and
    // (0.58, 1) are the control points of the standard ease-in-out cubic Bézier.
    QList<QPointF> const points = curve.toCubicSpline();
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points[0], QPointF(0.42, 0));
    EXPECT_EQ(points[1], QPointF(0.58, 1));
    EXPECT_EQ(points[2], QPointF(1, 1));
}

// Shows the window and waits until it is exposed, so mouse input and keyboard focus work. Focus is
// then forced onto key_scope so keys reach its handler. Every handler appends its name to raised_,
// so tests can compare both which callbacks ran and in what order.
class ShownWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        window_ = make_window();
        ASSERT_NE(window_, nullptr);
        window_->window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_->window()));
        element(*window_, "key_scope")->forceActiveFocus();
        window_->set_escape_handler([this] { raised_.push_back("escape"); });
        window_->set_refresh_handler([this] { raised_.push_back("refresh"); });
        window_->set_start_handler([this] { raised_.push_back("start"); });
        window_->set_stop_handler([this] { raised_.push_back("stop"); });
    }

    // Presses (and releases) a key and tells whether the window accepted the press.
    bool press(Qt::Key key, Qt::KeyboardModifiers modifiers, QString const& text) {
        // Sending the events directly, instead of through QTest, keeps the press event so its
        // accepted flag can be read. The release follows so no key is left down for later events.
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QGuiApplication::sendEvent(&window_->window(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QGuiApplication::sendEvent(&window_->window(), &release);
        return press.isAccepted();
    }

    void click(char const* name) {
        QQuickItem* item = element(*window_, name);
        // Clicks the element's centre in window coordinates, rounded to whole pixels by toPoint.
        QPointF const centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window_->window(), Qt::LeftButton, {}, centre.toPoint());
    }

    std::unique_ptr<QuickAccessWindow> window_;
    std::vector<std::string> raised_;
};

TEST_F(ShownWindowTest, LongStatusTextIsCutWithAnEllipsisOnOneLineAndTheBusyBoxKeepsItsPlace) {
    QQuickItem* line = element(*window_, "status_line");
    QQuickItem* column = element(*window_, "status_text_column");
    QQuickItem* busy_box = element(*window_, "busy_box");
    double const one_line = line->height();
    // 400 wide letters are far more than the column can hold, forcing elision.
    window_->set_status_text(std::string(400, 'W'));
    // Layout updates arrive through the event loop, so the width is polled. The cap keeps the
    // column clear of the busy box: 57 + 246 = 303, left of x 327.
    QTRY_COMPARE(column->width(), 246.0);
    EXPECT_EQ(line->property("lineCount").toInt(), 1);
    EXPECT_TRUE(line->property("truncated").toBool());
    // An unchanged height shows the text stayed on one line instead of growing the card.
    EXPECT_EQ(line->height(), one_line);
    EXPECT_EQ(line->width(), 246.0);
    EXPECT_EQ(window_position(busy_box), QPointF(327, 89));

    window_->set_status_text("Hi");
    // With short text, the column shrinks below the cap, so its width follows the text up to 246.
    QTRY_VERIFY(column->width() < 246.0);
    EXPECT_FALSE(line->property("truncated").toBool());
    EXPECT_EQ(window_position(busy_box), QPointF(327, 89));
    window_->set_busy(true);
    // The busy box keeps its place whether or not the indicator is shown, so turning busy on moves
    // nothing, down to the main button.
    EXPECT_EQ(window_position(busy_box), QPointF(327, 89));
    EXPECT_EQ(window_position(element(*window_, "main_button")), QPointF(17, 269));
}

TEST_F(ShownWindowTest, EscapeRaisesEscapeWithAnyModifiersAndOtherKeysPassOn) {
    EXPECT_TRUE(press(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b")));
    EXPECT_TRUE(press(Qt::Key_Escape, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier,
                      QStringLiteral("\x1b")));
    EXPECT_EQ(raised_, (std::vector<std::string>{"escape", "escape"}));
    raised_.clear();
    // Keys other than Escape are left unaccepted, so they pass on to the rest of the window.
    EXPECT_FALSE(press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")));
    EXPECT_FALSE(press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    // The key's text decides, not its code.
    EXPECT_FALSE(press(Qt::Key_Escape, Qt::NoModifier, QString()));
    EXPECT_TRUE(raised_.empty());
    // QTest::keyClick sends the key together with its text, so it raises the callback.
    QTest::keyClick(&window_->window(), Qt::Key_Escape);
    EXPECT_EQ(raised_, (std::vector<std::string>{"escape"}));
}

TEST_F(ShownWindowTest, AClickOnTheWindowGivesTheKeyScopeTheKeyboardFocusBack) {
    QQuickItem* scope = element(*window_, "key_scope");
    // The scope has lost the focus: Escape does not reach it.
    scope->setFocus(false);
    ASSERT_FALSE(scope->hasActiveFocus());
    EXPECT_FALSE(press(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b")));
    EXPECT_TRUE(raised_.empty());
    // Clicking a non-interactive element must hand the focus back to the scope.
    click("header_title");
    EXPECT_TRUE(scope->hasActiveFocus());
    EXPECT_TRUE(press(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b")));
    EXPECT_EQ(raised_, (std::vector<std::string>{"escape"}));
}

TEST_F(ShownWindowTest, ClicksRaiseTheirCallbacksAndDisabledButtonsNothing) {
    // No row selected: the main button is disabled.
    click("main_button");
    click("refresh_button");
    EXPECT_EQ(raised_, (std::vector<std::string>{"refresh"}));
    raised_.clear();

    window_->set_display_labels({"One", "Two"});
    window_->set_display_ids({"1", "2"});
    window_->set_selected_index(0);
    click("main_button");
    EXPECT_EQ(raised_, (std::vector<std::string>{"start"}));
    raised_.clear();

    window_->set_mapping_active(true);
    click("main_button");
    click("refresh_button");  // disabled while mapping
    EXPECT_EQ(raised_, (std::vector<std::string>{"stop"}));
    raised_.clear();

    // Busy disables the main button even while mapping, so the click raises nothing.
    window_->set_busy(true);
    click("main_button");
    EXPECT_TRUE(raised_.empty());
}

TEST_F(ShownWindowTest, CallbacksWithoutHandlersDoNothingAndHandlersReplaceEarlierOnes) {
    // An empty function clears the handler, and the click then does nothing.
    window_->set_refresh_handler({});
    click("refresh_button");
    EXPECT_TRUE(raised_.empty());
    window_->set_refresh_handler([this] { raised_.push_back("first"); });
    window_->set_refresh_handler([this] { raised_.push_back("second"); });
    click("refresh_button");
    EXPECT_EQ(raised_, (std::vector<std::string>{"second"}));
}

TEST_F(ShownWindowTest, SelectedIndexAndTheComboBoxAreOneValue) {
    QQuickItem* combo = element(*window_, "display_combo");
    window_->set_display_labels({"One", "Two", "Three"});
    // Loading labels does not select a row; the index stays -1.
    EXPECT_EQ(window_->selected_index(), -1);
    EXPECT_EQ(combo->property("currentIndex").toInt(), -1);
    window_->set_selected_index(2);
    EXPECT_EQ(combo->property("currentIndex").toInt(), 2);
    EXPECT_EQ(combo->property("displayText").toString(), QStringLiteral("Three"));

    // The user chooses a row.
    combo->forceActiveFocus();
    // Up moves the combo box from row 2 to row 1, and the window's selected_index follows the
    // user's choice.
    QTest::keyClick(&window_->window(), Qt::Key_Up);
    EXPECT_EQ(combo->property("currentIndex").toInt(), 1);
    EXPECT_EQ(window_->selected_index(), 1);
    window_->set_selected_index(0);
    EXPECT_EQ(combo->property("currentIndex").toInt(), 0);

    // A new list keeps whatever index is set for it.
    window_->set_display_labels({});
    window_->set_selected_index(-1);
    EXPECT_EQ(combo->property("currentIndex").toInt(), -1);
    // A new list with -1 set keeps nothing selected instead of falling back to its first row.
    window_->set_display_labels({"Four"});
    EXPECT_EQ(window_->selected_index(), -1);
    EXPECT_EQ(combo->property("currentIndex").toInt(), -1);
    window_->set_selected_index(0);
    EXPECT_EQ(combo->property("displayText").toString(), QStringLiteral("Four"));
}

}  // namespace
}  // namespace norv::testing_ui

namespace norv::testing_ui {
namespace {

// A snapshot of one accessible node, taken so it can be compared after the tree changes.
struct AccessibleNode {
    QString object_name;
    QAccessible::Role role;
    QString name;
    QAccessible::State state;
    QStringList actions;
};

// Walks the accessibility tree depth first, recording each node before its children and skipping
// null children. A node with no backing object gets an empty object name.
void collect(QAccessibleInterface* node, std::vector<AccessibleNode>& out) {
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (child == nullptr) {
            continue;
        }
        QStringList actions;
        if (QAccessibleActionInterface* a = child->actionInterface()) {
            actions = a->actionNames();
        }
        out.push_back({child->object() != nullptr ? child->object()->objectName() : QString(), child->role(),
                       child->text(QAccessible::Name), child->state(), actions});
        collect(child, out);
    }
}

TEST_F(ShownWindowTest, ExposesExactlyTheNamedElementsWithTheirRolesAndLabels) {
    window_->set_display_labels({"One", "Two"});
    window_->set_selected_index(1);
    window_->set_mapping_active(true);
    std::vector<AccessibleNode> nodes;
    collect(QAccessible::queryAccessibleInterface(&window_->window()), nodes);

    struct Expected {
        QAccessible::Role role;
        QString name;
    };
    std::map<QString, Expected> const expected = {
        {"header_title", {QAccessible::StaticText, "NORV"}},
        {"header_subtitle", {QAccessible::StaticText, "Display mapping"}},
        {"status_title", {QAccessible::StaticText, "Stopped"}},
        {"status_line", {QAccessible::StaticText, "Select a physical display to begin"}},
        {"busy_indicator", {QAccessible::ProgressBar, ""}},
        {"display_caption", {QAccessible::StaticText, "Physical display"}},
        {"display_combo", {QAccessible::ComboBox, "Physical target display"}},
        {"refresh_button", {QAccessible::Button, "Refresh physical displays"}},
        {"main_button", {QAccessible::Button, "Stop mapping and restore windows"}},
        {"hint_line", {QAccessible::StaticText, "Press F8 to release mouse capture"}},
    };
    std::map<QString, AccessibleNode> found;
    for (AccessibleNode const& node : nodes) {
        if (expected.contains(node.object_name)) {
            // emplace keeps the first node with a given name if two share one.
            found.emplace(node.object_name, node);
        }
    }
    for (auto const& [name, e] : expected) {
        ASSERT_TRUE(found.contains(name)) << name.toStdString();
        EXPECT_EQ(found.at(name).role, e.role) << name.toStdString();
        EXPECT_EQ(found.at(name).name, e.name) << name.toStdString();
    }
    // The buttons' enabled states are the binding rules' alone (Qt 6.4 does not pass a button's disabled
    // state on to assistive technology); the combo box's is told below.
    EXPECT_FALSE(found.at("main_button").state.checkable);
    EXPECT_FALSE(found.at("refresh_button").state.checked);
    // The main button offers the press action, so assistive technology can click it.
    EXPECT_TRUE(found.at("main_button").actions.contains(QAccessibleActionInterface::pressAction()));

    // The combo box tells its value and that it expands, and opens its list on request; the indicator has
    // its range and no value.
    QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(element(*window_, "display_combo"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->text(QAccessible::Value), QStringLiteral("Two"));
    EXPECT_TRUE(combo->state().expandable);
    EXPECT_FALSE(combo->state().expanded);
    EXPECT_TRUE(combo->state().disabled) << "disabled while mapping";
    ASSERT_NE(combo->actionInterface(), nullptr);
    EXPECT_TRUE(
        combo->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    // The combo box sits directly under the window's accessible interface, not under some
    // intermediate container.
    EXPECT_EQ(combo->parent(), QAccessible::queryAccessibleInterface(&window_->window()));
    QAccessibleInterface* indicator =
        QAccessible::queryAccessibleInterface(element(*window_, "busy_indicator"));
    ASSERT_NE(indicator, nullptr);
    ASSERT_NE(indicator->valueInterface(), nullptr);
    EXPECT_EQ(indicator->valueInterface()->minimumValue().toString(), QStringLiteral("0"));
    EXPECT_EQ(indicator->valueInterface()->maximumValue().toString(), QStringLiteral("1"));
    // The busy indicator is indeterminate, so it reports a range of 0 to 1 but no current value.
    EXPECT_EQ(indicator->valueInterface()->currentValue().toString(), QString());

    window_->set_mapping_active(false);
    EXPECT_FALSE(combo->state().disabled);
    window_->set_selected_index(0);
    EXPECT_EQ(combo->text(QAccessible::Value), QStringLiteral("One"));
    combo->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    // The popup opens through the event loop, so the expanded state is polled.
    QTRY_VERIFY(combo->state().expanded);
    window_->set_mapping_active(true);

    // Every other exposed node is an inner part of a standard widget, never an element of the window.
    for (AccessibleNode const& node : nodes) {
        if (!expected.contains(node.object_name)) {
            EXPECT_TRUE(node.object_name.isEmpty()) << node.object_name.toStdString() << " is exposed";
        }
    }

    // The status line's label follows status_text; the main button's its rule.
    window_->set_status_text("Mapping is active");
    window_->set_mapping_active(false);
    nodes.clear();
    collect(QAccessible::queryAccessibleInterface(&window_->window()), nodes);
    for (AccessibleNode const& node : nodes) {
        if (node.object_name == "status_line") {
            EXPECT_EQ(node.name, QStringLiteral("Mapping is active"));
        }
        if (node.object_name == "main_button") {
            EXPECT_EQ(node.name, QStringLiteral("Start mapping"));
        }
        if (node.object_name == "hint_line") {
            // With mapping off, the hint's text is empty, and so is its accessible name.
            EXPECT_EQ(node.name, QString());
        }
    }
}

}  // namespace
}  // namespace norv::testing_ui

namespace norv::testing_ui {
namespace {

// The window as the renderer drew it.
QImage picture(QuickAccessWindow& window) {
    // Asks for a repaint and waits 50 ms so the software renderer has drawn the latest state. The
    // grab is converted to RGB32, which has no alpha, so pixels compare as opaque colours.
    window.window().update();
    QTest::qWait(50);
    return window.window().grabWindow().convertToFormat(QImage::Format_RGB32);
}

QRect window_rect(QQuickItem* item) {
    // toRect rounds the floating-point rectangle to whole pixels for image indexing.
    return QRectF(item->mapToScene(QPointF(0, 0)), item->size()).toRect();
}

// The contrast ratio of two colours, from their relative luminances.
double contrast(QRgb a, QRgb b) {
    // Uses the WCAG relative luminance, with the standard sRGB linearisation (threshold 0.03928,
    // exponent 2.4). The ratio runs from 1 for equal colours to 21: black against white gives (1 +
    // 0.05) / (0 + 0.05) = 21.
    auto luminance = [](QRgb c) {
        auto channel = [](int v) {
            double const s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    double const la = luminance(a);
    double const lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class SchemeTest : public ShownWindowTest, public testing::WithParamInterface<bool> {
  protected:
    // Applies the scheme and loads two rows with the first selected, so the main button starts
    // enabled in "Start mapping".
    void SetUp() override {
        ShownWindowTest::SetUp();
        set_dark(*window_, GetParam());
        window_->set_display_labels({"One", "Two"});
        window_->set_display_ids({"1", "2"});
        window_->set_selected_index(0);
    }
};

TEST_P(SchemeTest, TheButtonsShowTheirTextsAsWrittenAndTheMainOneIsReadableOnItsAccent) {
    // The texts as the buttons draw them.
    for (auto const& [name, text] :
         {std::pair{"refresh_button", "Refresh"}, {"main_button", "Start mapping"}}) {
        // The button's contentItem is the label it draws. MixedCase shows the text is drawn as
        // written, not restyled in capitals.
        auto* label = element(*window_, name)->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->property("text").toString(), QString::fromLatin1(text)) << name;
        EXPECT_EQ(label->property("font").value<QFont>().capitalization(), QFont::MixedCase) << name;
    }
    window_->set_busy(true);
    window_->set_state_label("Starting");
    auto* busy_label = element(*window_, "main_button")->property("contentItem").value<QQuickItem*>();
    EXPECT_EQ(busy_label->property("text").toString(), QStringLiteral("Starting"));
    window_->set_busy(false);

    // The enabled main button: its fill in the middle of its left end, and the ink that stands out most.
    QImage const image = picture(*window_);
    QRect const button = window_rect(element(*window_, "main_button"));
    // The fill is sampled 6 pixels in from the left edge at mid-height, a spot left of the centred
    // text.
    QRgb const fill = image.pixel(button.left() + 6, button.center().y());
    double best = 1.0;
    // Scans the interior, 12 pixels in from each edge, for the pixel that contrasts most with the
    // fill. best starts at 1.0, the lowest possible ratio, and must reach at least 4.5.
    for (int y = button.top() + 12; y < button.bottom() - 12; ++y) {
        for (int x = button.left() + 12; x < button.right() - 12; ++x) {
            best = std::max(best, contrast(fill, image.pixel(x, y)));
        }
    }
    EXPECT_GE(best, 4.5) << "text on the accent fill " << QColor(fill).name().toStdString();
}

TEST_P(SchemeTest, EveryControlShowsPlainlyThatItHasTheKeyboardFocus) {
    // The baseline, with focus still on key_scope, for comparison after each Tab.
    QImage const unfocused = picture(*window_);
    for (char const* name : {"display_combo", "refresh_button", "main_button"}) {
        SCOPED_TRACE(name);
        // Each Tab moves focus to the next control in the order combo box, refresh, main.
        QTest::keyClick(&window_->window(), Qt::Key_Tab);
        QQuickItem* control = element(*window_, name);
        ASSERT_TRUE(control->hasActiveFocus());
        QImage const focused = picture(*window_);
        // Pixels around and on the control that changed to a colour set well apart from what was there.
        QRect const around = window_rect(control).adjusted(-6, -6, 6, 6) & focused.rect();
        int changed = 0;
        for (int y = around.top(); y <= around.bottom(); ++y) {
            for (int x = around.left(); x <= around.right(); ++x) {
                changed += contrast(unfocused.pixel(x, y), focused.pixel(x, y)) >= 3.0 ? 1 : 0;
            }
        }
        // At least a line along the control's whole outline.
        EXPECT_GE(changed, 2 * (control->width() + control->height() - 12));
    }
    // Round to the combo box again.
    QTest::keyClick(&window_->window(), Qt::Key_Tab);
    EXPECT_TRUE(element(*window_, "display_combo")->hasActiveFocus());
}

TEST_P(SchemeTest, ReturnEnterAndSpaceClickTheFocusedButton) {
    // The first Tab focuses the combo box and the second the refresh button.
    QTest::keyClick(&window_->window(), Qt::Key_Tab);
    QTest::keyClick(&window_->window(), Qt::Key_Tab);
    ASSERT_TRUE(element(*window_, "refresh_button")->hasActiveFocus());
    for (Qt::Key const key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        QTest::keyClick(&window_->window(), key);
    }
    EXPECT_EQ(raised_, (std::vector<std::string>{"refresh", "refresh", "refresh"}));
    raised_.clear();
    QTest::keyClick(&window_->window(), Qt::Key_Tab);
    ASSERT_TRUE(element(*window_, "main_button")->hasActiveFocus());
    // Return on the enabled main button raises start. Once mapping, Enter raises stop. Once busy,
    // the button is disabled and Return raises nothing.
    QTest::keyClick(&window_->window(), Qt::Key_Return);
    window_->set_mapping_active(true);
    QTest::keyClick(&window_->window(), Qt::Key_Enter);
    window_->set_busy(true);  // disabled: nothing
    QTest::keyClick(&window_->window(), Qt::Key_Return);
    EXPECT_EQ(raised_, (std::vector<std::string>{"start", "stop"}));
}

// Instances are named Dark or Light after the scheme flag.
INSTANTIATE_TEST_SUITE_P(Schemes, SchemeTest, testing::Bool(),
                         [](auto const& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace norv::testing_ui
