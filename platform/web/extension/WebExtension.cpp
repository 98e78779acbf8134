// The web-process side of the bridge: gives each main frame a synchronous window.external
// and runs page functions by name for the view. Loaded by WebKit into every web process.
#include "platform/web/BridgeWire.h"
#include "platform/web/ChannelWatch.h"

#include <glib-unix.h>
#include <webkit2/webkit-web-extension.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace WebWire;

namespace {

// Runs once per document before any page script. Natives stay in this closure; only
// window.external (when allowed) is visible to the page. Page functions are run from an
// event listener so that the page's promise callbacks run when the call ends.
// Alt+S, Alt+C and Alt+A are the program's: they are taken here, in the order the page
// receives keys, so that the letters typed before them are in the page when the program acts
// on them (the view holds keys back while the page is busy; a call from the program would
// overtake them).
constexpr char kBootstrap[] = R"JS((function (resolve, call, scriptError, allowed, hotkey) {
  'use strict';
  window.addEventListener('keydown', function (e) {
    if (!e.isTrusted || !e.altKey || e.ctrlKey || e.metaKey || typeof e.key !== 'string' || e.key.length !== 1) return;
    const letter = e.key.toUpperCase();
    if (letter !== 'S' && letter !== 'C' && letter !== 'A') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    hotkey(letter);
  }, true);
  const dispatch = EventTarget.prototype.dispatchEvent;
  const target = new EventTarget();
  const describe = (e) => {
    try { return (e && e.message !== undefined) ? String(e.message) : String(e); } catch (_) { return 'exception'; }
  };
  target.addEventListener('call', function (ev) {
    const d = ev.lanyx;
    try {
      const f = window[d[0]];
      if (typeof f !== 'function') { ev.result = [0]; return; }
      const v = f.apply(window, d[1]);
      ev.result = typeof v === 'bigint' ? [1, v.toString(), true] : [1, v, false];
    } catch (e) {
      ev.result = [2, describe(e)];
    }
  });
  window.addEventListener('error', function (e) {
    if (!(e instanceof ErrorEvent)) return;
    if (scriptError(String(e.message), String(e.filename || ''), e.lineno | 0)) e.preventDefault();
  }, true);
  if (allowed) {
    const cache = new Map();
    const lookup = (name) => {
      if (typeof name !== 'string') return undefined;
      let f = cache.get(name);
      if (f === undefined) {
        f = resolve(name) ? function (...a) {
          let big = '';
          for (let i = 0; i < a.length; i++) if (typeof a[i] === 'bigint') { big += i + ','; a[i] = a[i].toString(); }
          return call(name, big, ...a);
        } : null;
        cache.set(name, f);
      }
      return f === null ? undefined : f;
    };
    const external = new Proxy(Object.create(null), {
      get: (t, name) => lookup(name),
      has: (t, name) => lookup(name) !== undefined,
      set: () => false,
      defineProperty: () => false,
      deleteProperty: () => false,
    });
    Object.defineProperty(window, 'external', { value: external, configurable: false, enumerable: true, writable: false });
  }
  return function (name, args) {
    const ev = new Event('call');
    ev.lanyx = [name, args];
    dispatch.call(target, ev);
    return ev.result || [2, 'the call was not dispatched'];
  };
}))JS";

// One main frame's script context and the invoke function the bootstrap returned. Both references
// are released when the entry leaves Bridge::pages, on the next window clear for that page or when
// the page object goes.
struct PageScript {
    JSCContext* context = nullptr;
    JSCValue* invoke = nullptr;
    ~PageScript() {
        if (invoke) g_object_unref(invoke);
        if (context) g_object_unref(context);
    }
};

// The extension's state, handed to every callback. One per web process, made at initialisation.
struct Bridge {
    std::unique_ptr<Channel> channel;
    // Source returned by WatchChannel that calls OnReadable.
    GSource* watch = nullptr;
    // Ids count from 1 and skip 0 on wrap, so a zero parent in Request can stand for no enclosing
    // view request.
    std::uint32_t nextId = 1;
    std::vector<std::uint32_t> serving;  // ids of view requests being served, innermost last
    // Ids of this process's own requests still waiting at any nesting depth. A reply for one of
    // them that arrives under a deeper wait is stashed; replies for ids not here are dropped.
    std::set<std::uint32_t> waiting;
    std::map<std::uint32_t, Frame> stash;  // replies that arrived under an inner wait
    // Bound page scripts, keyed by WebKit page id.
    std::map<std::uint64_t, std::unique_ptr<PageScript>> pages;
};

void HandleRequest(Bridge& b, const Frame& f);

// Idle callback that serves requests left queued after the outermost wait ended; replies reaching
// it have no waiter and are dropped.
gboolean DrainQueued(gpointer data) {
    Bridge& b = *static_cast<Bridge*>(data);
    while (std::optional<Frame> f = b.channel->Pop())
        if (f->type != FrameType::Reply) HandleRequest(b, *f);
    return G_SOURCE_REMOVE;
}

// Example: after 4294967295 is handed out, the counter wraps to 0 and is moved to 1.
std::uint32_t NextId(Bridge& b) {
    std::uint32_t id = b.nextId++;
    if (b.nextId == 0) b.nextId = 1;
    return id;
}

/// Sends a request and waits until its reply, serving the view's requests meanwhile. The page
/// called synchronously, so this thread waits; but it keeps reading and writing both ways, so
/// a large frame in either direction cannot wedge the two processes against each other.
std::optional<Frame> Request(Bridge& b, Frame req) {
    if (!b.channel || b.channel->Broken()) return std::nullopt;
    req.id = NextId(b);
    // Links this request to the view request being served, if any.
    req.parent = b.serving.empty() ? 0 : b.serving.back();
    const std::uint32_t id = req.id;
    if (!b.channel->Send(req)) return std::nullopt;
    b.waiting.insert(id);
    std::optional<Frame> result;
    // Each pass checks the stash first, then pops a frame; with none queued it blocks until the
    // socket is readable and reads what is there. Incoming requests are served in place and may
    // nest another Request, a reply for an outer waiter is stashed for it, and a broken channel
    // ends with nullopt.
    for (;;) {
        if (auto it = b.stash.find(id); it != b.stash.end()) {
            result = std::move(it->second);
            b.stash.erase(it);
            break;
        }
        std::optional<Frame> f = b.channel->Pop();
        if (!f) {
            if (b.channel->Broken()) break;
            b.channel->WaitReadable(-1);
            b.channel->ReadAvailable();
            continue;
        }
        if (f->type != FrameType::Reply) {
            HandleRequest(b, *f);
        } else if (f->id == id) {
            result = std::move(f);
            break;
        } else if (b.waiting.count(f->id)) {
            b.stash.emplace(f->id, std::move(*f));
        }
    }
    b.waiting.erase(id);
    // Requests read while waiting but not reached get no readable event of their own.
    if (b.waiting.empty() && b.channel->HasQueued()) g_idle_add(DrainQueued, &b);
    return result;
}

// Gives the UTF-8 bytes of the value's string form, or an empty string when JSC returns no bytes.
// The length comes from GBytes, so embedded NULs survive.
std::string BytesOf(JSCValue* v) {
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    if (!bytes) return {};
    gsize n = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    std::string s(data ? data : "", n);
    g_bytes_unref(bytes);
    return s;
}

// An undefined value or null pointer is Empty and null is Null; with big set, the value's decimal
// text goes tagged BigInt. Whole numbers in 32-bit range go as I4 and up to 2^53 in magnitude as
// I8; everything else, including NaN and infinities, goes as a double. Example: 3 is I4, 3e9 is
// I8, and 3.5 and 1e20 are doubles.
Value ToWire(JSCValue* v, bool big) {
    if (!v || jsc_value_is_undefined(v)) return Value::Empty();
    if (jsc_value_is_null(v)) return Value::Null();
    if (big) return Value::Text(BytesOf(v), Tag::BigInt);
    if (jsc_value_is_boolean(v)) return Value::Bool(jsc_value_to_boolean(v));
    if (jsc_value_is_number(v)) {
        const double d = jsc_value_to_double(v);
        if (std::isfinite(d) && std::trunc(d) == d) {
            if (d >= -2147483648.0 && d <= 2147483647.0) return Value::Int(Tag::I4, static_cast<std::int64_t>(d));
            if (std::fabs(d) <= 9007199254740992.0) return Value::Int(Tag::I8, static_cast<std::int64_t>(d));
        }
        return Value::Double(d);
    }
    if (jsc_value_is_string(v)) return Value::Text(BytesOf(v));
    return Value::Empty();  // objects and functions have no automation form here
}

// Integers whose magnitude is at most 2^53 become Numbers. Larger 64-bit ones become BigInts
// through their decimal text, because a double would round them.
JSCValue* FromWire(JSCContext* ctx, const Value& v) {
    auto bigint = [ctx](const std::string& digits) -> JSCValue* {
        // Only text made of '-' and digits is evaluated as a BigInt literal; any other text
        // becomes undefined and is not evaluated.
        for (char c : digits)
            if (!(c == '-' || (c >= '0' && c <= '9'))) return jsc_value_new_undefined(ctx);
        return jsc_context_evaluate(ctx, (digits + "n").c_str(), -1);
    };
    constexpr double kExact = 9007199254740992.0;
    switch (v.tag) {
    case Tag::Empty: return jsc_value_new_undefined(ctx);
    case Tag::Null: return jsc_value_new_null(ctx);
    case Tag::Bool: return jsc_value_new_boolean(ctx, v.i != 0);
    case Tag::I2:
    case Tag::I4: return jsc_value_new_number(ctx, static_cast<double>(v.i));
    case Tag::UI2:
    case Tag::UI4: return jsc_value_new_number(ctx, static_cast<double>(v.u));
    case Tag::I8:
        if (std::fabs(static_cast<double>(v.i)) <= kExact) return jsc_value_new_number(ctx, static_cast<double>(v.i));
        return bigint(std::to_string(v.i));
    case Tag::UI8:
        if (static_cast<double>(v.u) <= kExact) return jsc_value_new_number(ctx, static_cast<double>(v.u));
        return bigint(std::to_string(v.u));
    case Tag::R8: return jsc_value_new_number(ctx, v.d);
    case Tag::String: {
        // The string's bytes are passed by length to build the JS string.
        GBytes* bytes = g_bytes_new(v.s.data(), v.s.size());
        JSCValue* r = jsc_value_new_string_from_bytes(ctx, bytes);
        g_bytes_unref(bytes);
        return r;
    }
    case Tag::BigInt: return bigint(v.s);
    }
    return jsc_value_new_undefined(ctx);
}

void RunPageFunction(Bridge& b, const Frame& f) {
    // Answers a CallPage frame in which values[0] is the function name and the rest are its
    // arguments. invoke returns [status, value, isBigInt]: 1 means a value, 0 an unknown name, and
    // anything else an exception message. An exception thrown out of invoke itself is reported as
    // an exception too, and every path sends one reply.
    auto it = b.pages.find(f.page);
    if (it == b.pages.end() || f.values.empty() || f.values[0].tag != Tag::String) {
        b.channel->Send(MakeReply(f.id, f.page, kStatusNoScript, {}, "no script context"));
        return;
    }
    // Hold the context: a nested navigation may replace this page's entry while we run.
    JSCContext* ctx = JSC_CONTEXT(g_object_ref(it->second->context));
    JSCValue* invoke = JSC_VALUE(g_object_ref(it->second->invoke));
    GPtrArray* args = g_ptr_array_new_with_free_func(g_object_unref);
    // Arguments start at index 1; the array owns each FromWire result and frees it with itself.
    for (std::size_t i = 1; i < f.values.size(); ++i) g_ptr_array_add(args, FromWire(ctx, f.values[i]));
    JSCValue* argArray = jsc_value_new_array_from_garray(ctx, args);
    JSCValue* name = FromWire(ctx, f.values[0]);
    JSCValue* r = jsc_value_function_call(invoke, JSC_TYPE_VALUE, name, JSC_TYPE_VALUE, argArray, G_TYPE_NONE);
    Frame reply;
    if (JSCException* ex = jsc_context_get_exception(ctx)) {
        reply = MakeReply(f.id, f.page, kStatusException, {}, jsc_exception_get_message(ex));
        jsc_context_clear_exception(ctx);
    } else if (r && jsc_value_is_array(r)) {
        JSCValue* st = jsc_value_object_get_property_at_index(r, 0);
        const int status = jsc_value_to_int32(st);
        JSCValue* val = jsc_value_object_get_property_at_index(r, 1);
        JSCValue* big = jsc_value_object_get_property_at_index(r, 2);
        if (status == 1)
            reply = MakeReply(f.id, f.page, kStatusOk, ToWire(val, jsc_value_to_boolean(big)));
        else if (status == 0)
            reply = MakeReply(f.id, f.page, kStatusUnknownName, {}, "no such function");
        else
            reply = MakeReply(f.id, f.page, kStatusException, {}, BytesOf(val));
        g_object_unref(st);
        g_object_unref(val);
        g_object_unref(big);
    } else {
        reply = MakeReply(f.id, f.page, kStatusException, {}, "unexpected result");
    }
    if (r) g_object_unref(r);
    g_object_unref(name);
    g_object_unref(argArray);
    g_ptr_array_unref(args);
    g_object_unref(invoke);
    g_object_unref(ctx);
    b.channel->Send(reply);
}

void HandleRequest(Bridge& b, const Frame& f) {
    // The frame id stays on serving while its handler runs, so a Request made from page code names
    // this frame as its parent; other frame types get no reply.
    b.serving.push_back(f.id);
    switch (f.type) {
    case FrameType::CallPage: RunPageFunction(b, f); break;
    case FrameType::Ping: b.channel->Send(MakeReply(f.id, f.page, kStatusOk)); break;
    default: break;  // nothing else is addressed to this side
    }
    b.serving.pop_back();
}

// Reads everything available and serves each complete request; replies arriving here have no
// waiter and are dropped. Returning G_SOURCE_REMOVE on a broken channel ends the watch for good.
gboolean OnReadable(gpointer data) {
    Bridge& b = *static_cast<Bridge*>(data);
    b.channel->ReadAvailable();
    while (std::optional<Frame> f = b.channel->Pop())
        if (f->type != FrameType::Reply) HandleRequest(b, *f);
    if (b.channel->Broken()) return G_SOURCE_REMOVE;
    return G_SOURCE_CONTINUE;
}

// Per-function data for the natives: the bridge and the page id each request carries. The destroy
// callback in MakeNative frees it.
struct NativeData {
    Bridge* bridge;
    std::uint64_t page;
};

JSCContext* CurrentContext() { return jsc_context_get_current(); }

// Asks the view whether window.external has this name; a missing argument, no reply or a
// non-Boolean reply counts as not known.
JSCValue* NativeResolve(GPtrArray* args, gpointer data) {
    auto* nd = static_cast<NativeData*>(data);
    JSCContext* ctx = CurrentContext();
    bool known = false;
    if (args->len >= 1) {
        Frame req;
        req.type = FrameType::Resolve;
        req.page = nd->page;
        req.values.push_back(ToWire(JSC_VALUE(args->pdata[0]), false));
        if (std::optional<Frame> r = Request(*nd->bridge, std::move(req)))
            known = ReplyStatus(*r) == kStatusOk && ReplyValue(*r).tag == Tag::Bool && ReplyValue(*r).i;
    }
    return jsc_value_new_boolean(ctx, known);
}

// Arguments are the member name, a comma list of BigInt positions, then the call's own arguments.
// Example: "1,3," marks arguments 1 and 3, which are sent as BigInt text. A final digit run with
// no comma after it is not recorded.
JSCValue* NativeCall(GPtrArray* args, gpointer data) {
    auto* nd = static_cast<NativeData*>(data);
    JSCContext* ctx = CurrentContext();
    if (args->len < 2) return jsc_value_new_undefined(ctx);
    std::set<unsigned> bigs;
    {
        const std::string list = BytesOf(JSC_VALUE(args->pdata[1]));
        unsigned n = 0;
        bool any = false;
        for (char c : list) {
            if (c >= '0' && c <= '9') {
                n = n * 10 + static_cast<unsigned>(c - '0');
                any = true;
            } else if (any) {
                bigs.insert(n);
                n = 0;
                any = false;
            }
        }
    }
    Frame req;
    req.type = FrameType::CallExternal;
    req.page = nd->page;
    req.values.push_back(ToWire(JSC_VALUE(args->pdata[0]), false));
    // pdata index i is call argument i - 2 in the BigInt set.
    for (unsigned i = 2; i < args->len; ++i) req.values.push_back(ToWire(JSC_VALUE(args->pdata[i]), bigs.count(i - 2) > 0));
    std::optional<Frame> r = Request(*nd->bridge, std::move(req));
    // With no reply, the page gets a thrown error instead of a value.
    if (!r) {
        jsc_context_throw(ctx, "window.external: the client is not reachable");
        return jsc_value_new_undefined(ctx);
    }
    const std::int32_t status = ReplyStatus(*r);
    // A negative status is a failure code; the thrown message carries it as eight hex digits after
    // the view's error text, or alone when there is no text.
    if (status < 0) {
        std::string msg = ReplyError(*r);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
        msg = msg.empty() ? std::string("window.external call failed (") + code + ")" : msg + " (" + code + ")";
        jsc_context_throw(ctx, msg.c_str());
        return jsc_value_new_undefined(ctx);
    }
    return FromWire(ctx, ReplyValue(*r));
}

// Sends up to three arguments (message, source, line) and returns whether the host handled the
// error, which lets the bootstrap suppress the default report; no reply counts as not handled.
JSCValue* NativeScriptError(GPtrArray* args, gpointer data) {
    auto* nd = static_cast<NativeData*>(data);
    JSCContext* ctx = CurrentContext();
    Frame req;
    req.type = FrameType::ScriptError;
    req.page = nd->page;
    for (unsigned i = 0; i < args->len && i < 3; ++i) req.values.push_back(ToWire(JSC_VALUE(args->pdata[i]), false));
    bool handled = false;
    if (std::optional<Frame> r = Request(*nd->bridge, std::move(req)))
        handled = ReplyValue(*r).tag == Tag::Bool && ReplyValue(*r).i;
    return jsc_value_new_boolean(ctx, handled);
}

// Not waited for: the program acts on the key after the page has moved on.
JSCValue* NativeHotkey(GPtrArray* args, gpointer data) {
    auto* nd = static_cast<NativeData*>(data);
    JSCContext* ctx = CurrentContext();
    Bridge& b = *nd->bridge;
    if (args->len >= 1 && b.channel && !b.channel->Broken()) {
        Frame note;
        note.type = FrameType::Hotkey;
        // The frame takes an id, but nothing waits for a reply to it.
        note.id = NextId(b);
        note.page = nd->page;
        note.values.push_back(ToWire(JSC_VALUE(args->pdata[0]), false));
        b.channel->Send(note);
    }
    return jsc_value_new_undefined(ctx);
}

// Builds a variadic JS function whose NativeData lives as long as the function; the destroy
// callback deletes it.
JSCValue* MakeNative(JSCContext* ctx, const char* name, GCallback fn, Bridge& b, std::uint64_t page) {
    return jsc_value_new_function_variadic(ctx, name, fn, new NativeData{&b, page},
                                           [](gpointer p) { delete static_cast<NativeData*>(p); }, JSC_TYPE_VALUE);
}

// Runs for each new document before its scripts, and only main frames are bound. The view is asked
// whether window.external is allowed, then the bootstrap is evaluated and called with the four
// natives. The returned invoke function is stored for RunPageFunction; if that fails, the page
// stays unbound and calls get kStatusNoScript.
void OnWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
    Bridge& b = *static_cast<Bridge*>(data);
    if (!webkit_frame_is_main_frame(frame)) return;
    const std::uint64_t pageId = webkit_web_page_get_id(page);
    // The old entry is erased before the request, so a page call served during the wait finds no
    // context from the previous document.
    b.pages.erase(pageId);
    if (!b.channel || b.channel->Broken()) return;

    const char* uri = webkit_frame_get_uri(frame);
    Frame req;
    req.type = FrameType::PageOpened;
    req.page = pageId;
    req.values.push_back(Value::Text(uri ? uri : ""));
    bool allowed = false;
    if (std::optional<Frame> r = Request(b, std::move(req)))
        allowed = ReplyValue(*r).tag == Tag::Bool && ReplyValue(*r).i;

    JSCContext* ctx = webkit_frame_get_js_context(frame);
    // The length excludes the array's terminating NUL.
    JSCValue* boot = jsc_context_evaluate(ctx, kBootstrap, sizeof kBootstrap - 1);
    JSCValue* resolve = MakeNative(ctx, "resolve", G_CALLBACK(NativeResolve), b, pageId);
    JSCValue* call = MakeNative(ctx, "call", G_CALLBACK(NativeCall), b, pageId);
    JSCValue* err = MakeNative(ctx, "scriptError", G_CALLBACK(NativeScriptError), b, pageId);
    JSCValue* key = MakeNative(ctx, "hotkey", G_CALLBACK(NativeHotkey), b, pageId);
    JSCValue* invoke = jsc_value_function_call(boot, JSC_TYPE_VALUE, resolve, JSC_TYPE_VALUE, call, JSC_TYPE_VALUE, err,
                                               G_TYPE_BOOLEAN, allowed, JSC_TYPE_VALUE, key, G_TYPE_NONE);
    if (jsc_context_get_exception(ctx)) {
        g_warning("lanyx bridge: bootstrap failed: %s", jsc_exception_get_message(jsc_context_get_exception(ctx)));
        jsc_context_clear_exception(ctx);
    }
    // The context reference passes to PageScript on success and is released otherwise.
    if (invoke && jsc_value_is_function(invoke)) {
        auto ps = std::make_unique<PageScript>();
        ps->context = ctx;
        ps->invoke = invoke;
        b.pages[pageId] = std::move(ps);
    } else {
        if (invoke) g_object_unref(invoke);
        g_object_unref(ctx);
    }
    g_object_unref(boot);
    g_object_unref(resolve);
    g_object_unref(call);
    g_object_unref(err);
    g_object_unref(key);
}

// Weak-reference data holding the bridge and page id; the weak-reference callback owns and frees
// it.
struct PageRef {
    Bridge* bridge;
    std::uint64_t page;
};

// When the page object goes, its script entry is erased and the PageRef is freed.
void OnPageGone(gpointer data, GObject*) {
    std::unique_ptr<PageRef> ref(static_cast<PageRef*>(data));
    ref->bridge->pages.erase(ref->page);
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer data) {
    g_object_weak_ref(G_OBJECT(page), OnPageGone, new PageRef{static_cast<Bridge*>(data), webkit_web_page_get_id(page)});
}

// Opens a stream Unix socket to path and returns -1 when the path does not fit or the connection
// fails.
int ConnectTo(const char* path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal length is refused too, which leaves room for the terminating NUL.
    if (std::strlen(path) >= sizeof addr.sun_path) {
        close(fd);
        return -1;
    }
    std::strcpy(addr.sun_path, path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// WebKit calls this with user data that must be a (ss) tuple of socket path and token. Other data,
// or a failed connection, leaves the extension inactive with no handlers, so pages get no
// bindings.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* userData) {
    const gchar* path = nullptr;
    const gchar* token = nullptr;
    if (!userData || !g_variant_is_of_type(const_cast<GVariant*>(userData), G_VARIANT_TYPE("(ss)"))) return;
    g_variant_get(const_cast<GVariant*>(userData), "(&s&s)", &path, &token);
    int fd = ConnectTo(path);
    if (fd < 0) {
        g_warning("lanyx bridge: cannot connect to %s", path);
        return;
    }
    // Lives as long as the web process: the extension is never unloaded.
    auto* b = new Bridge;
    b->channel = std::make_unique<Channel>(fd);
    Frame hello;
    hello.type = FrameType::Hello;
    hello.values.push_back(Value::Text(token));
    hello.values.push_back(Value::Int(Tag::I8, getpid()));
    // The Hello frame with the token and this process id goes first, before the watch and signal
    // handlers can send anything.
    b->channel->Send(hello);
    // Replies the view is slow to take are written from here, never by blocking the page.
    b->watch = WatchChannel(*b->channel, OnReadable, b, nullptr, false);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared), b);
    g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), b);
}
