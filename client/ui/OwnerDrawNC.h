#pragma once
// The caption skin every top-level window of the client wears: a 30-pixel caption painted from
// a skin picture, the title in white bold text, a 1-pixel border and small picture buttons at
// the top right.
//
// Painting is plain cairo (PaintCaption), usable on an image surface without a display; the
// caption a window wears (SkinCaption.h) paints through it.
#include "client/ui/SkinBitmap.h"

#include <cairo.h>

#include <cstdint>
#include <string>

/// Hit codes, with the platform's values, as reported with a caption right-click.
enum ENCHitCode : int {
    kHitNowhere = 0,
    kHitClient = 1,
    kHitCaption = 2,
    kHitLeft = 10,
    kHitRight = 11,
    kHitTop = 12,
    kHitTopLeft = 13,
    kHitTopRight = 14,
    kHitBottom = 15,
    kHitBottomLeft = 16,
    kHitBottomRight = 17,
};

/// Commands of the caption buttons: the system commands of the frames.
enum ESkinCommand : unsigned int {
    kSkinCmdMinimise = 0xF020,
    kSkinCmdMaximise = 0xF030,
    kSkinCmdClose = 0xF060,
    kSkinCmdRestore = 0xF120,
};

/// Frames (main and secondary) and dialogs (popup, close prompt) differ in band colour, title
/// room and where the window can be dragged.
enum class ESkinKind {
    Frame,   ///< black band, title in (30, 4, w - 44, 30), dragged from anywhere on the frame
    Dialog,  ///< white band, title in (30, 4, w - 24, 30), dragged from above y = 30 only
};

/// Where a skinned window's content goes.
enum class ESkinContent {
    Body,   ///< (1, 30, w - 2, h - 31), inside caption and border: the frames' view
    Whole,  ///< the whole window; the content lays out its controls in window coordinates
};

struct tagSkinFrameOptions {
    unsigned int nBitmapId = 130;
    ESkinKind eKind = ESkinKind::Frame;
    ESkinContent eContent = ESkinContent::Body;
    bool bMinimiseButton = true;
    /// Maximise and restore buttons, for frames with the maximise box.
    bool bMaximiseButtons = false;
    bool bCloseButton = true;
    /// The close button's command: the system close command on frames, a dialog id on dialogs.
    unsigned int nCloseCommand = kSkinCmdClose;
    std::string strMinimiseTip = "最小化";
    std::string strMaximiseTip = "最大化";
    std::string strRestoreTip = "还原";
    std::string strCloseTip = "关闭";
    /// The caption font, as a Pango description.
    std::string strTitleFont = "WenQuanYi Micro Hei Bold 12px";
    /// Dialogs fill their body (1, 30, w - 1, h - 1) with this colour (0xRRGGBB); negative: no fill.
    std::int32_t nBodyColour = -1;
};

class COwnerDrawNC {
public:
    COwnerDrawNC() = default;
    COwnerDrawNC(const COwnerDrawNC&) = delete;
    COwnerDrawNC& operator=(const COwnerDrawNC&) = delete;

    // -- the skin itself: picture, geometry, painting (no display needed) --

    /// Border widths of the non-client band (the client's windows use 0, 0, 0, 0).
    void SetBorders(int nLeft, int nTop, int nRight, int nBottom);
    /// Where the picture is cut into corner pieces (the client's windows use 25, 30).
    void SetSplit(int x, int y);
    /// Loads the skin picture `nBitmapId` and cuts the edge strips from it. False when the
    /// picture does not exist; the skin then paints nothing but the band.
    bool Initialise(unsigned int nBitmapId);
    /// The same with a picture at hand.
    bool Initialise(const CSkinBitmap& skin);

    /// Recomputes the corner measures for a window of W x H.
    void OnSize(int nWidth, int nHeight);

    /// Paints band, corners, edges, title and (dialogs with a body colour) the body into a
    /// w x h client area. The caller double-buffers.
    /// `nTitleInset` moves the title's right end to w - nTitleInset; 0 keeps the kind's own.
    void PaintCaption(cairo_t* cr, int w, int h, const std::string& strTitle, ESkinKind eKind,
                      const std::string& strFont, std::int32_t nBodyColour = -1,
                      int nTitleInset = 0) const;

    /// The window's hit code for a point in client coordinates: kHitCaption anywhere on a
    /// frame; on a dialog above y = 30 only, else kHitClient.
    static int HitTest(ESkinKind eKind, int x, int y, int w, int h);

    /// The title's rectangle (x, y, right, bottom) for a client area of width w: it ends at
    /// w - 44 on frames and w - 24 on dialogs, or at w - nTitleInset when that is given.
    struct tagRect {
        int left, top, right, bottom;
    };
    static tagRect TitleRect(ESkinKind eKind, int w, int nTitleInset = 0);
    /// The title inset that keeps the title clear of the caption buttons the options ask for.
    static int TitleInsetFor(const tagSkinFrameOptions& options);

    int CornerWidth() const { return m_nCornerWidth; }
    int CornerHeight() const { return m_nCornerHeight; }
    int RightPartX() const { return m_nRightPartX; }
    int BottomPartY() const { return m_nBottomPartY; }
    int BitmapWidth() const { return m_nBitmapWidth; }
    int BitmapHeight() const { return m_nBitmapHeight; }

private:
    CSkinBitmap m_skin;
    CSkinBitmap m_captionFill;  // column x = split x, from the top border to split y
    CSkinBitmap m_bottomEdge;   // row y = height - 1, from split x to width - right border
    CSkinBitmap m_sideEdge;     // column x = left border, from split y to height - bottom border
    int m_nLeft = 10, m_nTop = 28, m_nRight = 10, m_nBottom = 6;
    int m_nSplitX = 200, m_nSplitY = 28;
    int m_nBitmapWidth = 0, m_nBitmapHeight = 0;
    int m_nCornerWidth = 200, m_nCornerHeight = 21, m_nRightPartX = 200, m_nBottomPartY = 21;
};
