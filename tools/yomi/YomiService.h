#pragma once
// The app manager of the IM platform stand-in, served on a bus connection: it records the
// clients that register and log in (a client not yet registered is refused its login and
// registers instead; that registration logs it in), and hands visitors' web-presence requests to the client
// that registered last. Only callers of the same user are served.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

class CYomiService {
public:
    struct App {
        std::string sender;  // the client's unique bus name
        std::string path;    // its API object
        guint32 pid = 0;
        std::string uinText;
        guint32 uin = 0;
        bool loggedIn = false;
    };

    /// Serves on `connection` (the name is owned separately). `onRecord` sees every recorded call.
    CYomiService(GDBusConnection* connection, std::function<void(const std::string&)> onRecord);
    ~CYomiService();
    CYomiService(const CYomiService&) = delete;
    CYomiService& operator=(const CYomiService&) = delete;

    bool Exported() const { return m_registration != 0; }
    const std::vector<App>& Apps() const { return m_apps; }
    const std::vector<std::string>& Calls() const { return m_calls; }

private:
    static void OnMethod(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                         const gchar* method, GVariant* args, GDBusMethodInvocation* invocation, gpointer self);
    void Handle(const std::string& sender, const std::string& method, GVariant* args,
                GDBusMethodInvocation* invocation);
    void Visit(const std::string& request, GDBusMethodInvocation* invocation);
    void Record(std::string line);
    App* Find(const std::string& sender, const std::string& path);
    void DropSender(const std::string& sender);

    GDBusConnection* m_connection;
    std::function<void(const std::string&)> m_onRecord;
    guint m_registration = 0;
    guint m_ownerWatch = 0;
    std::vector<App> m_apps;  // in the order registered; the last one gets visitors
    // A refused LoginApp, until the same client registers: the API module answers a refused
    // login by registering, without logging in again, so that registration completes the login.
    std::vector<App> m_pendingLogins;
    std::vector<std::string> m_calls;
};
