#pragma once
// The real marketplace program as a child process, its control API over HTTP, and the real
// client core (socket, sender, dispatcher, session) on this process's GLib loop, with a push
// sink that acknowledges the way the client's push receiver does.
#include "tests/support/MarketplaceProcess.h"
#include "client/session/LanyxStatLogic.h"

#include "common/MainLoop.h"
#include "common/Network.h"
#include "client/protocol/CsCenter.h"
#include "client/protocol/UDPDataSender.h"
#include "client/session/ISessionHost.h"

#include <gio/gio.h>
#include <json-glib/json-glib.h>
#include <libsoup/soup.h>
#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mkt {

using namespace std::chrono_literals;

/// A parsed JSON document; objects and arrays are read through small accessors.
class JsonDoc {
public:
    explicit JsonDoc(const std::string& text) : m_parser(json_parser_new()) {
        if (json_parser_load_from_data(m_parser, text.c_str(), gssize(text.size()), nullptr))
            m_root = json_parser_get_root(m_parser);
    }
    ~JsonDoc() { g_object_unref(m_parser); }
    JsonDoc(const JsonDoc&) = delete;
    JsonDoc& operator=(const JsonDoc&) = delete;
    bool Valid() const { return m_root != nullptr; }
    std::vector<JsonObject*> Items() const {
        std::vector<JsonObject*> out;
        if (!m_root || !JSON_NODE_HOLDS_ARRAY(m_root)) return out;
        JsonArray* a = json_node_get_array(m_root);
        for (guint i = 0; i < json_array_get_length(a); ++i) out.push_back(json_array_get_object_element(a, i));
        return out;
    }
    JsonObject* Object() const { return m_root && JSON_NODE_HOLDS_OBJECT(m_root) ? json_node_get_object(m_root) : nullptr; }

private:
    JsonParser* m_parser;
    JsonNode* m_root = nullptr;
};

inline std::int64_t Int(JsonObject* o, const char* name) {
    return o && json_object_has_member(o, name) ? json_object_get_int_member(o, name) : -1;
}
inline double Num(JsonObject* o, const char* name) {
    return o && json_object_has_member(o, name) ? json_object_get_double_member(o, name) : -1;
}
inline std::string Str(JsonObject* o, const char* name) {
    return o && json_object_has_member(o, name) ? json_object_get_string_member(o, name) : "";
}

/// Runs the loop until pred() holds, evaluating it at most every 50 ms (it may ask the
/// marketplace over HTTP).
inline bool Poll(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    gint64 next = 0;
    bool held = false;
    MainLoop::RunUntil(
        [&] {
            if (held) return true;
            gint64 now = g_get_monotonic_time();
            if (now < next) return false;
            next = now + 50000;
            return held = pred();
        },
        limit);
    g_source_remove(tick);
    return held;
}

/// Lets the loop run for `span` of real time.
inline void RunFor(std::chrono::milliseconds span) {
    MainLoop::RunUntil([] { return false; }, span);
}

/// A session host that only records the page calls and windows asked for.
class QuietHost final : public ISessionHost {
public:
    void ShowMainWindow() override { calls.push_back("ShowMainWindow"); }
    void ShowLoginWindow(const std::u16string&) override { calls.push_back("ShowLoginWindow"); }
    int CallPage(const std::u16string& name, PageArgs, VARIANT*) override {
        calls.push_back(std::string(name.begin(), name.end()));
        return 1;
    }
    void SetTrayState(TrayState) override {}
    void ApiLogin(const std::u16string&, DWORD) override {}
    void ApiEnableVBZ(BOOL) override {}
    void LoadAgentSettings(DWORD, DWORD) override {}
    std::vector<std::string> calls;
};

/// Stands in for the client's push receiver: acknowledges every push but the forced logout
/// with the push number + 1 and the current time, resets the session's failure count, hands
/// each first copy on, and takes the session offline on a forced logout.
class PushSink final : public ComObject<ICsRegisterEventSink> {
public:
    struct Got {
        WORD cmd = 0;
        DWORD seq = 0;
        bool duplicate = false;
        DWORD caseId = 0;
        std::string text;  // "strMsgContent" of a new message
        ComPtr<IZRData> bag;
    };
    static constexpr WORD kPushes[] = {0x101, 0x103, 0x107, 0x109, 0x105, 0x10B};

    explicit PushSink(CLanyxStatLogic** logic) : m_logic(logic) {}
    HRESULT OnPush(IZRData* push, BOOL duplicate, IZRData** ack) override {
        Got got;
        if (push->GetWord(u"CsCmdNo:", &got.cmd) != S_OK) return 1;
        push->GetDWord(u"CsSenderSeq", &got.seq);
        push->GetDWord(u"dwCaseId", &got.caseId);
        got.duplicate = duplicate;
        got.bag = ComPtr<IZRData>(push);
        ComPtr<IZRBuffer> content;
        if (push->GetBuffer(u"strMsgContent", content.Put()) == S_OK && content)
            got.text.assign(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
        if ((got.cmd & 0xFF) != 0x07) {
            auto bag = Util::Data::NewData();
            bag->SetWord(u"CsCmdNo:", WORD(got.cmd + 1));
            bag->SetDWord(u"dwClientUTCTime", DWORD(std::time(nullptr)));
            *ack = bag.Detach();
            if (*m_logic) (*m_logic)->ResetFailedCount();
        }
        copies.push_back(got);
        if (duplicate) return 0;
        delivered.push_back(got);
        if (onDelivered) onDelivered(got);
        if (got.cmd == 0x107 && *m_logic) (*m_logic)->GoOffline();
        return 0;
    }
    std::size_t Delivered(WORD cmd) const {
        std::size_t n = 0;
        for (const auto& g : delivered) n += g.cmd == cmd;
        return n;
    }
    std::vector<Got> copies, delivered;
    std::function<void(const Got&)> onDelivered;

private:
    CLanyxStatLogic** m_logic;
};

/// The client core on 127.0.0.1: socket, reliable sender, dispatcher, session and push sink.
class Core {
public:
    Core() {
        Util::Network::InitNetwork();
        Util::Network::CreateUDP(1, socket.Put());
        if (socket) {
            auto range = Util::Data::NewData();
            range->SetWord(u"wPortFrom", 4000);
            range->SetWord(u"wPortTo", 6000);
            range->SetString(u"strBindIP", u"127.0.0.1");
            opened = socket->Open(range.Get()) > 0;
        }
        sender->SetUDP(socket.Get(), TRUE);
        center->SetDataSender(sender.Get());
        NewLogic();
        for (WORD cmd : PushSink::kPushes) center->RegisterPushSink(cmd, sink.Get());
    }
    ~Core() {
        for (WORD cmd : PushSink::kPushes) center->UnregisterPushSink(cmd, sink.Get());
        logic.reset();
        m_logicPtr = nullptr;
        center->SetDataSender(nullptr);
        if (socket) socket->Close();
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    /// A fresh session object (it reads the list address when it is made).
    void NewLogic() {
        m_logicPtr = nullptr;
        logic = std::make_unique<CLanyxStatLogic>();
        m_logicPtr = logic.get();
        logic->SetHost(&host);
        logic->SetCsCenter(center.Get());
        logic->SetDataSender(sender.Get());
    }

    /// The marketplace's instances as the downloaded list would give them.
    void UseServers(const Marketplace& m) {
        std::vector<tagSrvAddr> list;
        for (std::size_t i = 0; i < m.udpPorts.size(); ++i)
            list.push_back(tagSrvAddr{u"127.0.0.1", m.serverIds[i], m.udpPorts[i]});
        logic->SetServerList(list);
    }

    bool opened = false;
    ComPtr<IZRUDP> socket;
    ComPtr<CUDPDataSender> sender = MakeComObject<CUDPDataSender>();
    ComPtr<CCsCenter> center = MakeComObject<CCsCenter>();
    QuietHost host;
    std::unique_ptr<CLanyxStatLogic> logic;

private:
    CLanyxStatLogic* m_logicPtr = nullptr;

public:
    ComPtr<PushSink> sink = MakeComObject<PushSink>(&m_logicPtr);
};

}  // namespace mkt
