/*
 * Runs ConfigTool::Run in-process against a settings file in a temporary folder and checks,
 * through the client's own CLanyxConfig reader, that what the tool writes is what the client
 * reads. Run puts "--file" and the fixture's path in front of every argument list and captures the
 * output and error streams, so the tests never name the file themselves. LANYX_WEB_HOST is set for
 * each fixture's lifetime, and the built-in URLs the tests expect contain that host. The last test
 * starts the built program through the shell and checks its exit status.
 */
#include "tools/config/ConfigTool.h"

#include "tests/support/SessionTestUtil.h"

#include "common/TextConv.h"
#include "client/session/LanyxConfig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// The tool's exit code together with everything it wrote to its output and error streams.
struct Result {
    int code;
    std::string out, err;
};

class ConfigToolTest : public ::testing::Test {
protected:
    Result Run(std::vector<std::string> args) {
        // Because --file is always prepended, a test that passes its own --file produces a
        // repeated option.
        args.insert(args.begin(), {"--file", path});
        std::ostringstream out, err;
        int code = ConfigTool::Run(args, out, err);
        return {code, out.str(), err.str()};
    }
    std::u16string ClientReads(const char16_t* section, const char16_t* key) {
        // A new reader is built on every call, so it sees the file as it is on disk at that
        // moment.
        return CLanyxConfig(path).GetString(section, key);
    }

    TestDir dir;
    // dir is declared before path, and members are initialised in declaration order, so the folder
    // exists when the path is formed from it.
    std::string path = dir / "Lanyx.dat";
    ScopedEnv webHost{"LANYX_WEB_HOST", "web.example"};
};

TEST_F(ConfigToolTest, WhatItWritesIsWhatTheClientReads) {
    // Three --set commands in one call, including a section and key outside ASCII and a value that
    // holds a newline and ends in a backslash.
    Result r = Run({"--set", "url", "login", "http://shop.example/login_desk.htm", "--set", "setting", "log_client",
                    "3", "--set", "新节", "键", "值\n第二行\\"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ClientReads(u"url", u"login"), u"http://shop.example/login_desk.htm");
    EXPECT_EQ(ClientReads(u"setting", u"log_client"), u"3");
    EXPECT_EQ(ClientReads(u"新节", u"键"), u"值\n第二行\\");
    // relogin was never set, so its value comes from the built-in settings a new file is filled
    // with.
    EXPECT_EQ(ClientReads(u"url", u"relogin"), u"http://web.example/relogin_desk.htm")
        << "a new file starts from the built-in settings";
    EXPECT_EQ(ClientReads(u"string", u"closetip_title"), u"Lanyx提示");

    r = Run({"--get", "新节", "键"});
    EXPECT_EQ(r.code, 0);
    // --get prints the raw value followed by one newline, so the embedded newline and backslash
    // come out unescaped.
    EXPECT_EQ(r.out, "值\n第二行\\\n") << "--get prints the value as it is";

    // Removing login leaves url's other built-in keys in place, while removing the only key of 新节
    // leaves that section empty.
    ASSERT_EQ(Run({"--unset", "url", "login", "--unset", "新节", "键"}).code, 0);
    EXPECT_EQ(ClientReads(u"url", u"login"), u"");
    EXPECT_EQ(ClientReads(u"url", u"home"), u"http://web.example/home_desk.htm");
    r = Run({"--dump"});
    EXPECT_EQ(r.out.find("[新节]"), std::string::npos) << "an emptied section goes";
    // A key that has been removed makes --get return kNotFound.
    EXPECT_EQ(Run({"--get", "url", "login"}).code, ConfigTool::kNotFound);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The written file must have mode 0644 whatever it was created with.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The settings file must be the only entry in the folder after the writes.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no temporary files left";
}

TEST_F(ConfigToolTest, DumpShowsSectionsInOrderWithEscapedValues) {
    ASSERT_EQ(Run({"--set", "b", "k", "line1\nline2\ttab\\", "--set", "a", "k", "\x01"}).code, 0);
    Result r = Run({"--dump"});
    ASSERT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("[string]\ndefaulttitle=Lanyx\n"), std::string::npos) << r.out;
    // Under the same escaping, the \n in this expected text means the built-in value contains a
    // real newline.
    EXPECT_NE(r.out.find("closetip_text=Lanyx窗口已经最小化到任务栏，\\n可双击此处图标还原窗口。\n"), std::string::npos);
    EXPECT_NE(r.out.find("[b]\nk=line1\\nline2\\ttab\\\\\n\n[a]\nk=\\x01\n"), std::string::npos) << r.out;
    // Built-in sections keep their order: url comes before push_server.
    EXPECT_LT(r.out.find("[url]"), r.out.find("[push_server]"));
}

TEST_F(ConfigToolTest, WithoutAFileItShowsTheBuiltInSettingsAndWritesNothing) {
    // With no file at all, --get answers from the built-in settings, where log_client is 2.
    Result r = Run({"--get", "setting", "log_client"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "2\n");
    r = Run({"--dump"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("built-in"), std::string::npos);
    EXPECT_NE(r.out.find("login=http://web.example/login_desk.htm?v=1.0.5560\n"), std::string::npos);
    // Reading from the built-in settings never creates the file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ConfigToolTest, ACorruptFileIsReportedAndNeverOverwritten) {
    // Twenty-four identical bytes that the tool must not take for a settings file.
    std::string bytes = std::string(24, '\x5a');
    struct Row {
        std::vector<std::string> args;
    } rows[] = {{{"--dump"}}, {{"--get", "url", "login"}}, {{"--set", "url", "login", "x"}}, {{"--unset", "url", "login"}}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args[0]);
        // The file is rewritten before each row, so one row cannot see another's effect.
        WriteAll(path, bytes);
        Result res = Run(r.args);
        EXPECT_EQ(res.code, ConfigTool::kFileError);
        EXPECT_NE(res.err.find("is not a settings file"), std::string::npos) << res.err;
        EXPECT_EQ(res.out, "");
        // The bytes must stay exactly as they were written.
        EXPECT_EQ(ReadAll(path), bytes);
    }
    std::filesystem::remove(path);
    // With a folder at the path, reading fails outright: a different message, the same exit code.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    Result res = Run({"--set", "url", "login", "x"});
    EXPECT_EQ(res.code, ConfigTool::kFileError);
    EXPECT_NE(res.err.find("cannot read"), std::string::npos) << res.err;
}

TEST_F(ConfigToolTest, BadArgumentsAreRefusedWithoutTouchingTheFile) {
    // A first write makes the file exist, so each refused row can be compared against its
    // contents.
    ASSERT_EQ(Run({"--set", "url", "login", "kept"}).code, 0);
    std::string before = ReadAll(path);
    // The rows cover no arguments, an unknown option, missing operands, mixing commands of
    // different kinds, two --get commands, an empty section or key, a --file without a value and a
    // second --file, and a stray word after two otherwise valid --set commands.
    std::vector<std::vector<std::string>> rows = {
        {},
        {"--frobnicate"},
        {"--get", "url"},
        {"--set", "url", "login"},
        {"--unset", "url"},
        {"--get", "url", "login", "--set", "url", "login", "x"},
        {"--dump", "--get", "url", "login"},
        {"--get", "url", "login", "--get", "url", "home"},
        {"--set", "", "login", "x"},
        {"--set", "url", "", "x"},
        {"--file"},
        {"--file", "other.dat", "--dump"},
        {"--set", "string", "defaulttitle", "x", "--set", "url", "login", "x", "extra"},
    };
    for (const auto& args : rows) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        Result r = Run(args);
        EXPECT_EQ(r.code, ConfigTool::kUsage);
        // Every refusal points the user to --help.
        EXPECT_NE(r.err.find("--help"), std::string::npos);
        EXPECT_EQ(ReadAll(path), before);
    }
    // The last row's first --set would have changed defaulttitle, so this shows the whole argument
    // list is checked before anything is written.
    EXPECT_EQ(ClientReads(u"string", u"defaulttitle"), u"Lanyx");
}

TEST_F(ConfigToolTest, HelpDescribesEveryCommand) {
    Result r = Run({"--help"});
    EXPECT_EQ(r.code, 0);
    // The help text must also mention the LANYX_CONFIG_FILE environment variable and the exit
    // statuses.
    for (const char* word : {"--dump", "--get", "--set", "--unset", "--file", "LANYX_CONFIG_FILE", "Exit status"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST_F(ConfigToolTest, TheProgramRunsAsACommand) {
    // LANYX_CONFIG_TOOL gives the built program's path; the file path is single-quoted for the
    // shell.
    std::string cmd = std::string(LANYX_CONFIG_TOOL) + " --file '" + path + "' --set url login 'http://a.example/x'";
    // std::system returns a wait status, from which WEXITSTATUS takes the program's exit code.
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
    EXPECT_EQ(ClientReads(u"url", u"login"), u"http://a.example/x");
    // A file that is not a settings file must make the real program exit with kFileError and leave
    // the file as it was.
    WriteAll(path, "garbage!");
    cmd = std::string(LANYX_CONFIG_TOOL) + " --file '" + path + "' --dump >/dev/null 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), ConfigTool::kFileError);
    EXPECT_EQ(ReadAll(path), "garbage!");
}

}  // namespace
