/*
 * Checks how ServerList turns bytes into a server list, how it loads the file and where it
 * downloads from. Parse reads a root element holding a count n and the first server element, whose
 * child entries each carry ip, port and id. The count caps how many entries are read. Entries with
 * port 0 or an empty address are skipped, while an entry missing port or id ends the list.
 * Malformed, non-UTF-8, deeply nested or oversized input gives an empty list. FilePath and Url
 * follow the LANYX_TEMP_DIR and LANYX_CGI_HOST environment variables.
 */
#include "client/session/ServerList.h"

#include "tests/support/SessionTestUtil.h"

#include "common/TextConv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// "ip:port#id" per entry, to compare lists at a glance.
std::vector<std::string> Show(const std::vector<tagSrvAddr>& list) {
    std::vector<std::string> out;
    for (const auto& a : list)
        out.push_back(TextConv::ToUtf8(a.strIp) + ":" + std::to_string(a.wPort) + "#" + std::to_string(a.dwId));
    return out;
}

// The element name is the caller's, so rows can show that entries named "s" and "item" are both
// read.
std::string Entry(const char* name, const std::string& ip, const std::string& port, const std::string& id) {
    return "<" + std::string(name) + "><ip>" + ip + "</ip><port>" + port + "</port><id>" + id + "</id></" + name + ">";
}

std::string List(const std::string& n, const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><n>" + n + "</n><server>" + entries +
           "</server></root>\n";
}

using Entries = std::vector<std::string>;

// Rows trace each rule: count 3 over two entries still yields two, and a non-number count reads as
// 0. Port 70000 keeps 70000 - 65536 = 4464, and id 123456789012 saturates at 4294967295. In "empty
// elements", the empty ip skips the first entry, but the empty id reads as 0 and is kept.
TEST(ServerListParse, ReadsEntriesAsTheCountAndTheirFieldsAllow) {
    const std::string a = Entry("s", "10.0.0.1", "8000", "1");
    const std::string b = Entry("item", "10.0.0.2", "8001", "2");
    struct Row {
        const char* name;
        std::string xml;
        Entries want;
    } rows[] = {
        {"two entries", List("2", a + b), {"10.0.0.1:8000#1", "10.0.0.2:8001#2"}},
        {"count above the entries", List("3", a + b), {"10.0.0.1:8000#1", "10.0.0.2:8001#2"}},
        {"count below the entries", List("1", a + b), {"10.0.0.1:8000#1"}},
        {"count 0", List("0", a + b), {}},
        {"count not a number", List("two", a + b), {}},
        {"count with trailing text", List("2 servers", a + b), {"10.0.0.1:8000#1", "10.0.0.2:8001#2"}},
        {"absurd count", List("99999999999999", a + b), {"10.0.0.1:8000#1", "10.0.0.2:8001#2"}},
        {"port 0 skipped", List("3", a + Entry("s", "10.0.0.9", "0", "9") + b), {"10.0.0.1:8000#1", "10.0.0.2:8001#2"}},
        {"empty address skipped", List("3", Entry("s", "", "1", "9") + a + b), {"10.0.0.1:8000#1", "10.0.0.2:8001#2"}},
        {"entry without id ends the list",
         List("3", a + "<s><ip>10.0.0.8</ip><port>1</port></s>" + b), {"10.0.0.1:8000#1"}},
        {"entry without port ends the list", List("3", "<s><ip>10.0.0.8</ip><id>1</id></s>" + a), {}},
        {"empty elements", List("2", "<s><ip/><port>5</port><id>1</id></s><s><ip>1.1.1.1</ip><port>5</port><id/></s>"),
         {"1.1.1.1:5#0"}},
        {"port keeps its low 16 bits", List("1", Entry("s", "10.0.0.1", "70000", "1")), {"10.0.0.1:4464#1"}},
        {"numbers end at the first other character", List("1", Entry("s", "10.0.0.1", "80abc", "12x")),
         {"10.0.0.1:80#12"}},
        {"id saturates", List("1", Entry("s", "10.0.0.1", "80", "123456789012")), {"10.0.0.1:80#4294967295"}},
        {"attributes, comments and other elements ignored",
         "<root version=\"2\"><!-- list --><x>y</x><n kind=\"count\">1</n>text<server zone=\"a\">"
         "<s weight=\"3\"><note>hi</note><ip>10.0.0.1</ip><port>80</port><id>4</id><extra/></s></server></root>",
         {"10.0.0.1:80#4"}},
        {"only the first server element",
         "<root><n>2</n><server>" + a + "</server><server>" + b + "</server></root>", {"10.0.0.1:8000#1"}},
        {"text around the values", List("1", "<s><ip> 10.0.0.1 </ip><port>\n80\n</port><id>\t7</id></s>"),
         {"10.0.0.1:80#7"}},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF" + List("1", a), {"10.0.0.1:8000#1"}},
        {"non-ASCII address kept as text", List("1", Entry("s", "服务器", "80", "1")), {"服务器:80#1"}},
        {"document element not root", "<list><n>1</n><server>" + a + "</server></list>", {}},
        {"no n", "<root><server>" + a + "</server></root>", {}},
        {"no server", "<root><n>1</n>" + a + "</root>", {}},
        {"n outside root", "<n>1</n>", {}},
    };
    // SCOPED_TRACE names the failing row, since every row shares one EXPECT.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Show(ServerList::Parse(r.xml)), r.want);
    }
}

// Forty entries, well past any small fixed table, must all come back in file order.
TEST(ServerListParse, KeepsEveryEntryOfALongList) {
    std::string entries;
    Entries want;
    for (int i = 1; i <= 40; ++i) {
        std::string ip = "10.0.1." + std::to_string(i);
        entries += Entry("s", ip, std::to_string(9000 + i), std::to_string(i));
        want.push_back(ip + ":" + std::to_string(9000 + i) + "#" + std::to_string(i));
    }
    EXPECT_EQ(Show(ServerList::Parse(List("40", entries))), want);
}

TEST(ServerListParse, MalformedOrHostileFilesGiveAnEmptyList) {
    const std::string good = List("1", Entry("s", "10.0.0.1", "80", "1"));
    std::string junk;
    // The junk bytes come from a fixed formula, so a failure reproduces on every run.
    for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) & 0xFF);
    // The "NUL inside" row is built with an explicit length of 23 so the embedded zero byte stays
    // in the string instead of ending it.
    struct Row {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"binary junk", junk},
        {"junk after a valid start", good.substr(0, 40) + junk},
        {"cut short", good.substr(0, good.size() - 20)},
        {"unclosed entry", "<root><n>1</n><server><s><ip>1.2.3.4</ip><port>1</port><id>1</id>"},
        {"NUL inside", std::string("<root><n>1</n>\0<server>", 23) + Entry("s", "1.2.3.4", "1", "1") + "</server></root>"},
        {"mismatched tags", "<root><n>1</n><server><s><ip>1.2.3.4</port></s></server></root>"},
        // The XML reader strides over a character by its lead byte, past the text's end when
        // the text ends inside one: bytes that are not UTF-8 are no list.
        {"not UTF-8 inside an entry", List("1", Entry("s", "10.0.0.1\xFF", "80", "1"))},
        {"deep nesting", [] {
             std::string s = "<root><n>1</n>";
             // A hundred thousand open elements is far beyond kMaxElements and must be refused
             // rather than followed.
             for (int i = 0; i < 100000; ++i) s += "<a>";
             for (int i = 0; i < 100000; ++i) s += "</a>";
             return s + "</root>";
         }()},
        {"deep nesting hidden in attribute values", [] {
             std::string s = "<root><n>1</n>";
             // The "</a>" text sits inside attribute values and must not close anything, so every
             // element stays open and the document never ends.
             for (int i = 0; i < 100000; ++i) s += "<a x=\"</a>\">";
             return s;
         }()},
        {"too large", good + std::string(ServerList::kMaxFileBytes, ' ')},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(ServerList::Parse(r.bytes).empty());
    }
}

// kMaxElements - 7 nested elements plus the seven named ones reach the bound exactly and still
// parse, while one more empties the result.
TEST(ServerListParse, TheElementBoundHoldsAtTheDeepestNestingItAllows) {
    // root, n, server, s, ip, port, id: seven elements besides the nesting.
    auto nested = [](std::size_t depth) {
        std::string open, close;
        for (std::size_t i = 0; i < depth; ++i) {
            open += "<a>";
            close += "</a>";
        }
        return "<root><n>1</n><server>" + Entry("s", "10.0.0.1", "80", "1") + "</server>" + open + close + "</root>";
    };
    EXPECT_EQ(Show(ServerList::Parse(nested(ServerList::kMaxElements - 7))), Entries{"10.0.0.1:80#1"});
    EXPECT_TRUE(ServerList::Parse(nested(ServerList::kMaxElements - 6)).empty());
}

TEST(ServerListParse, UnsignedNumbersReadTheirLeadingDigits) {
    struct Row {
        const char* text;
        DWORD want;
    } rows[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"42", 42}, {" 42", 42}, {"42abc", 42}, {"abc", 0},
                {"-5", 0}, {"+5", 0}, {"4294967295", 4294967295u}, {"4294967296", 4294967295u},
                {"000000000000000000000000007", 7}};
    // A null pointer reads 0 and leading blanks are skipped, but a sign stops the read. Values
    // past 4294967295 saturate, and leading zeros do not count toward overflow.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text ? r.text : "(null)");
        EXPECT_EQ(ServerList::ParseUnsigned(r.text), r.want);
    }
}

TEST(ServerListFile, LoadsFromTheTemporaryFolderAndToleratesWhatIsNotAFile) {
    TestDir dir;
    ScopedEnv temp("LANYX_TEMP_DIR", dir / "tmp");
    const std::string file = ServerList::FilePath();
    // The list file is ~LanyxSrv.tmp in the tmp folder under LANYX_TEMP_DIR.
    EXPECT_EQ(file, dir / "tmp/~LanyxSrv.tmp");
    EXPECT_TRUE(ServerList::Load(file).empty()) << "missing";
    WriteAll(file, List("1", Entry("s", "10.0.0.1", "80", "1")));
    EXPECT_EQ(Show(ServerList::Load(file)), Entries{"10.0.0.1:80#1"});
    std::filesystem::remove(file);
    // A folder at the file's path must load as an empty list, not fail.
    ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    EXPECT_TRUE(ServerList::Load(file).empty()) << "a folder in its place";
}

TEST(ServerListFile, TheListComesFromTheCgiHost) {
    // The URL is the CGI host and port followed by the fixed path /cgi-bin/member/getserverlist.
    ScopedEnv cgi("LANYX_CGI_HOST", "cgi.example:8088");
    EXPECT_EQ(ServerList::Url(), "http://cgi.example:8088/cgi-bin/member/getserverlist");
}

}  // namespace
