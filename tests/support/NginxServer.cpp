/*
 * Runs a private nginx for one test: a temporary folder holds its configuration, document root,
 * temporary paths and logs, and the server listens on a loopback port found just before it starts.
 * The constructor writes the configuration, spawns nginx in the foreground and waits until the
 * port accepts connections, trying again with a new port when nginx exits first. Put and AccessLog
 * work on files in that folder while the server runs; the destructor stops the process and deletes
 * the folder.
 */
#include "tests/support/NginxServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Binds to port 0 on loopback so the kernel picks a free port, reads it back and releases it; 0
// when bind fails. Another process can take the port before nginx binds it, which the
// constructor's retries cover.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

// True once something listens on the loopback port; this is the constructor's readiness test.
bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

NginxServer::NginxServer(const std::string& locations) {
    char tmpl[] = "/tmp/lanyx-nginx-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        m_error = "mkdtemp failed";
        return;
    }
    m_dir = tmpl;
    // www is the document root and tmp holds the temporary paths named in the configuration.
    std::system(("mkdir -p " + m_dir + "/www " + m_dir + "/tmp").c_str());
    // Up to five attempts, each with a fresh port; the loop ends as soon as one nginx accepts
    // connections.
    for (int tries = 0; tries < 5 && m_pid <= 0; ++tries) {
        m_port = FreePort();
        std::ofstream conf(m_dir + "/nginx.conf");
        // daemon off and master_process off keep nginx as the spawned process itself, so the
        // spawned pid is the one to signal and reap.
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "error_log " << m_dir << "/error.log;\npid " << m_dir << "/nginx.pid;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "  log_format lanyx '$request_method $request_uri $status range=$http_range "
                "ims=$http_if_modified_since ua=$http_user_agent';\n"
             << "  access_log " << m_dir << "/access.log lanyx;\n"
             << "  client_body_temp_path " << m_dir << "/tmp/body;\n"
             << "  proxy_temp_path " << m_dir << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << m_dir << "/tmp/fastcgi;\n"
             << "  uwsgi_temp_path " << m_dir << "/tmp/uwsgi;\n"
             << "  scgi_temp_path " << m_dir << "/tmp/scgi;\n"
             << "  if_modified_since before;\n"
             << "  default_type application/octet-stream;\n"
             << "  server {\n    listen 127.0.0.1:" << m_port << ";\n    root " << m_dir << "/www;\n"
             << locations << "\n  }\n}\n";
        conf.close();
        std::string prefix = m_dir + "/", confPath = m_dir + "/nginx.conf", errLog = m_dir + "/error.log";
        const char* argv[] = {"/usr/sbin/nginx", "-p", prefix.c_str(), "-c", confPath.c_str(), "-e", errLog.c_str(),
                              nullptr};
        pid_t pid = -1;
        // A spawn failure ends the constructor at once, with no retry.
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            m_error = "cannot start /usr/sbin/nginx";
            return;
        }
        // Polls every 20 ms for up to 200 rounds, about 4 seconds.
        for (int i = 0; i < 200; ++i) {
            if (Accepts(m_port)) {
                m_pid = pid;
                break;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) break;  // exited: port taken or bad config
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The failed child is killed and reaped before the next try, and its error log becomes
        // m_error.
        if (m_pid <= 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            std::ifstream err(errLog);
            std::stringstream ss;
            ss << err.rdbuf();
            m_error = ss.str();
        }
    }
    // With no running server the port reads as 0, so Running() is false.
    if (m_pid <= 0) m_port = 0;
}

NginxServer::~NginxServer() {
    // SIGQUIT asks nginx to finish gracefully; it gets about 2 seconds (100 polls of 20 ms) before
    // SIGKILL.
    if (m_pid > 0) {
        ::kill(m_pid, SIGQUIT);
        bool reaped = false;
        for (int i = 0; i < 100 && !reaped; ++i) {
            reaped = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
            if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Once reaped, the pid may already belong to someone else: never signal it again.
        if (!reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Removes the whole prefix folder, logs and document root included.
    if (!m_dir.empty()) std::system(("rm -rf " + m_dir).c_str());
}

std::string NginxServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// Overwrites any file of that name; `name` may contain slashes, whose folders are created first.
void NginxServer::Put(const std::string& name, const std::string& bytes) const {
    std::string path = Root() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

std::string NginxServer::AccessLog() const {
    // nginx writes the log line after the reply; give it a moment to land.
    std::string text;
    // Up to 50 reads 10 ms apart; returns early once the text ends in a newline, otherwise
    // whatever the last read found, possibly nothing.
    for (int i = 0; i < 50; ++i) {
        std::ifstream f(m_dir + "/access.log");
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
        if (!text.empty() && text.back() == '\n') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}
