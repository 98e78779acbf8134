/*
 * Runs the client's session core with no windows. Open creates the UDP socket and wires sender,
 * dispatcher, probe watch, session logic and push receiver. Probe then runs the main loop until
 * the server list arrives and every echo settles, and ranks the servers from the session's own
 * samples. Open must succeed before Probe, since Probe dereferences the watch and the session that
 * Open creates.
 */
#include "tools/agent/AgentCore.h"

#include "common/Clock.h"
#include "common/MainLoop.h"

#include "client/session/ServerList.h"

#include <algorithm>
#include <sys/stat.h>

using namespace std::chrono_literals;

// Only es_logoutByDisconnect is acted on, by calling onSessionLost when it is set; every name
// returns 1, and the result is left untouched.
int CAgentHost::CallPage(const std::u16string& name, PageArgs, VARIANT*) {
    if (name == u"es_logoutByDisconnect" && onSessionLost) onSessionLost();
    return 1;
}

bool tagProbeResult::AnyAnswered() const {
    return std::any_of(ranking.begin(), ranking.end(), [](const tagServerRank& r) { return r.answered > 0; });
}

// When stat fails, the stamp keeps its defaults with exists false, so two missing files compare
// equal. The modification time is folded into nanoseconds: 2 s and 500 ns give 2000000500.
tagListFileStamp tagListFileStamp::Of(const std::string& path) {
    tagListFileStamp stamp;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return stamp;
}

// The receiver is reset first because it holds a raw pointer to the session logic. The socket's
// sink is cleared before the socket is closed.
CAgentCore::~CAgentCore() {
    m_receiver.reset();
    m_logic.reset();
    if (m_center) m_center->SetDataSender(nullptr);
    if (m_socket) {
        m_socket->RegisterSink(nullptr);
        m_socket->Close();
    }
}

bool CAgentCore::Open(std::string* error) {
    Util::Network::InitNetwork();
    if (FAILED(Util::Network::CreateUDP(1, m_socket.Put())) || !m_socket) {
        *error = "cannot create a UDP socket";
        return false;
    }
    // The socket takes a free port from this range, and the port it got is read back after a
    // successful Open.
    auto range = Util::Data::NewData();
    range->SetWord(u"wPortFrom", 4000);
    range->SetWord(u"wPortTo", 6000);
    if (m_socket->Open(range.Get()) <= 0) {
        *error = "no free UDP port in 4000-6000";
        return false;
    }
    m_port = m_socket->GetLocalPort();
    m_sender = MakeComObject<CUDPDataSender>();
    m_center = MakeComObject<CCsCenter>();
    m_watch = MakeComObject<CProbeWatch>(m_center.Get());
    m_sender->SetUDP(m_socket.Get(), TRUE);
    m_center->SetDataSender(m_sender.Get());
    m_logic = std::make_unique<CLanyxStatLogic>();
    m_logic->SetHost(&m_host);
    m_logic->SetCsCenter(m_watch.Get());
    m_logic->SetDataSender(m_sender.Get());
    m_receiver = std::make_unique<CPushMsgReceiver>();
    m_receiver->SetHost(&m_pushHost);
    m_receiver->SetSession(m_logic.get());
    if (!m_receiver->Initialise(m_watch.Get())) {
        *error = "cannot register for pushed events";
        return false;
    }
    return true;
}

tagProbeResult CAgentCore::Probe(std::chrono::milliseconds listLimit, std::chrono::milliseconds probeLimit) {
    tagProbeResult result;
    m_watch->ClearSamples();
    // Online calls are counted before the download, so only a later call ends the wait below.
    unsigned before = m_watch->OnlineCalls();
    result.savedList = tagListFileStamp::Of(ServerList::FilePath());
    m_logic->DownloadServerList();
    // A failed download ends twice, first with an empty list; the list read from the file
    // follows at once.
    if (!MainLoop::RunUntil([&] { return m_cancelled || m_watch->OnlineCalls() > before; }, listLimit) ||
        m_cancelled)
        return result;
    result.listArrived = true;
    // This waits up to one more second for servers, which gets past the empty list that a failed
    // download reports first.
    MainLoop::RunUntil([&] { return m_cancelled || !m_logic->Servers().empty(); }, 1s);
    tagListFileStamp now = tagListFileStamp::Of(ServerList::FilePath());
    result.listDownloaded = now.exists && !(now == result.savedList);

    // With 5 servers, 5 × kEchoPasses echoes must be sent. An empty list needs none, so only the
    // settling of echoes already sent is waited for.
    const unsigned expected = static_cast<unsigned>(m_logic->Servers().size()) * CLanyxStatLogic::kEchoPasses;
    result.settled = MainLoop::RunUntil(
        [&] {
            return m_cancelled ||
                   (m_watch->EchoesSent() >= expected && m_watch->EchoesSettled() >= m_watch->EchoesSent());
        },
        probeLimit);
    // Scores come from the session's own samples, so the top row is always its choice.
    result.ranking = RankServers(m_logic->Servers(), m_logic->Samples(), m_watch->Replies(),
                                 Clock::Get().HighResFrequency());
    result.best = m_logic->GetBestServer();
    return result;
}
