/*
 * Tests for CZRWebPresenceAPI. A request string is stored in a parameter bag under
 * "WebPresencePara" and passed as the property of Call(1, ...). The object parses it and forwards
 * uin, sigt and sigu to the host page's es_onVbzCreateCase, after bringing the main window forward
 * and sending it a message, and the recording view keeps the order of these steps. Other tests
 * cover rejected requests, argument checks, hosts without a window or window functions, the
 * object's name, and WebPresenceRequest parsing megabyte inputs in linear time.
 */
#include "RecordingHostView.h"
#include "api/WebPresenceAPI.h"
#include "api/WebPresenceRequest.h"
#include "api/YomiParams.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Handles are plain numbers cast to HWND; the fakes only compare them.
HWND FakeWindow(std::uintptr_t n) { return reinterpret_cast<HWND>(n); }

// The object reads its request from this key of the bag.
ComPtr<IYomiParams> BagWith(const CVariant& request) {
    ComPtr<IYomiParams> bag = CYomiParams::Create();
    bag->put_Value(CVariant(u"WebPresencePara"), request);
    return bag;
}

struct Fixture {
    ComPtr<CRecordingHostView> view = MakeComObject<CRecordingHostView>();
    CZRWebPresenceAPI* object = nullptr;
    ComPtr<IYomiObject> presence;

    Fixture() {
        view->mainWnd = FakeWindow(0x51);
        // `object` keeps the concrete type needed for SetHostView, while `presence` holds the
        // interface the tests call.
        object = new CZRWebPresenceAPI(nullptr);
        presence = ComPtr<IYomiObject>::Adopt(static_cast<IYomiObject*>(object));
        object->SetHostView(view.Get());
    }
    // Each call builds a new bag and passes it as an IDispatch property.
    HRESULT Send(const CVariant& request) {
        ComPtr<IYomiParams> bag = BagWith(request);
        CVariant property(static_cast<IDispatch*>(bag.Get()));
        CVariant result;
        return presence->Call(1, property, &result);
    }
};

}  // namespace

TEST(WebPresenceTest, RequestsReachThePageWithReencodedSignatures) {
    struct Row {
        const char* what;
        std::u16string request;
        ULONG uin;
        std::u16string sigt;
        std::u16string sigu;
    };
    // Signatures come back as upper-case hex: "sigu=2C3d" gives "2C3D". An odd-length sigt ("abc")
    // or a missing service empties both signatures. A non-hex sigu ("zz") empties only sigu.
    const Row rows[] = {
        {"complete", u"uin=40001&service=7&sigt=0a1b&sigu=2C3d", 40001, u"0A1B", u"2C3D"},
        {"keys in upper case, blanks around", u"  UIN=12&SERVICE=1&SIGT=FF&SIGU=00\t", 12, u"FF", u"00"},
        {"no service", u"uin=5&sigt=0a&sigu=0b", 5, u"", u""},
        {"odd sigt empties both", u"uin=5&service=1&sigt=abc&sigu=0b", 5, u"", u""},
        {"bad sigu keeps sigt", u"uin=5&service=1&sigt=ab&sigu=zz", 5, u"AB", u""},
        {"no sigu", u"uin=5&service=1&sigt=ab", 5, u"AB", u""},
        {"unknown keys ignored", u"x=1&uin=9&foo=bar&service=2&sigt=01&sigu=02&extra=3", 9, u"01", u"02"},
        {"key inside another key", u"kfuin=7&uin=9", 7, u"", u""},
        {"number ends at first non-digit", u"uin=  42abc&service=1", 42, u"", u""},
    };
    // Key search is a plain substring match: "uin=" is found inside "kfuin=7" first, so uin is 7,
    // not 9. Blanks after '=' are skipped, and the number stops at the first non-digit, so "
    // 42abc" gives 42.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Fixture f;
        ASSERT_EQ(f.Send(CVariant(row.request)), S_OK);
        ASSERT_EQ(f.view->calls.size(), 1u);
        const auto& call = f.view->calls[0];
        EXPECT_EQ(call.function, u"es_onVbzCreateCase");
        ASSERT_EQ(call.args.size(), 3u);
        // Arguments are stored last first, so the uin sits at args[2] and must be an unsigned
        // 32-bit variant.
        EXPECT_EQ(call.args[2].vt, VT_UI4);
        EXPECT_EQ(call.args[2].ulVal, row.uin);
        EXPECT_EQ(call.args[1].Text(), row.sigt);
        EXPECT_EQ(call.args[0].Text(), row.sigu);
        // The window is brought forward and sent message 2024 before the page call.
        EXPECT_EQ(f.view->steps, (std::vector<std::string>{"foreground", "message 2024", "page"}));
    }
}

TEST(WebPresenceTest, BadRequestsFailWithoutAPageCall) {
    struct Row {
        const char* what;
        CVariant request;
    };
    const Row rows[] = {
        {"no uin", CVariant(u"service=1&sigt=00")},
        {"uin zero", CVariant(u"uin=0&service=1")},
        {"uin not a number", CVariant(u"uin=abc")},
        {"empty", CVariant(u"")},
        {"missing entry", CVariant()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Fixture f;
        EXPECT_EQ(f.Send(row.request), E_FAIL);
        EXPECT_TRUE(f.view->calls.empty());
        // Rejection comes before any window step, so a bad request leaves no trace on the host.
        EXPECT_TRUE(f.view->steps.empty());
    }
}

TEST(WebPresenceTest, ANumberValueIsReadAsItsText) {
    Fixture f;
    EXPECT_EQ(f.Send(CVariant(LONG{7})), E_FAIL);  // "7" has no "uin="
    EXPECT_TRUE(f.view->calls.empty());
}

TEST(WebPresenceTest, WrongArgumentsAndOtherIds) {
    Fixture f;
    CVariant result;
    // A plain string property is not a bag and is refused.
    EXPECT_EQ(f.presence->Call(1, CVariant(u"uin=5"), &result), E_FAIL);
    CVariant nullDispatch(static_cast<IDispatch*>(nullptr));
    EXPECT_EQ(f.presence->Call(1, nullDispatch, &result), E_FAIL);
    // A dispatch that is not a parameter bag.
    CVariant notABag(static_cast<IDispatch*>(f.presence.Get()));
    // An IDispatch that does not answer IYomiParams is refused too; the presence object itself is
    // used as one.
    EXPECT_EQ(f.presence->Call(1, notABag, &result), E_FAIL);

    ComPtr<IYomiParams> bag = BagWith(CVariant(u"uin=5"));
    CVariant property(static_cast<IDispatch*>(bag.Get()));
    // A valid bag with no result pointer gives E_INVALIDARG rather than E_FAIL.
    EXPECT_EQ(f.presence->Call(1, property, nullptr), E_INVALIDARG);
    // Any id other than 1 succeeds, leaves the result empty and does not touch the page.
    EXPECT_EQ(f.presence->Call(2, property, &result), S_OK);
    EXPECT_EQ(result.vt, VT_EMPTY);
    EXPECT_TRUE(f.view->calls.empty());
}

TEST(WebPresenceTest, WithoutHostOrWindowTheRestStillHappens) {
    // No host view: S_OK and nothing called.
    ComPtr<IYomiObject> bare = MakeApiObject<IYomiObject, CZRWebPresenceAPI>();
    ComPtr<IYomiParams> bag = BagWith(CVariant(u"uin=5&service=1&sigt=01&sigu=02"));
    CVariant property(static_cast<IDispatch*>(bag.Get()));
    CVariant result;
    EXPECT_EQ(bare->Call(1, property, &result), S_OK);

    // A host without a main window: the page is still called, no window steps.
    Fixture noWindow;
    // With mainWnd cleared after the fixture wired the host, the page is still called but no
    // foreground or message step is logged.
    noWindow.view->mainWnd = nullptr;
    EXPECT_EQ(noWindow.Send(CVariant(u"uin=5")), S_OK);
    EXPECT_EQ(noWindow.view->steps, (std::vector<std::string>{"page"}));

    // A host that offers only the page.
    ComPtr<CPageOnlyView> pageOnly = MakeComObject<CPageOnlyView>();
    pageOnly->mainWnd = FakeWindow(0x77);
    auto* object = new CZRWebPresenceAPI(nullptr);
    ComPtr<IYomiObject> presence = ComPtr<IYomiObject>::Adopt(static_cast<IYomiObject*>(object));
    object->SetHostView(pageOnly.Get());
    // The bag from the bare call is sent again. CPageOnlyView has no window functions, so only its
    // page count moves.
    EXPECT_EQ(presence->Call(1, property, &result), S_OK);
    EXPECT_EQ(pageOnly->calls, 1);
}

TEST(WebPresenceTest, NameIsWebPresence) {
    ComPtr<IYomiObject> presence = MakeApiObject<IYomiObject, CZRWebPresenceAPI>();
    CVariant name;
    ASSERT_EQ(presence->get_Name(&name), S_OK);
    EXPECT_EQ(name.Text(), u"WebPresence");
    // A null out-pointer is refused.
    EXPECT_EQ(presence->get_Name(nullptr), E_INVALIDARG);

    // And by name through IDispatch.
    CVariant byName;
    // The property is also found through IDispatch under the name "name".
    ASSERT_EQ(InvokeByName(presence.Get(), u"name", DISPATCH_PROPERTYGET, {}, &byName), S_OK);
    EXPECT_EQ(byName.Text(), u"WebPresence");
}

TEST(WebPresenceTest, EachRequestStartsFromACleanParse) {
    Fixture f;
    ASSERT_EQ(f.Send(CVariant(u"uin=5&service=1&sigt=01&sigu=02")), S_OK);
    // The second request has no signatures, so empty values here show that the first request's
    // sigt and sigu did not carry over.
    ASSERT_EQ(f.Send(CVariant(u"uin=6")), S_OK);
    ASSERT_EQ(f.view->calls.size(), 2u);
    EXPECT_EQ(f.view->calls[1].args[1].Text(), u"");
    EXPECT_EQ(f.view->calls[1].args[0].Text(), u"");
    EXPECT_EQ(f.view->calls[1].args[2].ulVal, 6u);
}

TEST(WebPresenceTest, AMegabyteRequestParsesInLinearTime) {
    // Signatures of 512 KB each: a quadratic search or decode would take minutes here.
    std::u16string sig(512 * 1024, u'a');
    std::u16string request = u"uin=1&service=2&sigt=" + sig + u"&sigu=" + sig;
    WebPresenceRequest parsed;
    ASSERT_TRUE(parsed.Parse(request));
    EXPECT_EQ(parsed.uin, 1u);
    // Each pair of hex characters decodes to one byte, so 512 K characters give 256 KB.
    EXPECT_EQ(parsed.sigt.GetSize(), sig.size() / 2);
    EXPECT_EQ(parsed.sigu.GetSize(), sig.size() / 2);

    // A megabyte of near-misses of the key, which a naive rescanning search handles badly.
    std::u16string noisy;
    while (noisy.size() < (1u << 20)) noisy += u"ui";
    noisy += u"uin=3";
    ASSERT_TRUE(parsed.Parse(noisy));
    EXPECT_EQ(parsed.uin, 3u);
}
