/*
 * Checks COwnerDrawNC's painting of a window skin onto cairo canvases at scales 1 and 2, and the
 * CSkinBitmap pictures it draws from. SkinFixture builds a skin from a built-in picture id with
 * zero borders and split (25, 30). Its Render sizes the skin and paints the caption onto a new
 * canvas. Tests compare the result pixel by pixel with the source picture or with a render that
 * has no title, using SameRegion, DiffBox and PixelAt. Title ellipsis, band and body colours, hit
 * testing and picture slicing are checked the same way.
 */
#include "SkinPixels.h"

#include "client/ui/OwnerDrawNC.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// The font every render passes to PaintCaption; the title widths measured below depend on it.
constexpr const char* kFont = "WenQuanYi Micro Hei Bold 12px";
// A title wider than most of the captions tested, used to force an ellipsis.
constexpr const char* kLongTitle =
    "客户咨询：订单 20261212-0088 的物流问题与退换货处理（买家：上海静安区张女士）";

struct SkinFixture : ::testing::Test {
    // Initialise is checked with EXPECT because gtest's ASSERT cannot be used in a function that
    // returns a value; a failed load still returns the skin.
    static std::unique_ptr<COwnerDrawNC> MakeSkin(unsigned int id)
    {
        auto skin = std::make_unique<COwnerDrawNC>();
        skin->SetBorders(0, 0, 0, 0);
        skin->SetSplit(25, 30);
        EXPECT_TRUE(skin->Initialise(id));
        return skin;
    }

    static Surface Render(COwnerDrawNC& skin, int w, int h, int scale, const std::string& title,
                          ESkinKind kind, std::int32_t body = -1)
    {
        // OnSize comes before PaintCaption so the skin is laid out for this size.
        skin.OnSize(w, h);
        // The canvas is made in device pixels, so scale 2 doubles every size measured below.
        Surface out(NewCanvas(w, h, scale), cairo_surface_destroy);
        cairo_t* cr = cairo_create(out.get());
        skin.PaintCaption(cr, w, h, title, kind, kFont, body);
        cairo_destroy(cr);
        return out;
    }
};

// Name used for traces and artefacts, e.g. id 130, 254x561 at scale 1 gives "130_254x561_at1x".
std::string RowName(unsigned int id, int w, int h, int s)
{
    return std::to_string(id) + "_" + std::to_string(w) + "x" + std::to_string(h) + "_at" +
           std::to_string(s) + "x";
}

// The picture is 80x40 at scale 1. Split 25 and caption 30 cut it into a 25-wide left part, a
// 55-wide right part, a 30-high caption and a 10-high bottom. The four corners must come out
// exact, and the edges must repeat between them.
TEST_F(SkinFixture, CornersStayIntactAndEdgesStretchWhenTheWindowOutgrowsTheSkin)
{
    struct Row {
        unsigned int id;
        ESkinKind kind;
        int w, h, scale;
    };
    const Row rows[] = {
        {130, ESkinKind::Frame, 254, 561, 1},  {130, ESkinKind::Frame, 254, 561, 2},
        {130, ESkinKind::Frame, 1000, 90, 1},  {130, ESkinKind::Frame, 700, 420, 2},
        {154, ESkinKind::Dialog, 260, 160, 1}, {154, ESkinKind::Dialog, 260, 160, 2},
    };
    for (const Row& row : rows) {
        const std::string name = RowName(row.id, row.w, row.h, row.scale);
        SCOPED_TRACE(name);
        auto skin = MakeSkin(row.id);
        Surface out = Render(*skin, row.w, row.h, row.scale, "", row.kind);
        SaveArtefact(out.get(), "frame_" + name);
        const CSkinBitmap picture = CSkinBitmap::Load(row.id);
        cairo_surface_t* pic = picture.SurfaceFor(row.scale);
        ASSERT_EQ(cairo_image_surface_get_width(pic), 80 * row.scale);

        const int s = row.scale;
        const int W = row.w * s, H = row.h * s;
        // At scale 2 every measure doubles: right 110, bottom 20, split 50 and cap 60 device
        // pixels.
        const int right = 55 * s, bottom = 10 * s, split = 25 * s, cap = 30 * s;
        std::string why;
        EXPECT_TRUE(SameRegion(out.get(), 0, 0, pic, 0, 0, split, cap, 0, &why)) << "top left " << why;
        EXPECT_TRUE(SameRegion(out.get(), W - right, 0, pic, split, 0, right, cap, 0, &why))
            << "top right " << why;
        EXPECT_TRUE(SameRegion(out.get(), 0, H - bottom, pic, 0, cap, split, bottom, 0, &why))
            << "bottom left " << why;
        EXPECT_TRUE(SameRegion(out.get(), W - right, H - bottom, pic, split, cap, right, bottom, 0, &why))
            << "bottom right " << why;

        // Between the corners: the caption column, the bottom row and the side column repeat.
        for (int x = split; x < W - right; ++x) {
            // The caption fill repeats a strip only s pixels wide that starts at split. At scale
            // 2, for example, x = split + 3 maps to column split + 1.
            const int captionColumn = split + (x - split) % s;
            ASSERT_TRUE(SameRegion(out.get(), x, 0, pic, captionColumn, 0, 1, cap, 0, &why))
                << "caption fill " << why;
            // The last pixel row repeats the picture's bottom row across the right part's width.
            // At scale 1, x = 25 + 60 maps back to column 25 + 5.
            const int bottomColumn = split + (x - split) % right;
            ASSERT_TRUE(SameRegion(out.get(), x, H - s, pic, bottomColumn, 40 * s - s, 1, s, 0, &why))
                << "bottom edge " << why;
        }
        for (int y = cap; y < H - bottom; ++y) {
            // Both side edges repeat the 10-high band below the caption, taken from the picture's
            // left column. At scale 1, y = 45 maps to row 35.
            const int sideRow = cap + (y - cap) % bottom;
            ASSERT_TRUE(SameRegion(out.get(), 0, y, pic, 0, sideRow, s, 1, 0, &why)) << "left edge " << why;
            ASSERT_TRUE(SameRegion(out.get(), W - s, y, pic, 0, sideRow, s, 1, 0, &why))
                << "right edge " << why;
        }
    }
}

// The rightmost text columns of an ellipsis are its last dot: a few pixels near the baseline.
// A title cut off by the clip instead ends in a full-height piece of a glyph.
int HeightOfRightmostColumns(cairo_surface_t* a, cairo_surface_t* b, const tagBox& box, int columns)
{
    // Diffs only the last columns of the title's box; the result is the height of what changed
    // there, or 0 if nothing did.
    tagBox tail{};
    if (!DiffBox(a, b, box.right - columns, box.top, columns, box.bottom - box.top, &tail))
        return 0;
    return tail.bottom - tail.top;
}

// Each title is painted over a render without a title, and the box where they differ must lie
// between x = 30 and the caption buttons. Long titles fill nearly all of that room and end in
// short dots. Short titles stop well before it and end in full-height glyphs.
TEST_F(SkinFixture, LongTitleEndsInAnEllipsisBeforeTheCaptionButtons)
{
    struct Row {
        unsigned int id;
        ESkinKind kind;
        int w, scale;
        const char* title;
        bool ellipsis;
        int inset = 0;  // a frame with three caption buttons ends its title at w - 63
    };
    const Row rows[] = {
        {130, ESkinKind::Frame, 254, 1, kLongTitle, true},
        {130, ESkinKind::Frame, 254, 2, kLongTitle, true},
        {130, ESkinKind::Frame, 400, 1, kLongTitle, true, 63},
        {130, ESkinKind::Frame, 400, 2, kLongTitle, true, 63},
        {130, ESkinKind::Frame, 640, 1, kLongTitle, false},  // room enough for all of it
        {154, ESkinKind::Dialog, 260, 1, kLongTitle, true},
        {154, ESkinKind::Dialog, 260, 2, kLongTitle, true},
        {130, ESkinKind::Frame, 254, 1, "Lanyx 在线客服", false},
        {154, ESkinKind::Dialog, 260, 2, "关闭提示", false},
    };
    const int h = 120;
    for (const Row& row : rows) {
        const std::string name = RowName(row.id, row.w, h, row.scale) + (row.ellipsis ? "_long" : "_short") +
                                 (row.inset ? "_inset" + std::to_string(row.inset) : "");
        SCOPED_TRACE(name);
        auto skin = MakeSkin(row.id);
        Surface plain = Render(*skin, row.w, h, row.scale, "", row.kind);
        skin->OnSize(row.w, h);
        Surface titled(NewCanvas(row.w, h, row.scale), cairo_surface_destroy);
        cairo_t* cr = cairo_create(titled.get());
        skin->PaintCaption(cr, row.w, h, row.title, row.kind, kFont, -1, row.inset);
        cairo_destroy(cr);
        SaveArtefact(titled.get(), "title_" + name);

        const int s = row.scale;
        // The room ends 44 before the right edge for a frame, 24 for a dialog, or at w - inset
        // when an inset is given. A 254-wide frame at scale 2 gives (254 - 44) * 2 = 420.
        const int limit = (row.w - (row.inset ? row.inset : row.kind == ESkinKind::Frame ? 44 : 24)) * s;
        tagBox box{};
        // Only the caption band, 30 high times the scale, is searched.
        ASSERT_TRUE(DiffBox(plain.get(), titled.get(), 0, 0, row.w * s, 30 * s, &box));
        EXPECT_GE(box.left, 30 * s);
        EXPECT_LE(box.right, limit) << "text runs under the caption buttons";
        EXPECT_GE(box.top, 4 * s);
        // Legible: the glyphs reach full white somewhere.
        bool white = false;
        for (int y = box.top; y < box.bottom && !white; ++y)
            for (int x = box.left; x < box.right && !white; ++x)
                white = PixelAt(titled.get(), x, y) == 0xFFFFFFFF;
        EXPECT_TRUE(white);

        const int tail = HeightOfRightmostColumns(plain.get(), titled.get(), box, 2 * s);
        if (row.ellipsis) {
            // An ellipsis row must end within 16 scaled pixels of the limit, with a tail at most 3
            // high, while the text is at least 9 high so a short tail is not just short text.
            EXPECT_GE(box.right, limit - 16 * s) << "the title stops short of its room";
            EXPECT_LE(tail, 3 * s) << "the title is cut off rather than ended with an ellipsis";
            EXPECT_GE(box.bottom - box.top, 9 * s);
        } else {
            // Short titles end more than 30 scaled pixels before the limit, and their last columns
            // are over 3 high.
            EXPECT_LT(box.right, limit - 30 * s);
            EXPECT_GT(tail, 3 * s);
        }
    }
}

// Pango warnings and criticals are counted while a malformed title is painted. None may be logged,
// and more than 40 pixels of the title must still differ from the plain render.
TEST_F(SkinFixture, BrokenTitleTextIsShownWithoutComplaint)
{
    int warnings = 0;
    const guint handler = g_log_set_handler(
        "Pango", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer n) { ++*static_cast<int*>(n); }, &warnings);
    auto skin = MakeSkin(130);
    // A title cut in the middle of a character, with a stray byte and a NUL inside.
    const std::string broken = std::string("客户\xE5\xAE") + "\xFF" + std::string("咨\0询", 7);
    Surface plain = Render(*skin, 254, 60, 1, "", ESkinKind::Frame);
    Surface titled = Render(*skin, 254, 60, 1, broken, ESkinKind::Frame);
    // The handler is removed before the ASSERT below can return early and leave it installed.
    g_log_remove_handler("Pango", handler);
    EXPECT_EQ(warnings, 0);
    tagBox box{};
    ASSERT_TRUE(DiffBox(plain.get(), titled.get(), 0, 0, 254, 30, &box));
    EXPECT_GT(box.right - box.left, 40) << "the readable part of the title is shown";
}

// The band colour is read at the middle of each side, the body colour at the centre and at (1,
// 30).
TEST_F(SkinFixture, BandAndBodyTakeTheWindowKindsColours)
{
    struct Row {
        const char* name;
        unsigned int id;  // 0: no skin picture at all
        ESkinKind kind;
        std::int32_t body;
        std::uint32_t bandPixel;  // at (0, h / 2)
        std::uint32_t bodyPixel;  // at the centre
    };
    const Row rows[] = {
        // Without a picture the band alone shows: black around frames, white around dialogs.
        {"frame without skin", 0, ESkinKind::Frame, -1, 0xFF000000, 0x00000000},
        {"dialog without skin", 0, ESkinKind::Dialog, 0xF9FCFF, 0xFFFFFFFF, 0xFFF9FCFF},
        // With a picture the side edge covers the band; a frame's body stays for its view.
        {"frame", 130, ESkinKind::Frame, -1, 0, 0x00000000},
        {"dialog", 154, ESkinKind::Dialog, 0xF9FCFF, 0, 0xFFF9FCFF},
    };
    const int w = 260, h = 160;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        COwnerDrawNC skin;
        skin.SetBorders(0, 0, 0, 0);
        skin.SetSplit(25, 30);
        if (row.id)
            ASSERT_TRUE(skin.Initialise(row.id));
        else
            EXPECT_FALSE(skin.Initialise(CSkinBitmap()));
        Surface out = Render(skin, w, h, 1, "", row.kind, row.body);
        std::uint32_t band = row.bandPixel;
        // With a picture, the expected band is the picture's own pixel at (0, 35), inside the
        // repeated side band, rather than a fixed colour.
        if (row.id)
            band = PixelAt(CSkinBitmap::Load(row.id).SurfaceFor(1), 0, 35);
        EXPECT_EQ(PixelAt(out.get(), 0, h / 2), band);
        EXPECT_EQ(PixelAt(out.get(), w - 1, h / 2), band);
        EXPECT_EQ(PixelAt(out.get(), w / 2, h / 2), row.bodyPixel);
        EXPECT_EQ(PixelAt(out.get(), 1, 30), row.bodyPixel) << "the body starts at (1, 30)";
    }
}

// Hit tests on a 254x561 window. A frame drags from any point inside it, a dialog only from rows
// above 30. Points at x = 254 or x = -1 are outside.
TEST(OwnerDrawNCHitTest, FramesDragFromEverywhereDialogsOnlyFromTheCaption)
{
    struct Row {
        ESkinKind kind;
        int x, y;
        int hit;
    };
    const Row rows[] = {
        {ESkinKind::Frame, 0, 0, kHitCaption},    {ESkinKind::Frame, 120, 15, kHitCaption},
        {ESkinKind::Frame, 120, 300, kHitCaption}, {ESkinKind::Frame, 253, 560, kHitCaption},
        {ESkinKind::Dialog, 120, 29, kHitCaption}, {ESkinKind::Dialog, 120, 30, kHitClient},
        {ESkinKind::Dialog, 5, 150, kHitClient},   {ESkinKind::Frame, 254, 10, kHitNowhere},
        {ESkinKind::Dialog, -1, 10, kHitNowhere},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y));
        EXPECT_EQ(COwnerDrawNC::HitTest(row.kind, row.x, row.y, 254, 561), row.hit);
    }
}

// Each built-in id has its listed size at scale 1 and a separate surface exactly twice that size
// for scale 2. An unknown id such as 4242 loads empty.
TEST(SkinBitmap, BuiltInPicturesComeWithAnExactlyDoubledTwin)
{
    struct Row {
        unsigned int id;
        int w, h;
    };
    const Row rows[] = {{130, 80, 40}, {154, 80, 40}, {132, 54, 18}, {133, 54, 18}, {155, 195, 24},
                        {156, 54, 18}, {157, 54, 18}, {158, 56, 15},  {159, 56, 15}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const CSkinBitmap picture = CSkinBitmap::Load(row.id);
        ASSERT_FALSE(picture.IsEmpty());
        EXPECT_EQ(picture.Width(), row.w);
        EXPECT_EQ(picture.Height(), row.h);
        cairo_surface_t* x2 = picture.SurfaceFor(2);
        ASSERT_NE(x2, picture.SurfaceFor(1)) << "no doubled picture";
        EXPECT_EQ(cairo_image_surface_get_width(x2), 2 * row.w);
        EXPECT_EQ(cairo_image_surface_get_height(x2), 2 * row.h);
    }
    EXPECT_TRUE(CSkinBitmap::Load(4242).IsEmpty());
}

TEST(SkinBitmap, SlicesAreCutAtBothScalesAndClippedToThePicture)
{
    const CSkinBitmap picture = CSkinBitmap::Load(130);
    // Starting at (70, 35) in the 80x40 picture, a 20x20 slice is clipped to 10x5.
    const CSkinBitmap slice = picture.Slice(70, 35, 20, 20);  // reaches past both edges
    ASSERT_FALSE(slice.IsEmpty());
    EXPECT_EQ(slice.Width(), 10);
    EXPECT_EQ(slice.Height(), 5);
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        std::string why;
        EXPECT_TRUE(SameRegion(slice.SurfaceFor(scale), 0, 0, picture.SurfaceFor(scale), 70 * scale,
                               35 * scale, 10 * scale, 5 * scale, 0, &why))
            << why;
    }
    // A slice is empty when it starts at the right edge, has zero width, or is cut from an empty
    // picture.
    EXPECT_TRUE(picture.Slice(80, 0, 5, 5).IsEmpty());
    EXPECT_TRUE(picture.Slice(10, 10, 0, 5).IsEmpty());
    EXPECT_TRUE(CSkinBitmap().Slice(0, 0, 5, 5).IsEmpty());
}

}  // namespace
