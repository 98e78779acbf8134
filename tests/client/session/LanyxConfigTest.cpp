/*
 * Tests that the program-wide config object reads its settings table from an encrypted file, and
 * uses built-in settings only when there is no file. The fixture resets the shared object before
 * and after each test. It points LANYX_CONFIG_FILE at a fresh directory and LANYX_WEB_HOST at a
 * known host, so the built-in URLs can be predicted. The helpers build encrypted files without
 * going through EncodeFile, and spell out malformed serial forms by hand, so decoding is checked
 * against the format itself. The tests cover replacement rather than merging, a single read until
 * Reset, corrupt files reading as empty with no error report, and file errors being reported and
 * retried on each access.
 */
#include "client/session/LanyxConfig.h"

#include "tests/support/SessionTestUtil.h"

#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "client/protocol/Tea.h"
#include "client/session/LanyxHosts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A settings file built the way the format is described, independently of EncodeFile: the
// bag's serial form, chained TEA under the fixed key.
std::string EncryptBag(IZRData* root, const char* key = "7c1e9a4f0b3d8265") {
    ComPtr<IZRBuffer> plain;
    EXPECT_TRUE(SUCCEEDED(root->Serialize(plain.Put())));
    // The output buffer is the plain size plus 18 bytes of room; TeaChainEncrypt writes the length
    // it actually produced into n, and only those bytes are returned.
    std::vector<TeaByte> out(plain->GetSize() + 18);
    std::size_t n = 0;
    TeaChainEncrypt(plain->GetData(), plain->GetSize(), reinterpret_cast<const TeaByte*>(key), out.data(), &n);
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

// Same encryption as EncryptBag but over raw bytes, so serial forms that no writer would produce
// can still be wrapped as a valid ciphertext.
std::string EncryptBytes(const std::string& plain) {
    std::vector<TeaByte> out(plain.size() + 18);
    std::size_t n = 0;
    TeaChainEncrypt(reinterpret_cast<const TeaByte*>(plain.data()), plain.size(),
                    reinterpret_cast<const TeaByte*>("7c1e9a4f0b3d8265"), out.data(), &n);
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

// Serial forms a writer would never produce, spelled out byte by byte (little-endian).
std::string U32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// The same trailing bytes follow the type byte for every type, so rows differ only in the entry
// type and what comes after the head.
std::string EntryHead(char type) { return std::string(1, type) + std::string("\x01\x00", 2) + std::string("a\x00", 2); }
// Each level adds a count of one and an entry of type 12, and the innermost level closes with a
// count of zero; for example, depth 2 gives the header, then U32(1) and a head twice, then U32(0).
std::string NestedBags(int depth) {
    std::string s = "ZRDB\x01";
    for (int i = 0; i < depth; ++i) s += U32(1) + EntryHead(12);
    return s + U32(0);
}

// Rows that share a section land in one sub-bag, because GetData finds the bag that an earlier row
// created; a sub-bag is only made and attached on the first miss.
ComPtr<IZRData> Bag(std::initializer_list<std::tuple<const char16_t*, const char16_t*, const char16_t*>> rows) {
    auto root = Util::Data::NewData();
    for (const auto& [section, key, value] : rows) {
        ComPtr<IZRData> bag;
        if (FAILED(root->GetData(section, bag.Put()))) {
            bag = Util::Data::NewData();
            root->SetData(section, bag.Get());
        }
        bag->SetString(key, value);
    }
    return root;
}

// The keys every consumer reads; a table that lost them all reads empty everywhere.
const std::pair<const char16_t*, const char16_t*> kKnownKeys[] = {
    {u"url", u"login"},           {u"url", u"home"},          {u"url", u"homeclosechat"},
    {u"url", u"relogin"},         {u"url", u"logout"},        {u"url", u"logout_yomi"},
    {u"string", u"defaulttitle"}, {u"string", u"tray_login"}, {u"setting", u"silent"},
    {u"setting", u"log_js"},      {u"setting", u"log_client"},
};

class LanyxConfigTest : public ::testing::Test {
protected:
    // Reset runs before the members are built as well as after the test, so no object read by an
    // earlier test is seen here.
    LanyxConfigTest() { LanyxConfig::Reset(); }
    ~LanyxConfigTest() override {
        LanyxConfig::Reset();
        LanyxConfig::SetErrorReporter(nullptr);
    }
    TestDir dir;
    // The path is derived from dir, so it must stay declared after dir; configFile in turn depends
    // on path.
    std::string path = dir / "Lanyx.dat";
    ScopedEnv configFile{"LANYX_CONFIG_FILE", path};
    ScopedEnv webHost{"LANYX_WEB_HOST", "web.example:8081"};
};

// With no file at the path, every built-in entry appears, and its URLs use the host from
// LANYX_WEB_HOST; unknown keys and sections read as empty strings.
TEST_F(LanyxConfigTest, WithoutAFileTheBuiltInSettingsApply) {
    CLanyxConfig config(path);
    struct Row {
        const char16_t* section;
        const char16_t* key;
        std::u16string value;
    } rows[] = {
        {u"url", u"login", u"http://web.example:8081/login_desk.htm?v=1.0.5560"},
        {u"url", u"home", u"http://web.example:8081/home_desk.htm"},
        {u"url", u"homeclosechat", u"http://web.example:8081/home2_desk.htm"},
        {u"url", u"relogin", u"http://web.example:8081/relogin_desk.htm"},
        {u"url", u"logout", u"http://web.example:8081/logout_desk.htm"},
        {u"url", u"logout_yomi", u"http://web.example:8081/logout_desk_byyomi.htm"},
        {u"string", u"defaulttitle", u"Lanyx"},
        {u"string", u"tray_nologin", u"Lanyx-未登录"},
        {u"string", u"tray_login", u"Lanyx：%u(%u)"},
        {u"string", u"closetip_title", u"Lanyx提示"},
        {u"string", u"closetip_text", u"Lanyx窗口已经最小化到任务栏，\n可双击此处图标还原窗口。"},
        {u"setting", u"silent", u"1"},
        {u"setting", u"log_js", u"0"},
        {u"setting", u"log_client", u"2"},
        {u"push_server", u"count", u"2"},
        {u"push_server", u"port1", u"80"},
        {u"push_server", u"port2", u"80"},
        {u"setting", u"nosuchkey", u""},
        {u"nosuchsection", u"login", u""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(TextConv::ToUtf8(std::u16string(r.section) + u"/" + r.key));
        EXPECT_EQ(config.GetString(r.section, r.key), r.value);
    }
    // The push server addresses are only checked to be non-empty, not for particular values.
    for (const char16_t* key : {u"ip1", u"dm1", u"ip2", u"dm2"}) EXPECT_FALSE(config.GetString(u"push_server", key).empty());
}

TEST_F(LanyxConfigTest, AFileReplacesTheBuiltInSettingsAsAWhole) {
    auto root = Bag({{u"url", u"login", u"http://deploy.example/login.htm"}, {u"url", u"home", u"主页"}});
    WriteAll(path, EncryptBag(root.Get()));

    EXPECT_EQ(GetConfigString(u"url", u"login"), u"http://deploy.example/login.htm");
    EXPECT_EQ(GetConfigString(u"url", u"home"), u"主页");
    // The file's table is used whole, so keys it lacks are empty rather than taken from the
    // built-in settings.
    EXPECT_EQ(GetConfigString(u"url", u"relogin"), u"") << "not filled in from the defaults";
    EXPECT_EQ(GetConfigString(u"setting", u"log_client"), u"");
    EXPECT_FALSE(ZRLog::ClientLevelAtLeast(1)) << "no log_client: no optional log lines at all";

    // The object is program-wide and read once: a later change to the file is not seen...
    ASSERT_EQ(GetConfig(), GetConfig());
    // A new file on disk is ignored while the object read earlier is still alive.
    WriteAll(path, EncryptBag(Bag({{u"setting", u"log_client", u"3"}}).Get()));
    EXPECT_EQ(GetConfigString(u"url", u"home"), u"主页");
    // ...until the object is built again, which hands the new log level over.
    LanyxConfig::Reset();
    EXPECT_EQ(GetConfigString(u"setting", u"log_client"), u"3");
    EXPECT_TRUE(ZRLog::ClientLevelAtLeast(3));
}

// Encodes the built-in table minus push_server, checks that the bytes are whole 8-byte blocks that
// decrypt under the key, and reads them back through the constructor.
TEST_F(LanyxConfigTest, EncodedFilesDecodeToTheSameTable) {
    auto root = CLanyxConfig::Defaults();
    root->Remove(u"push_server");
    std::string bytes;
    ASSERT_TRUE(CLanyxConfig::EncodeFile(root.Get(), &bytes));
    EXPECT_EQ(bytes.size() % 8, 0u);
    std::vector<TeaByte> plain(bytes.size());
    std::size_t n = plain.size();
    ASSERT_TRUE(TeaChainDecrypt(reinterpret_cast<const TeaByte*>(bytes.data()), bytes.size(),
                                reinterpret_cast<const TeaByte*>("7c1e9a4f0b3d8265"), plain.data(), &n))
        << "the file is chained TEA under the fixed key";
    WriteAll(path, bytes);
    CLanyxConfig config(path);
    EXPECT_EQ(config.GetString(u"string", u"closetip_text"), u"Lanyx窗口已经最小化到任务栏，\n可双击此处图标还原窗口。");
    // Empty here because the section was removed, which shows the values came from the file and
    // not from the defaults.
    EXPECT_EQ(config.GetString(u"push_server", u"count"), u"");
}

// Every malformed input must still give a non-null object with an empty table and no optional
// logging, must leave the file as written, and must raise no error report.
TEST_F(LanyxConfigTest, AFileThatDoesNotDecryptOrParseReadsAsAnEmptyTable) {
    std::string good = EncryptBag(Bag({{u"setting", u"log_client", u"3"}}).Get());
    std::string flipped = good;
    // Flips one bit in the middle of the ciphertext, so the length stays valid but the decrypted
    // content does not.
    flipped[flipped.size() / 2] ^= 0x40;
    auto sectionIsText = Util::Data::NewData();
    sectionIsText->SetString(u"setting", u"log_client=3");
    auto keyIsNumber = Util::Data::NewData();
    {
        auto s = Util::Data::NewData();
        s->SetDWord(u"log_client", 3);
        keyIsNumber->SetData(u"setting", s.Get());
    }
    struct Row {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"empty file", ""},
        {"shorter than a block", "abc"},
        {"not a multiple of 8", good.substr(0, good.size() - 3)},
        {"cut by a block", good.substr(0, good.size() - 8)},
        {"one bit flipped", flipped},
        {"another key", EncryptBag(Bag({{u"setting", u"log_client", u"3"}}).Get(), "0000000000000000")},
        {"plain bag, not encrypted", [] {
             ComPtr<IZRBuffer> b;
             Bag({{u"setting", u"log_client", u"3"}})->Serialize(b.Put());
             return std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize());
         }()},
        {"encrypted text that is no bag", EncryptBytes("[setting]\nlog_client=3\n")},
        {"encrypted bag with trailing junk", [&] {
             ComPtr<IZRBuffer> b;
             Bag({{u"setting", u"log_client", u"3"}})->Serialize(b.Put());
             return EncryptBytes(std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize()) + "x");
         }()},
        {"bags nested far too deep", EncryptBytes(NestedBags(100000))},
        {"count beyond the bytes", EncryptBytes("ZRDB\x01" + U32(0xFFFFFFFF))},
        {"text length beyond the bytes", EncryptBytes("ZRDB\x01" + U32(1) + EntryHead(9) + U32(0xFFFFFFF0) + "a")},
        {"binary junk", std::string("\x00\xff\x13\x37\x00\x00\x00\x01\x80\x7f\x10\x20\x30\x40\x50\x60", 16)},
        {"section that is text", EncryptBag(sectionIsText.Get())},
        {"value that is a number", EncryptBag(keyIsNumber.Get())},
    };
    int reports = 0;
    LanyxConfig::SetErrorReporter([&reports](const std::string&) { ++reports; });
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        WriteAll(path, r.bytes);
        // Reset forces each row's file to be read afresh, because GetConfig otherwise keeps the
        // object it built first.
        LanyxConfig::Reset();
        ASSERT_NE(GetConfig(), nullptr);
        for (const auto& [section, key] : kKnownKeys) EXPECT_EQ(GetConfigString(section, key), u"");
        EXPECT_FALSE(ZRLog::ClientLevelAtLeast(1));
        EXPECT_EQ(ReadAll(path), r.bytes) << "the file is never touched";
    }
    EXPECT_EQ(reports, 0) << "a corrupt file is not a file error";
}

// A path that cannot be read as a file gives no object at all, and each access reports the error
// and tries to read again rather than caching the failure.
TEST_F(LanyxConfigTest, AFileErrorIsShownAndTheNextAccessTriesAgain) {
    std::vector<std::string> reports;
    LanyxConfig::SetErrorReporter([&reports](const std::string& text) { reports.push_back(text); });
    struct Row {
        const char* name;
        std::function<void()> make;
        std::string text;
    } rows[] = {
        {"a folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, "Is a directory"},
        {"far too large", [&] { ASSERT_EQ(::truncate((WriteAll(path, "x"), path).c_str(), 64 << 20), 0); },
         "File too large"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::filesystem::remove_all(path);
        r.make();
        reports.clear();
        LanyxConfig::Reset();
        EXPECT_EQ(GetConfig(), nullptr);
        EXPECT_EQ(GetConfigString(u"setting", u"log_client"), u"");
        EXPECT_FALSE(ZRLog::ClientLevelAtLeast(1));
        // Two accesses above went through the config, so two reports are expected, and the first
        // carries the system's error text.
        ASSERT_EQ(reports.size(), 2u) << "each access tries again and shows the error";
        EXPECT_EQ(reports[0], r.text);

        // Once the path is gone, the next access falls back to the built-in settings, where
        // log_client is 2.
        std::filesystem::remove_all(path);
        EXPECT_EQ(GetConfigString(u"setting", u"log_client"), u"2") << "the next access builds the object again";
        EXPECT_NE(GetConfig(), nullptr);
    }
}

// DefaultPath follows LANYX_CONFIG_FILE when it is set; otherwise it is Lanyx.dat in the directory
// of the running executable.
TEST_F(LanyxConfigTest, TheFileLivesBesideTheProgramUnlessTheEnvironmentSaysOtherwise) {
    EXPECT_EQ(LanyxConfig::DefaultPath(), path);
    ScopedEnv none("LANYX_CONFIG_FILE", std::nullopt);
    char exe[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length n.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string self(exe, static_cast<std::size_t>(n));
    EXPECT_EQ(LanyxConfig::DefaultPath(), self.substr(0, self.rfind('/')) + "/Lanyx.dat");
}

}  // namespace
