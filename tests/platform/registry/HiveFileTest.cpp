/*
 * Checks the text format for registry trees in two ways. First, a sample tree full of awkward
 * names and value data is serialised, parsed back, compared recursively field by field and in
 * order, and serialised again to the very same text. Second, a table of malformed texts, each
 * breaking one rule, is fed to Parse, which must fail, give a message, and leave the target key
 * with no values or subkeys even though it started as the full sample tree. Value data is built as
 * little-endian UTF-16 bytes so string values match what the serialiser receives.
 */
#include "platform/registry/HiveFile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Writes the low byte of each code unit first: u"ab" gives 61 00 62 00, plus 00 00 when
// terminated. A character outside the BMP is already two code units here and becomes four bytes.
std::vector<BYTE> Utf16(std::u16string_view s, bool terminate = true) {
    std::vector<BYTE> d;
    for (char16_t c : s) {
        d.push_back(static_cast<BYTE>(c & 0xFF));
        d.push_back(static_cast<BYTE>(c >> 8));
    }
    if (terminate) d.insert(d.end(), {0, 0});
    return d;
}

// Compares by index, so the round trip must also keep the order of values and subkeys. The size
// ASSERTs stop the test before an index could run past the shorter list.
void ExpectSameTree(const RegistryKey& a, const RegistryKey& b) {
    EXPECT_EQ(a.Name(), b.Name());
    ASSERT_EQ(a.Values().size(), b.Values().size());
    for (std::size_t i = 0; i < a.Values().size(); ++i) {
        EXPECT_EQ(a.Values()[i].name, b.Values()[i].name);
        EXPECT_EQ(a.Values()[i].type, b.Values()[i].type);
        EXPECT_EQ(a.Values()[i].data, b.Values()[i].data);
    }
    ASSERT_EQ(a.Subkeys().size(), b.Subkeys().size());
    for (std::size_t i = 0; i < a.Subkeys().size(); ++i) ExpectSameTree(*a.Subkeys()[i], *b.Subkeys()[i]);
}

// Most values are deliberately not clean text: a lone surrogate, an embedded NUL, an odd byte
// count, a missing terminator, a three-byte type 4 value, empty data, and a name starting with a
// control character. Each must come back byte for byte.
RegistryKey Sample() {
    RegistryKey root;
    root.SetValue(u"", 1, Utf16(u"root default"));
    RegistryKey* sw = root.AddSubkey(u"Software");
    RegistryKey* app = sw->AddSubkey(u"Corvane")->AddSubkey(u"BazaroCRM");
    app->AddSubkey(u"12345(3)")->SetValue(u"AlterAudio", 4, {1, 0, 0, 0});
    app->SetValue(u"quote\" back\\slash", 1, Utf16(u"line\nbreak\ttab \"q\" \\"));
    app->SetValue(u"中文", 1, Utf16(u"关闭提示 😀"));
    // 0xD800 opens a surrogate pair, but z follows instead of the second half.
    app->SetValue(u"lone", 1, Utf16(std::u16string(u"a\xD800z")));
    app->SetValue(u"embedded nul", 1, Utf16(std::u16string(u"a\0b", 3)));
    app->SetValue(u"odd", 1, {0x41, 0x00, 0x42});
    app->SetValue(u"unterminated", 1, Utf16(u"abc", false));
    app->SetValue(u"short dword", 4, {1, 2, 3});
    app->SetValue(u"big dword", 4, {0xFF, 0xFF, 0xFF, 0xFF});
    app->SetValue(u"empty binary", 3, {});
    app->SetValue(u"binary", 3, {0x00, 0x7F, 0x80, 0xFF});
    app->SetValue(u"multi", 7, Utf16(u"x"));
    app->SetValue(std::u16string(1, u'\x01') + u"control", 11, {1, 2, 3, 4, 5, 6, 7, 8});
    root.AddSubkey(u"Empty Key");
    root.AddSubkey(u"Ключ")->AddSubkey(u"{97631BF1-B6DA-46E9-BB6E-893DC5E01578}");
    return root;
}

TEST(HiveFileTest, EveryValueReadsBackExactly) {
    RegistryKey root = Sample();
    std::string text = HiveFile::Serialize(root);
    RegistryKey back;
    std::string error;
    ASSERT_TRUE(HiveFile::Parse(text, &back, &error)) << error << "\n" << text;
    ExpectSameTree(root, back);
    // Serialising the parsed tree must reproduce the text exactly, so output depends only on the
    // tree's content and order.
    EXPECT_EQ(HiveFile::Serialize(back), text);
    // Plain values stay readable for whoever opens the file.
    EXPECT_NE(text.find("value \"AlterAudio\" 4 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"关闭提示 😀\""), std::string::npos) << text;
}

TEST(HiveFileTest, AnythingElseIsRejectedAndLeavesAnEmptyTree) {
    // The smallest accepted shape: a header with a version, a root key line with no name, one
    // subkey, one value, and the end line.
    const std::string good = "LanyxRegistry 1\nkey\nkey \"A\"\nvalue \"v\" 4 7\nend\n";
    {
        RegistryKey ok;
        ASSERT_TRUE(HiveFile::Parse(good, &ok, nullptr));
    }
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"other magic", "LanyxRegistri 1\nkey\nend\n"},
        {"newer version", "LanyxRegistry 2\nkey\nend\n"},
        {"no end", "LanyxRegistry 1\nkey\nkey \"A\"\n"},
        {"cut mid-line", good.substr(0, good.size() - 3)},
        {"after end", good + "key \"B\"\n"},
        {"no root", "LanyxRegistry 1\nkey \"A\"\nend\n"},
        {"root twice", "LanyxRegistry 1\nkey\nkey\nend\n"},
        {"parent missing", "LanyxRegistry 1\nkey\nkey \"A\" \"B\"\nend\n"},
        {"key twice in other case", "LanyxRegistry 1\nkey\nkey \"A\"\nkey \"a\"\nend\n"},
        {"value twice in other case", "LanyxRegistry 1\nkey\nvalue \"v\" 4 1\nvalue \"V\" 4 2\nend\n"},
        {"value before any key", "LanyxRegistry 1\nvalue \"v\" 4 1\nkey\nend\n"},
        {"backslash in key name", "LanyxRegistry 1\nkey\nkey \"A\\\\B\"\nend\n"},
        {"empty key name", "LanyxRegistry 1\nkey\nkey \"\"\nend\n"},
        {"odd hex", "LanyxRegistry 1\nkey\nvalue \"v\" 3 hex:abc\nend\n"},
        {"not hex", "LanyxRegistry 1\nkey\nvalue \"v\" 3 hex:zz\nend\n"},
        {"text for binary", "LanyxRegistry 1\nkey\nvalue \"v\" 3 \"x\"\nend\n"},
        {"number for text", "LanyxRegistry 1\nkey\nvalue \"v\" 1 5\nend\n"},
        {"dword too large", "LanyxRegistry 1\nkey\nvalue \"v\" 4 4294967296\nend\n"},
        {"unknown escape", "LanyxRegistry 1\nkey\nvalue \"v\\q\" 4 1\nend\n"},
        {"short escape", "LanyxRegistry 1\nkey\nvalue \"v\\u12\" 4 1\nend\n"},
        {"overlong UTF-8", "LanyxRegistry 1\nkey\nvalue \"\xC0\xAF\" 4 1\nend\n"},
        {"UTF-8 surrogate", "LanyxRegistry 1\nkey\nvalue \"\xED\xA0\x80\" 4 1\nend\n"},
        {"raw control character", "LanyxRegistry 1\nkey\nvalue \"a\tb\" 4 1\nend\n"},
        {"unclosed quote", "LanyxRegistry 1\nkey\nvalue \"v 4 1\nend\n"},
        {"trailing space", "LanyxRegistry 1\nkey \nend\n"},
        {"unknown line", "LanyxRegistry 1\nkey\nsubkey \"A\"\nend\n"},
        {"NUL in text data", "LanyxRegistry 1\nkey\nvalue \"v\" 1 \"a\\u0000b\"\nend\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // Starting every case from the full sample tree makes the final check show that a failed
        // Parse clears the target instead of keeping the old contents or a partial tree.
        RegistryKey root = Sample();
        std::string error;
        EXPECT_FALSE(HiveFile::Parse(text, &root, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(root.Subkeys().empty() && root.Values().empty());
    }
}

}  // namespace
