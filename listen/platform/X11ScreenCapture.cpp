/*
 * Reads monitors and windows over XCB and captures one application's windows as composed pictures
 * of a monitor. readShareableContent takes a single snapshot on a connection of its own. A
 * ScreenStream connects on the caller's thread, then runs its loop on a second one: events mark
 * the window list or the picture as stale, and a frame is built when one is due and the consumer
 * has room. The loop uses the connection without a lock, so the connection is set up before the
 * thread starts and released after it is joined.
 */
#include "X11ScreenCapture.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace x11_screen {

namespace {
// Owns a reply that XCB allocated with malloc, hence the free. It is null when the request failed,
// so test it before using the arrow. Copying is deleted because two owners would free the same
// block.
template <typename T>
struct Reply
{
    T* p = nullptr;
    explicit Reply (T* r) : p (r) {}
    ~Reply() { std::free (p); }
    Reply (const Reply&) = delete;
    Reply& operator= (const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// The server assigns atom values at run time, so they are read once per connection. A name that
// could not be interned stays XCB_ATOM_NONE, which hasProperty treats as absent.
struct Atoms
{
    xcb_atom_t pid = XCB_ATOM_NONE, windowType = XCB_ATOM_NONE, typeNormal = XCB_ATOM_NONE, wmState = XCB_ATOM_NONE;
};

xcb_atom_t intern (xcb_connection_t* c, const char* name)
{
    // The 0 lets the server create an atom that does not exist yet, so NONE comes back just when
    // the request itself fails.
    Reply<xcb_intern_atom_reply_t> r (
        xcb_intern_atom_reply (c, xcb_intern_atom (c, 0, (uint16_t) std::strlen (name), name), nullptr));
    return r ? r->atom : (xcb_atom_t) XCB_ATOM_NONE;
}

Atoms internAtoms (xcb_connection_t* c)
{
    return { intern (c, "_NET_WM_PID"), intern (c, "_NET_WM_WINDOW_TYPE"), intern (c, "_NET_WM_WINDOW_TYPE_NORMAL"),
             intern (c, "WM_STATE") };
}

bool hasProperty (xcb_connection_t* c, xcb_window_t w, xcb_atom_t a)
{
    if (a == XCB_ATOM_NONE)
        return false;
    // Asks for zero bytes of the value, since the reply's type alone tells whether the property
    // exists.
    Reply<xcb_get_property_reply_t> r (
        xcb_get_property_reply (c, xcb_get_property (c, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    return r && r->type != XCB_ATOM_NONE;
}

// The window holding the client's properties: the top-level itself, or one below a frame.
xcb_window_t findClient (xcb_connection_t* c, const Atoms& atoms, xcb_window_t w, int depth)
{
    if (hasProperty (c, w, atoms.pid) || hasProperty (c, w, atoms.wmState))
        return w;
    // readWindows starts with depth 2, so the top-level window, its children and its grandchildren
    // are examined. The limit matters because each window tested costs round trips to the server.
    if (depth == 0)
        return XCB_WINDOW_NONE;
    Reply<xcb_query_tree_reply_t> tree (xcb_query_tree_reply (c, xcb_query_tree (c, w), nullptr));
    if (! tree)
        return XCB_WINDOW_NONE;
    const auto* kids = xcb_query_tree_children (tree.p);
    // The server lists children from bottom to top, so counting down tries the topmost child
    // first.
    for (int i = xcb_query_tree_children_length (tree.p) - 1; i >= 0; --i)
        if (const auto found = findClient (c, atoms, kids[i], depth - 1))
            return found;
    return XCB_WINDOW_NONE;
}

struct WindowInfo
{
    ScreenWindow window;
    std::string className;
    bool viewable = false;
};

// Viewable managed top-level windows, bottom first.
std::vector<WindowInfo> readWindows (xcb_connection_t* c, xcb_window_t root, const Atoms& atoms)
{
    std::vector<WindowInfo> out;
    Reply<xcb_query_tree_reply_t> tree (xcb_query_tree_reply (c, xcb_query_tree (c, root), nullptr));
    if (! tree)
        return out;
    const auto* kids = xcb_query_tree_children (tree.p);
    const int n = xcb_query_tree_children_length (tree.p);
    // All requests go out before the first reply is awaited, so many windows cost about one round
    // trip instead of two each.
    std::vector<xcb_get_window_attributes_cookie_t> attrCookies ((size_t) n);
    std::vector<xcb_get_geometry_cookie_t> geomCookies ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        attrCookies[(size_t) i] = xcb_get_window_attributes (c, kids[i]);
        geomCookies[(size_t) i] = xcb_get_geometry (c, kids[i]);
    }
    for (int i = 0; i < n; ++i)
    {
        Reply<xcb_get_window_attributes_reply_t> attr (xcb_get_window_attributes_reply (c, attrCookies[(size_t) i], nullptr));
        Reply<xcb_get_geometry_reply_t> geom (xcb_get_geometry_reply (c, geomCookies[(size_t) i], nullptr));
        // A null reply means the window closed after the tree was read. Override-redirect windows,
        // such as menus and tooltips, bypass the window manager and are left out.
        if (! attr || ! geom || attr->override_redirect || attr->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        WindowInfo info;
        info.viewable = true;
        info.window.id = kids[i];
        // The position is relative to the parent, here the root, so it is a screen position of the
        // outer border corner. The size includes the border on both sides: width 100 with border 2
        // becomes 104.
        info.window.x = geom->x;
        info.window.y = geom->y;
        info.window.width = geom->width + 2 * geom->border_width;
        info.window.height = geom->height + 2 * geom->border_width;
        const xcb_window_t client = findClient (c, atoms, kids[i], 2);
        if (client != XCB_WINDOW_NONE)
        {
            auto pidCookie = xcb_get_property (c, 0, client, atoms.pid, XCB_ATOM_CARDINAL, 0, 1);
            auto typeCookie = xcb_get_property (c, 0, client, atoms.windowType, XCB_ATOM_ATOM, 0, 1);
            auto classCookie = xcb_get_property (c, 0, client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
            Reply<xcb_get_property_reply_t> pid (xcb_get_property_reply (c, pidCookie, nullptr));
            Reply<xcb_get_property_reply_t> type (xcb_get_property_reply (c, typeCookie, nullptr));
            Reply<xcb_get_property_reply_t> cls (xcb_get_property_reply (c, classCookie, nullptr));
            // Format and length are checked before the value is read as a 32-bit word, because a
            // client may store something else under this name.
            if (pid && pid->format == 32 && xcb_get_property_value_length (pid.p) >= 4)
                info.window.pid = (int) *static_cast<const uint32_t*> (xcb_get_property_value (pid.p));
            // Just the first listed type is looked at. A window without a type keeps the layer it
            // was constructed with.
            if (type && type->format == 32 && xcb_get_property_value_length (type.p) >= 4)
                info.window.layer = *static_cast<const xcb_atom_t*> (xcb_get_property_value (type.p)) == atoms.typeNormal ? 0 : 1;
            if (cls && cls->format == 8)
            {
                // "instance\0class\0": the class names the application.
                const auto* v = static_cast<const char*> (xcb_get_property_value (cls.p));
                const std::string all (v, (size_t) xcb_get_property_value_length (cls.p));
                // For "studio\0Studio\0" the instance is "studio" and klass first "Studio\0", then
                // "Studio" after the second cut. Without a zero byte the whole text is the
                // instance, which then stands in for the class.
                const auto zero = all.find ('\0');
                std::string instance = all.substr (0, zero);
                std::string klass = zero == std::string::npos ? std::string() : all.substr (zero + 1);
                klass = klass.substr (0, klass.find ('\0'));
                info.className = klass.empty() ? instance : klass;
            }
        }
        out.push_back (std::move (info));
    }
    return out;
}

// Fails when the server's RandR is older than 1.5, where monitors were introduced, or when no
// usable monitor remains. The output is emptied first, so a failure leaves no entries from an
// earlier call.
bool readMonitors (xcb_connection_t* c, xcb_window_t root, std::vector<ScreenDisplay>& out)
{
    out.clear();
    Reply<xcb_randr_query_version_reply_t> v (xcb_randr_query_version_reply (c, xcb_randr_query_version (c, 1, 5), nullptr));
    if (! v || (v->major_version == 1 && v->minor_version < 5))
        return false;
    Reply<xcb_randr_get_monitors_reply_t> m (xcb_randr_get_monitors_reply (c, xcb_randr_get_monitors (c, root, 1), nullptr));
    if (! m)
        return false;
    std::vector<ScreenDisplay> all;
    for (auto it = xcb_randr_get_monitors_monitors_iterator (m.p); it.rem > 0; xcb_randr_monitor_info_next (&it))
        all.push_back ({ it.data->name, it.data->x, it.data->y, it.data->width, it.data->height });
    // A monitor that holds another whole is a union of screens (the server's own beside monitors
    // set by hand), not a display of its own.
    auto contains = [] (const ScreenDisplay& a, const ScreenDisplay& b) {
        // A 3840 x 1080 area at 0,0 holds a 1920 x 1080 one at 1920,0, because 3840 >= 1920 +
        // 1920, so the wide one is dropped. The equality test keeps an entry from counting as
        // holding itself.
        return ! (a == b) && a.x <= b.x && a.y <= b.y && a.x + a.width >= b.x + b.width && a.y + a.height >= b.y + b.height;
    };
    for (const auto& d : all)
        if (d.width > 0 && d.height > 0
            && std::none_of (all.begin(), all.end(), [&] (const ScreenDisplay& o) { return contains (d, o); }))
            out.push_back (d);
    return ! out.empty();
}

bool hasComposite (xcb_connection_t* c)
{
    const auto* ext = xcb_get_extension_data (c, &xcb_composite_id);
    if (ext == nullptr || ! ext->present)
        return false;
    Reply<xcb_composite_query_version_reply_t> v (
        xcb_composite_query_version_reply (c, xcb_composite_query_version (c, 0, 4), nullptr));
    return v && (v->major_version > 0 || v->minor_version >= 2); // 0.2 names window pixmaps
}

xcb_screen_t* defaultScreen (xcb_connection_t* c, int number)
{
    // Walks to the screen number that xcb_connect reported; a number past the last root gives
    // null.
    auto it = xcb_setup_roots_iterator (xcb_get_setup (c));
    for (; it.rem > 0 && number > 0; --number)
        xcb_screen_next (&it);
    return it.rem > 0 ? it.data : nullptr;
}

// libXau finds the authority file through a static buffer: one connection opens at a time.
xcb_connection_t* connectToDisplay (int& screenNumber)
{
    static std::mutex connecting;
    std::lock_guard<std::mutex> g (connecting);
    return xcb_connect (nullptr, &screenNumber);
}

// The steady clock does not jump when the system time is set, so frame intervals stay right.
double nowMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

bool readShareableContent (ShareableContent& out)
{
    out = {};
    int screenNumber = 0;
    xcb_connection_t* c = connectToDisplay (screenNumber);
    // xcb_connect reports failure through an error state on the object it returns, and that object
    // must still be disconnected.
    if (c == nullptr || xcb_connection_has_error (c))
    {
        if (c != nullptr)
            xcb_disconnect (c);
        return false;
    }
    bool ok = false;
    if (auto* screen = defaultScreen (c, screenNumber); screen != nullptr && hasComposite (c))
    {
        const Atoms atoms = internAtoms (c);
        ok = readMonitors (c, screen->root, out.displays);
        if (ok)
        {
            for (auto& w : readWindows (c, screen->root, atoms))
            {
                // One entry per process: its lowest window comes first and gives the class name.
                // Windows without a process id are still added to the window list below.
                if (w.window.pid > 0
                    && std::none_of (out.applications.begin(), out.applications.end(),
                                     [&] (const ScreenApplication& a) { return a.pid == w.window.pid; }))
                    out.applications.push_back ({ w.window.pid, {}, w.className });
                out.windows.push_back (w.window);
            }
        }
    }
    xcb_disconnect (c);
    return ok;
}

// ---------------------------------------------------------------------------------------------

struct ScreenStream::Connection
{
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    Atoms atoms;
    // The server assigns event codes to extensions, so a damage event is recognised by this base
    // plus XCB_DAMAGE_NOTIFY.
    uint8_t damageEvent = 0;
    // Without XFixes the frames are still made, just without the mouse pointer.
    bool xfixes = false;

    // The application's windows being captured, bottom first, each with its damage object.
    struct Captured
    {
        ScreenWindow window;
        // XCB_NONE also marks an object that has moved to another entry or is already gone, so
        // forget does not destroy it.
        xcb_damage_damage_t damage = XCB_NONE;
    };
    std::vector<Captured> windows;
    bool mainWindowGone = false; // before the stream heard of window changes

    // One shared-memory segment reused by every read, else plain image reads.
    bool shm = false;
    int shmId = -1;
    uint8_t* shmAddress = nullptr;
    // Zero while no segment is attached, which makes the next ensureShm create one.
    size_t shmSize = 0;
    xcb_shm_seg_t shmSeg = XCB_NONE;

    VideoFramePool pool { ScreenStream::maxFramesWaiting + 2 };

    // The stream's thread must have ended. Windows are released while the connection is still
    // open; the local mapping does not depend on the server and is detached even without a
    // connection.
    ~Connection()
    {
        if (c != nullptr)
        {
            for (auto& w : windows)
                forget (w);
            if (shmSeg != XCB_NONE)
                xcb_shm_detach (c, shmSeg);
            xcb_flush (c);
            xcb_disconnect (c);
        }
        if (shmAddress != nullptr)
            shmdt (shmAddress);
    }

    // The update mode must match the one used for redirecting, or the server refuses the request.
    // The requests are unchecked, so for a window that is already destroyed the error arrives as
    // an event, which the loop in run frees.
    void forget (Captured& w)
    {
        if (w.damage != XCB_NONE)
            xcb_damage_destroy (c, w.damage);
        xcb_composite_unredirect_window (c, w.window.id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        w.damage = XCB_NONE;
    }

    // Grows the segment to at least the given size and keeps it when it is already large enough.
    // False sends the caller to plain image reads. A failure clears shm, so later frames do not
    // try again.
    bool ensureShm (size_t bytes)
    {
        if (! shm)
            return false;
        if (shmSize >= bytes)
            return true;
        if (shmSeg != XCB_NONE)
        {
            xcb_shm_detach (c, shmSeg);
            shmSeg = XCB_NONE;
        }
        if (shmAddress != nullptr)
            shmdt (shmAddress);
        shmAddress = nullptr;
        shmSize = 0;
        shmId = shmget (IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shmId < 0)
        {
            shm = false;
            return false;
        }
        void* at = shmat (shmId, nullptr, 0);
        if (at == (void*) -1)
        {
            shmctl (shmId, IPC_RMID, nullptr);
            shm = false;
            return false;
        }
        shmSeg = xcb_generate_id (c);
        auto cookie = xcb_shm_attach_checked (c, shmSeg, (uint32_t) shmId, 0);
        // Waits for the server's answer, since a server on another machine cannot attach local
        // memory. The id is removed after that, because a segment marked for removal may no longer
        // be attachable by its id.
        xcb_generic_error_t* err = xcb_request_check (c, cookie);
        shmctl (shmId, IPC_RMID, nullptr); // gone once both sides detach
        if (err != nullptr)
        {
            std::free (err);
            shmdt (at);
            shmSeg = XCB_NONE;
            shm = false;
            return false;
        }
        shmAddress = static_cast<uint8_t*> (at);
        shmSize = bytes;
        return true;
    }
};

ScreenStream::ScreenStream (Config c, Handlers h) : config (std::move (c)), handlers (std::move (h)) {}

ScreenStream::~ScreenStream()
{
    stop();
}

// Call it again only after stop, even when run has returned by itself: the thread is still
// joinable then, and assigning over a joinable std::thread ends the program.
bool ScreenStream::start()
{
    if (! connect())
        return false;
    // Cleared before the thread exists, so a stream that was stopped earlier does not leave its
    // loop at once.
    stopping = false;
    thread = std::thread ([this] { run(); });
    return true;
}

// Everything is built in a local Connection that moves into x as the last step, so a failed
// attempt leaves x untouched. Composite and Damage are required; XFixes and shared memory just
// switch features on.
bool ScreenStream::connect()
{
    auto conn = std::make_unique<Connection>();
    int screenNumber = 0;
    conn->c = connectToDisplay (screenNumber);
    if (conn->c == nullptr || xcb_connection_has_error (conn->c))
    {
        if (conn->c != nullptr)
            xcb_disconnect (conn->c);
        // Cleared so that the destructor does not disconnect a second time.
        conn->c = nullptr;
        return false;
    }
    auto* c = conn->c;
    auto* screen = defaultScreen (c, screenNumber);
    // From here on the destructor of conn closes the connection on an early return.
    if (screen == nullptr || ! hasComposite (c))
        return false;
    conn->root = screen->root;
    conn->atoms = internAtoms (c);

    const auto* damage = xcb_get_extension_data (c, &xcb_damage_id);
    if (damage == nullptr || ! damage->present)
        return false;
    // Damage and XFixes expect a client to negotiate the version before it sends their other
    // requests, so these queries are needed even where the numbers are not looked at.
    Reply<xcb_damage_query_version_reply_t> dv (xcb_damage_query_version_reply (c, xcb_damage_query_version (c, 1, 1), nullptr));
    if (! dv)
        return false;
    conn->damageEvent = damage->first_event;

    if (const auto* fx = xcb_get_extension_data (c, &xcb_xfixes_id); fx != nullptr && fx->present)
    {
        Reply<xcb_xfixes_query_version_reply_t> v (xcb_xfixes_query_version_reply (c, xcb_xfixes_query_version (c, 4, 0), nullptr));
        conn->xfixes = (bool) v;
    }
    if (const auto* s = xcb_get_extension_data (c, &xcb_shm_id); s != nullptr && s->present)
    {
        Reply<xcb_shm_query_version_reply_t> v (xcb_shm_query_version_reply (c, xcb_shm_query_version (c), nullptr));
        conn->shm = (bool) v;
    }

    // Window changes on the screen tell when the application's window list must be read again.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Selected before the geometry check that follows: a main window that closes between the two
    // still sends a destroy event. In the other order its end could go unnoticed.
    xcb_change_window_attributes (c, conn->root, XCB_CW_EVENT_MASK, &mask);
    // A main window that closed before that is not heard of again.
    if (config.window != 0)
        conn->mainWindowGone = ! Reply<xcb_get_geometry_reply_t> (xcb_get_geometry_reply (c, xcb_get_geometry (c, config.window), nullptr));
    xcb_flush (c);

    x = std::move (conn);
    return true;
}

// Not to be called from a handler on the stream's thread, which cannot join itself. The join has
// to come before the reset because run holds references into x. A second call finds nothing to
// join and does no harm.
void ScreenStream::stop()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
    x.reset();
}

// Rebuilds the list in the present stacking order. With A and B captured and B and C now on
// screen, B keeps its damage object, C is redirected and gets a new one, and A is left over in the
// old list and released.
void ScreenStream::refreshWindows()
{
    auto& cn = *x;
    auto* c = cn.c;
    std::vector<Connection::Captured> next;
    for (auto& info : readWindows (c, cn.root, cn.atoms))
    {
        if (info.window.pid != config.pid)
            continue;
        auto old = std::find_if (cn.windows.begin(), cn.windows.end(),
                                 [&] (const Connection::Captured& w) { return w.window.id == info.window.id; });
        Connection::Captured entry { info.window, XCB_NONE };
        if (old != cn.windows.end())
        {
            entry.damage = old->damage;
            // The new entry owns the damage object now. Erasing the old entry keeps the loop at
            // the end from unredirecting a window that is still captured.
            old->damage = XCB_NONE;
            cn.windows.erase (old);
        }
        else
        {
            // Its own pixmap keeps the window's content even where others cover it.
            xcb_composite_redirect_window (c, entry.window.id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            entry.damage = xcb_generate_id (c);
            // At this level the server reports when the damage goes from empty to non-empty, so
            // further drawing sends no more events until run subtracts the damage.
            xcb_damage_create (c, entry.damage, entry.window.id, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes (c, entry.window.id, XCB_CW_EVENT_MASK, &mask);
        }
        next.push_back (entry);
    }
    for (auto& gone : cn.windows) // unmapped ones
        cn.forget (gone);
    cn.windows = std::move (next);
    xcb_flush (c);
}

// Composes one picture in the size of the monitor: windows from bottom to top, so upper ones
// overwrite lower ones, then the pointer. A window that cannot be read is skipped for this frame,
// and windowsDirty makes run read the list again.
VideoFramePtr ScreenStream::grabFrame (bool& windowsDirty)
{
    auto& cn = *x;
    auto* c = cn.c;
    const auto& d = config.display;
    auto frame = cn.pool.take (VideoFrame::Format::Bgrx, d.width, d.height);
    // A frame from the pool still holds an older picture, which would show wherever no window
    // covers the monitor.
    std::fill (frame->data.begin(), frame->data.end(), 0);
    for (const auto& w : cn.windows)
    {
        // The part of the window on the monitor, in window coordinates.
        const int x0 = std::max (w.window.x, d.x), y0 = std::max (w.window.y, d.y);
        // With the monitor at 1920,0 and an 800 x 600 window at 1800,100, x0 is 1920 and x1 is
        // 2600: 680 columns are read, starting at column 120 of the window.
        const int x1 = std::min (w.window.x + w.window.width, d.x + d.width);
        const int y1 = std::min (w.window.y + w.window.height, d.y + d.height);
        if (x1 <= x0 || y1 <= y0)
            continue;
        const int cw = x1 - x0, ch = y1 - y0;
        // Named again for every frame, because a window gets a new pixmap when it is resized or
        // mapped again while an old name keeps pointing to the old one.
        const xcb_pixmap_t pixmap = xcb_generate_id (c);
        xcb_composite_name_window_pixmap (c, w.window.id, pixmap);
        const uint8_t* pixels = nullptr;
        int srcStride = cw * 4;
        xcb_get_image_reply_t* plain = nullptr;
        bool ok = false;
        if (cn.ensureShm ((size_t) cw * (size_t) ch * 4))
        {
            Reply<xcb_shm_get_image_reply_t> r (xcb_shm_get_image_reply (
                c,
                xcb_shm_get_image (c, pixmap, (int16_t) (x0 - w.window.x), (int16_t) (y0 - w.window.y),
                                   (uint16_t) cw, (uint16_t) ch, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, cn.shmSeg, 0),
                nullptr));
            // The row copies assume four bytes a pixel, so other depths are refused. The segment
            // is overwritten by the next window's read, which is why the pixels are copied out
            // within this pass.
            ok = r && (r->depth == 24 || r->depth == 32);
            pixels = cn.shmAddress;
        }
        else
        {
            plain = xcb_get_image_reply (c,
                                         xcb_get_image (c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, (int16_t) (x0 - w.window.x),
                                                        (int16_t) (y0 - w.window.y), (uint16_t) cw, (uint16_t) ch, ~0u),
                                         nullptr);
            // The length test keeps the row copies inside the reply.
            ok = plain != nullptr && (plain->depth == 24 || plain->depth == 32)
                 && xcb_get_image_data_length (plain) >= cw * ch * 4;
            if (ok)
                pixels = xcb_get_image_data (plain);
        }
        // This gives up the name just created; the window keeps its pixmap.
        xcb_free_pixmap (c, pixmap);
        if (ok)
        {
            // Rows are copied without blending, so a translucent window hides what lies below it.
            for (int row = 0; row < ch; ++row)
                std::memcpy (frame->plane (0) + (size_t) (y0 - d.y + row) * (size_t) frame->stride[0] + (size_t) (x0 - d.x) * 4,
                             pixels + (size_t) row * (size_t) srcStride, (size_t) cw * 4);
        }
        else
        {
            windowsDirty = true; // it changed or went away while being read
        }
        // Null on the shared-memory path, which free accepts.
        std::free (plain);
    }
    if (cn.xfixes)
    {
        Reply<xcb_xfixes_get_cursor_image_reply_t> cur (xcb_xfixes_get_cursor_image_reply (c, xcb_xfixes_get_cursor_image (c), nullptr));
        if (cur)
        {
            const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image (cur.p);
            // The reported position is that of the hotspot. A pointer at 2000,50 with hotspot 4,4
            // on a monitor at 1920,0 has its image corner at left 76, top 46. Both can be negative
            // near an edge, hence the range tests per row and column.
            const int left = cur->x - cur->xhot - d.x, top = cur->y - cur->yhot - d.y;
            for (int row = 0; row < cur->height; ++row)
            {
                const int y = top + row;
                if (y < 0 || y >= d.height)
                    continue;
                auto* dst = reinterpret_cast<uint32_t*> (frame->plane (0) + (size_t) y * (size_t) frame->stride[0]);
                for (int col = 0; col < cur->width; ++col)
                {
                    const int xx = left + col;
                    if (xx < 0 || xx >= d.width)
                        continue;
                    const uint32_t s = argb[(size_t) row * cur->width + (size_t) col];
                    const uint32_t a = s >> 24;
                    if (a == 0)
                        continue;
                    const uint32_t b = dst[xx];
                    uint32_t out = 0;
                    // A cursor pixel 0x80404040 over white gives 64 + 255 * 127 / 255 = 191 in
                    // each channel. The cap at 255 keeps a sum from spilling into the next
                    // channel.
                    for (int sh = 0; sh < 24; sh += 8) // premultiplied: src + dst (1 - a)
                        out |= std::min<uint32_t> (255, ((s >> sh) & 0xFF) + ((b >> sh) & 0xFF) * (255 - a) / 255) << sh;
                    dst[xx] = out;
                }
            }
        }
    }
    return frame;
}

void ScreenStream::run()
{
    auto& cn = *x;
    auto* c = cn.c;
    const auto& d = config.display;
    // Both start true, so the first pass reads the window list and can make a frame without
    // waiting for an event.
    bool windowsDirty = true, damaged = true;
    double nextFrameMs = 0, lastFrameMs = 0, nextMonitorCheckMs = nowMs() + 250;
    // A rate of zero or less counts as one frame a second, which avoids a division by zero.
    const double frameMs = 1000.0 / std::max (1, config.fps);

    // Used where the loop ends by itself, on the stream's thread. A loop that ends because stop
    // was called does not report.
    auto outsideStop = [&] {
        if (onStopped)
            onStopped();
    };

    while (! stopping)
    {
        if (xcb_connection_has_error (c) || cn.mainWindowGone)
            return outsideStop(); // the display or the main window went away

        if (windowsDirty)
        {
            windowsDirty = false;
            refreshWindows();
            damaged = true;
        }

        const double now = nowMs();
        // Monitor changes are found by comparing the list four times a second. The stream ends
        // when no entry equals the configured display any more.
        if (now >= nextMonitorCheckMs)
        {
            nextMonitorCheckMs = now + 250;
            std::vector<ScreenDisplay> monitors;
            readMonitors (c, cn.root, monitors);
            if (std::find (monitors.begin(), monitors.end(), d) == monitors.end())
                return outsideStop();
        }

        // A still picture is sent again after stillFrameMs or when the consumer asks. While the
        // consumer has no room, damaged stays set, so the change is not lost and a later frame
        // shows the newest content.
        const bool due = damaged || now - lastFrameMs >= stillFrameMs || (handlers.wantsFrame && handlers.wantsFrame());
        const bool room = ! handlers.framesWaiting || handlers.framesWaiting() < maxFramesWaiting;
        if (due && room && now >= nextFrameMs)
        {
            // The next time counts from the planned one, so small delays do not add up: at 10 fps
            // a frame planned for 1000 and taken at 1030 is followed by 1100. After a long pause
            // now wins, so missed frames are not made up in a burst.
            nextFrameMs = std::max (nextFrameMs + frameMs, now);
            lastFrameMs = now;
            damaged = false;
            // Damage is cleared before the pixels are read. A change during the read then raises a
            // new event and a further frame; clearing afterwards would drop it.
            for (auto& w : cn.windows)
                xcb_damage_subtract (c, w.damage, XCB_NONE, XCB_NONE);

            auto frame = grabFrame (windowsDirty);
            if (handlers.onFrame)
                handlers.onFrame (frame);
        }

        // Wait for events until the next frame may be taken.
        const int waitMs = (int) std::clamp (nextFrameMs - nowMs(), 1.0, 50.0);
        // The wait of 1 to 50 ms also limits how late stop or a request from the consumer is
        // noticed. The result of poll is not needed: reading replies may already have queued
        // events inside XCB, so the queue is drained in either case.
        pollfd p { xcb_get_file_descriptor (c), POLLIN, 0 };
        poll (&p, 1, waitMs);
        while (xcb_generic_event_t* e = xcb_poll_for_event (c))
        {
            // The top bit marks events that another client sent, and is masked off so that they
            // compare equal to the server's own.
            const uint8_t type = e->response_type & 0x7F;
            if (type == cn.damageEvent + XCB_DAMAGE_NOTIFY)
            {
                damaged = true;
            }
            else if (type == XCB_DESTROY_NOTIFY)
            {
                const auto* ev = reinterpret_cast<xcb_destroy_notify_event_t*> (e);
                if (config.window != 0 && ev->window == config.window)
                {
                    std::free (e);
                    for (auto& w : cn.windows)
                        w.damage = XCB_NONE; // destroyed with their windows or freed with the connection
                    cn.windows.clear();
                    return outsideStop();
                }
                // A dialog or plug-in editor of the application closed: it is only left out. Its
                // damage object went with it.
                const auto gone = std::find_if (cn.windows.begin(), cn.windows.end(),
                                                [&] (const Connection::Captured& w) { return w.window.id == ev->window; });
                if (gone != cn.windows.end())
                {
                    cn.windows.erase (gone);
                    windowsDirty = true;
                }
            }
            else if (type == XCB_CREATE_NOTIFY || type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY
                     || type == XCB_CONFIGURE_NOTIFY || type == XCB_REPARENT_NOTIFY)
            {
                // The list is marked here and read at the top of the loop, so a burst of events
                // costs a single reread.
                windowsDirty = true;
            }
            // Errors (type 0) are values here: a window that vanished shows up at the next read.
            std::free (e);
        }
    }
}

} // namespace x11_screen
