#pragma once
// One client per user and desktop: the first `lanyx` listens on a private socket; a second one
// finds it there, asks it to come to the front and leaves.
#include <functional>
#include <memory>
#include <string>

class CSingleInstance {
public:
    enum class Role { Primary, Secondary, Unavailable };

    /// `path` is the socket's file; empty: DefaultPath().
    explicit CSingleInstance(std::string path = {});
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    /// Becomes the primary instance, or, when one answers on the socket, hands it the
    /// activation request and reports Secondary. Unavailable when no socket can be had (the
    /// program then runs on its own).
    Role Claim();
    /// Called on the main loop each time another instance asks for the front.
    void SetActivateHandler(std::function<void()> handler) { m_onActivate = std::move(handler); }

    /// The user's private folder + "lanyx-<display>.sock".
    static std::string DefaultPath();
    const std::string& Path() const { return m_path; }

    struct Listener;

private:
    std::string m_path;
    std::function<void()> m_onActivate;
    std::unique_ptr<Listener> m_listener;
};
