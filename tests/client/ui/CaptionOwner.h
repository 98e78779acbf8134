#pragma once
// A window that wears the caption as the client's frames and dialogs do: the caption painted
// first, its buttons painted and laid out on every size, the mouse offered to it, and the
// content (when there is one) inside caption and border. What reaches the owner is recorded.
#include "client/ui/SkinCaption.h"

#include "platform/window/Window.h"

#include <memory>
#include <vector>

/// A dialog's cancel id, which its close button stands for in these tests.
constexpr UINT kDialogClose = 2;

/// A frame's caption options, with or without maximise and restore.
inline tagSkinFrameOptions FrameOptions(bool maximiseButtons)
{
    tagSkinFrameOptions o;
    o.bMaximiseButtons = maximiseButtons;
    return o;
}

/// A dialog's: picture 154, no minimise button, the close button cancelling, a body colour.
inline tagSkinFrameOptions DialogOptions()
{
    tagSkinFrameOptions o;
    o.eKind = ESkinKind::Dialog;
    o.nBitmapId = 154;
    o.eContent = ESkinContent::Whole;
    o.bMinimiseButton = false;
    o.nCloseCommand = kDialogClose;
    o.nBodyColour = 0xF9FCFF;
    return o;
}

struct CaptionOwner : IWindowEvents {
    struct Posted {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };

    CaptionOwner(WindowSystem& windows, const WindowOptions& options, const tagSkinFrameOptions& skin,
                 void* content = nullptr)
    {
        window = windows.CreateWindow(*this, options);
        caption = std::make_unique<CSkinCaption>(*window, skin);
        if (content)
            window->SetContent(content);
        const WindowRect r = window->Rect();
        OnSize(*window, window->State(), r.Width(), r.Height());
    }
    ~CaptionOwner() override
    {
        if (window && !window->IsDestroyed())
            window->Destroy();
        caption.reset();
    }

    bool OnMessage(Window&, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        posted.push_back({msg, wParam, lParam});
        result = 0;
        return true;
    }
    void OnSize(Window& w, ShowState state, int width, int height) override
    {
        if (state == ShowState::Minimized || !caption)
            return;
        caption->Layout();
        if (w.Content())
            w.PlaceContent(
                WindowRect::FromSize(1, CSkinCaption::kHeight, width - 2, height - CSkinCaption::kHeight - 1));
    }
    void OnMouse(Window&, const MouseEvent& e) override
    {
        if (caption)
            caption->Mouse(e);
    }
    void OnPaint(Window&, cairo_t* cr) override
    {
        if (caption)
            caption->Paint(cr);
    }
    void OnCommand(Window&, UINT id) override
    {
        commands.push_back(caption && caption->IsButton(id) ? caption->CommandOf(id) : id);
    }
    void OnPaintControl(Window&, UINT id, cairo_t* cr, int width, int height, const ControlState& state) override
    {
        if (caption)
            caption->PaintButton(id, cr, width, height, state);
    }

    /// The posted messages of one number.
    std::vector<Posted> PostedOf(UINT msg) const
    {
        std::vector<Posted> out;
        for (const Posted& p : posted)
            if (p.msg == msg)
                out.push_back(p);
        return out;
    }

    std::unique_ptr<Window> window;
    std::unique_ptr<CSkinCaption> caption;
    std::vector<UINT> commands;
    std::vector<Posted> posted;
};
