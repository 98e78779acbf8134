#pragma once
// What the web login hands the client, kept for the whole run by the application and shared
// by every view.
#include "client/web/AutoLoginInfo.h"

#include <string>

struct CWebSessionValues {
    DWORD dwGroupId = 0;
    DWORD dwServerId = 0;
    std::u16string strKey;
    /// The web host of the last web login; the relogin countdown ranks servers under it.
    std::u16string strHost;
    /// The record of the last ef_SetAutoLoginInfo (views keep their own copy from the profile).
    tagAutoLoginInfo autoLogin;

    ~CWebSessionValues() { autoLogin.Wipe(); }
};
