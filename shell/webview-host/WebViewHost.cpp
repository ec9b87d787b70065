// tovel-webview-host: one editor's page in WebKitGTK, inside a GtkPlug that the editor
// embeds (XEmbed). Editors start it with posix_spawn rather than forking the host, so it
// shares no locks, descriptors or exit handlers with the host.
//
// It talks to its parent over the stream socket on descriptor 3, one line per message:
//   to the parent:   "plug <X window id>", "decide <n> <url>" (a navigation waiting for
//                    an answer), "error <text>"
//   from the parent: "load <url>", "allow <n>", "deny <n>", "quit"
// It ends at "quit", when the socket closes, or when its parent dies.

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int channel = 3;
WebKitWebView* view = nullptr;
std::map<unsigned long, WebKitPolicyDecision*> waiting;
unsigned long nextDecision = 1;
std::string incoming;

void sendLine (const std::string& line)
{
    const auto text = line + "\n";
    for (size_t done = 0; done < text.size();)
    {
        const auto n = ::send (channel, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += (size_t) n;
    }
}

void answer (const std::string& idText, bool allow)
{
    const auto it = waiting.find (std::strtoul (idText.c_str(), nullptr, 10));
    if (it == waiting.end())
        return;
    if (allow)
        webkit_policy_decision_use (it->second);
    else
        webkit_policy_decision_ignore (it->second);
    g_object_unref (it->second);
    waiting.erase (it);
}

void handle (const std::string& line)
{
    const auto space = line.find (' ');
    const auto command = line.substr (0, space);
    const auto argument = space == std::string::npos ? std::string() : line.substr (space + 1);

    if (command == "load")
        webkit_web_view_load_uri (view, argument.c_str());
    else if (command == "allow" || command == "deny")
        answer (argument, command == "allow");
    else if (command == "quit")
        gtk_main_quit();
}

gboolean channelReady (gint fd, GIOCondition, gpointer)
{
    char buffer[4096];
    const auto n = ::read (fd, buffer, sizeof buffer);

    if (n <= 0)
    {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }

    incoming.append (buffer, (size_t) n);
    for (auto nl = incoming.find ('\n'); nl != std::string::npos; nl = incoming.find ('\n'))
    {
        const auto line = incoming.substr (0, nl);
        incoming.erase (0, nl + 1);
        handle (line);
    }
    return G_SOURCE_CONTINUE;
}

// Every navigation of the page waits for the parent's answer; nothing opens a window.
gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;

    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));

    if (uri == nullptr || std::strpbrk (uri, "\r\n") != nullptr)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    const auto id = nextDecision++;
    waiting[id] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
    sendLine ("decide " + std::to_string (id) + " " + uri);
    return TRUE;
}

// With TOVEL_WEBVIEW_TRACE set (tests), the page's socket reports what the page itself sent
// and received: each command it called and the first event of each kind. Written to
// standard error, the host's, so a test sees the page's side of every editor alike.
// After each call and each window resize (two frames later, once laid out) it also reports
// "outside N in WxH": how many rendered elements reach past the window's edges, the first
// few named, so a test sees in this engine what a user would find cut off.
const char* const traceScript = R"js((function () {
  var post = function (text) {
    try { window.webkit.messageHandlers.tovelTrace.postMessage(text); } catch (e) {}
  };
  // Where the engine gives boxes inside a CSS zoom in unzoomed pixels (WebKitGTK does), a
  // box is scaled by its element's zoom to where it is drawn; a probe tells which engine.
  var zoomed = null;
  var zoomOf = function (e) {
    if (zoomed === null) {
      var outer = document.createElement("div"), inner = document.createElement("div");
      outer.style.cssText = "zoom:2;position:absolute;left:0;top:0;visibility:hidden";
      inner.style.cssText = "width:10px;height:10px";
      outer.appendChild(inner);
      document.body.appendChild(outer);
      zoomed = { legacy: inner.getBoundingClientRect().width < 15, inherited: parseFloat(getComputedStyle(inner).zoom) === 2 };
      document.body.removeChild(outer);
    }
    if (!zoomed.legacy) return 1;
    if (zoomed.inherited) return parseFloat(getComputedStyle(e).zoom) || 1;
    var z = 1;
    for (var a = e; a && a.nodeType === 1; a = a.parentNode) z *= parseFloat(getComputedStyle(a).zoom) || 1;
    return z;
  };
  var measuring = false;
  var measure = function () {
    if (measuring) return;
    measuring = true;
    requestAnimationFrame(function () { requestAnimationFrame(function () {
      measuring = false;
      var w = window.innerWidth, h = window.innerHeight, out = [];
      var all = document.body ? document.body.getElementsByTagName("*") : [];
      for (var i = 0; i < all.length; i++) {
        var e = all[i], b = e.getBoundingClientRect();
        if (b.width < 1 || b.height < 1 || getComputedStyle(e).visibility !== "visible") continue;
        var z = zoomOf(e), r = [b.left * z, b.top * z, b.right * z, b.bottom * z];
        if (r[0] < -1 || r[1] < -1 || r[2] > w + 1 || r[3] > h + 1)
          out.push(e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") + (typeof e.className === "string" && e.className ? "." + e.className.split(" ").join(".") : "")
                   + "@" + r.map(Math.round).join(","));
      }
      post("outside " + out.length + " in " + w + "x" + h + (out.length ? ": " + out.slice(0, 4).join(" ") : ""));
    }); });
  };
  window.addEventListener("resize", measure);
  var Native = window.WebSocket, seen = {};
  function Traced(url, protocols) {
    var socket = protocols === undefined ? new Native(url) : new Native(url, protocols);
    socket.addEventListener("message", function (m) {
      try {
        var id = JSON.parse(m.data).eventId;
        if (!seen[id]) { seen[id] = true; post("received " + id); }
      } catch (e) {}
    });
    var send = socket.send;
    socket.send = function (data) {
      try {
        var e = JSON.parse(data);
        if (e.eventId === "__juce__invoke") { post("called " + e.payload.name + " " + e.payload.params[0]); measure(); }
      } catch (x) {}
      return send.call(socket, data);
    };
    return socket;
  }
  Traced.prototype = Native.prototype;
  ["CONNECTING", "OPEN", "CLOSING", "CLOSED"].forEach(function (k) { Traced[k] = Native[k]; });
  window.WebSocket = Traced;
})();)js";

void traced (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* text = jsc_value_to_string (webkit_javascript_result_get_js_value (result));
    std::fprintf (stderr, "[page] %s\n", text);
    std::fflush (stderr);
    g_free (text);
}

WebKitUserContentManager* contentManager()
{
    auto* manager = webkit_user_content_manager_new();
    const char* trace = std::getenv ("TOVEL_WEBVIEW_TRACE");

    if (trace != nullptr && *trace != 0 && webkit_user_content_manager_register_script_message_handler (manager, "tovelTrace"))
    {
        g_signal_connect (manager, "script-message-received::tovelTrace", G_CALLBACK (traced), nullptr);
        auto* script = webkit_user_script_new (traceScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script (manager, script);
        webkit_user_script_unref (script);
    }
    return manager;
}

} // namespace

int main (int argc, char* argv[])
{
    // Gone with the host, even when it is killed.
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);

    // The channel is this program's alone: WebKit's own processes must not inherit it.
    if (::fcntl (channel, F_SETFD, FD_CLOEXEC) != 0)
        return 2;

    // WebKitGTK embedded in an X11 window needs the X11 backend.
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (&argc, &argv))
    {
        sendLine ("error no display");
        return 1;
    }

    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    auto* manager = contentManager();
    view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", manager, nullptr));
    g_object_unref (settings);
    g_object_unref (manager);
    g_signal_connect (view, "decide-policy", G_CALLBACK (decidePolicy), nullptr);

    auto* plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
    // The embedder's window went away: nothing left to show.
    g_signal_connect (plug, "destroy", G_CALLBACK (gtk_main_quit), nullptr);
    gtk_widget_show_all (plug);

    g_unix_fd_add (channel, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), channelReady, nullptr);
    sendLine ("plug " + std::to_string ((unsigned long) gtk_plug_get_id (GTK_PLUG (plug))));

    gtk_main();

    for (auto& [id, decision] : waiting)
    {
        webkit_policy_decision_ignore (decision);
        g_object_unref (decision);
    }

    // The page's process would otherwise end only once it notices the closed connection,
    // which a busy machine can delay by seconds: end it with the window.
    webkit_web_view_terminate_web_process (view);
    return 0;
}
