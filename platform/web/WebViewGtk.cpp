/*
 * Implements the IWebView interface on a WebKitGTK web view and serves the bridge frames that the
 * web-process extension sends for that view. Each ViewGtk registers itself with the environment's
 * Impl under its page id, connects its GTK signals, and turns WebKit's policy, load, title, create
 * and termination signals into calls on its IWebViewHost. Page function calls go out as CallPage
 * frames through Impl::Request, which waits with a deadline. A timeout starts a ping watchdog that
 * terminates a stuck web process, after which the view loads its last committed document again.
 * Views made related to one another share a SharedProcess record whose count of open script
 * dialogs pauses the calls and watchdogs of every view in it.
 */
#include "platform/web/GObjectPtr.h"
#include "platform/web/HostCalls.h"
#include "platform/web/VariantWire.h"
#include "platform/web/WebEnvironmentImpl.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"

#include <algorithm>
#include <memory>
#include <optional>

using namespace WebWire;

namespace {

constexpr const char* kLogCategory = "WebView";

// A null string from WebKit becomes an empty string, so Url and Title return empty text for a view
// with no document.
std::u16string Wide(const char* s) { return s ? TextConv::FromUtf8(s) : std::u16string(); }

// Escapes the four characters that could end a double-quoted attribute or start markup; PostPage
// puts every escaped value inside double quotes.
std::string HtmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Decodes one form-encoded component: '+' becomes a space first, then GLib undoes the percent
// escapes. When GLib returns null, the '+'-replaced text is kept as it is. Example: "a%26b+c"
// gives "a&b c".
std::string FormDecode(std::string_view s) {
    std::string plus(s);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    char* d = g_uri_unescape_string(plus.c_str(), nullptr);
    std::string r = d ? d : plus;
    g_free(d);
    return r;
}

// A page that posts `postData` (a=1&b=2) to `url` as a form: WebKit's load API sends no body.
std::string PostPage(const std::string& url, const std::string& postData) {
    // The form's action is the escaped target URL; the loop below adds one hidden input per
    // name=value pair.
    std::string html = "<!DOCTYPE html><html><body><form method=\"post\" action=\"" + HtmlEscape(url) + "\">";
    std::size_t pos = 0;
    // Walks the '&'-separated pairs. Example: "a=1&&b" yields inputs a="1" and b="" and skips the
    // empty middle pair.
    while (pos <= postData.size() && !postData.empty()) {
        std::size_t amp = postData.find('&', pos);
        // When there is no further '&', the pair runs to the end of the data.
        std::string_view pair = std::string_view(postData).substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            std::string name = FormDecode(pair.substr(0, eq));
            // A pair without '=' is a name with an empty value.
            std::string value = eq == std::string_view::npos ? std::string() : FormDecode(pair.substr(eq + 1));
            html += "<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" + HtmlEscape(value) + "\">";
        }
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    // The inline script submits the form as soon as the page is parsed, so the browser issues a
    // real POST with the pairs as its body.
    html += "</form><script>document.forms[0].submit();</script></body></html>";
    return html;
}

class ViewGtk;

// Views made related to one another share one web process: a hang kill ends all of them, and
// a dialog one of its pages shows stops every page of it until the user answers.
struct SharedProcess {
    // Every live view of the process, in creation order; OnHangTimer marks each of them and
    // CloseScriptDialog restarts each one's watchdog.
    std::vector<ViewGtk*> views;
    // Open script dialogs across these views; while it is above zero, page calls do not time out
    // and hang timers wait without acting.
    int dialogs = 0;
};

class ViewGtk final : public IWebView, public IBridgePeer {
public:
    // With an opener, the new view is made related to it, so it joins the opener's web process and
    // shares the opener's SharedProcess. Without one, it gets a plain view in the environment's
    // context and a SharedProcess of its own.
    ViewGtk(WebEnvironment& env, IWebViewHost& host, ViewGtk* opener)
        : m_env(env),
          m_impl(env.Internal()),
          m_host(host),
          m_related(opener ? opener->m_view.Get() : nullptr),
          m_process(opener ? opener->m_process : std::make_shared<SharedProcess>()) {
        GtkWidget* w = m_related ? webkit_web_view_new_with_related_view(m_related)
                                 : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_impl.context, nullptr));
        m_view = GObjectPtr<WebKitWebView>::Adopt(WEBKIT_WEB_VIEW(w));
        // A script's window.open without a click still asks the host, which decides what
        // becomes of it, as the old in-process browser raised its new-window event for these.
        webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(m_view.Get()), TRUE);
        m_process->views.push_back(this);
        // The page id keys this view in the environment's peer table; bridge frames from the
        // extension carry the same id.
        m_page = webkit_web_view_get_page_id(m_view.Get());
        m_impl.AddPeer(m_page, this);
        // Each handler id is kept so that the destructor disconnects every one, because each
        // handler receives this object as its data.
        Connect("decide-policy", G_CALLBACK(OnDecidePolicy));
        Connect("load-changed", G_CALLBACK(OnLoadChanged));
        Connect("load-failed", G_CALLBACK(OnLoadFailed));
        Connect("notify::title", G_CALLBACK(OnTitle));
        Connect("create", G_CALLBACK(OnCreate));
        Connect("web-process-terminated", G_CALLBACK(OnTerminated));
        Connect("event", G_CALLBACK(OnInputEvent));
        Connect("script-dialog", G_CALLBACK(OnScriptDialog));
    }

    // Order matters. m_alive is cleared first, so a CallFunction wait or ping callback still on
    // the stack sees the view gone. The open dialog is cancelled so the shared dialog count and
    // the top-level hold are released. Then timers, signals and the peer entry go before the
    // widget leaves its container.
    ~ViewGtk() override {
        *m_alive = false;
        CloseScriptDialog(false);
        std::erase(m_process->views, this);
        if (m_hangTimer) g_source_remove(m_hangTimer);
        for (gulong id : m_signals) g_signal_handler_disconnect(m_view.Get(), id);
        m_impl.RemovePeer(m_page);
        GtkWidget* w = GTK_WIDGET(m_view.Get());
        // Removing the widget from its parent drops the container's reference, so the widget can
        // go when m_view releases its own.
        if (gtk_widget_get_parent(w)) gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(w)), w);
    }

    // IWebView
    void Navigate(const std::u16string& url, const std::string& postData,
                  const std::vector<std::pair<std::string, std::string>>& headers) override {
        const std::string u = TextConv::ToUtf8(url);
        // Post data is not sent through a request here. Instead, a local page carrying a
        // self-submitting form is loaded with base URI about:blank, and m_postInterstitial hides
        // that page's own load, title and completion from the host.
        if (!postData.empty()) {
            m_postInterstitial = true;
            webkit_web_view_load_html(m_view.Get(), PostPage(u, postData).c_str(), "about:blank");
            return;
        }
        // Extra headers are appended to the request's header set; they apply only on this
        // plain-request path.
        WebKitURIRequest* req = webkit_uri_request_new(u.c_str());
        if (SoupMessageHeaders* h = webkit_uri_request_get_http_headers(req))
            for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
        webkit_web_view_load_request(m_view.Get(), req);
        g_object_unref(req);
    }
    void Reload() override {
        // After a crash WebKit forgets the document; load the last one again in a fresh process.
        if (m_processGone && !m_committedUrl.empty()) webkit_web_view_load_uri(m_view.Get(), m_committedUrl.c_str());
        else webkit_web_view_reload(m_view.Get());
    }
    void Stop() override { webkit_web_view_stop_loading(m_view.Get()); }
    std::u16string Url() const override { return Wide(webkit_web_view_get_uri(m_view.Get())); }
    std::u16string Title() const override { return Wide(webkit_web_view_get_title(m_view.Get())); }
    void SetExternal(IDispatch* external) override { m_external = ComPtr<IDispatch>(external); }
    void SetSilent(bool silent) override { m_silent = silent; }
    void SetErrorHandler(IDispatch* handler) override { m_errorHandler = ComPtr<IDispatch>(handler); }
    // Deadlines below one millisecond are raised to one, so a zero or negative value never becomes
    // an immediate timeout or an instant hang timer.
    void SetCallDeadline(std::chrono::milliseconds d) override { m_deadline = std::max(d, std::chrono::milliseconds(1)); }
    void* NativeWidget() override { return m_view.Get(); }
    // The new view shares this view's web process and passes the identity check in OnCreate, which
    // accepts only views made this way.
    std::unique_ptr<IWebView> CreateRelated(IWebViewHost& host) override {
        return std::make_unique<ViewGtk>(m_env, host, this);
    }

    // Returns at the first condition that settles the call: no document or a dead process gives
    // kPageCallNoDocument, and a page the extension has not bound gives kPageCallNoScript. After
    // that, the request outcome and then the reply status decide hr, error and code; only
    // kStatusOk fills result.
    PageCallResult CallFunction(std::u16string_view name, std::span<const VARIANT> args, VARIANT* result) override {
        PageCallResult r;
        r.url = Url();
        if (r.url.empty() || m_processGone) {
            r.code = kPageCallNoDocument;
            return r;
        }
        if (!m_impl.PageBound(m_page)) {
            r.code = kPageCallNoScript;
            return r;
        }
        Frame req;
        req.type = FrameType::CallPage;
        req.values.push_back(Value::Text(TextConv::ToUtf8(name)));
        for (const VARIANT& arg : args) req.values.push_back(VariantWire::ToWire(arg));
        Frame reply;
        // This copy of the shared flag survives the object, so after the wait it tells whether the
        // host destroyed the view. m_busy makes OnInputEvent hold back user input while the loop
        // runs.
        auto alive = m_alive;
        ++m_busy;
        // A page waiting for its user in a dialog is not hung: its time does not count.
        const auto outcome = m_impl.Request(m_page, std::move(req), m_deadline, reply,
                                            [process = m_process] { return process->dialogs > 0; });
        if (*alive) --m_busy;
        if (!*alive) {  // the host destroyed this view from inside the wait
            r.hr = WEB_E_PROCESSGONE;
            return r;
        }
        switch (outcome) {
        case WebEnvironment::Impl::Outcome::NoChannel: r.code = kPageCallNoScript; return r;
        case WebEnvironment::Impl::Outcome::Gone: r.hr = WEB_E_PROCESSGONE; return r;
        // A timeout leaves the page running; WatchForHang decides later whether it is stuck.
        case WebEnvironment::Impl::Outcome::Timeout:
            r.hr = WEB_E_TIMEOUT;
            WatchForHang();
            return r;
        case WebEnvironment::Impl::Outcome::Replied: break;
        }
        const std::int32_t status = ReplyStatus(reply);
        // The extension answers kStatusNoScript when the page has no bound context, and this is
        // reported the same as an unbound page.
        if (status == kStatusNoScript) {
            r.code = kPageCallNoScript;
            return r;
        }
        // For every other reply, hr carries the raw status, such as an exception or unknown-name
        // status, with the reply's message in error.
        r.hr = status;
        r.error = TextConv::FromUtf8(ReplyError(reply));
        if (status != kStatusOk) return r;
        r.code = kPageCallOk;
        if (result) {
            // The caller's previous VARIANT contents are cleared before the reply value is written
            // into it.
            VariantClear(result);
            VariantWire::FromWire(ReplyValue(reply), result);
        }
        return r;
    }

    // IBridgePeer
    Frame OnResolve(const Frame& f) override {
        // Answers whether window.external has a member of that name: the first value must be a
        // string and the external object must resolve it. The reply status is always kStatusOk,
        // and the Boolean carries the answer, so an unknown name is not an error.
        DISPID id = DISPID_UNKNOWN;
        const bool known = !f.values.empty() && f.values[0].tag == Tag::String &&
                           HostCalls::Resolve(m_external.Get(), TextConv::FromUtf8(f.values[0].s), &id);
        return MakeReply(f.id, f.page, kStatusOk, Value::Bool(known));
    }

    Frame OnCallExternal(const Frame& f) override { return HostCalls::ServeCallExternal(m_external.Get(), f); }

    // Values are message, source and line, in that order; missing or non-string text becomes
    // empty, and a missing line becomes zero.
    Frame OnScriptError(const Frame& f) override {
        auto text = [&f](std::size_t i) {
            return i < f.values.size() && f.values[i].tag == Tag::String ? TextConv::FromUtf8(f.values[i].s) : std::u16string();
        };
        const int line = f.values.size() > 2 ? static_cast<int>(f.values[2].i) : 0;
        const bool handled = HostCalls::DeliverScriptError(m_errorHandler.Get(), m_silent, m_host, *this, text(0), text(1), line);
        return MakeReply(f.id, f.page, kStatusOk, Value::Bool(handled));
    }

    // Only a single letter S, C or A reaches the host; any other value is dropped without a reply,
    // since a hotkey frame expects none.
    void OnHotkey(const Frame& f) override {
        if (f.values.empty() || f.values[0].tag != Tag::String || f.values[0].s.size() != 1) return;
        const char letter = f.values[0].s[0];
        if (letter == 'S' || letter == 'C' || letter == 'A') m_host.OnHotkey(*this, letter);
    }

    // A page bound by the extension means a live process again, so the crash mark and any leftover
    // hang mark are cleared.
    void OnDocumentBound(const std::string&, bool) override {
        m_processGone = false;
        m_killedForHang = false;  // a mark from a kill whose end never reached this view
    }

    // Caches the policy answer per URI: the policy is asked again only when the view's current
    // address differs from the last checked one. A view with no document is checked as the empty
    // address.
    bool ExternalAllowedNow() override {
        const gchar* uri = webkit_web_view_get_uri(m_view.Get());
        const std::string_view now = uri ? uri : "";
        if (!m_checkedUri || *m_checkedUri != now) {
            m_checkedUri = std::string(now);
            m_uriAllowed = m_impl.config.external.Allows(now, m_impl.config.programPath);
        }
        return m_uriAllowed;
    }

    // During a navigation the view's URI may still be the old page, so the target last let through
    // by OnBeforeNavigate is also accepted when it matches exactly.
    bool ExternalAllowedFor(const std::string& url) override {
        return ExternalAllowedNow() || (!m_navigatingTo.empty() && url == m_navigatingTo);
    }

private:
    // Passes this as user data, so every static handler casts it back; the ids feed the
    // destructor's disconnect loop.
    void Connect(const char* signal, GCallback cb) { m_signals.push_back(g_signal_connect(m_view.Get(), signal, cb, this)); }

    // After a deadline the page may still be busy. A page that cannot even answer a ping
    // within another deadline is stuck: end its process and load the document again.
    void WatchForHang() {
        // At most one watchdog runs per view; a further timeout while one runs adds nothing.
        if (m_hangTimer) return;
        const std::uint64_t generation = ++m_hangGeneration;
        auto alive = m_alive;
        Frame ping;
        ping.type = FrameType::Ping;
        // The callback ignores the frame it gets, so any completion of the ping counts as an
        // answer. The generation check keeps a late reply to an earlier ping from cancelling a
        // newer timer.
        m_impl.RequestAsync(m_page, std::move(ping), [this, alive, generation](const Frame*) {
            if (*alive && generation == m_hangGeneration && m_hangTimer) {
                g_source_remove(m_hangTimer);
                m_hangTimer = 0;
            }
        });
        // Example: with the default 5000 ms, a call times out after 5 s, and the process is killed
        // if the ping is still unanswered 5 s after that.
        m_hangTimer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(m_deadline.count()), OnHangTimer, this, nullptr);
    }

    static gboolean OnHangTimer(gpointer p) {
        auto* self = static_cast<ViewGtk*>(p);
        // While any dialog in the shared process is open, the timer keeps firing at the same
        // interval without acting; CloseScriptDialog restarts it with a full deadline afterwards.
        if (self->m_process->dialogs > 0) return G_SOURCE_CONTINUE;  // answered later, or it is gone
        self->m_hangTimer = 0;
        ZRLOG(1, kLogCategory, "page does not respond; restarting its process");
        // Every view of the process ends with it; each must come back, not only this one.
        for (ViewGtk* v : self->m_process->views) v->m_killedForHang = true;
        // The end arrives later through web-process-terminated, where OnTerminated turns each
        // view's mark into the Unresponsive reason and reloads that view.
        webkit_web_view_terminate_web_process(self->m_view.Get());
        return G_SOURCE_REMOVE;
    }

    // A page's alert, confirm, prompt or leave-page question: our own dialog, modal to the
    // page's window, answered later; the page (and its process) waits until then.
    static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer p) {
        // Returning TRUE tells WebKit the dialog is handled here, so WebKit shows none of its own.
        static_cast<ViewGtk*>(p)->ShowScriptDialog(dialog);
        return TRUE;
    }

    void ShowScriptDialog(WebKitScriptDialog* dialog) {
        if (m_scriptDialog) return;  // WebKit asks one at a time per page; the last unref answers
        // The dialog is kept referenced until CloseScriptDialog answers it. Meanwhile the shared
        // dialog count is raised and the main loop is held.
        const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(m_view.Get()));
        // The dialog is modal to the view's toplevel window when there is one, and has no parent
        // otherwise.
        GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
        const char* message = webkit_script_dialog_get_message(dialog);
        // Alerts get only OK. Confirm, prompt and leave-page questions get OK and Cancel, and
        // CloseScriptDialog reads OK as the answer.
        const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
        std::string text = message ? message : "";
        // A leave-page question shows fixed text in place of the page's message.
        if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) text = "确定要离开此页吗？";
        GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                                question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
        const gchar* title = webkit_web_view_get_title(m_view.Get());
        // The page title names the dialog; an empty or missing title falls back to a fixed name.
        gtk_window_set_title(GTK_WINDOW(box), title && *title ? title : "Lanyx");
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        // For a prompt, an entry packed under the message starts with the page's default text, and
        // Enter in it activates the default OK response.
        if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
            m_promptEntry = gtk_entry_new();
            const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
            gtk_entry_set_text(GTK_ENTRY(m_promptEntry), initial ? initial : "");
            gtk_entry_set_activates_default(GTK_ENTRY(m_promptEntry), TRUE);
            gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), m_promptEntry, FALSE,
                             FALSE, 0);
        }
        m_scriptDialog = webkit_script_dialog_ref(dialog);
        m_dialogBox = box;
        // Counted per process so that related views' calls and hang timers wait too;
        // m_scriptDialog guards the matching single decrement in CloseScriptDialog.
        ++m_process->dialogs;
        // Paired with ReleaseTopLevel in CloseScriptDialog.
        MainLoop::HoldTopLevel();
        ZRLOG(2, kLogCategory, "the page shows a dialog (type %d); its calls wait for the answer", static_cast<int>(type));
        // Connected with this as data, so CloseScriptDialog can disconnect by data before
        // destroying the box, which stops any further response from reaching this object.
        g_signal_connect(box, "response", G_CALLBACK(OnScriptDialogResponse), this);
        gtk_widget_show_all(box);
    }

    static void OnScriptDialogResponse(GtkDialog*, gint response, gpointer p) {
        static_cast<ViewGtk*>(p)->CloseScriptDialog(response == GTK_RESPONSE_OK);
    }

    /// Answers the page's dialog (`confirmed`: OK) and takes ours down. Nothing when none is open.
    void CloseScriptDialog(bool confirmed) {
        // The exchanges make every later call a no-op, so the destructor, a new load, process
        // termination and the user's response may each call this.
        WebKitScriptDialog* dialog = std::exchange(m_scriptDialog, nullptr);
        if (!dialog) return;
        GtkWidget* box = std::exchange(m_dialogBox, nullptr);
        GtkWidget* entry = std::exchange(m_promptEntry, nullptr);
        const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
        // Confirm-type dialogs get the button as their answer, and a prompt gets the entry text
        // only on OK; an alert needs no answer.
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
        else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && confirmed && entry)
            webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
        // Closing sends the answer to the page; the unref drops the reference taken in
        // ShowScriptDialog.
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
        if (box) {
            g_signal_handlers_disconnect_by_data(box, this);
            gtk_widget_destroy(box);
        }
        --m_process->dialogs;
        MainLoop::ReleaseTopLevel();
        ZRLOG(2, kLogCategory, "the page's dialog was answered (%s)", confirmed ? "OK" : "cancel");
        // The watchdogs give the page a whole deadline from now.
        for (ViewGtk* v : m_process->views) {
            if (!v->m_hangTimer) continue;
            g_source_remove(v->m_hangTimer);
            v->m_hangTimer =
                g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(v->m_deadline.count()), OnHangTimer, v, nullptr);
        }
    }

    // The loop runs while a page call waits; the user's input must not reach the page then.
    static gboolean OnInputEvent(GtkWidget*, GdkEvent* event, gpointer p) {
        // Returning TRUE stops the event before the view gets it. Only keys, clicks, scrolls and
        // touches are held back while m_busy is non-zero, so drawing, focus and pointer motion
        // still pass.
        if (static_cast<ViewGtk*>(p)->m_busy == 0) return FALSE;
        switch (gdk_event_get_event_type(event)) {
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_SCROLL:
        case GDK_TOUCH_BEGIN:
        case GDK_TOUCH_UPDATE:
        case GDK_TOUCH_END: return TRUE;
        default: return FALSE;
        }
    }

    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p) {
        auto* self = static_cast<ViewGtk*>(p);
        // Response decisions are left to WebKit's default handling.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // New-window actions are allowed so that the create signal fires and OnCreate asks the
        // host.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_use(decision);  // "create" asks the host
            return TRUE;
        }
        // While the POST page is in place, its own about:blank load passes without asking. The
        // first other navigation, the form's submission, ends that state and goes to the host like
        // any other.
        if (self->m_postInterstitial) {
            if (uri && std::string_view(uri) == "about:blank") {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            self->m_postInterstitial = false;
        }
        NavigationRequest req;
        req.url = Wide(uri);
        req.targetFrame = Wide(webkit_navigation_action_get_frame_name(action));
        req.userGesture = webkit_navigation_action_is_user_gesture(action);
        // Only back-forward, reload and form-resubmission types set a flag; redirects add
        // kNavRedirect separately, and other types send none.
        switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: req.flags |= kNavBackForward; break;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: req.flags |= kNavReload; break;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: req.flags |= kNavFormResubmit; break;
        default: break;
        }
        if (webkit_navigation_action_is_redirect(action)) req.flags |= kNavRedirect;
        bool cancel = false;
        // Setting cancel ignores the navigation; otherwise its URL is remembered for
        // ExternalAllowedFor.
        self->m_host.OnBeforeNavigate(*self, req, cancel);
        if (cancel) {
            webkit_policy_decision_ignore(decision);
        } else {
            self->m_navigatingTo = uri ? uri : "";
            webkit_policy_decision_use(decision);
        }
        return TRUE;
    }

    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
        auto* self = static_cast<ViewGtk*>(p);
        // The environment outlives its views; the host's handler below may end this one.
        const auto& documentLoaded = self->m_impl.config.documentLoaded;
        // Load start clears the failure mark and cancels any open dialog. Commit records the
        // address that Reload uses after a crash. Finish reports completion unless load-failed
        // fired for this load or the POST page is showing.
        if (event == WEBKIT_LOAD_STARTED) {
            // The program navigated a page away from under its dialog: nobody answers it now.
            self->CloseScriptDialog(false);
            self->m_loadFailed = false;
        } else if (event == WEBKIT_LOAD_COMMITTED && !self->m_postInterstitial) {
            const gchar* uri = webkit_web_view_get_uri(view);
            self->m_committedUrl = uri ? uri : "";
        } else if (event == WEBKIT_LOAD_FINISHED && !self->m_loadFailed && !self->m_postInterstitial) {
            self->m_host.OnNavigateComplete(*self, Wide(webkit_web_view_get_uri(view)));
        }
        // documentLoaded fires for every finished load, failed ones and the POST page included,
        // and uses only the view pointer and the config here, not self.
        if (event == WEBKIT_LOAD_FINISHED && documentLoaded) {
            const gchar* uri = webkit_web_view_get_uri(view);
            documentLoaded(uri ? uri : "");
        }
    }

    // Unknown protocol and cannot-show-URI mean an unsupported scheme, and an unshowable MIME type
    // means CannotShow. Restricted ports and network errors mean a connection failure. Plugin
    // errors, other policy errors and a null error are Other.
    static LoadFailureKind KindOf(const GError* error) {
        if (!error) return LoadFailureKind::Other;
        if (error->domain == WEBKIT_NETWORK_ERROR) {
            return error->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL ? LoadFailureKind::UnsupportedScheme
                                                                         : LoadFailureKind::Connection;
        }
        if (error->domain == WEBKIT_POLICY_ERROR) {
            if (error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) return LoadFailureKind::UnsupportedScheme;
            if (error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE) return LoadFailureKind::CannotShow;
            if (error->code == WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) return LoadFailureKind::Connection;
            return LoadFailureKind::Other;
        }
        if (error->domain == WEBKIT_PLUGIN_ERROR) return LoadFailureKind::Other;
        // Soup, TLS and I/O errors: the transfer itself failed.
        return LoadFailureKind::Connection;
    }

    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer p) {
        auto* self = static_cast<ViewGtk*>(p);
        // The mark is set even for cancellations, so OnLoadChanged reports no completion for a
        // stopped load.
        self->m_loadFailed = true;
        // A navigation we (or a newer one) stopped is not a failure of the page.
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
            return FALSE;
        // A missing error gives empty text, code 0 and kind Other.
        LoadFailure f{Wide(uri), Wide(error ? error->message : ""), error ? error->code : 0, KindOf(error)};
        // The host's answer goes back to WebKit; TRUE stops the signal's other handlers, including
        // WebKit's own error page.
        return self->m_host.OnLoadFailed(*self, f) ? TRUE : FALSE;
    }

    static void OnTitle(WebKitWebView* view, GParamSpec*, gpointer p) {
        auto* self = static_cast<ViewGtk*>(p);
        // The POST page's title never reaches the host.
        if (self->m_postInterstitial) return;
        self->m_host.OnTitleChange(*self, Wide(webkit_web_view_get_title(view)));
    }

    static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
        auto* self = static_cast<ViewGtk*>(p);
        NewWindowRequest req;
        req.url = Wide(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        req.targetFrame = Wide(webkit_navigation_action_get_frame_name(action));
        req.userGesture = webkit_navigation_action_is_user_gesture(action);
        // The host's view, or null for no window, decides the outcome; returning null makes WebKit
        // open no new window.
        IWebView* target = self->m_host.OnNewWindow(*self, req);
        if (!target) return nullptr;
        // WebKit can only load the request into a view made related to this one.
        auto* gtkTarget = dynamic_cast<ViewGtk*>(target);
        if (!gtkTarget || gtkTarget->m_related != self->m_view.Get()) {
            ZRLOG(1, kLogCategory, "new window refused: the host's view was not made with CreateRelated");
            return nullptr;
        }
        // WebKit takes no reference of its own to the view it is handed: the target keeps the
        // only one, so that the view goes when its host destroys it.
        return GTK_WIDGET(target->NativeWidget());
    }

    static void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
        auto* self = static_cast<ViewGtk*>(p);
        // The gone mark makes CallFunction refuse calls and makes Reload load the committed URL
        // afresh. FailPage then ends the requests still waiting on this page.
        self->m_processGone = true;
        self->CloseScriptDialog(false);
        if (self->m_hangTimer) {  // the process it watched is gone; it must not kill the next one
            g_source_remove(self->m_hangTimer);
            self->m_hangTimer = 0;
        }
        self->m_impl.FailPage(self->m_page);
        TerminationReason why = TerminationReason::Crashed;
        // WebKit's reason maps to Crashed, OutOfMemory or Killed, and a hang mark overrides it as
        // Unresponsive.
        if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = TerminationReason::OutOfMemory;
        else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) why = TerminationReason::Killed;
        // The exchange clears the mark, so a later end of the next process is not reported as a
        // hang.
        const bool hang = std::exchange(self->m_killedForHang, false);
        if (hang) why = TerminationReason::Unresponsive;
        ZRLOG(1, kLogCategory, "web process ended (reason %d)", static_cast<int>(reason));
        auto alive = self->m_alive;
        self->m_host.OnProcessTerminated(*self, why);
        // After a hang kill, the view reloads itself once the host has been told, unless the host
        // destroyed it in that call.
        if (hang && *alive) self->Reload();
    }

    WebEnvironment& m_env;
    WebEnvironment::Impl& m_impl;
    IWebViewHost& m_host;
    GObjectPtr<WebKitWebView> m_view;
    WebKitWebView* m_related;  // identity only: the opener this view was made for
    std::shared_ptr<SharedProcess> m_process;
    std::uint64_t m_page = 0;
    std::vector<gulong> m_signals;
    ComPtr<IDispatch> m_external;
    ComPtr<IDispatch> m_errorHandler;
    // Passed with the error handler to DeliverScriptError; it starts true until SetSilent changes
    // it.
    bool m_silent = true;
    // Last URI given to the external policy; an empty optional means none has been checked yet, so
    // even an empty address is checked once.
    std::optional<std::string> m_checkedUri;
    bool m_uriAllowed = false;
    std::string m_navigatingTo;  // the last navigation let through
    // Per-call deadline for CallFunction and the watchdog's wait; SetCallDeadline keeps it at
    // least 1 ms.
    std::chrono::milliseconds m_deadline{5000};
    // Last committed address outside the POST page; Reload uses it after the process has ended.
    std::string m_committedUrl;
    bool m_loadFailed = false;
    bool m_processGone = false;
    // True from a POST Navigate until the form's submission reaches OnDecidePolicy.
    bool m_postInterstitial = false;
    // Set on every view of the process by OnHangTimer, consumed by OnTerminated and cleared by
    // OnDocumentBound.
    bool m_killedForHang = false;
    // GLib source id of the watchdog; zero when none runs.
    guint m_hangTimer = 0;
    // Depth of CallFunction waits in progress; non-zero holds back user input.
    int m_busy = 0;
    WebKitScriptDialog* m_scriptDialog = nullptr;  // the page's open dialog, referenced
    GtkWidget* m_dialogBox = nullptr;
    GtkWidget* m_promptEntry = nullptr;
    // Bumped by each WatchForHang so that only the latest ping's completion can cancel the timer.
    std::uint64_t m_hangGeneration = 0;
    // Shared with waits and callbacks that may outlive this object; the destructor sets it false
    // first.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<IWebView> CreateGtkView(WebEnvironment& env, IWebViewHost& host) {
    // With oneWebProcess, the environment's oldest peer is used as opener, so the new view joins
    // its process and SharedProcess. Otherwise, or with no peer yet, the view starts a process of
    // its own; the dynamic_cast yields null for a peer that is not a ViewGtk.
    ViewGtk* shared = env.Config().oneWebProcess ? dynamic_cast<ViewGtk*>(env.Internal().OldestPeer()) : nullptr;
    return std::make_unique<ViewGtk>(env, host, shared);
}
