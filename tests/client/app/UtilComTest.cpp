/*
 * Tests Util::Com's loading of a COM server from a shared-library path, its freeing, and its GUID
 * text conversions. The server is a test module that keeps a load counter in an environment
 * variable. LogCapture hooks ZRLog's observer so that each failure case can compare the exact log
 * lines written. Each test that loads the server frees it before it ends, so the next test starts
 * with the module unloaded, as the first test asserts.
 */
#include "tests/support/ComTestModule.h"

#include "com/ComModule.h"
#include "client/app/UtilCom.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Paths come from build macros: one is a COM server, the other is a loadable library that is not
// one.
const std::string kServer = LANYX_TEST_COM_SERVER;
const std::string kNotAServer = LANYX_TEST_NOT_A_SERVER;
const std::u16string kServerW = TextConv::FromUtf8(kServer);
const std::u16string kNotAServerW = TextConv::FromUtf8(kNotAServer);
// The braced text of CLSID_TestAdder as it appears in log messages; the GuidToString test checks
// the same text.
const char kAdderClsid[] = "{6B1C2D41-1F2E-4A3B-9C5D-112233445566}";

// Comparing the counter before and after a call shows whether that call loaded the module again;
// an unset variable counts as zero loads.
int LoadsSoFar() {
    const char* v = std::getenv(kTestModuleLoadsVar);
    return v ? std::atoi(v) : 0;
}

struct LogLine {
    int level;
    std::string file, function, category, message;
};

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        // The lambda captures this, so a LogCapture must stay where it was built; the destructor
        // clears the observer before the vector goes away.
        ZRLog::SetObserver([this](const tagLogObj& o, const std::string& c, const std::string& m) {
            // Null file or function pointers become empty strings, so later comparisons never read
            // a null char*.
            m_lines.push_back({o.nLevel, o.szFile ? o.szFile : "", o.szFunction ? o.szFunction : "", c, m});
        });
    }
    ~LogCapture() { ZRLog::SetObserver(nullptr); }
    const std::vector<LogLine>& Lines() const { return m_lines; }

private:
    std::vector<LogLine> m_lines;
};

class UtilComTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_logDir = ::testing::TempDir() + "utilcom-logs";
        ZRLog::SetDirectory(m_logDir);
    }
    void TearDown() override { ZRLog::SetDirectory(""); }
    std::string m_logDir;
};

TEST_F(UtilComTest, CreatesFromTheFileOnceAndFreesOnlyWhenTheModuleAgrees) {
    ASSERT_FALSE(ComModule::IsLoaded(kServer));
    // Freeing a module that was never loaded reports CO_E_DLLNOTFOUND.
    EXPECT_EQ(Util::Com::FreeComLibrary(kServerW.c_str()), CO_E_DLLNOTFOUND);
    const int before = LoadsSoFar();

    ComPtr<ITestAdder> first, second;
    ASSERT_EQ(Util::Com::CreateObjectFromDllFile(kServerW.c_str(), CLSID_TestAdder, IidOf<ITestAdder>(), first.PutVoid()), S_OK);
    ASSERT_EQ(Util::Com::CreateObjectFromDllFile(kServerW.c_str(), CLSID_TestAdder, IidOf<ITestAdder>(), second.PutVoid()), S_OK);
    // Two objects from one path share a single load, so the counter rises by exactly one.
    EXPECT_EQ(LoadsSoFar(), before + 1) << "the second object came from a second load";
    LONG sum = 0;
    ASSERT_EQ(first->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    EXPECT_TRUE(ComModule::IsLoaded(kServer)) << "the module stays with its objects";

    // FreeComLibrary returns S_FALSE while any object from the module is alive, S_OK when it
    // unloads, and CO_E_DLLNOTFOUND after that.
    EXPECT_EQ(Util::Com::FreeComLibrary(kServerW.c_str()), S_FALSE) << "objects are alive";
    EXPECT_TRUE(ComModule::IsLoaded(kServer));
    first = nullptr;
    EXPECT_EQ(Util::Com::FreeComLibrary(kServerW.c_str()), S_FALSE);
    second = nullptr;
    EXPECT_EQ(Util::Com::FreeComLibrary(kServerW.c_str()), S_OK);
    EXPECT_FALSE(ComModule::IsLoaded(kServer));
    EXPECT_EQ(Util::Com::FreeComLibrary(kServerW.c_str()), CO_E_DLLNOTFOUND);
    EXPECT_EQ(Util::Com::FreeComLibrary(nullptr), E_INVALIDARG);
}

TEST_F(UtilComTest, UsesAModuleAlreadyInTheProcessWithoutLoadingItAgain) {
    // The test's own dlopen keeps the module in the process, so CreateObjectFromDllFile finds it
    // there and the counter stays unchanged.
    void* mine = dlopen(kServer.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(mine, nullptr);
    const int before = LoadsSoFar();
    ComPtr<ITestAdder> adder;
    ASSERT_EQ(Util::Com::CreateObjectFromDllFile(kServerW.c_str(), CLSID_TestAdder, IidOf<ITestAdder>(), adder.PutVoid()), S_OK);
    EXPECT_EQ(LoadsSoFar(), before);
    adder = nullptr;
    // Our own reference goes; the module stays until it is freed as a COM library too.
    dlclose(mine);
    EXPECT_TRUE(ComModule::IsLoaded(kServer)) << "objects made from it may still need the module";
    EXPECT_EQ(Util::Com::FreeComLibrary(kServerW.c_str()), S_OK);
    EXPECT_FALSE(ComModule::IsLoaded(kServer));
}

TEST_F(UtilComTest, EachFailureHasItsCodeAndItsLogLines) {
    const std::u16string missing = u"/nonexistent/folder/LanyxAPI.so";
    struct Row {
        const char* what;
        std::u16string path;
        CLSID clsid;
        bool aggregate;
        HRESULT expected;
        std::vector<std::pair<std::string, std::string>> lines;  // category, message
    };
    const std::string notAServerClsid = kAdderClsid;
    // Each row gives an input, its expected code, and the exact log lines in order. The "not a
    // server" row writes an Assert line at level 2 before its UtilCom line at level 1.
    const Row rows[] = {
        {"missing file", missing, CLSID_TestAdder, false, CO_E_DLLNOTFOUND,
         {{"UtilCom", std::string("LoadLibrary Fail. ErrorCode:2, DLL:/nonexistent/folder/LanyxAPI.so, ClsId:") + kAdderClsid}}},
        {"empty path", u"", CLSID_TestAdder, false, CO_E_DLLNOTFOUND,
         {{"UtilCom", std::string("LoadLibrary Fail. ErrorCode:22, DLL:, ClsId:") + kAdderClsid}}},
        {"not a server", kNotAServerW, CLSID_TestAdder, false, CO_E_DLLNOTFOUND,
         {{"Assert", std::string("GetProcAddress Fail. ClsId: ") + kAdderClsid}, {"UtilCom", std::string("GetProcAddress Fail. ClsId:") + kAdderClsid}}},
        {"unknown class", kServerW, GUID_NULL, false, CLASS_E_CLASSNOTAVAILABLE,
         {{"UtilCom", "DllGetClassObject Fail. DLL:" + kServer + " ClsId:{00000000-0000-0000-0000-000000000000} hr:" +
                          std::to_string(static_cast<long>(CLASS_E_CLASSNOTAVAILABLE))}}},
        {"aggregation refused", kServerW, CLSID_TestAdder, true, CLASS_E_NOAGGREGATION,
         {{"UtilCom", "CreateInstance Fail. DLL:" + kServer + " ClsId:" + kAdderClsid + " hr:" + std::to_string(static_cast<long>(CLASS_E_NOAGGREGATION))}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LogCapture log;
        // A non-null starting value lets the check below prove that each failure clears the
        // output.
        void* out = reinterpret_cast<void*>(1);
        IUnknown* outer = row.aggregate ? reinterpret_cast<IUnknown*>(&out) : nullptr;  // refused before any call
        EXPECT_EQ(Util::Com::CreateObjectFromDllFile(row.path.c_str(), row.clsid, IidOf<ITestAdder>(), &out, outer), row.expected);
        EXPECT_EQ(out, nullptr);
        ASSERT_EQ(log.Lines().size(), row.lines.size());
        for (std::size_t i = 0; i < row.lines.size(); ++i) {
            const LogLine& line = log.Lines()[i];
            EXPECT_EQ(line.category, row.lines[i].first);
            EXPECT_EQ(line.message, row.lines[i].second);
            // Only Assert lines are level 2; every line names the same file tag and function.
            EXPECT_EQ(line.level, line.category == "Assert" ? 2 : 1);
            EXPECT_EQ(line.file, ".\\UtilCom");
            EXPECT_EQ(line.function, "Util::Com::CreateObjectFromDllFile");
        }
    }
    // A null output pointer is rejected with E_POINTER.
    EXPECT_EQ(Util::Com::CreateObjectFromDllFile(kServerW.c_str(), CLSID_TestAdder, IidOf<ITestAdder>(), nullptr), E_POINTER);
    // The "not a server" row left that library loaded, and freeing it gives CO_E_ERRORINDLL. The
    // next line frees the server loaded by the last two rows.
    EXPECT_EQ(Util::Com::FreeComLibrary(kNotAServerW.c_str()), CO_E_ERRORINDLL) << "loaded above, but cannot say when to unload";
    EXPECT_EQ(Util::Com::FreeComLibrary(kServerW.c_str()), S_OK);
}

TEST_F(UtilComTest, GuidFromStringAcceptsThreeFormsAndLogsFailuresOfTheFirstTwo) {
    const GUID adder = CLSID_TestAdder;
    struct Row {
        const char16_t* text;
        HRESULT expected;
        bool logged;
    };
    // Three forms parse: 36 characters with dashes in either case, 32 bare digits, and 38 with
    // braces. Only a bad digit in the first two forms is logged. A wrong shape, such as a missing
    // brace, misplaced dashes or empty text, fails without a log line.
    const Row rows[] = {
        {u"6B1C2D41-1F2E-4A3B-9C5D-112233445566", S_OK, false},
        {u"6b1c2d41-1f2e-4a3b-9c5d-112233445566", S_OK, false},
        {u"6B1C2D411F2E4A3B9C5D112233445566", S_OK, false},
        {u"{6B1C2D41-1F2E-4A3B-9C5D-112233445566}", S_OK, false},
        {u"6B1C2D41-1F2E-4A3B-9C5D-11223344556G", CO_E_CLASSSTRING, true},
        {u"6B1C2D411F2E4A3B9C5D11223344556X", CO_E_CLASSSTRING, true},
        // Dashes out of place: 36 characters, but handed to the parser as they are.
        {u"6B1C2D411-F2E-4A3B-9C5D-112233445566", CO_E_CLASSSTRING, false},
        {u"{6B1C2D41-1F2E-4A3B-9C5D-112233445566", CO_E_CLASSSTRING, false},
        {u"", CO_E_CLASSSTRING, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(TextConv::ToUtf8(row.text));
        LogCapture log;
        // The value is compared only when parsing succeeds.
        GUID parsed = GUID_NULL;
        EXPECT_EQ(Util::Com::GuidFromString(row.text, parsed), row.expected);
        if (row.expected == S_OK) {
            EXPECT_EQ(parsed, adder);
        }
        if (row.logged) {
            ASSERT_EQ(log.Lines().size(), 1u);
            EXPECT_EQ(log.Lines()[0].category, "GuidFromString");
            EXPECT_EQ(log.Lines()[0].level, 2);
            // The message is the input text followed by a fixed suffix.
            EXPECT_EQ(log.Lines()[0].message, TextConv::ToUtf8(row.text) + " CLSIDFromString Fail");
            EXPECT_EQ(log.Lines()[0].function, "Util::Com::GuidFromString");
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST_F(UtilComTest, GuidToStringWithAndWithoutBracesRoundTrips) {
    // The third row checks that leading zeros are kept and hex is uppercase: 0x00EF prints as
    // 00EF.
    const std::pair<GUID, std::u16string> rows[] = {
        {GUID_NULL, u"{00000000-0000-0000-0000-000000000000}"},
        {CLSID_TestAdder, u"{6B1C2D41-1F2E-4A3B-9C5D-112233445566}"},
        {{0x0A0B0C0D, 0xABCD, 0x00EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}, u"{0A0B0C0D-ABCD-00EF-0123-456789ABCDEF}"},
    };
    for (const auto& [g, expected] : rows) {
        SCOPED_TRACE(TextConv::ToUtf8(expected));
        CBstr braced, bare;
        // A third argument of 1 gives the 38-character braced form, and 0 gives the 36-character
        // bare form.
        ASSERT_EQ(Util::Com::GuidToString(g, braced.Put(), 1), S_OK);
        ASSERT_EQ(Util::Com::GuidToString(g, bare.Put(), 0), S_OK);
        EXPECT_EQ(braced.Length(), 38u);
        EXPECT_EQ(bare.Length(), 36u);
        EXPECT_EQ(braced.Str(), expected);
        EXPECT_EQ(u"{" + bare.Str() + u"}", braced.Str());
        for (BSTR text : {braced.Get(), bare.Get()}) {
            // A non-zero starting value means a parse that wrote nothing would fail the
            // comparison.
            GUID back = {1, 2, 3, {4}};
            EXPECT_EQ(Util::Com::GuidFromString(text, back), S_OK);
            EXPECT_EQ(back, g);
        }
    }
    // A null output pointer gives E_POINTER.
    EXPECT_EQ(Util::Com::GuidToString(GUID_NULL, nullptr, 1), E_POINTER);
}

}  // namespace
