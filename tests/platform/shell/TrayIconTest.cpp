// The tray icon on a private session bus, seen from a panel: a watcher it registers with, the
// item's properties and methods, its exported menu, and the status icon it falls back to.
#include "platform/shell/TrayIcon.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>

#include "tests/support/FakeStatusWatcher.h"
#include "FakeTrayManager.h"
#include "tests/support/MenuLayout.h"
#include "tests/support/PrivateBus.h"
#include "common/Clock.h"
#include "common/TextConv.h"

namespace {

using Shell::TrayBackend;
using Shell::TrayIcon;
using Shell::TrayIconState;
using Shell::TrayMenuItem;
using TrayTest::FakeStatusWatcher;

// D-Bus interface names for the item and its exported menu; the panel connection calls through
// them.
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

// Host that only counts and records what the tray reports, so tests can assert on each callback;
// onMenuOpening lets a test act while the menu is being opened.
struct RecordingHost : Shell::ITrayIconHost {
    void OnTrayActivate() override { ++activations; }
    void OnTrayCommand(UINT id) override { commands.push_back(id); }
    void OnTrayMenuOpening() override {
        ++menuOpenings;
        if (onMenuOpening) onMenuOpening();
    }
    std::function<void()> onMenuOpening;
    int activations = 0;
    int menuOpenings = 0;
    std::vector<UINT> commands;
};

// Builds the six-row menu used below. The row with id 32780 carries showTips as its check state,
// id 0 with the fourth field set is the separator, and labels mark mnemonics with a single
// ampersand.
std::vector<TrayMenuItem> LanyxMenu(bool showTips) {
    return {{32774, u"打开主窗口(&O)"}, {32780, u"弹出交易提醒(&D)", showTips}, {0, u"", false, true},
            {32773, u"帮助(&H)"},     {57664, u"关于(&A)"},                {57665, u"退出(&X)"}};
}

using TrayTest::MenuRow;

// Fixture with two connections to the private bus: m_ownBus hosts the tray, and m_panel plays the
// panel that reads properties and calls methods.
class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ownBus = TrayTest::SessionBus();
        m_panel = TrayTest::Connect();
        ASSERT_TRUE(m_ownBus && m_panel);
    }
    void TearDown() override {
        // The tray goes first, so it is torn down while the connection it was given is still held.
        tray.reset();
        g_clear_object(&m_panel);
        g_clear_object(&m_ownBus);
    }

    void MakeTray(std::u16string_view tip = u"Lanyx-未登录") {
        tray = std::make_unique<TrayIcon>(host, m_ownBus, TrayIconState::SignedOut, tip);
    }
    // Unique bus name of the tray's connection, which is the destination of every panel call.
    std::string ItemOwner() const { return g_dbus_connection_get_unique_name(m_ownBus); }

    GVariant* ItemProperty(const char* name) {
        return TrayTest::GetProperty(m_panel, ItemOwner(), tray->ObjectPath(), kItem, name);
    }

    // The menu object lives at the item's path with /Menu appended.
    std::vector<MenuRow> MenuLayout() { return TrayTest::MenuLayout(m_panel, ItemOwner(), tray->ObjectPath() + "/Menu"); }

    // Rows of the popped-up GTK menu, once it is on screen (0 when none is).
    static int VisibleMenuRows() {
        // Scans every toplevel window for a mapped GtkMenu child and counts its items, separators
        // included; if several are mapped, the last one in the list sets the count.
        int rows = 0;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
            if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(child)) continue;
            g_autoptr(GList) items = gtk_container_get_children(GTK_CONTAINER(child));
            rows = static_cast<int>(g_list_length(items));
        }
        g_list_free(windows);
        return rows;
    }

    // Waits until the tray has switched to the item backend and the watcher has seen at least one
    // registration.
    bool Registered(const FakeStatusWatcher& watcher) {
        return TrayTest::WaitFor([&] { return tray->Backend() == TrayBackend::StatusNotifierItem && !watcher.registrations.empty(); });
    }

    RecordingHost host;
    std::unique_ptr<TrayIcon> tray;

private:
    GDBusConnection* m_ownBus = nullptr;

protected:
    GDBusConnection* m_panel = nullptr;
};

TEST_F(TrayIconTest, ItemRegistersWithTheWatcherAndShowsIdMenuTitleAndTip) {
    FakeStatusWatcher watcher;
    ASSERT_TRUE(watcher.Start());
    MakeTray(u"Lanyx：1001(2)");
    ASSERT_TRUE(Registered(watcher));
    ASSERT_EQ(watcher.registrations.size(), 1u);
    EXPECT_EQ(watcher.registrations[0].sender, ItemOwner());
    // The item registers under its object path, which the watcher records as the service.
    EXPECT_EQ(watcher.registrations[0].service, tray->ObjectPath());

    g_autoptr(GVariant) id = ItemProperty("Id");
    g_autoptr(GVariant) menu = ItemProperty("Menu");
    g_autoptr(GVariant) tip = ItemProperty("ToolTip");
    g_autoptr(GVariant) category = ItemProperty("Category");
    ASSERT_TRUE(id && menu && tip && category);
    EXPECT_STREQ(g_variant_get_string(id, nullptr), "lanyx");
    EXPECT_TRUE(g_variant_is_of_type(menu, G_VARIANT_TYPE_OBJECT_PATH));
    EXPECT_EQ(g_variant_get_string(menu, nullptr), tray->ObjectPath() + "/Menu");
    EXPECT_STREQ(g_variant_get_string(category, nullptr), "ApplicationStatus");
    const gchar* title = nullptr;
    // Child 2 of the ToolTip tuple is its title, read as a borrowed string.
    g_variant_get_child(tip, 2, "&s", &title);
    EXPECT_STREQ(title, "Lanyx：1001(2)");
}

TEST_F(TrayIconTest, WithoutAGivenConnectionTheItemGoesOnTheSessionBus) {
    FakeStatusWatcher watcher;
    ASSERT_TRUE(watcher.Start());
    // With a null connection the tray picks the bus itself. The registration still comes from
    // m_ownBus's unique name, so the tray took that same connection.
    tray = std::make_unique<TrayIcon>(host, nullptr, TrayIconState::SignedIn, u"Lanyx");
    ASSERT_TRUE(Registered(watcher));
    EXPECT_EQ(watcher.registrations[0].sender, ItemOwner());
    g_autoptr(GVariant) reply =
        TrayTest::Call(m_panel, ItemOwner(), tray->ObjectPath(), kItem, "Activate", g_variant_new("(ii)", 0, 0), "()");
    EXPECT_EQ(host.activations, 1);
}

// The pixels go out as ARGB in network byte order: a wrong channel order shows the blue
// signed-in badge orange and the other way round.
TEST_F(TrayIconTest, IconPixmapIsArgbInNetworkOrderInEverySize) {
    FakeStatusWatcher watcher;
    ASSERT_TRUE(watcher.Start());
    MakeTray();
    ASSERT_TRUE(Registered(watcher));
    struct Row {
        TrayIconState state;
        bool blueOverRed;
    };
    // The signed-in badge must be mostly blue and the attention badge mostly red.
    for (const Row& row : {Row{TrayIconState::SignedIn, true}, Row{TrayIconState::Attention, false}}) {
        SCOPED_TRACE(static_cast<int>(row.state));
        tray->SetIcon(row.state);
        g_autoptr(GVariant) pixmaps = ItemProperty("IconPixmap");
        ASSERT_TRUE(pixmaps);
        std::vector<int> sizes;
        for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
            gint32 width = 0, height = 0;
            g_autoptr(GVariant) bytes = nullptr;
            g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
            gsize n = 0;
            const auto* p = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
            // Each pixmap holds exactly width times height pixels of four bytes each.
            ASSERT_EQ(n, static_cast<gsize>(width) * height * 4);
            sizes.push_back(width);
            // A corner is transparent; low in the badge, below the bubble, is opaque colour.
            EXPECT_EQ(p[0], 0) << width;
            // Byte offset of the pixel nine tenths down and half across. For a 16 by 16 pixmap
            // that is row 14, column 8, so the offset is (14 * 16 + 8) * 4 = 928. Byte 0 there is
            // alpha, byte 1 red and byte 3 blue.
            const guint8* badge = p + (static_cast<gsize>(height * 9 / 10) * width + width / 2) * 4;
            EXPECT_EQ(badge[0], 255) << width;
            EXPECT_EQ(badge[3] > badge[1], row.blueOverRed) << width;
        }
        EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));
    }
}

TEST_F(TrayIconTest, ActivateFromThePanelReachesTheHostAndChangesTellThePanel) {
    FakeStatusWatcher watcher;
    ASSERT_TRUE(watcher.Start());
    MakeTray();
    ASSERT_TRUE(Registered(watcher));

    std::vector<std::string> signals;
    // Collects the name of every signal that the item's connection emits on the item interface at
    // its path.
    const guint subscription = g_dbus_connection_signal_subscribe(
        m_panel, ItemOwner().c_str(), kItem, nullptr, tray->ObjectPath().c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*, gpointer data) {
            static_cast<std::vector<std::string>*>(data)->push_back(name);
        },
        &signals, nullptr);

    g_autoptr(GVariant) reply =
        TrayTest::Call(m_panel, ItemOwner(), tray->ObjectPath(), kItem, "Activate", g_variant_new("(ii)", 10, 20), "()");
    EXPECT_TRUE(reply);
    EXPECT_EQ(host.activations, 1);

    tray->SetIcon(TrayIconState::SignedIn);
    tray->SetTip(u"Lanyx：1001(2)");
    tray->SetTip(u"Lanyx：1001(2)");  // unchanged: nothing to tell
    // Only two signals are expected, because the second SetTip with the same text emits nothing.
    EXPECT_TRUE(TrayTest::WaitFor([&] { return signals.size() >= 2; }));
    EXPECT_EQ(signals, (std::vector<std::string>{"NewIcon", "NewToolTip"}));
    g_dbus_connection_signal_unsubscribe(m_panel, subscription);
}

TEST_F(TrayIconTest, TipIsCutTo127UnitsWithoutSplittingACharacter) {
    MakeTray();
    struct Row {
        std::u16string tip;
        std::size_t kept;
    };
    // 126 single-unit characters plus a two-unit emoji make 128 units. Keeping 127 would split the
    // emoji, so only 126 remain.
    std::u16string surrogateAtCut(126, u'界');
    surrogateAtCut += u"😀";  // its high half is unit 127
    // A tip of exactly 127 units is kept whole, one of 300 units is cut to 127, and an empty tip
    // stays empty.
    const Row rows[] = {{std::u16string(127, u'a'), 127}, {std::u16string(300, u'未'), 127}, {surrogateAtCut, 126}, {u"", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tip.size());
        tray->SetTip(row.tip);
        EXPECT_EQ(tray->Tip(), row.tip.substr(0, row.kept));
    }
}

TEST_F(TrayIconTest, MenuShowsTheRowsWithTheCheckMarkAndReportsTheChosenId) {
    FakeStatusWatcher watcher;
    ASSERT_TRUE(watcher.Start());
    MakeTray();
    tray->SetMenu(LanyxMenu(true));
    ASSERT_TRUE(Registered(watcher));

    // The item may register before its menu is exported; a panel hears of the menu when it is.
    std::vector<MenuRow> rows;
    // Polls the exported layout until it has six rows, since the menu may be exported after the
    // item registers; the last layout read stays in rows.
    ASSERT_TRUE(TrayTest::WaitFor([&] { return (rows = MenuLayout()).size() == 6u; })) << rows.size();
    // Ampersand mnemonics come back as underscores; the null entry marks the separator row.
    const char* labels[] = {"打开主窗口(_O)", "弹出交易提醒(_D)", nullptr, "帮助(_H)", "关于(_A)", "退出(_X)"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        if (labels[i]) {
            EXPECT_EQ(rows[i].text["label"], labels[i]);
        } else {
            EXPECT_EQ(rows[i].text["type"], "separator");
        }
        // Only the second row, the one built with showTips true, has a check toggle, and that
        // toggle is on.
        const bool checked = i == 1;
        EXPECT_EQ(rows[i].text.count("toggle-type"), checked ? 1u : 0u);
        if (checked) {
            EXPECT_EQ(rows[i].text["toggle-type"], "checkmark");
            EXPECT_EQ(rows[i].numbers["toggle-state"], 1);
        }
    }

    // A click on the row of 32780 comes back to the host as that id.
    g_autoptr(GVariant) reply = TrayTest::Call(
        m_panel, ItemOwner(), tray->ObjectPath() + "/Menu", kMenu, "Event",
        g_variant_new("(isvu)", rows[1].id, "clicked", g_variant_new_int32(0), 0u), "()");
    // The click names the menu's own row id, yet the host must receive the command id 32780.
    EXPECT_TRUE(reply);
    EXPECT_TRUE(TrayTest::WaitFor([&] { return !host.commands.empty(); }));
    EXPECT_EQ(host.commands, (std::vector<UINT>{32780}));

    // Opening the menu asks the host first, which may refresh it then (the toggle went off);
    // the same rows keep their ids.
    host.onMenuOpening = [&] { tray->SetMenu(LanyxMenu(false)); };
    // The hook rebuilds the menu with the toggle off while AboutToShow is being handled, before
    // the layout is read back.
    g_autoptr(GVariant) shown = TrayTest::Call(m_panel, ItemOwner(), tray->ObjectPath() + "/Menu", kMenu, "AboutToShow",
                                               g_variant_new("(i)", 0), "(b)");
    EXPECT_TRUE(shown);
    EXPECT_TRUE(TrayTest::WaitFor([&] { return host.menuOpenings == 1; }));
    host.onMenuOpening = nullptr;
    std::vector<MenuRow> after = MenuLayout();
    ASSERT_EQ(after.size(), 6u);
    // The rebuilt menu has the same shape, so the row keeps its id while it loses its toggle
    // properties.
    EXPECT_EQ(after[1].id, rows[1].id);
    EXPECT_EQ(after[1].text.count("toggle-type"), 0u);
    EXPECT_EQ(after[1].numbers.count("toggle-state"), 0u);

    // A menu of another shape replaces the rows.
    tray->SetMenu({{7, u"A && B"}});
    // A one-row menu replaced the six rows, and its doubled ampersand reads as one literal
    // ampersand.
    std::vector<MenuRow> replaced = MenuLayout();
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].text["label"], "A & B");
    TrayTest::Call(m_panel, ItemOwner(), tray->ObjectPath() + "/Menu", kMenu, "Event",
                   g_variant_new("(isvu)", replaced[0].id, "clicked", g_variant_new_int32(0), 0u), "()");
    // The new row's click reaches the host as its own id, 7.
    EXPECT_TRUE(TrayTest::WaitFor([&] { return host.commands.size() == 2; }));
    EXPECT_EQ(host.commands.back(), 7u);
}

TEST_F(TrayIconTest, WithoutAWatcherTheStatusIconStandsInUntilOneAccepts) {
    MakeTray();
    // No watcher runs yet, so the tray falls back to the status icon.
    ASSERT_TRUE(TrayTest::WaitFor([&] { return tray->Backend() == TrayBackend::StatusIcon; }));

    // A panel starting later takes the item and the stand-in goes.
    FakeStatusWatcher watcher;
    ASSERT_TRUE(watcher.Start());
    ASSERT_TRUE(Registered(watcher));

    // The panel going away brings the stand-in back.
    watcher.Stop();
    // Stopping the watcher alone must bring the status icon back.
    EXPECT_TRUE(TrayTest::WaitFor([&] { return tray->Backend() == TrayBackend::StatusIcon; }));

    // And a new panel gets the item again.
    FakeStatusWatcher next;
    ASSERT_TRUE(next.Start());
    EXPECT_TRUE(Registered(next));
}

// The stand-in docked in a real (XEmbed) system tray: a click restores, a right click opens
// the menu, and its mnemonic key reports the row's id.
TEST_F(TrayIconTest, TheStatusIconRestoresOnClickAndItsMenuReportsTheChosenId) {
    // Stands in for an XEmbed system tray, so the status icon can dock and be clicked through
    // xdotool.
    TrayTest::FakeTrayManager systemTray;
    ASSERT_TRUE(systemTray.Start());
    MakeTray();
    tray->SetMenu(LanyxMenu(true));
    ASSERT_TRUE(TrayTest::WaitFor([&] { return tray->Backend() == TrayBackend::StatusIcon; }));
    ASSERT_TRUE(TrayTest::WaitFor([&] { return systemTray.HasIcon(); }));

    int x = 0, y = 0;
    systemTray.IconCentre(&x, &y);
    // The pointer is moved onto the centre of the docked icon, and the move completes before the
    // click.
    const std::string move = "mousemove --sync " + std::to_string(x) + " " + std::to_string(y);
    ASSERT_TRUE(TrayTest::XdoTool(move.c_str()));
    ASSERT_TRUE(TrayTest::XdoTool("click 1"));
    EXPECT_TRUE(TrayTest::WaitFor([&] { return host.activations == 1; }));

    ASSERT_TRUE(TrayTest::XdoTool("click 3"));
    // A right click must tell the host that the menu is opening and must put a six-row menu on
    // screen.
    ASSERT_TRUE(TrayTest::WaitFor([&] { return host.menuOpenings == 1 && VisibleMenuRows() == 6; }));
    // The key d is the mnemonic of the row with id 32780.
    ASSERT_TRUE(TrayTest::XdoTool("key d"));
    EXPECT_TRUE(TrayTest::WaitFor([&] { return !host.commands.empty(); }));
    EXPECT_EQ(host.commands, (std::vector<UINT>{32780}));
    // Choosing from the menu must not count as a second activation.
    EXPECT_EQ(host.activations, 1);
}

TEST_F(TrayIconTest, AWatcherThatRefusesLeavesTheStatusIcon) {
    FakeStatusWatcher watcher(FakeStatusWatcher::Answer::Refuse);
    ASSERT_TRUE(watcher.Start());
    MakeTray();
    EXPECT_TRUE(TrayTest::WaitFor([&] { return tray->Backend() == TrayBackend::StatusIcon; }));
    // The watcher was asked exactly once and refused, so the status icon stays.
    EXPECT_EQ(watcher.registrations.size(), 1u);
}

TEST_F(TrayIconTest, AnimationAlternatesFromTheSecondFrameAndPutsTheIconBack) {
    // Time moves only through clock.Advance here, so each animation step is driven by hand.
    TestClock clock;
    MakeTray();
    tray->SetIcon(TrayIconState::SignedIn);
    ASSERT_TRUE(tray->StartAnimation({TrayIconState::SignedIn, TrayIconState::Attention}, 600));
    // Right after the start the first frame shows. The switch to the second frame comes only after
    // a full 600 ms interval.
    EXPECT_EQ(tray->ShownIcon(), TrayIconState::SignedIn);
    clock.Advance(599);
    EXPECT_EQ(tray->ShownIcon(), TrayIconState::SignedIn);
    clock.Advance(1);
    EXPECT_EQ(tray->ShownIcon(), TrayIconState::Attention);
    clock.Advance(600);
    EXPECT_EQ(tray->ShownIcon(), TrayIconState::SignedIn);
    clock.Advance(600 * 100 + 600);
    // No limit was given, so the animation is still running long after many intervals.
    EXPECT_TRUE(tray->IsAnimating());  // no limit
    EXPECT_EQ(tray->ShownIcon(), TrayIconState::Attention);

    tray->StopAnimation();
    EXPECT_FALSE(tray->IsAnimating());
    // Stopping puts back the icon that was set before the animation, and later time no longer
    // changes it.
    EXPECT_EQ(tray->ShownIcon(), TrayIconState::SignedIn);
    clock.Advance(600);
    EXPECT_EQ(tray->ShownIcon(), TrayIconState::SignedIn);
    EXPECT_FALSE(tray->StartAnimation({}, 600));
}

// With a limit the animation ends at the first tick whose elapsed time, rounded to whole
// seconds, is beyond it.
TEST_F(TrayIconTest, AnimationWithALimitStopsOnceTheRoundedTimeExceedsIt) {
    TestClock clock;
    MakeTray();
    // The third argument is a limit of 2 seconds.
    ASSERT_TRUE(tray->StartAnimation({TrayIconState::SignedIn, TrayIconState::Attention}, 600, 2));
    clock.Advance(2400);  // 2.4 s rounds to 2: still going
    EXPECT_TRUE(tray->IsAnimating());
    clock.Advance(600);  // 3.0 s
    // At 3000 ms the rounded 3 s exceeds 2, so the animation ends and the signed-out icon from
    // MakeTray returns.
    EXPECT_FALSE(tray->IsAnimating());
    EXPECT_EQ(tray->ShownIcon(), TrayIconState::SignedOut);

    // A new animation replaces a running one and still returns to the icon before both.
    ASSERT_TRUE(tray->StartAnimation({TrayIconState::Attention}, 600));
    // The second start replaces the first. After one 100 ms interval, its second frame, SignedIn,
    // shows.
    ASSERT_TRUE(tray->StartAnimation({TrayIconState::SignedOut, TrayIconState::SignedIn}, 100));
    clock.Advance(100);
    EXPECT_EQ(tray->ShownIcon(), TrayIconState::SignedIn);
    tray->StopAnimation();
    // Stopping returns to SignedOut, the icon shown before either animation, and not to a frame of
    // the first one.
    EXPECT_EQ(tray->ShownIcon(), TrayIconState::SignedOut);
}

}  // namespace
