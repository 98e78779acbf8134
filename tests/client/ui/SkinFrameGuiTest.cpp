// The caption on real windows under X, worn as the client's frames and dialogs wear it: what the
// agent sees and what the pointer does, at window scales 1 and 2.
#include "CaptionOwner.h"
#include "GuiLoop.h"
#include "SkinPixels.h"
#include "RealPointer.h"

#include "common/TextConv.h"
#include "platform/window/WindowGtk.h"

#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// GDK's X11 backend, declared here: its header brings in the X headers, whose Window clashes
// with the window layer's class.
extern "C" void gdk_x11_display_set_window_scale(GdkDisplay* display, gint scale);

namespace {

// The title is used three ways: set on the window, searched for among GTK toplevels to find the
// native window, and painted into the expected caption, so all three must agree.
constexpr const char* kTitle = "客户咨询：订单 20261212-0088 的物流问题与退换货处理";
// Window size in logical pixels; device pixels are these times the fixture's scale.
constexpr int kW = 320, kH = 220;

using GuiLoop::Drain;
using GuiLoop::WaitFor;

/// The toplevel GTK window titled `title`, if there is one.
GtkWindow* Toplevel(const char* title)
{
    // Returns the last toplevel whose title matches, or null; g_list_free frees only the list, not
    // the windows it names.
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
        if (t && std::strcmp(t, title) == 0)
            found = GTK_WINDOW(l->data);
    }
    g_list_free(all);
    return found;
}

// Each test runs once per window scale, 1 and 2, read through GetParam.
class SkinFrameGui : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        // The static makes gtk_init_check run once per process and every later SetUp reuse its
        // result, so without a display each test fails at the ASSERT.
        static const bool ready = gtk_init_check(nullptr, nullptr);
        ASSERT_TRUE(ready) << "no display";
        display = gdk_display_get_default();
        // The scale is set on the display before this test creates any window.
        gdk_x11_display_set_window_scale(display, GetParam());
        pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        windows = CreateGtkWindowSystem();
        ASSERT_NE(windows, nullptr);
    }

    void TearDown() override
    {
        // Windows go first, then the pointer is parked and pending events run, so the next test
        // starts with no window and no leftover hover.
        Close();
        // Let the pointer rest away from every window for the next test.
        gdk_device_warp(pointer, gdk_display_get_default_screen(display), 1, 1);
        Drain();
    }

    void Open(const tagSkinFrameOptions& skin, bool dialog = false, int x = 100, int y = 100,
              GtkWidget* content = nullptr)
    {
        // The window opens at (x, y) with the fixture's size and kTitle as its text.
        WindowOptions options;
        options.rect = WindowRect::FromSize(x, y, kW, kH);
        options.text = TextConv::FromUtf8(kTitle);
        options.dialog = dialog;
        owner = std::make_unique<CaptionOwner>(*windows, options, skin, content);
        // Found by title, so a second open window with kTitle could be picked instead.
        gtkWindow = Toplevel(kTitle);
        ASSERT_NE(gtkWindow, nullptr);
        draws = 0;
        // Counts paints of the GTK window after its own handlers; returning FALSE lets the signal
        // go on, and the unary + turns the lambda into a plain function pointer for G_CALLBACK.
        g_signal_connect_after(gtkWindow, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) {
                                   ++*static_cast<int*>(n);
                                   return FALSE;
                               }),
                               &draws);
        owner->window->Show(ShowCommand::Show);
        // Waits for a first paint at full width before reading the GdkWindow, so later snapshots
        // and coordinates refer to a laid-out, drawn window.
        ASSERT_TRUE(WaitFor([&] {
            return draws > 0 && gtk_widget_get_allocated_width(GTK_WIDGET(gtkWindow)) == kW;
        }));
        gdkWindow = gtk_widget_get_window(GTK_WIDGET(gtkWindow));
    }

    void Close()
    {
        // Resetting the owner destroys the window; the GTK and GDK pointers are cleared because
        // they name that native window, and Drain lets its teardown finish. With no owner, Close
        // only clears and drains, so calling it twice is harmless.
        owner.reset();
        gtkWindow = nullptr;
        gdkWindow = nullptr;
        Drain();
    }

    Window& W() { return *owner->window; }

    // The window's pixels as the X server holds them, after the next complete paint.
    Surface Snapshot(const std::string& name)
    {
        // Queues a paint and waits for the draw counter to pass its old value, so the capture
        // follows a complete paint rather than a partial one.
        const int before = draws;
        gtk_widget_queue_draw(GTK_WIDGET(gtkWindow));
        EXPECT_TRUE(WaitFor([&] { return draws > before; }));
        Drain();
        const int scale = GetParam();
        // WindowPixels is given the logical size; the width check confirms the capture holds
        // kW*scale device pixels.
        Surface shot = WindowPixels(gdkWindow, kW, kH, "window_" + name + "_at" + std::to_string(scale) + "x");
        EXPECT_EQ(cairo_image_surface_get_width(shot.get()), kW * scale);
        return shot;
    }

    // What the caption should look like: the skin painted offscreen, with the given button
    // pictures at their places.
    Surface Expected(unsigned int bitmap, ESkinKind kind, const std::vector<std::pair<int, CSkinBitmap>>& buttons,
                     int titleInset = 0)
    {
        // The expected image is painted at the same scale as the window.
        const int scale = GetParam();
        COwnerDrawNC offscreen;
        // The offscreen painter gets zero borders and SetSplit(25, 30), is initialised from the
        // given bitmap id and sized to the window before it paints.
        offscreen.SetBorders(0, 0, 0, 0);
        offscreen.SetSplit(25, 30);
        EXPECT_TRUE(offscreen.Initialise(bitmap));
        offscreen.OnSize(kW, kH);
        Surface out(NewCanvas(kW, kH, scale), cairo_surface_destroy);
        cairo_t* cr = cairo_create(out.get());
        // Paints kTitle in the given font with titleInset passed through, then blits each (right,
        // picture) pair at x kW - right, y 7, where the caption places its buttons.
        offscreen.PaintCaption(cr, kW, kH, kTitle, kind, "WenQuanYi Micro Hei Bold 12px", -1, titleInset);
        for (const auto& [right, picture] : buttons)
            picture.Blit(cr, kW - right, 7);
        cairo_destroy(cr);
        return out;
    }

    // The painted button whose tooltip is `tip`, as GTK has it in the window.
    GtkWidget* ButtonWidget(const char* tip) const
    {
        // Searches only the direct children of the window's child container and returns the last
        // button whose tooltip matches; gtk_widget_get_tooltip_text returns a new string, hence
        // g_free.
        GtkWidget* found = nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(gtkWindow))));
        for (GList* l = children; l; l = l->next) {
            if (!GTK_IS_BUTTON(l->data))
                continue;
            gchar* t = gtk_widget_get_tooltip_text(GTK_WIDGET(l->data));
            if (t && std::strcmp(t, tip) == 0)
                found = GTK_WIDGET(l->data);
            g_free(t);
        }
        g_list_free(children);
        return found;
    }

    // Root position of a window point.
    void Root(int x, int y, int* rx, int* ry) const
    {
        // gdk_window_get_origin gives the window's root position, to which the point is added.
        int ox = 0, oy = 0;
        gdk_window_get_origin(gdkWindow, &ox, &oy);
        *rx = ox + x;
        *ry = oy + y;
    }

    void Origin(int* x, int* y) const { gdk_window_get_origin(gdkWindow, x, y); }

    void Warp(int x, int y)
    {
        int rx = 0, ry = 0;
        Root(x, y, &rx, &ry);
        gdk_device_warp(pointer, gdk_display_get_default_screen(display), rx, ry);
    }

    // A real button press or release at a window point.
    void Button(int x, int y, unsigned int button, bool down)
    {
        // The pointer is warped first because the synthetic button event lands wherever the
        // pointer is.
        Warp(x, y);
        RealPointer::Button(button, down);
    }

    // display and pointer are set in SetUp; gtkWindow and gdkWindow are valid only between Open
    // and Close; draws counts paints since the last Open.
    GdkDisplay* display = nullptr;
    GdkDevice* pointer = nullptr;
    std::unique_ptr<WindowSystem> windows;
    std::unique_ptr<CaptionOwner> owner;
    GtkWindow* gtkWindow = nullptr;
    GdkWindow* gdkWindow = nullptr;
    int draws = 0;
};

// Compares the caption strip, pixel rows 0..30, in three parts: the pictures exactly, the
// title with room for the server's text rendering.
void ExpectCaption(cairo_surface_t* shot, cairo_surface_t* expected, int scale, int titleRight)
{
    std::string why;
    // Caption rows 0 to 29 in logical pixels, 30*scale device rows.
    const int cap = 30 * scale;
    // The left 30 logical pixels and everything right of titleRight must match at tolerance 2; for
    // a frame titleRight is kW - 63 = 257, so the right part is the 63-pixel button area.
    EXPECT_TRUE(SameRegion(shot, 0, 0, expected, 0, 0, 30 * scale, cap, 2, &why)) << "left " << why;
    EXPECT_TRUE(SameRegion(shot, titleRight * scale, 0, expected, titleRight * scale, 0,
                           (kW - titleRight) * scale, cap, 2, &why))
        << "right " << why;
    tagBox box{};
    // The title band from x 30 to titleRight is compared only when DiffBox finds a difference
    // there, and then at tolerance 48.
    if (DiffBox(shot, expected, 30 * scale, 0, (titleRight - 30) * scale, cap, &box)) {
        // Glyph edges may be smoothed a little differently; the text itself must be in place.
        EXPECT_TRUE(SameRegion(shot, 30 * scale, 0, expected, 30 * scale, 0, (titleRight - 30) * scale,
                               cap, 48, &why))
            << "title " << why;
    }
}

TEST_P(SkinFrameGui, FramePaintsCaptionTitleAndButtonsAtTheirPlaces)
{
    // The frame's view: the owner puts it inside caption and border.
    GtkWidget* view = gtk_drawing_area_new();
    // The view fills itself with 50 % grey, read back as 0xFF808080, and returns TRUE so no later
    // handler draws over it.
    g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
                         cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
                         cairo_paint(cr);
                         return TRUE;
                     }),
                     nullptr);
    Open(FrameOptions(true), false, 100, 100, view);
    const int scale = GetParam();
    EXPECT_EQ(gdk_window_get_scale_factor(gdkWindow), scale);
    // The view sits inside a 1-pixel side border and below a 30-pixel caption: 318 wide at (1, 30)
    // and kH - 31 = 189 high, leaving 1 pixel at the bottom.
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_allocated_width(view) == kW - 2; }));
    int vx = -1, vy = -1;
    ASSERT_TRUE(gtk_widget_translate_coordinates(view, GTK_WIDGET(gtkWindow), 0, 0, &vx, &vy));
    EXPECT_EQ(vx, 1);
    EXPECT_EQ(vy, 30);
    EXPECT_EQ(gtk_widget_get_allocated_width(view), kW - 2);
    EXPECT_EQ(gtk_widget_get_allocated_height(view), kH - 31);
    // The native window is undecorated; caption and border come from the skin.
    EXPECT_FALSE(gtk_window_get_decorated(gtkWindow));

    struct Place {
        UINT id;
        int x;
        bool visible;
        const char* tip;
    };
    // Tooltips, visibility and accessible names are checked for all four buttons; restore exists
    // but stays hidden while the window is not maximised.
    for (const Place& place : {Place{kSkinCmdClose, kW - 25, true, "关闭"},
                               Place{kSkinCmdMaximise, kW - 44, true, "最大化"},
                               Place{kSkinCmdRestore, kW - 44, false, "还原"},
                               Place{kSkinCmdMinimise, kW - 63, true, "最小化"}}) {
        SCOPED_TRACE(place.tip);
        EXPECT_EQ(W().ControlStateOf(place.id).visible, place.visible);
        GtkWidget* button = ButtonWidget(place.tip);
        ASSERT_NE(button, nullptr);
        ASSERT_EQ(gtk_widget_get_visible(button), place.visible);
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(button)), place.tip);
        if (!place.visible)
            continue;
        int x = -1, y = -1;
        ASSERT_TRUE(gtk_widget_translate_coordinates(button, GTK_WIDGET(gtkWindow), 0, 0, &x, &y));
        EXPECT_EQ(x, place.x);
        EXPECT_EQ(y, 7);
        EXPECT_EQ(gtk_widget_get_allocated_width(button), 18);
        EXPECT_EQ(gtk_widget_get_allocated_height(button), 18);
        // The pointer on its place is over this button and no other.
        Warp(place.x + 9, 16);
        // y 16 is the middle of the button's rows 7 to 24; hover must reach this button's state
        // and no other.
        EXPECT_TRUE(WaitFor([&] { return W().ControlStateOf(place.id).hover; }));
        for (UINT other : {kSkinCmdClose, kSkinCmdMaximise, kSkinCmdMinimise}) {
            if (other != place.id) {
                EXPECT_FALSE(W().ControlStateOf(other).hover) << other;
            }
        }
    }
    // Moving to the window centre must clear hover on minimise, the last button hovered above.
    Warp(kW / 2, kH / 2);
    EXPECT_TRUE(WaitFor([&] { return !W().ControlStateOf(kSkinCmdMinimise).hover; }));

    // A new title repaints the caption by itself.
    const int drawsBefore = draws;
    W().SetText(u"Lanyx");
    EXPECT_TRUE(WaitFor([&] { return draws > drawsBefore; }));
    // The title is set back so the snapshot matches Expected, which paints kTitle.
    W().SetText(TextConv::FromUtf8(kTitle));
    Surface shot = Snapshot("frame");
    // Both points are in device pixels: the window centre and (1, 30) must show the view's grey.
    EXPECT_EQ(PixelAt(shot.get(), kW / 2 * scale, kH / 2 * scale), 0xFF808080u) << "the view shows";
    EXPECT_EQ(PixelAt(shot.get(), 1 * scale, 30 * scale), 0xFF808080u) << "the view starts at (1, 30)";
    // Close, maximise and minimise pictures at 25, 44 and 63 from the right; titleInset 63 keeps
    // the expected title out of the button area.
    Surface expected = Expected(130, ESkinKind::Frame,
                                {{25, LoadStrip(132, 3).normal},
                                 {44, LoadStrip(156, 3).normal},
                                 {63, LoadStrip(133, 3).normal}},
                                63);
    SaveArtefact(expected.get(), "window_frame_expected_at" + std::to_string(scale) + "x");
    ExpectCaption(shot.get(), expected.get(), scale, kW - 63);
    // The bottom corners and the side edges come from the skin too.
    std::string why;
    // The check passes if either the bottom 10 rows or just the last row match at tolerance 2.
    EXPECT_TRUE(SameRegion(shot.get(), 0, (kH - 10) * scale, expected.get(), 0, (kH - 10) * scale,
                           kW * scale, 10 * scale, 2, &why) ||
                SameRegion(shot.get(), 0, (kH - 1) * scale, expected.get(), 0, (kH - 1) * scale,
                           kW * scale, scale, 2, &why))
        << why;
}

TEST_P(SkinFrameGui, CaptionButtonShowsHoverAndPressedAndReportsItsCommand)
{
    // A frame without maximise, so minimise sits 44 from the right: bx = 276, by = 7.
    Open(FrameOptions(false));
    const int scale = GetParam();
    const tagSkinButtonPictures pictures = LoadStrip(133, 3);
    const int bx = kW - 44, by = 7;
    // Reads the control state afresh on each call, so WaitFor sees updates.
    auto state = [&] { return W().ControlStateOf(kSkinCmdMinimise); };

    struct Step {
        const char* name;
        const CSkinBitmap& picture;
    };
    // Each step renders the expected caption with close normal and the step's picture in
    // minimise's place, and compares only the 18×18 button area in device pixels at tolerance 2.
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
    ASSERT_TRUE(WaitFor([&] { return state().hover; }));
    expectButton({"hover", pictures.hover});

    // A real press through the X server; the state must become pressed before the snapshot, and no
    // command may arrive yet.
    Button(bx + 9, by + 9, 1, true);
    ASSERT_TRUE(WaitFor([&] { return state().pressed; }));
    expectButton({"pressed", pictures.pressed});
    EXPECT_TRUE(owner->commands.empty()) << "a press alone is no click";

    // The release over the button delivers exactly one kMinimize.
    Button(bx + 9, by + 9, 1, false);
    ASSERT_TRUE(WaitFor([&] { return !owner->commands.empty(); }));
    EXPECT_EQ(owner->commands, std::vector<UINT>{SysCommand::kMinimize});

    // Leaving the button returns its picture to normal.
    Warp(kW / 2, kH / 2);
    ASSERT_TRUE(WaitFor([&] { return !state().hover; }));
    expectButton({"left", pictures.normal});
}

TEST_P(SkinFrameGui, DialogReportsRightClicksOnItsCaptionOnlyAndClosesWithItsOwnCommand)
{
    Open(DialogOptions(), true);
    Surface shot = Snapshot("dialog");
    // The body colour at the window centre, in device pixels.
    EXPECT_EQ(PixelAt(shot.get(), kW / 2 * GetParam(), kH / 2 * GetParam()), 0xFFF9FCFFu) << "the body colour";

    // Below the caption a dialog's body is client area: no report.
    Button(120, 80, 3, true);
    Button(120, 80, 3, false);
    // Draining lets any report from the body click arrive before the caption click, so the single
    // report counted below shows the body gave none.
    Drain();
    Button(120, 15, 3, true);
    Button(120, 15, 3, false);
    ASSERT_TRUE(WaitFor([&] { return !owner->PostedOf(WindowMessage::kCaptionRightClick).empty(); }));
    const auto rightClicks = owner->PostedOf(WindowMessage::kCaptionRightClick);
    ASSERT_EQ(rightClicks.size(), 1u);
    int rx = 0, ry = 0;
    // The report must carry the root position of the caption click.
    Root(120, 15, &rx, &ry);
    EXPECT_EQ(rightClicks[0].wParam, static_cast<WPARAM>(kHitCaption));
    EXPECT_EQ(rightClicks[0].lParam & 0xFFFF, rx);
    EXPECT_EQ((rightClicks[0].lParam >> 16) & 0xFFFF, ry);

    // The dialog's close button reports the dialog's own command.
    Button(kW - 16, 16, 1, true);
    // kW - 16 is the close button's centre, since it starts at kW - 25 and is 18 wide; draining
    // between press and release lets the press be handled first.
    Drain();
    Button(kW - 16, 16, 1, false);
    ASSERT_TRUE(WaitFor([&] { return !owner->commands.empty(); }));
    EXPECT_EQ(owner->commands, std::vector<UINT>{kDialogClose});
}

TEST_P(SkinFrameGui, DraggingTheCaptionMovesTheWindowButNotFromADialogsBody)
{
    struct Row {
        const char* name;
        bool dialog;
        bool bodyMoves;
    };
    for (const Row& row : {Row{"frame", false, true}, Row{"dialog", true, false}}) {
        SCOPED_TRACE(row.name);
        // Each row opens at (200, 150), and `at` measures from the origin read right after
        // opening.
        Open(row.dialog ? DialogOptions() : FrameOptions(false), row.dialog, 200, 150);
        int x0 = 0, y0 = 0;
        Origin(&x0, &y0);
        auto at = [&](int dx, int dy) {
            int x = 0, y = 0;
            Origin(&x, &y);
            return x == x0 + dx && y == y0 + dy;
        };
        // Presses, runs events, then moves the pointer halfway and the rest of the way, syncing
        // after each warp so the server has each motion before the next.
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
        // The synthetic release lands wherever the drag left the pointer; Drain lets the move
        // settle.
        auto release = [&] {
            RealPointer::Button(1, false);
            Drain();
        };

        // From the body.
        drag(120, 120, 60, 40);
        // A frame follows a drag from its body by exactly (60, 40).
        if (row.bodyMoves) {
            EXPECT_TRUE(WaitFor([&] { return at(60, 40); }));
            release();
        } else {
            release();
            // Then a drag by the caption: afterwards the window must have moved by it alone.
            drag(120, 15, 30, 20);
            // `at` still measures from the first origin, so landing exactly (30, 20) away shows
            // the body drag moved nothing.
            EXPECT_TRUE(WaitFor([&] { return at(30, 20); }));
            release();
        }
        // Closed every row, so the next Open finds only its own window by title.
        Close();
    }
}

TEST_P(SkinFrameGui, DoubleClickOnTheCaptionMaximisesOnlyFramesWithMaximiseButtons)
{
    for (bool maximiseButtons : {false, true}) {
        SCOPED_TRACE(maximiseButtons);
        Open(FrameOptions(maximiseButtons));
        // Two real press-release pairs on the caption, drained in between, make up the
        // double-click.
        for (int i = 0; i < 2; ++i) {
            Button(120, 15, 1, true);
            Drain();
            Button(120, 15, 1, false);
            Drain();
        }
        // A right-click after it marks the end of what the double-click caused.
        Button(120, 15, 3, true);
        Button(120, 15, 3, false);
        ASSERT_TRUE(WaitFor([&] { return !owner->PostedOf(WindowMessage::kCaptionRightClick).empty(); }));
        // Exactly one kMaximize with maximise buttons, none without.
        const auto sys = owner->PostedOf(WindowMessage::kSysCommand);
        if (maximiseButtons) {
            ASSERT_EQ(sys.size(), 1u);
            EXPECT_EQ(sys[0].wParam, SysCommand::kMaximize);
        } else {
            EXPECT_TRUE(sys.empty());
        }
        EXPECT_TRUE(owner->commands.empty()) << "no caption button was clicked";
        Close();
    }
}

TEST_P(SkinFrameGui, DestroyingTheWindowFirstLeavesTheCaptionSafe)
{
    Open(FrameOptions(true));
    // The native window goes first while owner and caption stay alive.
    W().Destroy();
    Drain();
    EXPECT_EQ(Toplevel(kTitle), nullptr) << "the native window is gone";
    // What an owner may still do with the caption before it goes.
    CSkinCaption& caption = *owner->caption;
    // Layout, dimming, mouse events and offscreen painting must all run on the orphaned caption
    // without posting anything.
    caption.Layout();
    caption.SetDimmed(true);
    MouseEvent e;
    e.x = 120;
    e.y = 15;
    e.action = MouseAction::DoubleClick;
    // e.button stays at its default for the double-click, then becomes Right for a release.
    caption.Mouse(e);
    e.button = MouseButton::Right;
    e.action = MouseAction::Up;
    caption.Mouse(e);
    Surface canvas(NewCanvas(kW, kH, GetParam()), cairo_surface_destroy);
    cairo_t* cr = cairo_create(canvas.get());
    caption.Paint(cr);
    // PaintButton with a default ControlState paints close at 18×18.
    caption.PaintButton(kSkinCmdClose, cr, 18, 18, ControlState{});
    cairo_destroy(cr);
    Drain();
    EXPECT_TRUE(owner->posted.empty()) << "nothing reaches a destroyed window";
    // The caption is released before Close resets the owner.
    owner->caption.reset();
    Close();
}

// Names each instance by its scale, as Scale1 and Scale2.
INSTANTIATE_TEST_SUITE_P(Scales, SkinFrameGui, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Scale" + std::to_string(info.param);
                         });

}  // namespace
