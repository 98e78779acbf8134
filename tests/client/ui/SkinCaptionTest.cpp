// The caption's logic on the in-memory desktop: where its buttons go for each kind of window and
// size, which of maximise and restore shows, what a click stands for, what the mouse on the
// caption does, and the pictures the buttons and the dimmed caption paint.
#include "CaptionOwner.h"
#include "SkinPixels.h"

#include "common/MainLoop.h"
#include "platform/window/WindowHeadless.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Every window sits at (100, 80), the origin At adds to get root coordinates.
WindowOptions Placed(int w, int h, bool dialog = false)
{
    WindowOptions o;
    o.rect = WindowRect::FromSize(100, 80, w, h);
    o.text = u"Lanyx";
    o.dialog = dialog;
    return o;
}

// Calls Iterate(false) until it returns false; the tests run it before reading drag, menu and
// posted-message counts so queued work has run.
void Settle()
{
    while (MainLoop::Iterate(false)) {
    }
}

// Root coordinates add the origin Placed uses: the point (120, 15) becomes root (220, 95).
MouseEvent At(int x, int y, MouseButton button, MouseAction action)
{
    MouseEvent e;
    e.button = button;
    e.action = action;
    e.x = x;
    e.y = y;
    e.rootX = 100 + x;
    e.rootY = 80 + y;
    return e;
}

// Renders the window and saves it under a "caption_" name before the surface is compared.
Surface Render(HeadlessWindowSystem& desktop, Window& window, const std::string& artefact)
{
    Surface s(desktop.Render(window), cairo_surface_destroy);
    SaveArtefact(s.get(), "caption_" + artefact);
    return s;
}

TEST(SkinCaption, ButtonsSitAtTheTopRightForEachKindOfWindowAndWidth)
{
    struct Row {
        const char* name;
        tagSkinFrameOptions options;
        bool dialog;
        // Distance of each button's left edge from the right edge; 0: no such button.
        int close, maximise, minimise;
    };
    // Buttons are 18 wide and 19 apart from the right: close starts 25 pixels from the right edge,
    // the next 44 and the next 63, so at 254 wide close spans x 229 to 246; y is always 7.
    const Row rows[] = {
        {"frame with maximise", FrameOptions(true), false, 25, 44, 63},
        {"frame without maximise", FrameOptions(false), false, 25, 0, 44},
        {"dialog", DialogOptions(), true, 25, 0, 0},
    };
    for (const Row& row : rows) {
        for (int width : {254, 640}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(width) + " wide");
            HeadlessWindowSystem desktop;
            CaptionOwner owner(desktop, Placed(width, 300, row.dialog), row.options);
            Window& w = *owner.window;
            struct Button {
                UINT id;
                int right;
                bool visible;
            };
            // Restore uses maximise's slot but starts hidden; a frame without maximise has
            // neither, and a dialog has only close.
            for (const Button& b :
                 {Button{kSkinCmdClose, row.close, true}, Button{kSkinCmdMaximise, row.maximise, true},
                  Button{kSkinCmdRestore, row.maximise, false}, Button{kSkinCmdMinimise, row.minimise, true}}) {
                SCOPED_TRACE(b.id);
                // Absent buttons expect an empty WindowRect from ButtonRect.
                const WindowRect expected = b.right ? WindowRect::FromSize(width - b.right, 7, 18, 18) : WindowRect{};
                EXPECT_EQ(CSkinCaption::ButtonRect(row.options, b.id, width), expected);
                // The ASSERT stops before reading the options of a control the window does not
                // have.
                ASSERT_EQ(w.HasControl(b.id), b.right != 0);
                EXPECT_EQ(owner.caption->IsButton(b.id), b.right != 0);
                if (!b.right)
                    continue;
                EXPECT_EQ(w.ControlOptionsOf(b.id).rect, expected);
                EXPECT_EQ(w.ControlOptionsOf(b.id).kind, ControlKind::Button);
                EXPECT_EQ(w.ControlStateOf(b.id).visible, b.visible);
            }
        }
    }
}

TEST(SkinCaption, ButtonsFollowResizeAndMaximiseSwapsWithRestore)
{
    HeadlessWindowSystem desktop;
    // The 1024-pixel work area sets the maximised width checked below.
    desktop.SetWorkArea(WindowRect::FromSize(0, 0, 1024, 740));
    CaptionOwner owner(desktop, Placed(254, 561), FrameOptions(true));
    Window& w = *owner.window;
    w.Show(ShowCommand::Show);

    // Hidden buttons are checked too: maximise and restore share one rect that follows the width,
    // while only their visibility swaps.
    auto expectAt = [&](int width, bool maximised) {
        EXPECT_EQ(w.ControlOptionsOf(kSkinCmdClose).rect, WindowRect::FromSize(width - 25, 7, 18, 18));
        EXPECT_EQ(w.ControlOptionsOf(kSkinCmdMinimise).rect, WindowRect::FromSize(width - 63, 7, 18, 18));
        EXPECT_EQ(w.ControlOptionsOf(kSkinCmdMaximise).rect, WindowRect::FromSize(width - 44, 7, 18, 18));
        EXPECT_EQ(w.ControlOptionsOf(kSkinCmdRestore).rect, WindowRect::FromSize(width - 44, 7, 18, 18));
        EXPECT_EQ(w.ControlStateOf(kSkinCmdMaximise).visible, !maximised);
        EXPECT_EQ(w.ControlStateOf(kSkinCmdRestore).visible, maximised);
        EXPECT_TRUE(w.ControlStateOf(kSkinCmdClose).visible);
        EXPECT_TRUE(w.ControlStateOf(kSkinCmdMinimise).visible);
    };
    {
        SCOPED_TRACE("resized");
        // Resizing through Move alone must lay the buttons out again for the new width of 400.
        w.Move(WindowRect::FromSize(100, 80, 400, 300));
        expectAt(400, false);
    }
    {
        SCOPED_TRACE("maximised");
        desktop.SetShowState(w, ShowState::Maximized);
        expectAt(1024, true);
    }
    {
        SCOPED_TRACE("restored");
        desktop.SetShowState(w, ShowState::Normal);
        expectAt(400, false);
    }
    {
        SCOPED_TRACE("minimised and back");
        // Minimising and then restoring must come back to the 400-pixel layout with maximise
        // showing.
        desktop.SetShowState(w, ShowState::Minimized);
        desktop.SetShowState(w, ShowState::Normal);
        expectAt(400, false);
    }
}

TEST(SkinCaption, ClicksStandForTheSystemCommandsAndTheDialogsCloseCommand)
{
    struct Row {
        const char* name;
        tagSkinFrameOptions options;
        bool dialog;
        UINT button;
        UINT command;
    };
    // Frame buttons map to system commands; a dialog's close maps to kDialogClose instead.
    const Row rows[] = {
        {"frame close", FrameOptions(true), false, kSkinCmdClose, SysCommand::kClose},
        {"frame minimise", FrameOptions(true), false, kSkinCmdMinimise, SysCommand::kMinimize},
        {"frame maximise", FrameOptions(true), false, kSkinCmdMaximise, SysCommand::kMaximize},
        {"dialog close", DialogOptions(), true, kSkinCmdClose, kDialogClose},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeadlessWindowSystem desktop;
        CaptionOwner owner(desktop, Placed(300, 200, row.dialog), row.options);
        EXPECT_EQ(owner.caption->CommandOf(row.button), row.command);
        // ClickControl goes through the window, so owner.commands records what the click
        // delivered, which must be the mapped command exactly once.
        desktop.ClickControl(*owner.window, row.button);
        EXPECT_EQ(owner.commands, std::vector<UINT>{row.command});
    }
    // Ids that are no caption button's pass through unchanged.
    HeadlessWindowSystem desktop;
    CaptionOwner dialog(desktop, Placed(300, 200, true), DialogOptions());
    EXPECT_FALSE(dialog.caption->IsButton(kIdOk));
    EXPECT_EQ(dialog.caption->CommandOf(kIdOk), static_cast<UINT>(kIdOk));
    // kSkinCmdMinimise is no button on a dialog, so it also passes through unchanged.
    EXPECT_EQ(dialog.caption->CommandOf(kSkinCmdMinimise), static_cast<UINT>(kSkinCmdMinimise));
}

TEST(SkinCaption, MouseOnTheCaptionDragsMaximisesAndOpensTheWindowMenu)
{
    enum class Kind { Frame, FrameWithMaximise, Dialog };
    using B = MouseButton;
    using A = MouseAction;
    struct Row {
        const char* name;
        Kind kind;
        bool maximised;
        int x, y;
        MouseButton button;
        MouseAction action;
        // Whether Mouse reports the event as handled.
        bool taken;
        // MoveDrags and SystemMenus counts expected once the event has settled.
        int drags, menus;
        UINT sysCommand;  // posted, 0: none
        bool rightClick;  // kCaptionRightClick posted
    };
    // The window is 300×200: y 15 is on the caption, y 150 in the body and x 400 outside. A frame
    // is dragged from its body too, a dialog only from its caption; a double-click is taken even
    // when it posts nothing and maximises or restores only with maximise buttons; only a right
    // release on the caption opens the menu and posts the report.
    const Row rows[] = {
        {"frame caption press", Kind::Frame, false, 120, 15, B::Left, A::Down, true, 1, 0, 0, false},
        {"frame body press", Kind::Frame, false, 120, 150, B::Left, A::Down, true, 1, 0, 0, false},
        {"dialog caption press", Kind::Dialog, false, 120, 15, B::Left, A::Down, true, 1, 0, 0, false},
        {"dialog body press", Kind::Dialog, false, 120, 150, B::Left, A::Down, false, 0, 0, 0, false},
        {"double-click", Kind::FrameWithMaximise, false, 120, 15, B::Left, A::DoubleClick, true, 0, 0,
         SysCommand::kMaximize, false},
        {"double-click, maximised", Kind::FrameWithMaximise, true, 120, 15, B::Left, A::DoubleClick, true, 0, 0,
         SysCommand::kRestore, false},
        {"double-click, no maximise buttons", Kind::Frame, false, 120, 15, B::Left, A::DoubleClick, true, 0, 0, 0,
         false},
        {"double-click on a dialog", Kind::Dialog, false, 120, 15, B::Left, A::DoubleClick, true, 0, 0, 0, false},
        {"right release on the caption", Kind::Dialog, false, 120, 15, B::Right, A::Up, true, 0, 1, 0, true},
        {"right press on the caption", Kind::Dialog, false, 120, 15, B::Right, A::Down, false, 0, 0, 0, false},
        {"right release on a dialog's body", Kind::Dialog, false, 120, 150, B::Right, A::Up, false, 0, 0, 0, false},
        {"outside the window", Kind::FrameWithMaximise, false, 400, 15, B::Left, A::Down, false, 0, 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeadlessWindowSystem desktop;
        const bool dialog = row.kind == Kind::Dialog;
        CaptionOwner owner(desktop, Placed(300, 200, dialog),
                           dialog ? DialogOptions() : FrameOptions(row.kind == Kind::FrameWithMaximise));
        Window& w = *owner.window;
        w.Show(ShowCommand::Show);
        // Maximised before the event, so that row's double-click expects kRestore.
        if (row.maximised)
            desktop.SetShowState(w, ShowState::Maximized);
        const MouseEvent e = At(row.x, row.y, row.button, row.action);
        EXPECT_EQ(owner.caption->Mouse(e), row.taken);
        // Runs pending work so posted messages and requested drags are counted.
        Settle();
        EXPECT_EQ(desktop.MoveDrags(w), row.drags);
        EXPECT_EQ(desktop.SystemMenus(w), row.menus);
        const auto sys = owner.PostedOf(WindowMessage::kSysCommand);
        ASSERT_EQ(sys.size(), row.sysCommand ? 1u : 0u);
        if (row.sysCommand) {
            EXPECT_EQ(sys[0].wParam, row.sysCommand);
        }
        const auto right = owner.PostedOf(WindowMessage::kCaptionRightClick);
        ASSERT_EQ(right.size(), row.rightClick ? 1u : 0u);
        if (row.rightClick) {
            EXPECT_EQ(right[0].wParam, static_cast<WPARAM>(kHitCaption));
            // lParam packs the root x in its low 16 bits and the root y in the next 16; for (120,
            // 15) that is 220 and 95.
            EXPECT_EQ(right[0].lParam & 0xFFFF, e.rootX);
            EXPECT_EQ((right[0].lParam >> 16) & 0xFFFF, e.rootY);
        }
    }
}

TEST(SkinCaption, DimmedCaptionIsWashedOutAndTheBodyIsNot)
{
    HeadlessWindowSystem desktop;
    CaptionOwner owner(desktop, Placed(300, 200, true), DialogOptions());
    Window& w = *owner.window;
    Surface plain = Render(desktop, w, "plain");
    owner.caption->SetDimmed(true);
    EXPECT_TRUE(owner.caption->Dimmed());
    Surface dimmed = Render(desktop, w, "dimmed");

    // Over the caption, 45 % white over what was there.
    for (int x : {40, 150, 250}) {
        // The sample points span the caption's width and its 30-pixel height.
        for (int y : {4, 15, 28}) {
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            const std::uint32_t before = PixelAt(plain.get(), x, y);
            const std::uint32_t after = PixelAt(dimmed.get(), x, y);
            ASSERT_EQ(before >> 24, 0xFFu) << "the caption is opaque";
            for (int shift : {0, 8, 16}) {
                const int c = (before >> shift) & 0xFF;
                // Each channel moves 45 % toward white with integer division: c = 100 gives 100 +
                // 155 * 45 / 100 = 169; the allowance of 2 absorbs rounding.
                const int expected = c + (255 - c) * 45 / 100;
                EXPECT_NEAR(static_cast<int>((after >> shift) & 0xFF), expected, 2) << "channel " << shift;
            }
        }
    }
    std::string why;
    // Rows 30 to 199 across the full width must be identical at tolerance 0, so dimming stops at
    // the caption's lower edge.
    EXPECT_TRUE(SameRegion(dimmed.get(), 0, 30, plain.get(), 0, 30, 300, 170, 0, &why)) << "body " << why;
    EXPECT_EQ(PixelAt(dimmed.get(), 150, 100), 0xFFF9FCFFu);

    // Undimming must give back the plain render exactly over the whole 300×200.
    owner.caption->SetDimmed(false);
    Surface back = Render(desktop, w, "undimmed");
    EXPECT_TRUE(SameRegion(back.get(), 0, 0, plain.get(), 0, 0, 300, 200, 0, &why)) << why;
}

TEST(SkinCaption, ButtonsShowHoverAndPressedPicturesAndTheReleaseIsTheClick)
{
    HeadlessWindowSystem desktop;
    // A frame without maximise puts minimise 44 from the right.
    CaptionOwner owner(desktop, Placed(300, 200), FrameOptions(false));
    Window& w = *owner.window;
    w.Show(ShowCommand::Show);
    const tagSkinButtonPictures pictures = LoadStrip(133, 3);
    const WindowRect r = w.ControlOptionsOf(kSkinCmdMinimise).rect;
    ASSERT_EQ(r, WindowRect::FromSize(300 - 44, 7, 18, 18));
    // The caption painted alone, then `picture` where the button is: what the button's place
    // must show.
    auto expectPicture = [&](const char* name, const CSkinBitmap& picture) {
        SCOPED_TRACE(name);
        Surface shot = Render(desktop, w, std::string("minimise_") + name);
        // The expected image is the caption's own Paint on a blank canvas with the picture blitted
        // on top; only the button's 18×18 rect is compared, at tolerance 0.
        Surface expected(NewCanvas(300, 200, 1), cairo_surface_destroy);
        cairo_t* cr = cairo_create(expected.get());
        owner.caption->Paint(cr);
        picture.Blit(cr, r.left, r.top);
        cairo_destroy(cr);
        std::string why;
        EXPECT_TRUE(
            SameRegion(shot.get(), r.left, r.top, expected.get(), r.left, r.top, r.Width(), r.Height(), 0, &why))
            << why;
    };

    expectPicture("normal", pictures.normal);
    // HoverControl sets the hover state without any pointer event.
    desktop.HoverControl(w, kSkinCmdMinimise, true);
    expectPicture("hover", pictures.hover);

    // The button's centre, 9 being half its 18-pixel side.
    const int cx = r.left + 9, cy = r.top + 9;
    desktop.Click(w, At(cx, cy, MouseButton::Left, MouseAction::Down));
    EXPECT_TRUE(w.ControlStateOf(kSkinCmdMinimise).pressed);
    expectPicture("pressed", pictures.pressed);
    EXPECT_TRUE(owner.commands.empty()) << "a press alone is no click";
    EXPECT_EQ(desktop.MoveDrags(w), 0) << "a press on a button is no drag";

    // The release over the button is the click: exactly one kMinimize, and the picture goes back
    // to hover because the pointer is still over it.
    desktop.Click(w, At(cx, cy, MouseButton::Left, MouseAction::Up));
    EXPECT_EQ(owner.commands, std::vector<UINT>{SysCommand::kMinimize});
    expectPicture("released", pictures.hover);

    // Leaving the button returns it to the normal picture.
    desktop.HoverControl(w, kSkinCmdMinimise, false);
    expectPicture("left", pictures.normal);
}

TEST(SkinCaption, ButtonsAreNotInTheTabOrder)
{
    HeadlessWindowSystem desktop;
    CaptionOwner owner(desktop, Placed(300, 200), FrameOptions(true));
    Window& w = *owner.window;
    w.Show(ShowCommand::Show);
    // Every caption button, hidden restore included, is created non-focusable.
    for (UINT id : {kSkinCmdClose, kSkinCmdMaximise, kSkinCmdRestore, kSkinCmdMinimise})
        EXPECT_FALSE(w.ControlOptionsOf(id).focusable) << id;
    constexpr KeyEvent kTab{0xff09, 0};
    // With only caption buttons Tab finds no stop: PressKey returns false and FocusedControl stays
    // 0.
    EXPECT_FALSE(desktop.PressKey(w, kTab)) << "nothing to move the focus to";
    EXPECT_EQ(desktop.FocusedControl(w), 0u);

    // The content's own control keeps the focus however often Tab goes round.
    ControlOptions ok;
    // One content control with otherwise default options becomes the only tab stop.
    ok.rect = WindowRect::FromSize(20, 150, 65, 24);
    w.AddControl(kIdOk, ok);
    // Three Tabs and then a Shift+Tab all land on it again, so focus never passes to a caption
    // button.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(desktop.PressKey(w, kTab));
        EXPECT_EQ(desktop.FocusedControl(w), static_cast<UINT>(kIdOk));
    }
    EXPECT_TRUE(desktop.PressKey(w, KeyEvent{0xff09, kModShift}));
    EXPECT_EQ(desktop.FocusedControl(w), static_cast<UINT>(kIdOk));
}

}  // namespace
