// The dialogs' rules that need no window: where the popup goes and which choice the close
// prompt starts with.
#include "client/ui/BazaroCloseNotifyMsgDlg.h"
#include "client/ui/BazaroNotifyMsgDlg.h"

#include <gtest/gtest.h>

TEST(NotifyMsgPlacement, PopupSitsByTheWorkAreasSizeAboveABottomPanel)
{
    struct Row {
        const char* what;
        int workWidth, workHeight;
        int x, y;
    } rows[] = {
        {"whole 1280x1024 screen", 1280, 1024, 1019, 863},
        {"40-pixel panel at the bottom", 1280, 984, 1019, 823},
        {"1920x1080 with a 48-pixel bottom dock", 1920, 1032, 1659, 871},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CBazaroNotifyMsgDlg::tagRect r = CBazaroNotifyMsgDlg::PlaceOnWorkArea(row.workWidth, row.workHeight);
        EXPECT_EQ(r, (CBazaroNotifyMsgDlg::tagRect{row.x, row.y, 260, 160}));
        // The popup's bottom-right corner stays one pixel inside the work area.
        EXPECT_EQ(r.x + r.w, row.workWidth - 1);
        EXPECT_EQ(r.y + r.h, row.workHeight - 1);
    }
}

TEST(CloseNotifyPreselection, StoredChoiceOutsideZeroOrOneMeansKeepAll)
{
    struct Row {
        DWORD closeAllorReserve;
        unsigned int radio;
    } rows[] = {{0, 1025}, {1, 1026}, {7, 1025}, {2, 1025}, {0xFFFFFFFF, 1025}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.closeAllorReserve);
        EXPECT_EQ(CBazaroCloseNotifyMsgDlg::PreselectedRadio(row.closeAllorReserve), row.radio);
    }
    EXPECT_FALSE(CBazaroCloseNotifyMsgDlg::DoNotAskPreset(1));
    EXPECT_TRUE(CBazaroCloseNotifyMsgDlg::DoNotAskPreset(0));
    EXPECT_TRUE(CBazaroCloseNotifyMsgDlg::DoNotAskPreset(5));
}
