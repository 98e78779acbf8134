/*
 * Checks the skinned button pieces: cutting a picture strip into one picture per state, the
 * button's state machine under scripted pointer events, drawing the current state's picture at
 * scale 1 and 2, placing its text, and a click whose callback destroys the button. Synthetic
 * strips are solid-colour slices, so one sampled pixel tells both which slice and which scale was
 * drawn. Built-in strips are loaded by id to check their piece sizes and that their states look
 * different. Each test builds its own pictures and buttons, so no state passes between tests.
 */
#include "SkinPixels.h"

#include "client/ui/SkinButton.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// One slice is 10 by 8 logical pixels and scale-2 surfaces double both, so a 4-slice strip is 40×8
// at scale 1 and 80×16 at scale 2.
constexpr int kSliceW = 10, kSliceH = 8;

// Opaque colours of the slices of a 4-slice test strip, at scale 1 and (slightly different, so
// that a test sees which one was drawn) at scale 2.
constexpr std::uint32_t kSlice1x[4] = {0xFF808080, 0xFF2060A0, 0xFF103050, 0xFF40A0E0};
constexpr std::uint32_t kSlice2x[4] = {0xFF818181, 0xFF2161A1, 0xFF113151, 0xFF41A1E1};

// Draws `slices` side-by-side opaque rectangles, slice i starting at x = i * kSliceW * scale, so
// cutting at slice boundaries gives one flat colour per piece.
Surface StripSurface(const std::uint32_t* colours, int slices, int scale)
{
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, slices * kSliceW * scale, kSliceH * scale),
              cairo_surface_destroy);
    cairo_t* cr = cairo_create(s.get());
    for (int i = 0; i < slices; ++i) {
        const std::uint32_t c = colours[i];
        // Only the RGB bytes are used and the fill is opaque, so a pixel read back equals the
        // table entry with its 0xFF alpha; e.g. 0xFF2060A0 fills with 0x20/255, 0x60/255 and
        // 0xA0/255.
        cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
        cairo_rectangle(cr, i * kSliceW * scale, 0, kSliceW * scale, kSliceH * scale);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    return s;
}

// `offset` starts the strip at that table entry, so TestStrip(3, 1) uses entries 1 to 3; slices +
// offset must stay within the four entries of each table.
CSkinBitmap TestStrip(int slices, int offset = 0)
{
    Surface x1 = StripSurface(kSlice1x + offset, slices, 1);
    Surface x2 = StripSurface(kSlice2x + offset, slices, 2);
    return CSkinBitmap::FromSurfaces(x1.get(), x2.get());
}

// Samples the middle of the surface for `scale`, measured in that surface's own pixels: a 10×8
// picture is read at (5, 4) at scale 1 and at (10, 8) at scale 2.
std::uint32_t CentreOf(const CSkinBitmap& picture, int scale)
{
    cairo_surface_t* s = picture.SurfaceFor(scale);
    return PixelAt(s, cairo_image_surface_get_width(s) / 2, cairo_image_surface_get_height(s) / 2);
}

TEST(SkinStrip, SlicesGoToTheirStatesByStripLayout)
{
    // 3 slices: normal, pressed, hover (disabled repeats normal); 4: disabled first.
    const CSkinBitmap three = TestStrip(3, 1);
    const tagSkinButtonPictures p3 = CutStrip(three, 3);
    const CSkinBitmap four = TestStrip(4);
    const tagSkinButtonPictures p4 = CutStrip(four, 4);
    // The row holds a reference into p3 or p4, which both outlive the loop.
    struct Row {
        const char* name;
        const CSkinBitmap& picture;
        int slice;
    };
    // Starting the 3-slice strip at entry 1 makes a table index mean the same state in both
    // layouts: 1 normal, 2 pressed, 3 hover, and 0 the disabled slice only the 4-slice layout has;
    // a 3-slice disabled picture is expected to reuse slice 1.
    const Row rows[] = {
        {"3 normal", p3.normal, 1},   {"3 pressed", p3.pressed, 2}, {"3 hover", p3.hover, 3},
        {"3 disabled", p3.disabled, 1}, {"4 disabled", p4.disabled, 0}, {"4 normal", p4.normal, 1},
        {"4 pressed", p4.pressed, 2}, {"4 hover", p4.hover, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.picture.IsEmpty());
        EXPECT_EQ(row.picture.Width(), kSliceW);
        EXPECT_EQ(row.picture.Height(), kSliceH);
        // Sampling at both scales checks that each state took its scale-1 and its scale-2 piece
        // from the same slice.
        EXPECT_EQ(CentreOf(row.picture, 1), kSlice1x[row.slice]);
        EXPECT_EQ(CentreOf(row.picture, 2), kSlice2x[row.slice]);
        // Slices never bleed into their neighbours.
        cairo_surface_t* x2 = row.picture.SurfaceFor(2);
        // At scale 2 a piece is 20×16, so (0, 0) and (19, 15) are its outermost pixels; a cut one
        // slice-width off would show a neighbour's colour there.
        EXPECT_EQ(PixelAt(x2, 0, 0), kSlice2x[row.slice]);
        EXPECT_EQ(PixelAt(x2, 2 * kSliceW - 1, 2 * kSliceH - 1), kSlice2x[row.slice]);
    }
}

TEST(SkinStrip, StripsThatDoNotDivideGiveNoPictures)
{
    struct Row {
        int slicesInStrip, cutInto;
    };
    // Cut counts 2, 5 and 0 must give no pictures even where the width divides evenly, as 30
    // pixels into 2 or 40 into 5 do, so the rule checked is more than divisibility.
    for (const Row row : {Row{3, 2}, Row{4, 3}, Row{3, 4}, Row{4, 5}, Row{3, 0}}) {
        SCOPED_TRACE(std::to_string(row.slicesInStrip) + " cut into " + std::to_string(row.cutInto));
        const tagSkinButtonPictures p = CutStrip(TestStrip(row.slicesInStrip), row.cutInto);
        // For this row only `normal` is checked to be empty.
        if (row.cutInto == 3 && row.slicesInStrip == 4) {
            // 40 pixels do not split into 3 equal slices.
            EXPECT_TRUE(p.normal.IsEmpty());
        } else {
            EXPECT_TRUE(p.normal.IsEmpty() && p.pressed.IsEmpty() && p.hover.IsEmpty() &&
                        p.disabled.IsEmpty());
        }
    }
    // An empty bitmap cut into 3 gives an empty normal picture too.
    EXPECT_TRUE(CutStrip(CSkinBitmap(), 3).normal.IsEmpty());
}

TEST(SkinStrip, BuiltInStripsCutIntoButtonsOfTheirSize)
{
    struct Row {
        unsigned int id;
        int slices, w, h;
    };
    // w and h are one state's size at scale 1; a 3-slice strip of 18×18 pieces is 54 pixels wide.
    const Row rows[] = {{132, 3, 18, 18}, {133, 3, 18, 18}, {155, 3, 65, 24}, {156, 3, 18, 18},
                        {157, 3, 18, 18}, {158, 4, 14, 15}, {159, 4, 14, 15}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const tagSkinButtonPictures p = LoadStrip(row.id, row.slices);
        for (const CSkinBitmap* picture : {&p.normal, &p.pressed, &p.hover, &p.disabled}) {
            ASSERT_FALSE(picture->IsEmpty());
            EXPECT_EQ(picture->Width(), row.w);
            EXPECT_EQ(picture->Height(), row.h);
        }
        // Every state must look different from the resting one, or the agent sees no feedback.
        for (const CSkinBitmap* picture : {&p.pressed, &p.hover}) {
            // Tolerance 0 and no reason string: a single differing pixel anywhere in the w×h piece
            // at scale 1 makes SameRegion false, which is what must happen here.
            EXPECT_FALSE(SameRegion(picture->SurfaceFor(1), 0, 0, p.normal.SurfaceFor(1), 0, 0, row.w,
                                    row.h, 0, nullptr));
        }
        // Only 4-slice strips carry a disabled slice of their own; a 3-slice strip's disabled
        // repeats normal and would match it.
        if (row.slices == 4) {
            EXPECT_FALSE(SameRegion(p.disabled.SurfaceFor(1), 0, 0, p.normal.SurfaceFor(1), 0, 0,
                                    row.w, row.h, 0, nullptr));
        }
    }
}

// Pointer scripts: M move over, O move off, L leave, D press, U release over, u release off,
// C capture lost, X disable, K check, F focus.
struct Script {
    const char* name;
    const char* events;
    // Whether the button gets a focus picture; the script test gives it the strip's disabled
    // piece.
    bool focusPicture;
    // The picture CurrentPicture must report once every event has been applied.
    ESkinButtonPicture picture;
    // How many times the command callback must have run.
    int clicks;
};

TEST(CxSkinButton, PointerScriptsEndInTheRightPictureAndClicks)
{
    // Rows to note: in "double click" the second D arrives while already pressed and only the
    // final U adds a click, giving 2; "release without press" and "capture lost, release" end
    // hovered with no click, so a click needs a press still held at the release; "press, slide off
    // and back" still clicks because the release is over the button.
    const Script scripts[] = {
        {"resting", "", false, ESkinButtonPicture::Normal, 0},
        {"hover", "M", false, ESkinButtonPicture::Hover, 0},
        {"hover then leave", "ML", false, ESkinButtonPicture::Normal, 0},
        {"hover then move off", "MO", false, ESkinButtonPicture::Normal, 0},
        {"press", "MD", false, ESkinButtonPicture::Pressed, 0},
        {"click", "MDU", false, ESkinButtonPicture::Hover, 1},
        {"double click", "MDUDDU", false, ESkinButtonPicture::Hover, 2},
        {"press, slide off", "MDO", false, ESkinButtonPicture::Normal, 0},
        {"press, slide off, release", "MDOu", false, ESkinButtonPicture::Normal, 0},
        {"press, slide off and back", "MDOMU", false, ESkinButtonPicture::Hover, 1},
        {"release without press", "MU", false, ESkinButtonPicture::Hover, 0},
        {"capture lost", "MDC", false, ESkinButtonPicture::Normal, 0},
        {"capture lost, release", "MDCU", false, ESkinButtonPicture::Hover, 0},
        {"disabled", "XM", false, ESkinButtonPicture::Disabled, 0},
        {"disabled click", "XMDU", false, ESkinButtonPicture::Disabled, 0},
        {"disabled while pressed", "MDXU", false, ESkinButtonPicture::Disabled, 0},
        {"checked", "K", false, ESkinButtonPicture::Pressed, 0},
        {"focused with focus picture", "F", true, ESkinButtonPicture::Focus, 0},
        {"focused without focus picture", "F", false, ESkinButtonPicture::Normal, 0},
        {"hover wins over focus", "FM", true, ESkinButtonPicture::Hover, 0},
    };
    // A 4-slice strip, so the disabled piece differs from normal.
    const tagSkinButtonPictures pictures = CutStrip(TestStrip(4), 4);
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        CxSkinButton button;
        button.SetSkin(pictures);
        if (script.focusPicture)
            button.SetFocusPicture(pictures.disabled);
        int clicks = 0;
        // The callback checks it gets back the id it was registered with and counts calls through
        // `clicks`, captured by reference and alive for the whole iteration.
        button.SetCommand(0xF020, [&](unsigned int id) {
            EXPECT_EQ(id, 0xF020u);
            ++clicks;
        });
        // Events are applied in order; a letter the switch does not list is ignored.
        for (const char* e = script.events; *e; ++e) {
            switch (*e) {
            case 'M': button.OnMouseMove(true); break;
            case 'O': button.OnMouseMove(false); break;
            case 'L': button.OnMouseLeave(); break;
            case 'D': button.OnLButtonDown(); break;
            case 'U': button.OnLButtonUp(true); break;
            case 'u': button.OnLButtonUp(false); break;
            case 'C': button.OnCaptureLost(); break;
            case 'X': button.SetEnabled(false); break;
            case 'K': button.SetChecked(true); break;
            case 'F': button.SetFocused(true); break;
            }
        }
        EXPECT_EQ(button.CurrentPicture(), script.picture);
        EXPECT_EQ(clicks, script.clicks);
    }
}

TEST(CxSkinButton, DrawsTheStatesPictureAtTheTargetsScale)
{
    const tagSkinButtonPictures pictures = CutStrip(TestStrip(4), 4);
    struct Row {
        const char* name;
        const char* events;
        int slice;
    };
    // Slice numbers index the colour tables in the 4-slice layout: 1 normal, 3 hover, 2 pressed, 0
    // disabled.
    const Row rows[] = {{"normal", "", 1}, {"hover", "M", 3}, {"pressed", "MD", 2}, {"disabled", "X", 0}};
    for (int scale : {1, 2}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(scale));
            CxSkinButton button;
            button.SetSkin(pictures);
            for (const char* e = row.events; *e; ++e) {
                if (*e == 'M')
                    button.OnMouseMove(true);
                if (*e == 'D')
                    button.OnLButtonDown();
                if (*e == 'X')
                    button.SetEnabled(false);
            }
            Surface out(NewCanvas(kSliceW, kSliceH, scale), cairo_surface_destroy);
            cairo_t* cr = cairo_create(out.get());
            // Draw gets the logical size 10×8, while the canvas holds kSliceW*scale by
            // kSliceH*scale pixels.
            button.Draw(cr, kSliceW, kSliceH);
            cairo_destroy(cr);
            const std::uint32_t* expected = scale == 2 ? kSlice2x : kSlice1x;
            // Both corners must carry the expected slice's colour for this scale, e.g. (0, 0) and
            // (19, 15) at scale 2, so the picture fills the target and the scale-2 piece is the
            // one drawn there.
            EXPECT_EQ(PixelAt(out.get(), 0, 0), expected[row.slice]);
            EXPECT_EQ(PixelAt(out.get(), kSliceW * scale - 1, kSliceH * scale - 1), expected[row.slice]);
        }
    }
}

TEST(CxSkinButton, SetSkinDefaultsDisabledToNormalAndMissingPicturesShowTheFace)
{
    const tagSkinButtonPictures pictures = CutStrip(TestStrip(4), 4);
    CxSkinButton button;
    // Only normal, pressed and hover are given; when disabled the button must then draw the normal
    // piece, kSlice1x[1].
    button.SetSkin(pictures.normal, pictures.pressed, pictures.hover);
    button.SetEnabled(false);
    Surface out(NewCanvas(kSliceW, kSliceH, 1), cairo_surface_destroy);
    cairo_t* cr = cairo_create(out.get());
    button.Draw(cr, kSliceW, kSliceH);
    EXPECT_EQ(PixelAt(out.get(), 4, 4), kSlice1x[1]);

    // A button with no skin at all, hovered, must paint the face colour the test expects at the
    // same point; it draws through the same context over the earlier result.
    CxSkinButton bare;
    bare.OnMouseMove(true);
    bare.Draw(cr, kSliceW, kSliceH);
    EXPECT_EQ(PixelAt(out.get(), 4, 4), 0xFFF0F0F0u);
    cairo_destroy(cr);
}

// Text pixels: where the button with its text differs from the same button without it.
tagBox TextBox(const tagSkinButtonPictures& pictures, const char* events, int scale, const char* name)
{
    // 65×24 is the piece size of built-in strip 155, the strip the text test loads.
    Surface with(NewCanvas(65, 24, scale), cairo_surface_destroy);
    Surface without(NewCanvas(65, 24, scale), cairo_surface_destroy);
    // Two buttons set up and driven alike except that only the first gets text, so the box where
    // their renders differ is where the text landed.
    for (cairo_surface_t* target : {with.get(), without.get()}) {
        CxSkinButton button;
        button.SetSkin(pictures);
        button.SetTextColour(0x333333);
        if (target == with.get())
            button.SetText("确 定");
        for (const char* e = events; *e; ++e) {
            if (*e == 'D')
                button.OnLButtonDown();
            if (*e == 'X')
                button.SetEnabled(false);
        }
        cairo_t* cr = cairo_create(target);
        button.Draw(cr, 65, 24);
        cairo_destroy(cr);
    }
    // The artefact name carries state and scale, e.g. button155_pressed_at2x.
    SaveArtefact(with.get(), std::string("button155_") + name + "_at" + std::to_string(scale) + "x");
    tagBox box{};
    // The box is in device pixels over the whole 65*scale by 24*scale canvas, so callers scale
    // their offsets by the scale.
    EXPECT_TRUE(DiffBox(with.get(), without.get(), 0, 0, 65 * scale, 24 * scale, &box)) << name;
    return box;
}

TEST(CxSkinButton, TextIsCentredShiftedWhenPressedAndEmbossedWhenDisabled)
{
    const tagSkinButtonPictures pictures = LoadStrip(155, 3);
    for (int s : {1, 2}) {
        SCOPED_TRACE(s);
        // Centred means left + right close to the canvas width, e.g. a box from 20 to 45 at scale
        // 1 sums to 65; the allowance is 2 device pixels per scale across and 3 down.
        const tagBox normal = TextBox(pictures, "", s, "normal");
        const tagBox pressed = TextBox(pictures, "D", s, "pressed");
        const tagBox disabled = TextBox(pictures, "X", s, "disabled");
        // Centred within a pixel or so.
        EXPECT_NEAR(normal.left + normal.right, 65 * s, 2 * s);
        EXPECT_NEAR(normal.top + normal.bottom, 24 * s, 3 * s);
        // Pressed text moves one logical pixel right and down, which is `s` device pixels.
        EXPECT_EQ(pressed.left, normal.left + s);
        EXPECT_EQ(pressed.top, normal.top + s);
        EXPECT_EQ(pressed.right, normal.right + s);
        // Disabled text reaches one logical pixel further up and left than normal text; its right
        // and bottom edges are not checked.
        EXPECT_EQ(disabled.left, normal.left - s);
        EXPECT_EQ(disabled.top, normal.top - s);
    }
}

// The callback frees the button while OnLButtonUp is still running; the test needs that call to
// return without further use of the object and with exactly one click counted. The button is never
// skinned.
TEST(CxSkinButton, AClickThatDestroysTheButtonIsSafe)
{
    auto button = std::make_unique<CxSkinButton>();
    int clicks = 0;
    button->SetCommand(2, [&](unsigned int) {
        ++clicks;
        button.reset();  // a dialog ending on its close button
    });
    button->OnMouseMove(true);
    button->OnLButtonDown();
    button->OnLButtonUp(true);
    EXPECT_EQ(clicks, 1);
    // The reset inside the callback left the owning pointer null.
    EXPECT_EQ(button, nullptr);
}

}  // namespace
