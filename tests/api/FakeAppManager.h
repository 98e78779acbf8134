/*
 * Stands in for the platform's app manager. Each method appends one line describing its arguments
 * to calls and returns a result the test set beforehand, so a test can check both the order and
 * the content of what the API object sent.
 */
#pragma once
// An app manager that records the calls it gets, for the API object's logic tests.
#include "platform/imapi/ZRIMAPI.h"

#include <string>
#include <vector>

class CFakeAppManager final : public ComObject<IZRAppManager> {
public:
    std::vector<std::string> calls;
    HRESULT registerResult = S_OK;
    HRESULT loginResult = S_OK;
    HRESULT queryResult = S_OK;
    LONG queryValue = 0;
    // Set by RegisterApp and LoginApp; UnregisterApp appends " other" when given a different app.
    IZRIMAPI* lastApp = nullptr;

    HRESULT RegisterApp(DWORD pid, DWORD wnd, BSTR uinText, DWORD uin, DWORD reserved, DWORD type, BSTR appClass,
                        IZRIMAPI* app) override {
        lastApp = app;
        // Records only whether a window was given, not its value, so lines never depend on handle
        // numbers.
        calls.push_back("RegisterApp " + std::to_string(pid) + " " + (wnd ? "wnd" : "nownd") + " " + Text(uinText) +
                        " " + std::to_string(uin) + " " + std::to_string(reserved) + " " + std::to_string(type) +
                        " " + Text(appClass));
        return registerResult;
    }
    HRESULT UnregisterApp(IZRIMAPI* app) override {
        calls.push_back(std::string("UnregisterApp") + (app == lastApp ? "" : " other"));
        return S_OK;
    }
    HRESULT Query(BSTR name, LONG a, LONG b, LONG r1, LONG r2, LONG r3, LONG flags, LONG* result) override {
        // The three reserved values are joined without spaces, so 0, 0, 0 appear as 000.
        calls.push_back("Query " + Text(name) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
                        std::to_string(r1) + std::to_string(r2) + std::to_string(r3) + " " + std::to_string(flags));
        *result = queryValue;
        return queryResult;
    }
    HRESULT LoginApp(BSTR name, IZRIMAPI* app, BSTR uinText, DWORD uin) override {
        lastApp = app;
        calls.push_back("LoginApp " + Text(name) + " " + Text(uinText) + " " + std::to_string(uin));
        return loginResult;
    }
    HRESULT PrepareQuery(BSTR name, LONG r1, LONG r2, LONG r3, LONG kind, LONG c) override {
        calls.push_back("PrepareQuery " + Text(name) + " " + std::to_string(r1) + std::to_string(r2) +
                        std::to_string(r3) + " " + std::to_string(kind) + " " + std::to_string(c));
        return S_OK;
    }

private:
    // Narrows each UTF-16 unit to one char, which keeps ASCII exact, and writes <null> for a null
    // BSTR.
    static std::string Text(BSTR b) {
        if (!b) return "<null>";
        std::string s;
        for (UINT i = 0; i < SysStringLen(b); ++i) s += static_cast<char>(b[i]);
        return s;
    }
};
