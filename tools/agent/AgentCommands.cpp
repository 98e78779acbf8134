/*
 * Runs lanyx-agent's commands: AgentMain reads global options and one of probe, session or decode,
 * and hands off to RunProbe, RunSession or RunDecode. Each of these writes records through an
 * AgentPrinter, as text lines or as JSON. Probing goes through CAgentCore::Probe; when the server
 * list did not download, ListProblem asks the list URL once more with curl only to explain why.
 * RunSession probes, logs in on one server and then runs the main loop, where a SessionRun shared
 * by the stdin watch, the signal sources and the core's callbacks ends the session through End,
 * which acts at most once.
 */
#include "tools/agent/AgentCommands.h"

#include "tools/agent/AgentCore.h"
#include "tools/agent/PacketDecoder.h"

#include "common/Clock.h"
#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "client/session/LanyxHosts.h"
#include "client/session/ServerList.h"

#include <curl/curl.h>
#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

using namespace std::chrono_literals;

const char kAgentUsage[] =
    "Usage: lanyx-agent [--json] [--cgi-host HOST[:PORT]] COMMAND [ARGS]\n"
    "       lanyx-agent --help | --version\n"
    "\n"
    "The Lanyx client's network core without its windows: for agents and support staff.\n"
    "\n"
    "Commands:\n"
    "  probe      Download the server list, probe every server five times as the client does,\n"
    "             and print the ranking, best first. Exit 0 when some server answered, 1 when\n"
    "             none did, 5 when the list did not download: the list an earlier run saved is\n"
    "             probed then, and the reason and the saved list's date go to standard error.\n"
    "  session --key K --boss B --worker W --group G [--server ID] [--close-all]\n"
    "             Probe, start the session on server ID (default: the best), keep it alive and\n"
    "             print every pushed event. Each input line \"CASEID TEXT\" is sent as a chat\n"
    "             message. End of input, SIGINT or SIGTERM log out (reason 0, or 1 with\n"
    "             --close-all). Exit 3 when heartbeats went unanswered, 4 on a forced logout.\n"
    "  decode [--key K] HEX...\n"
    "             Decode datagrams given in hex: frame fields, command, body fields (decrypted\n"
    "             with the session key K when needed). Exit 1 when one was not a packet or its\n"
    "             body did not decode.\n"
    "\n"
    "Options:\n"
    "  --json            one JSON object per line on standard output; diagnostics on standard error\n"
    "  --cgi-host H[:P]  the member-cgi host that serves the server list (also LANYX_CGI_HOST)\n"
    "  --help            this text\n"
    "  --version         the version\n";

namespace {

std::string AddressOf(const tagSrvAddr& s) { return TextConv::ToUtf8(s.strIp) + ":" + std::to_string(s.wPort); }

// Converts high-resolution clock ticks to microseconds; a zero frequency gives 0 instead of a
// division by zero. For example, 5,000 ticks at 10,000,000 Hz give 5,000 × 1,000,000 / 10,000,000
// = 500 µs.
std::int64_t Microseconds(std::uint64_t ticks) {
    std::uint64_t f = Clock::Get().HighResFrequency();
    return static_cast<std::int64_t>(f ? (ticks * 1000000u) / f : 0);
}

// Formats ticks as milliseconds with three decimals, or "-" when there is no value; 500 µs prints
// as "0.500 ms".
std::string Millis(std::optional<std::uint64_t> ticks) {
    if (!ticks) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(Microseconds(*ticks)) / 1000.0);
    return text;
}

void EmitRanking(const tagProbeResult& probe, AgentPrinter& out) {
    char heading[160];
    // These column widths match the per-server line below, so the text form lines up under its
    // heading.
    std::snprintf(heading, sizeof heading, "%-4s  %-10s  %-21s  %7s  %8s  %12s  %12s", "rank", "id", "address",
                  "samples", "answered", "fastest", "score");
    out.Heading(heading);
    // One record per entry, in the order of probe.ranking. A missing score or fastest reply is
    // written with Nothing in the record and as "-" in the text.
    for (const tagServerRank& r : probe.ranking) {
        AgentRecord rec("server");
        rec.Num("rank", r.rank).Num("id", r.server.dwId).Text("address", AddressOf(r.server));
        rec.Num("position", r.position).Num("samples", r.samples).Num("answered", r.answered);
        if (r.score) rec.Num("score", static_cast<std::int64_t>(*r.score)).Num("score_us", Microseconds(*r.score));
        else rec.Nothing("score").Nothing("score_us");
        if (r.fastestReply) rec.Num("fastest_us", Microseconds(*r.fastestReply));
        else rec.Nothing("fastest_us");
        // probe.best holds a server id and is negative when no server answered; the sign is
        // checked before the cast so that a negative value cannot match an id.
        bool best = probe.best >= 0 && static_cast<DWORD>(probe.best) == r.server.dwId;
        rec.Flag("best", best);
        char line[200];
        std::snprintf(line, sizeof line, "%-4u  %-10u  %-21s  %7u  %8u  %12s  %12s%s", r.rank, r.server.dwId,
                      AddressOf(r.server).c_str(), r.samples, r.answered, Millis(r.fastestReply).c_str(),
                      Millis(r.score).c_str(), best ? "  best" : "");
        out.Emit(rec, line);
    }
}

/// Why `url` brings no server list, found by asking once more: the session's downloader
/// tells its owner only that the download failed.
std::string ListProblem(const std::string& url) {
    CURL* e = curl_easy_init();
    if (!e) return "the reason is unknown";
    struct Body {
        std::string bytes;
        bool tooLarge = false;
    } body;
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its time-outs, so the transfer does not depend on the
    // process's signal handling.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    // Returning less than size × n makes curl abort the transfer. This is how an answer larger
    // than ServerList::kMaxFileBytes stops early, and tooLarge tells that abort apart from a
    // network error.
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* p) -> std::size_t {
        auto* b = static_cast<Body*>(p);
        if (b->bytes.size() + size * n > ServerList::kMaxFileBytes) {
            b->tooLarge = true;
            return 0;
        }
        b->bytes.append(data, size * n);
        return size * n;
    });
    CURLcode rc = curl_easy_perform(e);
    long status = 0, osError = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osError);
    curl_easy_cleanup(e);
    // tooLarge is checked first, because the aborted write also turns rc into an error.
    if (body.tooLarge) return "the answer is larger than a server list may be";
    if (rc != CURLE_OK) {
        // Prefers curl's detailed message when it filled the buffer, falls back to the generic
        // text for the code, and appends the OS error when curl recorded one.
        std::string why = *error ? error : curl_easy_strerror(rc);
        if (osError) why += std::string(" (") + std::strerror(static_cast<int>(osError)) + ")";
        return why;
    }
    // Only a 200 answer with a non-empty parsed list counts as good; when this second request
    // brings one, the first failure stays unexplained.
    if (status != 200) return "the server answered HTTP " + std::to_string(status);
    if (ServerList::Parse(body.bytes).empty()) return "the answer holds no server list";
    return "it failed, though asking once more brought a list";
}

// Local wall-clock time of a nanosecond epoch stamp, to the second; 1,500,000,000,000,000,000 ns
// becomes 1,500,000,000 s before conversion. The text is empty when localtime_r fails.
std::string LocalTime(long long epochNs) {
    std::time_t t = static_cast<std::time_t>(epochNs / 1000000000LL);
    std::tm tm{};
    char text[32] = "";
    if (localtime_r(&t, &tm)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

/// Says that the list did not download, why, and what was probed instead.
void ReportListFallback(const tagProbeResult& probe, AgentPrinter& out) {
    std::string url = ServerList::Url();
    std::string problem = ListProblem(url);
    AgentRecord rec("list");
    rec.Flag("downloaded", false).Text("url", url).Text("problem", problem);
    // The diagnostic depends on whether an earlier run saved a list and whether its ranking came
    // out empty. The record is emitted only in JSON mode, because in text mode standard error
    // already carries it.
    if (probe.savedList.exists) {
        std::string saved = LocalTime(probe.savedList.mtimeNs);
        rec.Text("saved", saved);
        std::fprintf(stderr, "lanyx-agent: the server list download failed: %s\n", problem.c_str());
        if (probe.ranking.empty())
            std::fprintf(stderr, "lanyx-agent: the list saved by an earlier run (%s) is empty or unreadable\n",
                         saved.c_str());
        else
            std::fprintf(stderr, "lanyx-agent: probing the list saved by an earlier run instead (%s, %s)\n",
                         saved.c_str(), ServerList::FilePath().c_str());
    } else {
        rec.Nothing("saved");
        std::fprintf(stderr, "lanyx-agent: the server list download failed: %s; no earlier run saved a list\n",
                     problem.c_str());
    }
    if (out.Json()) out.Emit(rec);
}

/// Probes and reports; false (after a diagnostic) when nothing can be used.
bool ProbeAndReport(CAgentCore& core, tagProbeResult* probe, AgentPrinter& out) {
    std::fprintf(stderr, "lanyx-agent: server list from %s\n", ServerList::Url().c_str());
    *probe = core.Probe(30s, 20s);
    if (core.Cancelled()) return false;
    if (!probe->listArrived) {
        std::fprintf(stderr, "lanyx-agent: the server list download did not end within 30 s\n");
        return false;
    }
    if (!probe->listDownloaded) ReportListFallback(*probe, out);
    // An empty ranking after a failed download was already explained by ReportListFallback, so
    // only an empty downloaded list gets its own message.
    if (probe->ranking.empty()) {
        if (probe->listDownloaded) std::fprintf(stderr, "lanyx-agent: the server list is empty\n");
        return false;
    }
    // Unsettled echoes still give a ranking, which is printed after the warning.
    if (!probe->settled) std::fprintf(stderr, "lanyx-agent: some echoes were still unsettled after 20 s\n");
    EmitRanking(*probe, out);
    return true;
}

// Accepts only a whole, non-empty decimal number up to 0xFFFFFFFF and leaves out untouched on
// failure. The leading '-' check is needed because strtoull accepts a minus sign and wraps the
// value, so "-1" would otherwise pass as 4294967295.
bool ParseDword(const char* text, DWORD* out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || *end || v > 0xFFFFFFFFull || text[0] == '-') return false;
    *out = static_cast<DWORD>(v);
    return true;
}

// ------------------------------------------------------------------------------------------
// The session's input and shutdown, on the main loop.

struct SessionRun {
    CAgentCore* core = nullptr;
    AgentPrinter* out = nullptr;
    const tagSessionOptions* options = nullptr;
    GIOChannel* input = nullptr;
    // The stdin watch's source id; OnInput resets it to 0 when it removes the watch itself, so
    // that RunSession removes only a watch that is still attached.
    guint inputWatch = 0;
    int exitCode = kExitOk;
    // Signals, end of input, a forced logout and a lost session may each call End; ended lets only
    // the first one set exitCode and act.
    bool ended = false;

    // Cancels the core first, so that a probe still running returns. Only a normal end while
    // online sends the logout, with reason 1 for --close-all and 0 otherwise; a failure exit sends
    // no logout and emits no record.
    void End(int code, const char* cause) {
        if (ended) return;
        ended = true;
        exitCode = code;
        core->Cancel();
        if (code == kExitOk && core->Session().IsOnline()) {
            DWORD reason = options->closeAll ? 1 : 0;
            core->Session().Logout(reason);  // sent at once, in five copies
            out->Emit(AgentRecord("logout").Num("reason", reason).Text("cause", cause));
        } else if (code == kExitOk) {
            out->Emit(AgentRecord("stopped").Text("cause", cause));
        }
        // When End comes before the loop starts, RunSession sees ended and never enters
        // MainLoop::Run.
        MainLoop::Quit();
    }

    // Strips line endings, skips blank lines and splits at the first space: "42 hello there" sends
    // "hello there" on case 42 as the session's worker. A line without a space, or with a case id
    // that is not a number, is reported on standard error and dropped. The record marks the
    // message accepted only when SendChatMsg returned 1.
    void OnLine(std::string line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty()) return;
        std::size_t space = line.find(' ');
        DWORD caseId = 0;
        if (space == std::string::npos || !ParseDword(line.substr(0, space).c_str(), &caseId)) {
            std::fprintf(stderr, "lanyx-agent: ignored input line (expected \"CASEID TEXT\"): %s\n", line.c_str());
            return;
        }
        std::string text = line.substr(space + 1);
        int sent = core->Session().SendChatMsg(options->worker, caseId, TextConv::FromUtf8(text));
        AgentRecord rec("sent");
        rec.Num("case", caseId).Text("text", text).Flag("accepted", sent == 1);
        out->Emit(rec);
    }
};

// Reads one line per wake-up. G_IO_STATUS_AGAIN keeps the watch; end of file, an error or a normal
// status without a line ends the session normally and removes the watch.
gboolean OnInput(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* run = static_cast<SessionRun*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line) {
        run->OnLine(std::string(line, length));
        g_free(line);
        return G_SOURCE_CONTINUE;
    }
    g_free(line);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    // Cleared before End, because returning G_SOURCE_REMOVE already removes this source and
    // RunSession must not remove it again.
    run->inputWatch = 0;
    run->End(kExitOk, "end of input");
    return G_SOURCE_REMOVE;
}

gboolean OnSigint(gpointer data) {
    static_cast<SessionRun*>(data)->End(kExitOk, "SIGINT");
    // The signal source is kept, so a second signal only reaches End, which then does nothing.
    return G_SOURCE_CONTINUE;
}
gboolean OnSigterm(gpointer data) {
    static_cast<SessionRun*>(data)->End(kExitOk, "SIGTERM");
    return G_SOURCE_CONTINUE;
}

}  // namespace

// Exit status: a list that did not download gives kExitListDownloadFailed even when a saved list
// ranked well, then an unusable probe gives kExitFailed, and kExitOk follows only if some server
// answered.
int RunProbe(AgentPrinter& out) {
    CAgentCore core;
    std::string error;
    if (!core.Open(&error)) {
        std::fprintf(stderr, "lanyx-agent: %s\n", error.c_str());
        return kExitFailed;
    }
    tagProbeResult probe;
    bool usable = ProbeAndReport(core, &probe, out);
    // A ranking of a saved list may look healthy; the status must still show that the
    // marketplace's list could not be had.
    if (probe.listArrived && !probe.listDownloaded && !core.Cancelled()) return kExitListDownloadFailed;
    if (!usable) return kExitFailed;
    return probe.AnyAnswered() ? kExitOk : kExitFailed;
}

int RunSession(const tagSessionOptions& options, AgentPrinter& out) {
    CAgentCore core;
    std::string error;
    if (!core.Open(&error)) {
        std::fprintf(stderr, "lanyx-agent: %s\n", error.c_str());
        return kExitFailed;
    }
    SessionRun run;
    run.core = &core;
    run.out = &out;
    run.options = &options;

    // Signals are watched from the start so that Ctrl-C during probing ends cleanly too.
    guint sigint = g_unix_signal_add(SIGINT, OnSigint, &run);
    guint sigterm = g_unix_signal_add(SIGTERM, OnSigterm, &run);
    auto removeSignals = [&] {
        g_source_remove(sigint);
        g_source_remove(sigterm);
    };

    tagProbeResult probe;
    // ended is checked before and after probing. A signal during the probe cancels the core, and
    // ProbeAndReport then returns false; this counts as a clean stop with kExitOk, not as a
    // failure.
    if (run.ended || !ProbeAndReport(core, &probe, out) || run.ended) {
        removeSignals();
        return run.ended ? kExitOk : kExitFailed;
    }
    DWORD serverId = 0;
    // An explicit --server is used even if that server did not answer; otherwise the probe's best;
    // with neither there is no server to log in to.
    if (options.server) {
        serverId = *options.server;
    } else if (probe.best >= 0) {
        serverId = static_cast<DWORD>(probe.best);
    } else {
        std::fprintf(stderr, "lanyx-agent: no server answered; name one with --server\n");
        removeSignals();
        return kExitFailed;
    }

    // These callbacks capture run, out and core by reference; after the loop they are reset before
    // core goes out of scope.
    core.PushHost().SetEventHandler([&](const AgentRecord& event) { out.Emit(event); });
    // The forced logout ends with the login window, after the page has heard of it.
    core.PushHost().SetLoginWindowHandler([&](const std::u16string&) { run.End(kExitForcedLogout, "forced logout"); });
    // For 0x0206 without a reply, emits a heartbeat-timeout record with the session's failure
    // count, unless the run has ended. For 0x0204, the case and message id come from the request
    // and, when there is a reply, the result byte from the reply; without a reply the record is a
    // chat-timeout.
    core.Watch().SetObserver([&](WORD cmd, IZRData* reply, IZRData* request) {
        if (cmd == 0x0206 && !reply && !run.ended) {
            out.Emit(AgentRecord("heartbeat-timeout").Num("failed", core.Session().FailedCount()));
            return;
        }
        if (cmd != 0x0204) return;
        DWORD caseId = 0;
        WORD msgId = 0;
        request->GetDWord(u"dwCaseId", &caseId);
        request->GetWord(u"wMsgId", &msgId);
        AgentRecord rec(reply ? "chat-reply" : "chat-timeout");
        rec.Num("case", caseId).Num("msg_id", msgId);
        BYTE result = 0;
        if (reply && SUCCEEDED(reply->GetByte(u"cResult", &result))) rec.Num("result", result);
        out.Emit(rec);
    });
    core.Host().onSessionLost = [&] {
        // Reported once the time-out that ended the session has been reported itself.
        MainLoop::Post([&] {
            // The posted task runs on a later loop turn, so ended is checked again in case a
            // signal or end of input came first.
            if (run.ended) return;
            out.Emit(AgentRecord("session-lost").Num("failed_heartbeats", core.Session().FailedCount()));
            run.End(kExitSessionLost, "heartbeats unanswered");
        });
    };

    std::u16string key = TextConv::FromUtf8(options.key);
    // StartLogin returning false means serverId is not a usable entry; the push handlers set above
    // are withdrawn before the early return.
    if (!core.Session().StartLogin(key, options.boss, options.worker, options.group, serverId)) {
        std::fprintf(stderr, "lanyx-agent: server %u is not a usable entry of the server list\n", serverId);
        core.PushHost().SetEventHandler(nullptr);
        core.PushHost().SetLoginWindowHandler(nullptr);
        removeSignals();
        return kExitFailed;
    }
    const tagSrvAddr* chosen = nullptr;
    // The last entry with this id wins; when none matches, the address is empty.
    for (const auto& s : core.Session().Servers())
        if (s.dwId == serverId) chosen = &s;
    AgentRecord online("online");
    online.Num("server", serverId).Text("address", chosen ? AddressOf(*chosen) : "");
    online.Num("boss", options.boss).Num("worker", options.worker).Num("group", options.group);
    online.Num("local_port", core.LocalPort());
    out.Emit(online);

    run.input = g_io_channel_unix_new(STDIN_FILENO);
    // A null encoding makes the channel binary, so input bytes reach OnLine unconverted and are
    // read there as UTF-8.
    g_io_channel_set_encoding(run.input, nullptr, nullptr);
    // G_IO_HUP and G_IO_ERR are watched as well, so a closed or failed input wakes OnInput and
    // ends the session.
    run.inputWatch = g_io_add_watch(run.input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), OnInput, &run);

    // The loop is entered only if nothing has ended the session yet; an earlier End has already
    // asked it to quit.
    if (!run.ended) MainLoop::Run();

    // Skipped when OnInput already removed its own watch and set inputWatch to 0.
    if (run.inputWatch) g_source_remove(run.inputWatch);
    g_io_channel_unref(run.input);
    removeSignals();
    core.PushHost().SetEventHandler(nullptr);
    core.PushHost().SetLoginWindowHandler(nullptr);
    core.Watch().SetObserver(nullptr);
    core.Host().onSessionLost = nullptr;
    return run.exitCode;
}

// Numbers datagrams from 1. A string that is not hex is reported and skipped; any datagram that is
// not a packet, or whose body did not decode, makes the result kExitFailed, but the rest are still
// decoded. The key is converted once and shared by every decode.
int RunDecode(const std::optional<std::string>& key, const std::vector<std::string>& datagrams, AgentPrinter& out) {
    std::optional<std::vector<BYTE>> keyBytes;
    if (key) keyBytes = SessionKeyFromText(TextConv::FromUtf8(*key));
    int code = kExitOk;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        std::size_t index = i + 1;
        auto bytes = ParseHex(datagrams[i]);
        if (!bytes) {
            AgentRecord rec("datagram");
            rec.Num("index", static_cast<std::int64_t>(index)).Flag("packet", false).Text("problem", "not hex");
            out.Emit(rec, "#" + std::to_string(index) + "  not a packet: not hex");
            code = kExitFailed;
            continue;
        }
        DecodedDatagram d = DecodeDatagram(bytes->data(), bytes->size(), keyBytes ? &*keyBytes : nullptr);
        if (!d.isPacket || !d.bodyDecoded) code = kExitFailed;
        out.Emit(DatagramRecord(d, index), DatagramText(d, index));
    }
    return code;
}

// The first pass finds --help and --version anywhere, so they win over any usage error. The values
// of --key and --cgi-host are stepped over, so a key spelled "--help" does not trigger help.
int AgentMain(int argc, char** argv, std::FILE* out, std::FILE* err) {
    bool json = false;
    for (int k = 1; k < argc; ++k) {
        std::string_view a = argv[k];
        if (a == "--help" || a == "-h") {
            std::fputs(kAgentUsage, out);
            return kExitOk;
        }
        if (a == "--version") {
            std::fprintf(out, "lanyx-agent %s\n", LANYX_VERSION);
            return kExitOk;
        }
        if (a == "--key" || a == "--cgi-host") ++k;  // their values may be anything
    }
    int i = 1;
    auto usage = [&](const std::string& problem) {
        std::fprintf(err, "lanyx-agent: %s\nTry 'lanyx-agent --help' for more information.\n", problem.c_str());
        return kExitUsage;
    };
    // Global options must come before the command; the first argument that does not start with '-'
    // is taken as the command.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string_view a = argv[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--cgi-host") {
            if (i + 1 >= argc) return usage("--cgi-host needs HOST[:PORT]");
            std::string host = argv[++i];
            if (!LanyxHosts::IsValidHost(host)) return usage("--cgi-host: not a host or host:port: " + host);
            // The host reaches the rest of the program through LANYX_CGI_HOST and replaces any
            // value already in the environment.
            setenv("LANYX_CGI_HOST", host.c_str(), 1);
        } else {
            return usage("unknown option " + std::string(a));
        }
    }
    if (i >= argc) return usage("no command");
    std::string_view command = argv[i++];
    AgentPrinter printer(json, out);

    if (command == "probe") {
        if (i < argc) return usage("probe takes no arguments");
        return RunProbe(printer);
    }
    if (command == "decode") {
        std::optional<std::string> key;
        std::vector<std::string> datagrams;
        for (; i < argc; ++i) {
            std::string_view a = argv[i];
            // --key may appear anywhere among the datagrams; when it is given twice, the last
            // value wins.
            if (a == "--key") {
                if (i + 1 >= argc) return usage("--key needs the session key");
                key = argv[++i];
            } else {
                datagrams.emplace_back(a);
            }
        }
        if (datagrams.empty()) return usage("decode needs at least one datagram in hex");
        return RunDecode(key, datagrams, printer);
    }
    if (command == "session") {
        tagSessionOptions options;
        bool haveKey = false, haveBoss = false, haveWorker = false, haveGroup = false;
        for (; i < argc; ++i) {
            std::string_view a = argv[i];
            if (a == "--close-all") {
                options.closeAll = true;
                continue;
            }
            // Every option except --close-all takes the next argument as its value, even one
            // starting with '-'. The --key value is kept as given; the others must parse as
            // DWORDs, so "--server x" fails with "--server: not a number: x".
            if (i + 1 >= argc) return usage(std::string(a) + " needs a value");
            const char* v = argv[++i];
            DWORD n = 0;
            if (a == "--key") {
                options.key = v;
                haveKey = true;
                continue;
            }
            if (!ParseDword(v, &n)) return usage(std::string(a) + ": not a number: " + v);
            if (a == "--boss") options.boss = n, haveBoss = true;
            else if (a == "--worker") options.worker = n, haveWorker = true;
            else if (a == "--group") options.group = n, haveGroup = true;
            else if (a == "--server") options.server = n;
            else return usage("unknown session option " + std::string(a));
        }
        // --server and --close-all are optional; the key and the three ids must all be given.
        if (!haveKey || !haveBoss || !haveWorker || !haveGroup)
            return usage("session needs --key, --boss, --worker and --group");
        return RunSession(options, printer);
    }
    return usage("unknown command " + std::string(command));
}
