// The module loaded by path, as the client loads it, against lanyx-yomi on a private session
// bus: registration, login, visitors reaching the page, and the platform going away.
#include "tests/support/PrivateSessionBus.h"
#include "RecordingHostView.h"
#include "com/ComModule.h"
#include "client/app/UtilCom.h"
#include "common/AtomicFile.h"
#include "platform/imapi/YomiInterfaces.h"
#include "platform/imapi/ZRIMAPI.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

const std::u16string kModule = [] {
    std::string p = LANYX_API_MODULE;
    return std::u16string(p.begin(), p.end());
}();
const std::string kYomi = LANYX_YOMI_PROGRAM;

/// Private folders and a private bus for the whole program: the session bus connection of a
/// process is shared, so every test here uses the same bus.
class ModuleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "/lanyx-apibus-XXXXXX";
        root = mkdtemp(pattern.data());
        for (const char* sub : {"config", "data", "tmp"}) std::filesystem::create_directories(root + "/" + sub);
        setenv("LANYX_CONFIG_DIR", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("LANYX_TEMP_DIR", (root + "/tmp/").c_str(), 1);
        Registry::SetDefaultDirectory(root + "/config");
        bus = std::make_unique<PrivateSessionBus>();
        GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(c, nullptr);
        g_dbus_connection_set_exit_on_close(c, FALSE);
        connection = c;
    }
    void TearDown() override {
        StopService();
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        bus.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    /// The process that owns the service's name now, or 0.
    guint32 ServicePid() const {
        GVariant* r = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", "com.corvane.Yomi"), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
        if (!r) return 0;
        guint32 pid = 0;
        g_variant_get(r, "(u)", &pid);
        g_variant_unref(r);
        return pid;
    }
    void StopService() {
        if (guint32 pid = ServicePid()) {
            kill(static_cast<pid_t>(pid), SIGKILL);
            PumpUntil([&] { return ServicePid() == 0; }, 5000);
        }
    }

    std::string root;
    std::unique_ptr<PrivateSessionBus> bus;
    GDBusConnection* connection = nullptr;
};

ModuleEnvironment* g_env = nullptr;

template <class I>
ComPtr<I> As(IUnknown* object) {
    ComPtr<I> out;
    if (object) object->QueryInterface(IidOf<I>(), out.PutVoid());
    return out;
}

ComPtr<IZRIMAPI> LoadApi() {
    ComPtr<IZRIMAPI> api;
    HRESULT hr = Util::Com::CreateObjectFromDllFile(kModule.c_str(), CLSID_YomiAPI, IidOf<IZRIMAPI>(), api.PutVoid());
    EXPECT_EQ(hr, S_OK);
    return api;
}

std::string Calls() {
    std::string out;
    RunPumping({kYomi, "calls"}, &out);
    return out;
}

class ModuleBusTest : public ::testing::Test {
protected:
    void SetUp() override { g_env->StopService(); }
    void TearDown() override { g_env->StopService(); }
};

}  // namespace

TEST_F(ModuleBusTest, TheModuleStartsThePlatformRegistersAndVisitorsReachThePage) {
    ASSERT_EQ(g_env->ServicePid(), 0u);
    // The first creation finds no service; the platform is started and the second one works.
    ComPtr<IZRIMAPI> api = LoadApi();
    ASSERT_TRUE(api);
    ASSERT_NE(g_env->ServicePid(), 0u);

    // The platform's registration tool ran and recorded where the client lives.
    HKEY key = nullptr;
    ASSERT_EQ(Registry::Default().OpenKey(HKEY_CURRENT_USER, u"Software\\Corvane\\Yomi\\Apps\\Lanyx", &key),
              ERROR_SUCCESS);
    Registry::Default().CloseKey(key);

    ComPtr<CRecordingHostView> view = MakeComObject<CRecordingHostView>();
    view->mainWnd = reinterpret_cast<HWND>(std::uintptr_t{0x2024});
    ASSERT_EQ(api->SetHost(static_cast<ILanyxHTMLView*>(view.Get())), S_OK);
    ASSERT_EQ(api->EnableVBZ(1), S_OK);
    ComPtr<IZRIMAPIMgr> mgr = As<IZRIMAPIMgr>(api.Get());
    CBstr uin(u"40001");
    // Not registered yet: the platform refuses the login and the module registers instead.
    ASSERT_EQ(mgr->Login(uin.Get(), 40001), S_OK);
    const std::string calls = Calls();
    EXPECT_NE(calls.find("LoginApp name= app="), std::string::npos) << calls;
    EXPECT_NE(calls.find("RegisterApp pid=" + std::to_string(getpid())), std::string::npos) << calls;
    EXPECT_NE(calls.find("uin_text=40001 uin=40001 reserved=0 type=3 class=Gorlan"), std::string::npos) << calls;
    // The registration that answered the refused login logged the client in.
    std::string listed;
    ASSERT_EQ(RunPumping({kYomi, "list"}, &listed), 0);
    EXPECT_NE(listed.find("pid=" + std::to_string(getpid()) + " uin=40001 logged-in"), std::string::npos) << listed;

    std::string printed;
    ASSERT_EQ(RunPumping({kYomi, "visit", "--uin", "40001", "--service", "7", "--sigt", "0a1b", "--sigu", "2C3d"},
                         &printed),
              0)
        << printed;
    ASSERT_EQ(view->calls.size(), 1u);
    const auto& call = view->calls[0];
    EXPECT_EQ(call.function, u"es_onVbzCreateCase");
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(call.args[2].ulVal, 40001u);
    EXPECT_EQ(call.args[1].Text(), u"0A1B");
    EXPECT_EQ(call.args[0].Text(), u"2C3D");
    EXPECT_EQ(view->steps, (std::vector<std::string>{"foreground", "message 2024", "page"}));

    // The same through a corvane: link, as the desktop opens it.
    ASSERT_EQ(RunPumping({kYomi, "open", "corvane://visit/?uin=5&service=1&sigt=AA&sigu=BB"}), 0);
    ASSERT_EQ(view->calls.size(), 2u);
    EXPECT_EQ(view->calls[1].args[2].ulVal, 5u);

    // A request without a visitor is refused and never reaches the page.
    EXPECT_EQ(RunPumping({kYomi, "visit", "--request", "uin=0&service=1"}), 3);
    EXPECT_EQ(RunPumping({kYomi, "visit", "--request", "service=1&sigt=00"}), 3);
    EXPECT_EQ(view->calls.size(), 2u);

    // Web presence off: the client is no longer registered, visitors find nobody.
    ASSERT_EQ(api->EnableVBZ(0), S_OK);
    EXPECT_NE(RunPumping({kYomi, "visit", "--uin", "6"}), 0);
    EXPECT_EQ(view->calls.size(), 2u);

    // Query reaches the platform. A plain registration is no login.
    ASSERT_EQ(mgr->Register(uin.Get(), 40001), S_OK);
    listed.clear();
    ASSERT_EQ(RunPumping({kYomi, "list"}, &listed), 0);
    EXPECT_NE(listed.find("uin=40001"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("logged-in"), std::string::npos) << listed;
    ASSERT_EQ(mgr->Login(uin.Get(), 40001), S_OK);
    listed.clear();
    ASSERT_EQ(RunPumping({kYomi, "list"}, &listed), 0);
    EXPECT_NE(listed.find("uin=40001 logged-in"), std::string::npos) << listed;
    LONG out = -1;
    EXPECT_EQ(mgr->Query(1, 0, &out, 3), S_OK);
    EXPECT_EQ(out, 1);  // one client registered
}

TEST_F(ModuleBusTest, APlatformThatDiesLeavesTheClientRunning) {
    ComPtr<IZRIMAPI> api = LoadApi();
    ASSERT_TRUE(api);
    ComPtr<CRecordingHostView> view = MakeComObject<CRecordingHostView>();
    api->SetHost(static_cast<ILanyxHTMLView*>(view.Get()));
    ComPtr<IZRIMAPIMgr> mgr = As<IZRIMAPIMgr>(api.Get());
    CBstr uin(u"7");
    ASSERT_EQ(mgr->Register(uin.Get(), 7), S_OK);

    g_env->StopService();
    EXPECT_LT(mgr->Login(uin.Get(), 7), 0);
    LONG out = -1;
    EXPECT_LT(mgr->Query(1, 1, &out, 1), 0);
    EXPECT_EQ(api->EnableVBZ(0), S_OK);
    // A new service is another process: the old proxy does not silently talk to it.
    ASSERT_EQ(RunPumping({kYomi, "start"}), 0);
    EXPECT_LT(mgr->Register(uin.Get(), 7), 0);
    mgr = nullptr;
    api = nullptr;  // destruction with a dead manager must not crash
    EXPECT_TRUE(view->calls.empty());
}

TEST_F(ModuleBusTest, WithoutAnyPlatformTheClientRunsWithoutManager) {
    // The platform's service program is missing: both attempts fail, and there is no third.
    struct Hidden {
        std::string path;
        bool moved;
        explicit Hidden(std::string p) : path(std::move(p)), moved(rename(path.c_str(), (path + ".hidden").c_str()) == 0) {}
        ~Hidden() {
            if (moved) rename((path + ".hidden").c_str(), path.c_str());
        }
    };
    ComPtr<IZRIMAPI> api;
    {
        Hidden hidden(kYomi);
        ASSERT_TRUE(hidden.moved);
        api = LoadApi();
    }
    ASSERT_TRUE(api);
    EXPECT_EQ(g_env->ServicePid(), 0u);
    ComPtr<IZRIMAPIMgr> mgr = As<IZRIMAPIMgr>(api.Get());
    CBstr uin(u"1");
    EXPECT_EQ(mgr->Login(uin.Get(), 1), E_FAIL);
    EXPECT_EQ(api->EnableVBZ(0), S_OK);
}

TEST_F(ModuleBusTest, RegisteringTheModuleTwiceChangesNothing) {
    ComModule module;
    ASSERT_EQ(ComModule::Load(LANYX_API_MODULE, &module), S_OK);
    auto* reg = reinterpret_cast<HRESULT (*)()>(dlsym(module.NativeHandle(), "DllRegisterServer"));
    auto* unreg = reinterpret_cast<HRESULT (*)()>(dlsym(module.NativeHandle(), "DllUnregisterServer"));
    ASSERT_TRUE(reg && unreg);
    ASSERT_EQ(reg(), S_OK);
    std::string first, second;
    const std::string hive = Registry::Default().HivePath(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(AtomicFile::Read(hive, &first));
    EXPECT_NE(first.find(std::filesystem::canonical(LANYX_API_MODULE).string()), std::string::npos);
    ASSERT_EQ(reg(), S_OK);
    ASSERT_TRUE(AtomicFile::Read(hive, &second));
    EXPECT_EQ(first, second);
    ASSERT_EQ(unreg(), S_OK);
    HKEY key = nullptr;
    EXPECT_NE(Registry::Default().OpenKey(HKEY_CLASSES_ROOT, u"CLSID\\{97631BF1-B6DA-46E9-BB6E-893DC5E01578}", &key),
              ERROR_SUCCESS);
}

TEST_F(ModuleBusTest, TheClientsObjectRefusesCallersOfAnotherUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run a caller as another user";
    ComPtr<IZRIMAPI> api = LoadApi();
    ASSERT_TRUE(api);
    ComPtr<CRecordingHostView> view = MakeComObject<CRecordingHostView>();
    api->SetHost(static_cast<ILanyxHTMLView*>(view.Get()));
    CBstr uin(u"8");
    ASSERT_EQ(As<IZRIMAPIMgr>(api.Get())->Register(uin.Get(), 8), S_OK);
    std::string listed;
    ASSERT_EQ(RunPumping({kYomi, "list"}, &listed), 0);
    // "<sender> <path> pid=... uin=8"
    std::istringstream words(listed);
    std::string sender, path;
    words >> sender >> path;
    ASSERT_FALSE(path.empty()) << listed;

    // Another user's call is refused; the caller runs while this test's loop turns.
    struct Caller {
        std::atomic<bool> done{false};
        int status = -1;
        std::string err;
    } other;
    std::thread caller([&] {
        other.status = RunAs({"gdbus", "call", "--session", "--dest", sender, "--object-path", path, "--method",
                              "com.corvane.Yomi.App1.WebPresence", "uin=5&service=1"},
                             65534, &other.err);
        other.done = true;
    });
    PumpUntil([&] { return other.done.load(); });
    caller.join();
    EXPECT_NE(other.status, 0);
    EXPECT_NE(other.err.find("Only the user who runs this service may call it"), std::string::npos) << other.err;
    EXPECT_TRUE(view->calls.empty());
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    g_env = new ModuleEnvironment;
    ::testing::AddGlobalTestEnvironment(g_env);
    return RUN_ALL_TESTS();
}
