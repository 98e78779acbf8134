// The skin on real windows under X: what the agent sees and what the pointer does, at window
// scales 1 and 2.
#include "SkinPixels.h"

#include "client/ui/OwnerDrawNC.h"
#include "client/ui/SkinButton.h"

#include "DialogGuiSupport.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// Last: the X headers define names such as None that clash with the test framework's.
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

constexpr const char* kTitle = "客户咨询：订单 20261212-0088 的物流问题与退换货处理";
constexpr int kW = 320, kH = 220;

struct Recorder : ISkinFrameEvents {
    std::vector<unsigned int> commands;
    struct RightClick {
        int hit, x, y;
    };
    std::vector<RightClick> rightClicks;
    void OnSkinCommand(unsigned int nCommand) override { commands.push_back(nCommand); }
    void OnCaptionRightClick(int nHitCode, int xRoot, int yRoot) override
    {
        rightClicks.push_back({nHitCode, xRoot, yRoot});
    }
};

using DialogGui::WaitFor;

class SkinFrameGui : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        static const bool ready = gtk_init_check(nullptr, nullptr);
        ASSERT_TRUE(ready) << "no display";
        display = gdk_display_get_default();
        gdk_x11_display_set_window_scale(display, GetParam());
        pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    }

    void TearDown() override
    {
        skin.reset();
        if (window)
            gtk_widget_destroy(GTK_WIDGET(window));
        // Let the pointer rest away from every window for the next test.
        gdk_device_warp(pointer, gdk_display_get_default_screen(display), 1, 1);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    void Open(const tagSkinFrameOptions& options, int x = 100, int y = 100, GtkWidget* child = nullptr)
    {
        window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        if (child)
            gtk_container_add(GTK_CONTAINER(window), child);
        gtk_window_set_title(window, kTitle);
        gtk_window_set_default_size(window, kW, kH);
        gtk_window_move(window, x, y);
        skin = std::make_unique<COwnerDrawNC>();
        ASSERT_TRUE(skin->Attach(window, options, &events));
        g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) {
                                   ++*static_cast<int*>(n);
                                   return FALSE;
                               }),
                               &draws);
        gtk_widget_show_all(GTK_WIDGET(window));
        ASSERT_TRUE(WaitFor([&] {
            return draws > 0 && gtk_widget_get_allocated_width(GTK_WIDGET(window)) == kW;
        }));
        gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    }

    // The window's pixels as the X server holds them, after the next complete paint.
    Surface Snapshot(const std::string& name)
    {
        const int before = draws;
        gtk_widget_queue_draw(GTK_WIDGET(window));
        EXPECT_TRUE(WaitFor([&] { return draws > before; }));
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        gdk_display_sync(display);
        const int scale = GetParam();
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, kW, kH);
        Surface shot(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW * scale, kH * scale),
                     cairo_surface_destroy);
        if (pixbuf) {
            EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), kW * scale);
            cairo_t* cr = cairo_create(shot.get());
            gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            g_object_unref(pixbuf);
        }
        ADD_FAILURE_IF_NULL(pixbuf);
        SaveArtefact(shot.get(), "window_" + name + "_at" + std::to_string(scale) + "x");
        return shot;
    }

    static void ADD_FAILURE_IF_NULL(GdkPixbuf* pixbuf)
    {
        if (!pixbuf)
            ADD_FAILURE() << "no pixels from the window";
    }

    // What the caption should look like: the skin painted offscreen, with the given button
    // pictures at their places.
    Surface Expected(unsigned int bitmap, ESkinKind kind, const std::vector<std::pair<int, CSkinBitmap>>& buttons,
                     int titleInset = 0)
    {
        const int scale = GetParam();
        COwnerDrawNC offscreen;
        offscreen.SetBorders(0, 0, 0, 0);
        offscreen.SetSplit(25, 30);
        EXPECT_TRUE(offscreen.Initialise(bitmap));
        offscreen.OnSize(kW, kH);
        Surface out(NewCanvas(kW, kH, scale), cairo_surface_destroy);
        cairo_t* cr = cairo_create(out.get());
        offscreen.PaintCaption(cr, kW, kH, kTitle, kind, "WenQuanYi Micro Hei Bold 12px", -1, titleInset);
        for (const auto& [right, picture] : buttons)
            picture.Blit(cr, kW - right, 7);
        cairo_destroy(cr);
        return out;
    }

    // Root position of a window point.
    void Root(int x, int y, int* rx, int* ry) const
    {
        int ox = 0, oy = 0;
        gdk_window_get_origin(gdkWindow, &ox, &oy);
        *rx = ox + x;
        *ry = oy + y;
    }

    // A real button press or release at a window point, through the X server's test input.
    void Button(int x, int y, unsigned int button, bool down)
    {
        Warp(x, y);
        Display* x11 = gdk_x11_display_get_xdisplay(display);
        XTestFakeButtonEvent(x11, button, down ? True : False, CurrentTime);
        XFlush(x11);
    }

    // Delivers everything the X server has for us: a round trip, then the queue drained. A
    // press that starts a window drag must be handled before the next button event exists,
    // as with a hand on the mouse.
    void Drain()
    {
        gdk_display_sync(display);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    void Warp(int x, int y)
    {
        int rx = 0, ry = 0;
        Root(x, y, &rx, &ry);
        gdk_device_warp(pointer, gdk_display_get_default_screen(display), rx, ry);
    }

    GdkDisplay* display = nullptr;
    GdkDevice* pointer = nullptr;
    GtkWindow* window = nullptr;
    GdkWindow* gdkWindow = nullptr;
    std::unique_ptr<COwnerDrawNC> skin;
    Recorder events;
    int draws = 0;
};

// Compares the caption strip, pixel rows 0..30, in three parts: the pictures exactly, the
// title with room for the server's text rendering.
void ExpectCaption(cairo_surface_t* shot, cairo_surface_t* expected, int scale, int titleRight)
{
    std::string why;
    const int cap = 30 * scale;
    EXPECT_TRUE(SameRegion(shot, 0, 0, expected, 0, 0, 30 * scale, cap, 2, &why)) << "left " << why;
    EXPECT_TRUE(SameRegion(shot, titleRight * scale, 0, expected, titleRight * scale, 0,
                           (kW - titleRight) * scale, cap, 2, &why))
        << "right " << why;
    tagBox box{};
    if (DiffBox(shot, expected, 30 * scale, 0, (titleRight - 30) * scale, cap, &box)) {
        // Glyph edges may be smoothed a little differently; the text itself must be in place.
        EXPECT_TRUE(SameRegion(shot, 30 * scale, 0, expected, 30 * scale, 0, (titleRight - 30) * scale,
                               cap, 48, &why))
            << "title " << why;
    }
}

TEST_P(SkinFrameGui, FramePaintsCaptionTitleAndButtonsAtTheirPlaces)
{
    tagSkinFrameOptions options;
    options.bMaximiseButtons = true;
    // A view the frame already had: the skin puts it inside caption and border.
    GtkWidget* view = gtk_drawing_area_new();
    g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
                         cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
                         cairo_paint(cr);
                         return TRUE;
                     }),
                     nullptr);
    Open(options, 100, 100, view);
    const int scale = GetParam();
    EXPECT_EQ(gdk_window_get_scale_factor(gdkWindow), scale);
    int vx = -1, vy = -1;
    ASSERT_TRUE(gtk_widget_translate_coordinates(view, GTK_WIDGET(window), 0, 0, &vx, &vy));
    EXPECT_EQ(vx, 1);
    EXPECT_EQ(vy, 30);
    EXPECT_EQ(gtk_widget_get_allocated_width(view), kW - 2);
    EXPECT_EQ(gtk_widget_get_allocated_height(view), kH - 31);
    EXPECT_FALSE(gtk_window_get_decorated(window));

    struct Place {
        unsigned int command;
        int x;
        bool visible;
        const char* tip;
    };
    for (const Place& place : {Place{kSkinCmdClose, kW - 25, true, "关闭"},
                               Place{kSkinCmdMaximise, kW - 44, true, "最大化"},
                               Place{kSkinCmdRestore, 0, false, "还原"},
                               Place{kSkinCmdMinimise, kW - 63, true, "最小化"}}) {
        SCOPED_TRACE(place.tip);
        CxSkinButton* button = skin->CaptionButton(place.command);
        ASSERT_NE(button, nullptr);
        ASSERT_EQ(gtk_widget_get_visible(button->Widget()), place.visible);
        gchar* tip = gtk_widget_get_tooltip_text(button->Widget());
        EXPECT_STREQ(tip, place.tip);
        g_free(tip);
        if (!place.visible)
            continue;
        int x = -1, y = -1;
        ASSERT_TRUE(gtk_widget_translate_coordinates(button->Widget(), GTK_WIDGET(window), 0, 0, &x, &y));
        EXPECT_EQ(x, place.x);
        EXPECT_EQ(y, 7);
        GtkAllocation a;
        gtk_widget_get_allocation(button->Widget(), &a);
        EXPECT_EQ(a.width, 18);
        EXPECT_EQ(a.height, 18);
    }

    // A new title repaints the caption by itself.
    const int drawsBefore = draws;
    gtk_window_set_title(window, "Lanyx");
    EXPECT_TRUE(WaitFor([&] { return draws > drawsBefore; }));
    gtk_window_set_title(window, kTitle);
    Surface shot = Snapshot("frame");
    EXPECT_EQ(PixelAt(shot.get(), kW / 2 * scale, kH / 2 * scale), 0xFF808080u) << "the view shows";
    EXPECT_EQ(PixelAt(shot.get(), 1 * scale, 30 * scale), 0xFF808080u) << "the view starts at (1, 30)";
    Surface expected = Expected(130, ESkinKind::Frame,
                                {{25, LoadStrip(132, 3).normal},
                                 {44, LoadStrip(156, 3).normal},
                                 {63, LoadStrip(133, 3).normal}},
                                63);
    SaveArtefact(expected.get(), "window_frame_expected_at" + std::to_string(scale) + "x");
    ExpectCaption(shot.get(), expected.get(), scale, kW - 63);
    // The bottom corners and the side edges come from the skin too.
    std::string why;
    EXPECT_TRUE(SameRegion(shot.get(), 0, (kH - 10) * scale, expected.get(), 0, (kH - 10) * scale,
                           kW * scale, 10 * scale, 2, &why) ||
                SameRegion(shot.get(), 0, (kH - 1) * scale, expected.get(), 0, (kH - 1) * scale,
                           kW * scale, scale, 2, &why))
        << why;
}

TEST_P(SkinFrameGui, CaptionButtonShowsHoverAndPressedAndReportsItsCommand)
{
    tagSkinFrameOptions options;
    Open(options);
    const int scale = GetParam();
    CxSkinButton* minimise = skin->CaptionButton(kSkinCmdMinimise);
    ASSERT_NE(minimise, nullptr);
    const tagSkinButtonPictures pictures = LoadStrip(133, 3);
    const int bx = kW - 44, by = 7;

    struct Step {
        const char* name;
        const CSkinBitmap& picture;
    };
    auto expectButton = [&](const Step& step) {
        SCOPED_TRACE(step.name);
        Surface shot = Snapshot(std::string("minimise_") + step.name);
        Surface expected = Expected(130, ESkinKind::Frame, {{25, LoadStrip(132, 3).normal}, {44, step.picture}});
        std::string why;
        EXPECT_TRUE(SameRegion(shot.get(), bx * scale, by * scale, expected.get(), bx * scale, by * scale,
                               18 * scale, 18 * scale, 2, &why))
            << why;
    };

    expectButton({"normal", pictures.normal});
    Warp(bx + 9, by + 9);
    ASSERT_TRUE(WaitFor([&] { return minimise->IsHover(); }));
    expectButton({"hover", pictures.hover});

    Button(bx + 9, by + 9, 1, true);
    ASSERT_TRUE(WaitFor([&] { return minimise->IsPressed(); }));
    expectButton({"pressed", pictures.pressed});
    EXPECT_TRUE(events.commands.empty()) << "a press alone is no click";

    Button(bx + 9, by + 9, 1, false);
    ASSERT_TRUE(WaitFor([&] { return !events.commands.empty(); }));
    EXPECT_EQ(events.commands, std::vector<unsigned int>{kSkinCmdMinimise});

    Warp(kW / 2, kH / 2);
    ASSERT_TRUE(WaitFor([&] { return !minimise->IsHover(); }));
    expectButton({"left", pictures.normal});
}

TEST_P(SkinFrameGui, RightClickOnTheCaptionIsReportedWithTheCaptionCode)
{
    tagSkinFrameOptions options;
    options.eKind = ESkinKind::Dialog;
    options.nBitmapId = 154;
    options.eContent = ESkinContent::Whole;
    options.bMinimiseButton = false;
    options.nCloseCommand = 2;
    options.nBodyColour = 0xF9FCFF;
    Open(options);
    // A dialog's controls are laid out over the whole window; its body colour is the skin's.
    GtkWidget* controls = gtk_fixed_new();
    skin->SetContent(controls);
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_allocated_width(controls) == kW; }));
    EXPECT_EQ(gtk_widget_get_allocated_height(controls), kH);
    Surface shot = Snapshot("dialog");
    EXPECT_EQ(PixelAt(shot.get(), kW / 2 * GetParam(), kH / 2 * GetParam()), 0xFFF9FCFFu);

    // Below the caption a dialog's body is client area: no report.
    Button(120, 80, 3, true);
    Button(120, 80, 3, false);
    Button(120, 15, 3, true);
    Button(120, 15, 3, false);
    ASSERT_TRUE(WaitFor([&] { return !events.rightClicks.empty(); }));
    ASSERT_EQ(events.rightClicks.size(), 1u);
    int rx = 0, ry = 0;
    Root(120, 15, &rx, &ry);
    EXPECT_EQ(events.rightClicks[0].hit, kHitCaption);
    EXPECT_EQ(events.rightClicks[0].x, rx);
    EXPECT_EQ(events.rightClicks[0].y, ry);

    // The dialog's close button reports the dialog's own command.
    CxSkinButton* close = skin->CaptionButton(2);
    ASSERT_NE(close, nullptr);
    Button(kW - 16, 16, 1, true);
    Button(kW - 16, 16, 1, false);
    ASSERT_TRUE(WaitFor([&] { return !events.commands.empty(); }));
    EXPECT_EQ(events.commands, std::vector<unsigned int>{2u});
}

TEST_P(SkinFrameGui, DraggingTheCaptionMovesTheWindowButNotFromADialogsBody)
{
    struct Row {
        const char* name;
        ESkinKind kind;
        int pressY;  // where the first drag starts
        bool firstMoves;
    };
    for (const Row& row : {Row{"frame body", ESkinKind::Frame, 120, true},
                           Row{"dialog body", ESkinKind::Dialog, 120, false}}) {
        SCOPED_TRACE(row.name);
        tagSkinFrameOptions options;
        options.eKind = row.kind;
        options.eContent = ESkinContent::Whole;
        Open(options, 200, 150);
        int x0 = 0, y0 = 0;
        gdk_window_get_origin(gdkWindow, &x0, &y0);

        auto drag = [&](int x, int y, int dx, int dy) {
            Button(x, y, 1, true);
            Drain();
            int rx = 0, ry = 0;
            Root(x, y, &rx, &ry);
            // Two steps, as a hand moves; the first starts the drag.
            gdk_device_warp(pointer, gdk_display_get_default_screen(display), rx + dx / 2, ry + dy / 2);
            gdk_display_sync(display);
            gdk_device_warp(pointer, gdk_display_get_default_screen(display), rx + dx, ry + dy);
            gdk_display_sync(display);
        };
        auto release = [&](int x, int y) {
            Button(x, y, 1, false);
        };

        drag(120, row.pressY, 60, 40);
        if (row.firstMoves) {
            EXPECT_TRUE(WaitFor([&] {
                int x = 0, y = 0;
                gdk_window_get_origin(gdkWindow, &x, &y);
                return x == x0 + 60 && y == y0 + 40;
            }));
            release(120, row.pressY);
        } else {
            release(120 + 60, row.pressY + 40);
            // Then a drag by the caption: afterwards the window must have moved by it alone.
            drag(120, 15, 30, 20);
            EXPECT_TRUE(WaitFor([&] {
                int x = 0, y = 0;
                gdk_window_get_origin(gdkWindow, &x, &y);
                return x == x0 + 30 && y == y0 + 20;
            }));
            release(120, 15);
        }
        skin.reset();
        gtk_widget_destroy(GTK_WIDGET(window));
        window = nullptr;
        draws = 0;
    }
}

TEST_P(SkinFrameGui, DoubleClickOnTheCaptionMaximisesOnlyFramesWithMaximiseButtons)
{
    for (bool maximiseButtons : {false, true}) {
        SCOPED_TRACE(maximiseButtons);
        tagSkinFrameOptions options;
        options.bMaximiseButtons = maximiseButtons;
        Open(options);
        for (int i = 0; i < 2; ++i) {
            Button(120, 15, 1, true);
            Drain();
            Button(120, 15, 1, false);
            Drain();
        }
        // A right-click after it marks the end of what the double-click caused.
        Button(120, 15, 3, true);
        Button(120, 15, 3, false);
        ASSERT_TRUE(WaitFor([&] { return !events.rightClicks.empty(); }));
        if (maximiseButtons)
            EXPECT_EQ(events.commands, std::vector<unsigned int>{kSkinCmdMaximise});
        else
            EXPECT_TRUE(events.commands.empty());
        skin.reset();
        gtk_widget_destroy(GTK_WIDGET(window));
        window = nullptr;
        draws = 0;
        events = {};
    }
}

TEST_P(SkinFrameGui, DestroyingTheWindowFirstLeavesTheSkinSafe)
{
    tagSkinFrameOptions options;
    options.bMaximiseButtons = true;
    Open(options);
    gtk_widget_destroy(GTK_WIDGET(window));
    window = nullptr;
    EXPECT_EQ(skin->Owner(), nullptr);
    EXPECT_EQ(skin->CaptionButton(kSkinCmdClose), nullptr);
    skin.reset();
}

INSTANTIATE_TEST_SUITE_P(Scales, SkinFrameGui, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Scale" + std::to_string(info.param);
                         });

}  // namespace
