/*
 * Skin geometry and painting with cairo and Pango, independent of any window. SetBorders and
 * SetSplit must come before Initialise, which cuts three one-pixel edge strips from the skin
 * picture using those values. OnSize then places the right and bottom corner pieces for the
 * current window size, and PaintCaption draws with all of these, so OnSize has to run before each
 * paint at a new size. HitTest, TitleRect and TitleInsetFor are static and depend only on their
 * arguments.
 */
#include "client/ui/OwnerDrawNC.h"

#include <pango/pangocairo.h>

namespace {

constexpr int kCaptionHeight = 30;

void SetRgb(cairo_t* cr, std::uint32_t rgb)
{
    // 0xRRGGBB, one byte per channel scaled to 0..1: 0x336699 gives 0.2, 0.4 and 0.6.
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
}

}  // namespace

void COwnerDrawNC::SetBorders(int nLeft, int nTop, int nRight, int nBottom)
{
    m_nLeft = nLeft;
    m_nTop = nTop;
    m_nRight = nRight;
    m_nBottom = nBottom;
}

void COwnerDrawNC::SetSplit(int x, int y)
{
    m_nSplitX = x;
    m_nSplitY = y;
}

bool COwnerDrawNC::Initialise(unsigned int nBitmapId)
{
    return Initialise(CSkinBitmap::Load(nBitmapId));
}

bool COwnerDrawNC::Initialise(const CSkinBitmap& skin)
{
    m_skin = skin;
    m_nBitmapWidth = skin.Width();
    m_nBitmapHeight = skin.Height();
    // With the client's borders of 0 and split of 25, 30, the caption fill is column 25 for rows 0
    // to 29. The bottom edge is the last row from x 25 across the bitmap width minus 25. The side
    // edge is column 0 from row 30 down. The strips are cut even from an empty picture; the return
    // value depends only on whether the picture is empty.
    m_captionFill = skin.Slice(m_nSplitX, m_nTop, 1, m_nSplitY - m_nTop);
    m_bottomEdge = skin.Slice(m_nSplitX, m_nBitmapHeight - 1, m_nBitmapWidth - m_nRight - m_nSplitX, 1);
    m_sideEdge = skin.Slice(m_nLeft, m_nSplitY, 1, m_nBitmapHeight - m_nBottom - m_nSplitY);
    return !skin.IsEmpty();
}

void COwnerDrawNC::OnSize(int nWidth, int nHeight)
{
    m_nCornerWidth = m_nSplitX;
    m_nCornerHeight = m_nSplitY;
    // The right piece is placed so its right edge meets the window's: with a bitmap 100 wide,
    // split 25 and a window 300 wide, the 75-pixel piece lands at 225 and ends at 300. The bottom
    // piece works the same way vertically.
    m_nRightPartX = m_nSplitX + nWidth - m_nBitmapWidth;
    m_nBottomPartY = m_nSplitY + nHeight - m_nBitmapHeight;
}

COwnerDrawNC::tagRect COwnerDrawNC::TitleRect(ESkinKind eKind, int w, int nTitleInset)
{
    if (nTitleInset <= 0)
        nTitleInset = eKind == ESkinKind::Frame ? 44 : 24;
    return {30, 4, w - nTitleInset, kCaptionHeight};
}

int COwnerDrawNC::TitleInsetFor(const tagSkinFrameOptions& options)
{
    // A third caption button (minimise beside maximise and restore) sits at w - 63; a title
    // ending at w - 44 would run under it.
    if (options.eKind == ESkinKind::Frame && options.bMaximiseButtons && options.bMinimiseButton)
        return 63;
    return 0;
}

void COwnerDrawNC::PaintCaption(cairo_t* cr, int w, int h, const std::string& strTitle,
                                ESkinKind eKind, const std::string& strFont,
                                std::int32_t nBodyColour, int nTitleInset) const
{
    cairo_save(cr);

    // The band around the body: everything but (1, 30, w - 1, h - 1).
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, 0, 0, w, h);
    if (w > 2 && h > kCaptionHeight + 1)
        cairo_rectangle(cr, 1, kCaptionHeight, w - 2, h - kCaptionHeight - 1);
    SetRgb(cr, eKind == ESkinKind::Frame ? 0x000000 : 0xFFFFFF);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);

    if (!m_skin.IsEmpty()) {
        const int rightWidth = m_nBitmapWidth - m_nSplitX;
        const int bottomHeight = m_nBitmapHeight - m_nSplitY;
        // The four corner pieces are copied at their picture size; the right and bottom ones go to
        // the positions OnSize computed.
        m_skin.Blit(cr, 0, 0, m_nCornerWidth, m_nCornerHeight, 0, 0);
        m_skin.Blit(cr, m_nSplitX, 0, rightWidth, m_nCornerHeight, m_nRightPartX, 0);
        m_skin.Blit(cr, 0, m_nSplitY, m_nCornerWidth, bottomHeight, 0, m_nBottomPartY);
        m_skin.Blit(cr, m_nSplitX, m_nSplitY, rightWidth, bottomHeight, m_nRightPartX, m_nBottomPartY);

        // The gaps between corner pieces are filled by tiling: with the right part at 225 and the
        // corner width at 25, the gap is 200 pixels wide.
        const int gapWidth = m_nRightPartX - m_nCornerWidth;
        const int gapHeight = m_nBottomPartY - m_nCornerHeight;
        // The caption fill is tiled across the top gap from the top border down to the split. The
        // bottom edge fills row h - 1, and the side edge fills columns 0 and w - 1 between the
        // corners.
        m_captionFill.Tile(cr, 0, 0, m_captionFill.Width(), m_captionFill.Height(), m_nCornerWidth,
                           m_nTop, gapWidth, m_nSplitY - m_nTop);
        m_bottomEdge.Tile(cr, 0, 0, m_bottomEdge.Width(), m_bottomEdge.Height(), m_nCornerWidth,
                          h - 1, gapWidth, 1);
        m_sideEdge.Tile(cr, 0, 0, m_sideEdge.Width(), m_sideEdge.Height(), 0, m_nCornerHeight, 1,
                        gapHeight);
        m_sideEdge.Tile(cr, 0, 0, m_sideEdge.Width(), m_sideEdge.Height(), w - 1, m_nCornerHeight,
                        1, gapHeight);
    }

    const tagRect title = TitleRect(eKind, w, nTitleInset);
    // No layout is made for an empty title, or when the inset leaves the rectangle no width.
    if (!strTitle.empty() && title.right > title.left) {
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string(strFont.c_str());
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        // Pango widths are in Pango units, so the pixel width is scaled; a longer title ends in an
        // ellipsis.
        pango_layout_set_width(layout, (title.right - title.left) * PANGO_SCALE);
        // Titles come from web pages; broken UTF-8 is shown with replacement marks, not dropped.
        g_autofree gchar* text = g_utf8_make_valid(strTitle.data(), static_cast<gssize>(strTitle.size()));
        pango_layout_set_text(layout, text, -1);
        int textWidth = 0, textHeight = 0;
        pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
        cairo_save(cr);
        cairo_rectangle(cr, title.left, title.top, title.right - title.left, title.bottom - title.top);
        cairo_clip(cr);
        SetRgb(cr, 0xFFFFFF);
        // The text is centred vertically in the rectangle: a rectangle from 4 to 30 (26 high) with
        // text 16 high starts at 4 + 5 = 9.
        cairo_move_to(cr, title.left, title.top + (title.bottom - title.top - textHeight) / 2);
        pango_cairo_show_layout(cr, layout);
        cairo_restore(cr);
        g_object_unref(layout);
    }

    // The body fill comes last and covers anything the picture put inside the body; negative
    // colours skip it.
    if (nBodyColour >= 0 && w > 2 && h > kCaptionHeight + 1) {
        SetRgb(cr, static_cast<std::uint32_t>(nBodyColour));
        cairo_rectangle(cr, 1, kCaptionHeight, w - 2, h - kCaptionHeight - 1);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

int COwnerDrawNC::HitTest(ESkinKind eKind, int x, int y, int w, int h)
{
    // Points outside the window give kHitNowhere. The border codes are never returned here;
    // everything inside is caption or client.
    if (x < 0 || y < 0 || x >= w || y >= h)
        return kHitNowhere;
    if (eKind == ESkinKind::Frame)
        return kHitCaption;
    return y < kCaptionHeight ? kHitCaption : kHitClient;
}
