// libFuzzer target: a pushed event's body, framed as the service center frames it and handed
// to the dispatcher as the socket would (twice, so the repeat's path runs too). The real push
// receiver decodes and reads its fields, and its page calls run as the loop's top level would
// run them, into a page that takes everything.
#include "tests/support/ProtocolFakes.h"
#include "common/Clock.h"
#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "client/session/PushMsgReceiver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

class AcceptingPage final : public ISessionHost {
public:
    int CallPage(const std::u16string& name, PageArgs args, VARIANT* result) override {
        (void)TextConv::ToUtf8(name);
        for (const VARIANT& arg : args)
            if (arg.vt == VT_BSTR) (void)TextConv::ToUtf8(std::u16string_view(arg.bstrVal, SysStringLen(arg.bstrVal)));
        if (result) {
            VariantClear(result);
            result->vt = VT_I4;
            result->lVal = 1;  // the page ran it: the new-message sound's rule runs as well
        }
        return 1;
    }
    void ShowLoginWindow(const std::u16string& url) override { (void)TextConv::ToUtf8(url); }
    void ShowNotifyMsg(const std::u16string& title, const std::u16string& content, const std::u16string& url) override {
        (void)TextConv::ToUtf8(title + content + url);
    }
    bool GetAlterAudio() override { return true; }
    bool GetShowTips() override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The built-in settings (the forced logout reads the logout page's address) and a fixed
    // time zone for the new case's local time.
    setenv("LANYX_CONFIG_FILE", "/nonexistent/lanyx-fuzz/Lanyx.dat", 1);
    setenv("TZ", "CST-8", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static TestClock clock;
    const WORD cmd = kPushCommands[data[0] % std::size(kPushCommands)];
    const Bytes datagram = Datagram(cmd, 77, Bytes(data + 1, data + size), 7, 3);

    DispatcherRig rig;
    rig.udp->record = false;
    for (WORD c : kPushCommands) rig.center->UnregisterPushSink(c, rig.pushes.Get());
    AcceptingPage page;
    {
        CPushMsgReceiver receiver;
        receiver.SetHost(&page);
        if (!receiver.Initialise(rig.center.Get())) __builtin_trap();
        rig.udp->Deliver(datagram, "127.0.0.1", 8000);
        rig.udp->Deliver(datagram, "127.0.0.1", 8000);
        MainLoop::RunTopLevelTasks();
    }
    return 0;
}
