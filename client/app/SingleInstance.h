#pragma once
// One client per user and desktop: the first `lanyx` listens on a private socket; a second one
// finds it there, asks it to come to the front and leaves. The request is one line, "activate",
// followed by a space and the activation token the second one was started with when it has one:
// the desktop's permission to take the focus passes to the first.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class CSingleInstance {
public:
    enum class Role { Primary, Secondary, Unavailable };

    /// `path` is the socket's file; empty: DefaultPath().
    explicit CSingleInstance(std::string path = {});
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    /// Becomes the primary instance, or, when one answers on the socket, hands it the
    /// activation request (with `activationToken` when it is usable) and reports Secondary.
    /// Unavailable when no socket can be had (the program then runs on its own).
    Role Claim(const std::string& activationToken = {});
    /// Called on the main loop each time another instance asks for the front, with the token it
    /// sent (empty: none, or one that was not usable).
    using ActivateHandler = std::function<void(const std::string& activationToken)>;
    void SetActivateHandler(ActivateHandler handler) { m_onActivate = std::move(handler); }

    /// Tokens are opaque to us, but one that could break the request line, or is longer than
    /// any desktop makes them, is not passed on.
    static constexpr std::size_t kMaxTokenLength = 512;
    static bool UsableToken(std::string_view token);

    /// The user's private folder + "lanyx-<display>.sock".
    static std::string DefaultPath();
    const std::string& Path() const { return m_path; }

    struct Listener;

private:
    std::string m_path;
    ActivateHandler m_onActivate;
    std::unique_ptr<Listener> m_listener;
};
