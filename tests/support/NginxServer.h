#pragma once
// A real nginx on 127.0.0.1 for tests: its own prefix folder, a document root, extra
// location blocks, and an access log that records the request headers tests check.
#include <string>
#include <sys/types.h>

class NginxServer {
public:
    /// `locations` is inserted into the server block as is.
    explicit NginxServer(const std::string& locations = "");
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool Running() const { return m_pid > 0 && m_port > 0; }
    int Port() const { return m_port; }
    std::string Url(const std::string& path) const;
    std::string Root() const { return m_dir + "/www"; }
    /// Writes a file under the document root, creating its folders.
    void Put(const std::string& name, const std::string& bytes) const;
    /// Lines of the access log: "METHOD URI STATUS range=<Range> ims=<If-Modified-Since> ua=<User-Agent>".
    std::string AccessLog() const;
    const std::string& Error() const { return m_error; }

private:
    std::string m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
    std::string m_error;
};
