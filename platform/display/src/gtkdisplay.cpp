// The desktop for the window table: every visible top-level window of the
// display thread is mirrored by a frameless GTK window that shows the kit's
// picture of it, and the desktop's input becomes the window messages the kit
// handles. Loaded by the Win32 layer only when a display is present.
#include <cairo.h>
#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "display/GdkKeys.h"
#include "display_internal.h"
#include "ui/UIRender.h"
#include "win32/codepage.h"
#include "win32/display.h"
#include "win32/tray.h"

namespace zavo_display {
namespace {

using win32::display::TopWindow;

struct Mirror {
  HWND hwnd = nullptr;
  GtkWidget* window = nullptr;
  GtkIMContext* im = nullptr;
  GtkWidget* layer = nullptr;  // child views (web pages), made when first asked for
  RECT applied{};  // what the desktop window was last set to or reported
  bool shown = false;
  bool minimized = false;
  bool layered = false;
  // Layered without a compositor to blend it: the picture's transparent
  // part is cut away by a shape instead (see TakePicture).
  bool alphaShaped = false;
  uint64_t serial = UINT64_MAX;
  gint64 drawnAt = 0;
  // The window's region as last given to the desktop window (its shape).
  bool shaped = false;
  RECT shapeRect{};
  SIZE shapeCorner{};
  int shapeW = 0, shapeH = 0;
  cairo_region_t* regionShape = nullptr;  // null: no region
  // The picture's opaque part (alpha-shaped windows): its 1-bit mask as
  // last computed, and the region made of it (null: opaque all over).
  cairo_surface_t* mask = nullptr;
  cairo_region_t* alphaShape = nullptr;
  cairo_surface_t* picture = nullptr;  // what the next draw shows (alpha-shaped)
};

class GtkDisplay;
GtkDisplay* g_display = nullptr;

// The layer of child views: a GtkFixed that asks for no size, so a child
// view never keeps the window from taking the size the kit gives it.
struct ZavoLayer {
  GtkFixed parent;
};
struct ZavoLayerClass {
  GtkFixedClass parent_class;
};
G_DEFINE_TYPE(ZavoLayer, zavo_layer, GTK_TYPE_FIXED)

void zavo_layer_no_size(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 1; }
void zavo_layer_class_init(ZavoLayerClass* cls) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(cls);
  widget->get_preferred_width = &zavo_layer_no_size;
  widget->get_preferred_height = &zavo_layer_no_size;
}
void zavo_layer_init(ZavoLayer*) {}


WPARAM MouseKeys(guint state) {
  WPARAM k = 0;
  if (state & GDK_BUTTON1_MASK) k |= MK_LBUTTON;
  if (state & GDK_BUTTON3_MASK) k |= MK_RBUTTON;
  if (state & GDK_BUTTON2_MASK) k |= MK_MBUTTON;
  if (state & GDK_SHIFT_MASK) k |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) k |= MK_CONTROL;
  return k;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A rounded rectangle region (a window's region: window coordinates, the
// right and bottom edges outside, corners of ellipses cornerW x cornerH)
// as scan-line rectangles, within a window of w x h.
cairo_region_t* RoundRectRegion(const RECT& rc, SIZE corner, int w, int h) {
  cairo_region_t* region = cairo_region_create();
  const int left = rc.left, top = rc.top, right = rc.right - 1, bottom = rc.bottom - 1;
  if (right <= left || bottom <= top) return region;
  const double rx = std::min<double>(std::max<LONG>(corner.cx, 0), right - left) / 2.0;
  const double ry = std::min<double>(std::max<LONG>(corner.cy, 0), bottom - top) / 2.0;
  const cairo_rectangle_int_t window{0, 0, w, h};
  // Rows with the same span become one rectangle.
  int runTop = top, runStart = 0, runEnd = 0;
  auto flush = [&](int rowEnd) {
    if (runEnd > runStart && rowEnd > runTop) {
      const cairo_rectangle_int_t r{runStart, runTop, runEnd - runStart, rowEnd - runTop};
      cairo_region_union_rectangle(region, &r);
    }
  };
  for (int y = top; y < bottom; ++y) {
    double inset = 0;
    if (rx > 0 && ry > 0) {
      const double py = y + 0.5;
      double dy = 0;
      if (py < top + ry) dy = top + ry - py;
      else if (py > bottom - ry) dy = py - (bottom - ry);
      const double t = dy / ry;
      inset = rx - rx * std::sqrt(std::max(0.0, 1.0 - t * t));
    }
    // A pixel belongs to the row when its centre is inside the curve.
    const int start = static_cast<int>(std::ceil(left + inset - 0.5));
    const int end = static_cast<int>(std::floor(right - inset + 0.5));
    if (y == top || start != runStart || end != runEnd) {
      flush(y);
      runTop = y;
      runStart = start;
      runEnd = end;
    }
  }
  flush(bottom);
  cairo_region_intersect_rectangle(region, &window);
  return region;
}

std::string Narrow(const std::wstring& w) {
  return win32::FromWide(w, CP_UTF8);
}

class GtkDisplay : public win32::display::Backend {
 public:
  GtkDisplay() {
    const char* dump = std::getenv("ZAVO_DISPLAY_DUMP_DIR");
    if (dump && *dump) dumpDir_ = dump;
    UpdateScreenSize();
  }

  void Wait(uint32_t timeout_ms) override {
    Sync();
    if (gone_) return;
    bool fired = false;
    const guint id = g_timeout_add(timeout_ms, &GtkDisplay::OnTimeout, &fired);
    g_main_context_iteration(nullptr, TRUE);
    if (!fired) g_source_remove(id);
    Drain();
  }

  void DispatchPending() override {
    Sync();
    Drain();
  }

  void Wake() override { g_main_context_wakeup(nullptr); }

  void* ChildLayer(HWND top) override {
    Mirror* m = MirrorOf(top);
    if (!m || !m->window) return nullptr;
    if (!m->layer) {
      m->layer = GTK_WIDGET(g_object_new(zavo_layer_get_type(), nullptr));
      gtk_container_add(GTK_CONTAINER(m->window), m->layer);
      gtk_widget_show(m->layer);
    }
    return m->layer;
  }

  void SetClipboardText(const std::wstring& text) override {
    const std::string utf8 = Narrow(text);
    ownText_ = utf8;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8.c_str(), static_cast<gint>(utf8.size()));
  }

  // Text another program put on the desktop's clipboard becomes ours;
  // asked for without waiting, so a slow owner holds nothing up.
  void WatchClipboard() {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    g_signal_connect(cb, "owner-change", G_CALLBACK(&GtkDisplay::OnOwnerChange), this);
    gtk_clipboard_request_text(cb, &GtkDisplay::OnClipboardText, this);
  }

  // The X server went away: nothing can be shown any more; the thread ends
  // as after a quit (its settings are written by the normal shut-down).
  void Lost() {
    if (gone_) return;
    gone_ = true;
    const DWORD tid = win32::display::DisplayThread();
    win32::display::Detach();
    if (tid) PostThreadMessageW(tid, WM_QUIT, 0, 0);
  }

 private:
  static void OnOwnerChange(GtkClipboard* cb, GdkEvent*, gpointer self) {
    gtk_clipboard_request_text(cb, &GtkDisplay::OnClipboardText, self);
  }

  static void OnClipboardText(GtkClipboard*, const gchar* text, gpointer self) {
    auto* d = static_cast<GtkDisplay*>(self);
    if (!text || d->gone_ || text == d->ownText_) return;
    d->ownText_.clear();
    glong count = 0;
    gunichar* chars = g_utf8_to_ucs4_fast(text, -1, &count);
    std::wstring w(chars, chars + count);
    g_free(chars);
    win32::display::DesktopClipboardText(w);
  }

  static gboolean OnTimeout(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
  }

  void Drain() {
    for (int i = 0; i < 64 && !gone_ && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
    Sync();
  }

  void UpdateScreenSize() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return;
    GdkMonitor* mon = gdk_display_get_primary_monitor(d);
    if (!mon) mon = gdk_display_get_monitor(d, 0);
    if (!mon) return;
    GdkRectangle geo{}, work{};
    gdk_monitor_get_geometry(mon, &geo);
    gdk_monitor_get_workarea(mon, &work);
    win32::display::SetScreenSize(geo.width, geo.height,
                                  std::max(0, (geo.y + geo.height) - (work.y + work.height)));
  }

  // Brings the desktop windows in line with the window table.
  void Sync() {
    if (syncing_ || gone_) return;
    syncing_ = true;
    const std::vector<TopWindow> tops = win32::display::SnapshotTopLevel();
    std::set<HWND> seen;
    // Bottom of the z-order first, so the topmost is raised last.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
      const TopWindow& t = *it;
      seen.insert(t.hwnd);
      auto found = mirrors_.find(t.hwnd);
      if (found == mirrors_.end()) {
        if (!t.visible) continue;
        found = mirrors_.emplace(t.hwnd, Create(t)).first;
      }
      Mirror& m = found->second;
      if (!t.visible) {
        if (m.shown) {
          gtk_widget_hide(m.window);
          m.shown = false;
        }
        continue;
      }
      const int w = std::max<int>(1, t.rect.right - t.rect.left);
      const int h = std::max<int>(1, t.rect.bottom - t.rect.top);
      GtkWindow* gw = GTK_WINDOW(m.window);
      if (!SameRect(m.applied, t.rect)) {
        gtk_window_move(gw, t.rect.left, t.rect.top);
        gtk_window_resize(gw, w, h);
        m.applied = t.rect;
      }
      auto owner = t.owner ? mirrors_.find(t.owner) : mirrors_.end();
      GtkWindow* ownerWindow = owner != mirrors_.end() ? GTK_WINDOW(owner->second.window) : nullptr;
      if (gtk_window_get_transient_for(gw) != ownerWindow) gtk_window_set_transient_for(gw, ownerWindow);
      // A window whose owner is disabled is modal (ShowModal disables it).
      const bool modal = t.owner && !IsWindowEnabled(t.owner);
      if (gtk_window_get_modal(gw) != modal) gtk_window_set_modal(gw, modal);
      ApplyShape(m, w, h);
      // GDI and layered images change without an invalidation: windows
      // that may hold one are redrawn ten times a second as well.
      const gint64 now = g_get_monotonic_time();
      const bool images = DuiLib::GetWindowImageSource() != nullptr;
      const bool redraw = !m.shown || m.serial != t.paintSerial || (images && now - m.drawnAt >= 100000);
      // The shape follows the picture before it is drawn, so the window
      // never shows its transparent part even for a frame.
      if (redraw && m.alphaShaped) TakePicture(m);
      if (!m.shown) {
        gtk_widget_show(m.window);
        m.shown = true;
        m.minimized = false;
      }
      if (t.minimized != m.minimized) {
        m.minimized = t.minimized;
        if (t.minimized) gtk_window_iconify(gw);
        else gtk_window_deiconify(gw);
      }
      if (redraw) {
        m.serial = t.paintSerial;
        m.drawnAt = now;
        gtk_widget_queue_draw(m.window);
      }
    }
    for (auto it = mirrors_.begin(); it != mirrors_.end();) {
      if (seen.count(it->first)) {
        ++it;
        continue;
      }
      Destroy(it->second);
      it = mirrors_.erase(it);
    }
    SyncTray();
    syncing_ = false;
  }

  // The window's region (SetWindowRgn) as the desktop window's shape, for
  // drawing and for input: the skins' round corners show what lies behind.
  // Set again when the region or the size changes; no region, no shape.
  static void ApplyShape(Mirror& m, int w, int h) {
    RECT rc{};
    SIZE corner{};
    const bool shaped = win32::GetWindowRegion(m.hwnd, &rc, &corner);
    if (shaped == m.shaped && (!shaped || (SameRect(rc, m.shapeRect) && corner.cx == m.shapeCorner.cx &&
                                           corner.cy == m.shapeCorner.cy && w == m.shapeW && h == m.shapeH)))
      return;
    m.shaped = shaped;
    m.shapeRect = rc;
    m.shapeCorner = corner;
    m.shapeW = w;
    m.shapeH = h;
    if (m.regionShape) cairo_region_destroy(m.regionShape);
    m.regionShape = shaped ? RoundRectRegion(rc, corner, w, h) : nullptr;
    Reshape(m);
  }

  // The desktop window's shape, for drawing and for input: the window's
  // region, the opaque part of a layered picture without a compositor, or
  // where both apply their intersection (a round-corner layered window
  // shows neither its cut corners nor its transparent pixels).
  static void Reshape(Mirror& m) {
    cairo_region_t* shape = nullptr;
    if (m.regionShape && m.alphaShape) {
      shape = cairo_region_copy(m.regionShape);
      cairo_region_intersect(shape, m.alphaShape);
    } else if (m.regionShape || m.alphaShape) {
      shape = cairo_region_reference(m.regionShape ? m.regionShape : m.alphaShape);
    }
    gtk_widget_shape_combine_region(m.window, shape);
    gtk_widget_input_shape_combine_region(m.window, shape);
    if (shape) cairo_region_destroy(shape);
  }

  // Composes the layered window's picture for the next draw and follows it
  // with the shape. The region is built again only when the picture's
  // opaque part changed (an animation mostly changes colours, not its
  // outline), and not at all when the picture is opaque all over.
  static void TakePicture(Mirror& m) {
    if (m.picture) cairo_surface_destroy(m.picture);
    m.picture = DuiLib::ComposeWindowImage(m.hwnd);
    if (!m.picture) return;
    const int w = cairo_image_surface_get_width(m.picture), h = cairo_image_surface_get_height(m.picture);
    // Pixels of at least half alpha belong to the window, the rest shows
    // what lies behind it: the best a desktop that cannot blend can do.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, w, h);
    cairo_t* cr = cairo_create(mask);
    cairo_set_source_surface(cr, m.picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(mask);
    if (m.mask && SameMask(m.mask, mask)) {
      cairo_surface_destroy(mask);
      return;
    }
    if (m.mask) cairo_surface_destroy(m.mask);
    m.mask = mask;
    if (m.alphaShape) cairo_region_destroy(m.alphaShape);
    m.alphaShape = FullMask(mask) ? nullptr : gdk_cairo_region_create_from_surface(mask);
    Reshape(m);
  }

  static bool SameMask(cairo_surface_t* a, cairo_surface_t* b) {
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return false;
    const int stride = cairo_image_surface_get_stride(a);
    if (stride != cairo_image_surface_get_stride(b)) return false;
    const unsigned char* pa = cairo_image_surface_get_data(a);
    const unsigned char* pb = cairo_image_surface_get_data(b);
    // Rows compared up to their last pixel: the padding is undefined.
    const size_t bytes = static_cast<size_t>((w + 7) / 8);
    for (int y = 0; y < h; ++y)
      if (std::memcmp(pa + static_cast<size_t>(y) * stride, pb + static_cast<size_t>(y) * stride, bytes) != 0)
        return false;
    return true;
  }

  // Whether every pixel of a 1-bit mask is set.
  static bool FullMask(cairo_surface_t* mask) {
    const int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    const unsigned char* data = cairo_image_surface_get_data(mask);
    const int full = w / 8, rest = w % 8;
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const uint8_t*>(data + static_cast<size_t>(y) * stride);
      for (int i = 0; i < full; ++i)
        if (row[i] != 0xFF) return false;
      if (rest) {
        // The pixel order within a byte follows the machine's bit order.
        bool all = true;
        for (int x = full * 8; x < w; ++x) {
          const uint32_t word = reinterpret_cast<const uint32_t*>(row)[x / 32];
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
          all = all && ((word >> (x % 32)) & 1u);
#else
          all = all && ((word >> (31 - x % 32)) & 1u);
#endif
        }
        if (!all) return false;
      }
    }
    return true;
  }

  // The notification-area icons of the display thread's windows as status
  // icons: the tip, and clicks as the icon's callback message.
  void SyncTray() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    std::set<std::pair<HWND, UINT>> seen;
    for (const win32::TrayIconRecord& r : win32::GetTrayIcons()) {
      if (GetWindowThreadProcessId(r.hwnd, nullptr) != win32::display::DisplayThread()) continue;
      const auto key = std::make_pair(r.hwnd, r.id);
      seen.insert(key);
      auto it = tray_.find(key);
      if (it == tray_.end()) {
        GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(TrayPicture());
        g_object_set_data(G_OBJECT(icon), "zavo-hwnd", r.hwnd);
        g_object_set_data(G_OBJECT(icon), "zavo-id", GUINT_TO_POINTER(r.id));
        g_signal_connect(icon, "button-press-event", G_CALLBACK(&GtkDisplay::OnTrayButton), this);
        g_signal_connect(icon, "button-release-event", G_CALLBACK(&GtkDisplay::OnTrayButton), this);
        it = tray_.emplace(key, TrayIcon{icon, L"\x1"}).first;
      }
      if (it->second.tip != r.tip) {
        it->second.tip = r.tip;
        gtk_status_icon_set_tooltip_text(it->second.icon, Narrow(r.tip).c_str());
      }
    }
    for (auto it = tray_.begin(); it != tray_.end();) {
      if (seen.count(it->first)) {
        ++it;
        continue;
      }
      g_object_unref(it->second.icon);
      it = tray_.erase(it);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // The client's mark: a rose disc (the skins' accent colour).
  GdkPixbuf* TrayPicture() {
    if (trayPicture_) return trayPicture_;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_t* cr = cairo_create(s);
    cairo_arc(cr, 16, 16, 14, 0, 2 * G_PI);
    cairo_set_source_rgb(cr, 0xC2 / 255.0, 0x18 / 255.0, 0x5B / 255.0);
    cairo_fill(cr);
    cairo_destroy(cr);
    trayPicture_ = gdk_pixbuf_get_from_surface(s, 0, 0, 32, 32);
    cairo_surface_destroy(s);
    return trayPicture_;
  }

  static gboolean OnTrayButton(GObject* icon, GdkEventButton* ev, gpointer) {
    HWND h = static_cast<HWND>(g_object_get_data(icon, "zavo-hwnd"));
    const UINT id = GPOINTER_TO_UINT(g_object_get_data(icon, "zavo-id"));
    SetCursorPos(static_cast<int>(ev->x_root), static_cast<int>(ev->y_root));
    UINT msg = 0;
    if (ev->button == 1)
      msg = ev->type == GDK_BUTTON_PRESS ? WM_LBUTTONDOWN : ev->type == GDK_2BUTTON_PRESS ? WM_LBUTTONDBLCLK
          : ev->type == GDK_BUTTON_RELEASE ? WM_LBUTTONUP : 0;
    else if (ev->button == 3)
      msg = ev->type == GDK_BUTTON_PRESS ? WM_RBUTTONDOWN : ev->type == GDK_BUTTON_RELEASE ? WM_RBUTTONUP : 0;
    if (msg) win32::FireTrayCallback(h, id, msg);
    return TRUE;
  }

  Mirror Create(const TopWindow& t) {
    Mirror m;
    m.hwnd = t.hwnd;
    m.layered = (t.exStyle & WS_EX_LAYERED) != 0;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    m.window = win;
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    gtk_widget_set_app_paintable(win, TRUE);
    gtk_window_set_title(GTK_WINDOW(win), Narrow(t.title).c_str());
    if (t.exStyle & WS_EX_TOOLWINDOW) {
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), TRUE);
      gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    if (t.exStyle & WS_EX_TOPMOST) gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
    if (t.exStyle & WS_EX_NOACTIVATE) gtk_window_set_accept_focus(GTK_WINDOW(win), FALSE);
    if (m.layered) {
      // Per-pixel alpha where a compositor blends it, opaque otherwise.
      GdkScreen* screen = gtk_widget_get_screen(win);
      GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
      if (rgba && gdk_screen_is_composited(screen)) gtk_widget_set_visual(win, rgba);
      else m.alphaShaped = true;
    }
    gtk_widget_set_size_request(win, 1, 1);
    gtk_window_set_resizable(GTK_WINDOW(win), TRUE);
    gtk_widget_add_events(win, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                   GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                   GDK_KEY_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK |
                                   GDK_STRUCTURE_MASK);
    m.im = gtk_im_multicontext_new();
    g_object_set_data(G_OBJECT(win), "zavo-hwnd", t.hwnd);
    g_object_set_data(G_OBJECT(m.im), "zavo-hwnd", t.hwnd);
    g_signal_connect(win, "draw", G_CALLBACK(&GtkDisplay::OnDraw), this);
    g_signal_connect(win, "button-press-event", G_CALLBACK(&GtkDisplay::OnButton), this);
    g_signal_connect(win, "button-release-event", G_CALLBACK(&GtkDisplay::OnButton), this);
    g_signal_connect(win, "motion-notify-event", G_CALLBACK(&GtkDisplay::OnMotion), this);
    g_signal_connect(win, "leave-notify-event", G_CALLBACK(&GtkDisplay::OnLeave), this);
    g_signal_connect(win, "scroll-event", G_CALLBACK(&GtkDisplay::OnScroll), this);
    g_signal_connect(win, "key-press-event", G_CALLBACK(&GtkDisplay::OnKey), this);
    g_signal_connect(win, "key-release-event", G_CALLBACK(&GtkDisplay::OnKey), this);
    g_signal_connect(win, "focus-in-event", G_CALLBACK(&GtkDisplay::OnFocus), this);
    g_signal_connect(win, "focus-out-event", G_CALLBACK(&GtkDisplay::OnFocus), this);
    g_signal_connect(win, "delete-event", G_CALLBACK(&GtkDisplay::OnDelete), this);
    g_signal_connect(win, "configure-event", G_CALLBACK(&GtkDisplay::OnConfigure), this);
    g_signal_connect(win, "window-state-event", G_CALLBACK(&GtkDisplay::OnState), this);
    g_signal_connect(m.im, "commit", G_CALLBACK(&GtkDisplay::OnCommit), this);
    gtk_widget_realize(win);
    gtk_im_context_set_client_window(m.im, gtk_widget_get_window(win));
    return m;
  }

  void Destroy(Mirror& m) {
    if (m.layer) {
      // Child views belong to their owners, who place them again when the
      // window shows anew; they are taken out, not destroyed with it.
      GList* children = gtk_container_get_children(GTK_CONTAINER(m.layer));
      for (GList* c = children; c; c = c->next) gtk_container_remove(GTK_CONTAINER(m.layer), GTK_WIDGET(c->data));
      g_list_free(children);
      m.layer = nullptr;
    }
    if (m.im) {
      gtk_im_context_set_client_window(m.im, nullptr);
      g_object_unref(m.im);
    }
    if (m.window) gtk_widget_destroy(m.window);
    m.window = nullptr;
    m.im = nullptr;
    if (m.regionShape) cairo_region_destroy(m.regionShape);
    if (m.alphaShape) cairo_region_destroy(m.alphaShape);
    if (m.mask) cairo_surface_destroy(m.mask);
    if (m.picture) cairo_surface_destroy(m.picture);
    m.regionShape = m.alphaShape = nullptr;
    m.mask = m.picture = nullptr;
  }

  static HWND HwndOf(gpointer object) { return static_cast<HWND>(g_object_get_data(G_OBJECT(object), "zavo-hwnd")); }

  Mirror* MirrorOf(HWND h) {
    auto it = mirrors_.find(h);
    return it == mirrors_.end() ? nullptr : &it->second;
  }

  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* d = static_cast<GtkDisplay*>(self);
    HWND h = HwndOf(widget);
    Mirror* m = d->MirrorOf(h);
    if (!m || !IsWindow(h)) return TRUE;
    // An alpha-shaped window shows the picture its shape was made of.
    cairo_surface_t* image =
        m->alphaShaped && m->picture ? cairo_surface_reference(m->picture) : DuiLib::ComposeWindowImage(h);
    cairo_save(cr);
    if (m->layered) {
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
      cairo_paint(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    } else {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
    }
    if (image) {
      cairo_set_source_surface(cr, image, 0, 0);
      cairo_paint(cr);
      if (!d->dumpDir_.empty()) d->Dump(h, image);
      cairo_surface_destroy(image);
    }
    cairo_restore(cr);
    // Child views (web pages) draw themselves over the picture.
    return m->layer ? FALSE : TRUE;
  }

  // What the desktop was given and where (<class>.png, <class>.rect), for
  // tests that compare it with the screen.
  void Dump(HWND h, cairo_surface_t* image) {
    wchar_t cls[128] = {0};
    GetClassNameW(h, cls, 127);
    const std::string path = dumpDir_ + "/" + Narrow(cls) + ".png";
    const std::string tmp = path + ".tmp";
    if (cairo_surface_write_to_png(image, tmp.c_str()) != CAIRO_STATUS_SUCCESS) return;
    RECT rc{};
    GetWindowRect(h, &rc);
    const std::string rectPath = dumpDir_ + "/" + Narrow(cls) + ".rect";
    if (FILE* f = std::fopen((rectPath + ".tmp").c_str(), "w")) {
      std::fprintf(f, "%ld %ld %ld %ld\n", static_cast<long>(rc.left), static_cast<long>(rc.top),
                   static_cast<long>(rc.right), static_cast<long>(rc.bottom));
      std::fclose(f);
      std::rename((rectPath + ".tmp").c_str(), rectPath.c_str());
    }
    // The rectangles child views cover (window coordinates), one a line.
    const std::string viewsPath = dumpDir_ + "/" + Narrow(cls) + ".views";
    if (FILE* f = std::fopen((viewsPath + ".tmp").c_str(), "w")) {
      Mirror* m = MirrorOf(h);
      if (m && m->layer) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(m->layer));
        for (GList* c = children; c; c = c->next) {
          GtkWidget* child = GTK_WIDGET(c->data);
          if (!gtk_widget_get_visible(child)) continue;
          GtkAllocation a{};
          gtk_widget_get_allocation(child, &a);
          std::fprintf(f, "%d %d %d %d\n", a.x, a.y, a.width, a.height);
        }
        g_list_free(children);
      }
      std::fclose(f);
      std::rename((viewsPath + ".tmp").c_str(), viewsPath.c_str());
    }
    std::rename(tmp.c_str(), path.c_str());
  }

  // The window under a client point of a top-level window that takes the
  // mouse there (hidden and disabled children passed over, HTTRANSPARENT
  // honoured, as WindowFromPoint does); *pt becomes that window's client
  // point. Where every window lets the point through, the top-level window
  // keeps it: the desktop already sent the event here.
  static HWND Target(HWND top, POINT* pt) {
    POINT screen = *pt;
    ClientToScreen(top, &screen);
    HWND h = win32::InputWindowFromPoint(top, screen);
    if (!h) h = top;
    *pt = screen;
    ScreenToClient(h, pt);
    return h;
  }

  static void Activate(HWND top, HWND target, UINT down) {
    const LRESULT ma =
        SendMessageW(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELPARAM(HTCLIENT, down));
    if (ma != MA_NOACTIVATE && ma != MA_NOACTIVATEANDEAT && IsWindow(top) && IsWindowEnabled(top) &&
        GetActiveWindow() != top)
      SetActiveWindow(top);
  }

  // Events of a child view's own windows that it left unhandled are not the
  // kit's: their coordinates are the child's.
  static bool FromChild(GtkWidget* widget, GdkWindow* window) { return window != gtk_widget_get_window(widget); }

  static gboolean OnButton(GtkWidget* widget, GdkEventButton* ev, gpointer) {
    if (FromChild(widget, ev->window)) return FALSE;
    // A press on the kit's part takes the keys back from a child view.
    if (gtk_window_get_focus(GTK_WINDOW(widget))) gtk_window_set_focus(GTK_WINDOW(widget), nullptr);
    HWND top = HwndOf(widget);
    if (!IsWindow(top) || !IsWindowEnabled(top)) return TRUE;
    const bool press = ev->type == GDK_BUTTON_PRESS || ev->type == GDK_2BUTTON_PRESS;
    if (ev->type == GDK_3BUTTON_PRESS) return TRUE;
    const int sx = static_cast<int>(ev->x_root), sy = static_cast<int>(ev->y_root);
    POINT pt{static_cast<LONG>(ev->x), static_cast<LONG>(ev->y)};
    HWND target = nullptr;
    HWND capture = GetCapture();
    if (capture && GetAncestor(capture, GA_ROOT) == top) {
      target = capture;
      pt = POINT{sx, sy};
      ScreenToClient(capture, &pt);
    }
    if (press && !target && ev->button == 1) {
      // The kit's hit test decides what a press on the frame does.
      const LRESULT hit = SendMessageW(top, WM_NCHITTEST, 0, MAKELPARAM(sx, sy));
      GdkWindowEdge edge;
      bool sizing = true;
      switch (hit) {
        case HTLEFT: edge = GDK_WINDOW_EDGE_WEST; break;
        case HTRIGHT: edge = GDK_WINDOW_EDGE_EAST; break;
        case HTTOP: edge = GDK_WINDOW_EDGE_NORTH; break;
        case HTBOTTOM: edge = GDK_WINDOW_EDGE_SOUTH; break;
        case HTTOPLEFT: edge = GDK_WINDOW_EDGE_NORTH_WEST; break;
        case HTTOPRIGHT: edge = GDK_WINDOW_EDGE_NORTH_EAST; break;
        case HTBOTTOMLEFT: edge = GDK_WINDOW_EDGE_SOUTH_WEST; break;
        case HTBOTTOMRIGHT: edge = GDK_WINDOW_EDGE_SOUTH_EAST; break;
        default: sizing = false; edge = GDK_WINDOW_EDGE_SOUTH_EAST; break;
      }
      if (hit == HTCAPTION) {
        if (GetActiveWindow() != top) SetActiveWindow(top);
        if (ev->type == GDK_2BUTTON_PRESS) {
          // A double click on the caption maximises or restores, as the
          // system does for windows with a maximise box.
          if (GetWindowLongPtrW(top, GWL_STYLE) & WS_MAXIMIZEBOX)
            PostMessageW(top, WM_SYSCOMMAND, IsZoomed(top) ? SC_RESTORE : SC_MAXIMIZE, 0);
        } else if (!IsZoomed(top)) {
          gtk_window_begin_move_drag(GTK_WINDOW(widget), static_cast<gint>(ev->button), sx, sy, ev->time);
        }
        return TRUE;
      }
      if (sizing) {
        if (GetActiveWindow() != top) SetActiveWindow(top);
        if (!IsZoomed(top))
          gtk_window_begin_resize_drag(GTK_WINDOW(widget), edge, static_cast<gint>(ev->button), sx, sy, ev->time);
        return TRUE;
      }
    }
    if (!target) {
      target = Target(top, &pt);
      win32::SetMouseWindow(target);
    }
    UINT msg = 0;
    switch (ev->button) {
      case 1: msg = press ? (ev->type == GDK_2BUTTON_PRESS ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP; break;
      case 2: msg = press ? (ev->type == GDK_2BUTTON_PRESS ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP; break;
      case 3: msg = press ? (ev->type == GDK_2BUTTON_PRESS ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP; break;
      default: return TRUE;
    }
    if (press && ev->type == GDK_BUTTON_PRESS) {
      Activate(top, target, msg);
      if (!IsWindow(target)) return TRUE;
    }
    WPARAM keys = MouseKeys(ev->state);
    if (press) keys |= ev->button == 1 ? MK_LBUTTON : ev->button == 3 ? MK_RBUTTON : MK_MBUTTON;
    PostMessageW(target, WM_MOUSEMOVE, keys, MAKELPARAM(pt.x, pt.y));
    PostMessageW(target, msg, keys, MAKELPARAM(pt.x, pt.y));
    return TRUE;
  }

  // The pointer left the kit's part of a top-level window (off it, or into
  // a child view): the window it was over hears WM_MOUSELEAVE.
  static void PointerLeft(HWND top) {
    HWND last = win32::GetMouseWindow();
    if (last && GetAncestor(last, GA_ROOT) == top) win32::SetMouseWindow(nullptr);
  }

  static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* ev, gpointer) {
    if (FromChild(widget, ev->window)) {
      // Over a child view (a web page): no window of the kit is hovered.
      PointerLeft(HwndOf(widget));
      return FALSE;
    }
    HWND top = HwndOf(widget);
    if (!IsWindow(top)) return TRUE;
    POINT pt{static_cast<LONG>(ev->x), static_cast<LONG>(ev->y)};
    HWND target;
    HWND capture = GetCapture();
    if (capture && GetAncestor(capture, GA_ROOT) == top) {
      target = capture;
      pt = POINT{static_cast<LONG>(ev->x_root), static_cast<LONG>(ev->y_root)};
      ScreenToClient(capture, &pt);
    } else {
      target = Target(top, &pt);
    }
    SetCursorPos(static_cast<int>(ev->x_root), static_cast<int>(ev->y_root));
    if (!capture) win32::SetMouseWindow(target);
    PostMessageW(target, WM_MOUSEMOVE, MouseKeys(ev->state), MAKELPARAM(pt.x, pt.y));
    gdk_event_request_motions(ev);
    return TRUE;
  }

  static gboolean OnLeave(GtkWidget* widget, GdkEventCrossing* ev, gpointer) {
    HWND top = HwndOf(widget);
    // Leaving into a child view (detail "inferior") counts as leaving too:
    // the page is not the kit's.
    if (IsWindow(top) && ev->mode == GDK_CROSSING_NORMAL) {
      if (win32::GetMouseWindow()) PointerLeft(top);
      else PostMessageW(top, WM_MOUSELEAVE, 0, 0);
    }
    return FALSE;
  }

  static gboolean OnScroll(GtkWidget* widget, GdkEventScroll* ev, gpointer) {
    if (FromChild(widget, ev->window)) return FALSE;
    HWND top = HwndOf(widget);
    if (!IsWindow(top)) return TRUE;
    int delta = 0;
    switch (ev->direction) {
      case GDK_SCROLL_UP: delta = WHEEL_DELTA; break;
      case GDK_SCROLL_DOWN: delta = -WHEEL_DELTA; break;
      case GDK_SCROLL_SMOOTH: delta = static_cast<int>(-ev->delta_y * WHEEL_DELTA); break;
      default: return TRUE;
    }
    if (!delta) return TRUE;
    HWND target = GetFocus();
    if (!target || GetAncestor(target, GA_ROOT) != top) target = top;
    PostMessageW(target, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(ev->state), static_cast<WORD>(static_cast<short>(delta))),
                 MAKELPARAM(static_cast<int>(ev->x_root), static_cast<int>(ev->y_root)));
    return TRUE;
  }

  static HWND KeyTarget(HWND top) {
    HWND f = GetFocus();
    return f && GetAncestor(f, GA_ROOT) == top ? f : top;
  }

  static gboolean OnKey(GtkWidget* widget, GdkEventKey* ev, gpointer self) {
    auto* d = static_cast<GtkDisplay*>(self);
    HWND top = HwndOf(widget);
    Mirror* m = d->MirrorOf(top);
    if (!m || !IsWindow(top)) return TRUE;
    // A child view with the focus (a web page clicked) gets the keys.
    if (gtk_window_get_focus(GTK_WINDOW(widget))) return FALSE;
    const bool down = ev->type == GDK_KEY_PRESS;
    const bool alt = (ev->state & GDK_MOD1_MASK) != 0 && ev->keyval != GDK_KEY_Alt_L && ev->keyval != GDK_KEY_Alt_R;
    // Characters come from the input method; the key itself then arrives
    // as VK_PROCESSKEY, as with an input method on Windows.
    int vk = display::VirtualKey(ev->keyval);
    if (!alt && m->im && gtk_im_context_filter_keypress(m->im, ev)) {
      if (down) PostMessageW(KeyTarget(top), WM_KEYDOWN, VK_PROCESSKEY, 1);
      return TRUE;
    }
    if (!vk) return TRUE;
    const LPARAM lp = 1 | (static_cast<LPARAM>(ev->hardware_keycode & 0xFF) << 16) |
                      (down ? 0 : (static_cast<LPARAM>(3) << 30));
    const UINT msg = alt || vk == VK_MENU ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    PostMessageW(KeyTarget(top), msg, static_cast<WPARAM>(vk), lp);
    return TRUE;
  }

  static void OnCommit(GtkIMContext* im, gchar* text, gpointer) {
    HWND top = HwndOf(im);
    if (!IsWindow(top) || !text) return;
    HWND target = KeyTarget(top);
    glong count = 0;
    gunichar* chars = g_utf8_to_ucs4_fast(text, -1, &count);
    for (glong i = 0; i < count; ++i) {
      const wchar_t c = static_cast<wchar_t>(chars[i]);
      // Plain ASCII as typed characters, everything else as the input
      // method's characters.
      PostMessageW(target, c < 0x80 ? WM_CHAR : WM_IME_CHAR, static_cast<WPARAM>(c), 1);
    }
    g_free(chars);
  }

  static gboolean OnFocus(GtkWidget* widget, GdkEventFocus* ev, gpointer self) {
    auto* d = static_cast<GtkDisplay*>(self);
    HWND top = HwndOf(widget);
    Mirror* m = d->MirrorOf(top);
    if (!m || !IsWindow(top)) return FALSE;
    if (ev->in) {
      if (m->im) gtk_im_context_focus_in(m->im);
      if (d->appInactive_) {
        // The client has the desktop's focus again.
        d->appInactive_ = false;
        SendActivateApp(true);
      }
      if (GetActiveWindow() != top && IsWindowEnabled(top)) SetActiveWindow(top);
    } else {
      if (m->im) gtk_im_context_focus_out(m->im);
      // Focus moving between our own windows leaves and enters at once;
      // only when none of them has it a little later has another program
      // taken it.
      if (!d->focusCheck_) d->focusCheck_ = g_timeout_add(100, &GtkDisplay::OnFocusCheck, d);
    }
    return FALSE;
  }

  static gboolean OnFocusCheck(gpointer self) {
    auto* d = static_cast<GtkDisplay*>(self);
    d->focusCheck_ = 0;
    if (d->gone_ || d->appInactive_) return G_SOURCE_REMOVE;
    for (auto& entry : d->mirrors_)
      if (entry.second.shown && gtk_window_is_active(GTK_WINDOW(entry.second.window))) return G_SOURCE_REMOVE;
    // As on Windows when another application is activated: the active
    // window is deactivated, every window hears the application lost the
    // activation, and the focused window loses the focus.
    d->appInactive_ = true;
    if (GetActiveWindow()) SetActiveWindow(nullptr);
    SendActivateApp(false);
    if (GetFocus()) SetFocus(nullptr);
    return G_SOURCE_REMOVE;
  }

  static void SendActivateApp(bool active) {
    for (const TopWindow& t : win32::display::SnapshotTopLevel())
      if (IsWindow(t.hwnd)) SendMessageW(t.hwnd, WM_ACTIVATEAPP, active ? TRUE : FALSE, 0);
  }

  static gboolean OnDelete(GtkWidget* widget, GdkEvent*, gpointer) {
    HWND top = HwndOf(widget);
    if (IsWindow(top)) PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
    return TRUE;  // the window decides
  }

  static gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
    auto* d = static_cast<GtkDisplay*>(self);
    HWND top = HwndOf(widget);
    Mirror* m = d->MirrorOf(top);
    if (!m || !IsWindow(top) || IsIconic(top)) return FALSE;
    gint x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    const RECT now{x, y, x + w, y + h};
    if (SameRect(now, m->applied)) return FALSE;
    // Moved or sized by the person through the window manager.
    m->applied = now;
    RECT cur{};
    GetWindowRect(top, &cur);
    if (!SameRect(cur, now)) SetWindowPos(top, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    return FALSE;
  }

  static gboolean OnState(GtkWidget* widget, GdkEventWindowState* ev, gpointer self) {
    auto* d = static_cast<GtkDisplay*>(self);
    HWND top = HwndOf(widget);
    Mirror* m = d->MirrorOf(top);
    if (!m || !IsWindow(top) || !(ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
    const bool iconified = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (iconified == m->minimized) return FALSE;
    m->minimized = iconified;
    if (iconified != (IsIconic(top) != FALSE)) PostMessageW(top, WM_SYSCOMMAND, iconified ? SC_MINIMIZE : SC_RESTORE, 0);
    return FALSE;
  }

  std::map<HWND, Mirror> mirrors_;
  std::string dumpDir_;
  struct TrayIcon {
    GtkStatusIcon* icon = nullptr;
    std::wstring tip;
  };
  std::map<std::pair<HWND, UINT>, TrayIcon> tray_;
  GdkPixbuf* trayPicture_ = nullptr;
  std::string ownText_;  // what we last put on the desktop's clipboard
  bool syncing_ = false;
  bool gone_ = false;
  bool appInactive_ = false;  // another program has the desktop's focus
  guint focusCheck_ = 0;
};

#ifdef GDK_WINDOWING_X11
int OnIoError(Display*) {
  // Xlib ends the process when this returns unless the exit handler below
  // returns instead; both only record the loss here.
  if (g_display) g_display->Lost();
  return 0;
}

void OnIoExit(Display*, void*) {
  if (g_display) g_display->Lost();
}
#endif

}  // namespace

win32::display::Backend* Create() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  g_display = new GtkDisplay();
  g_display->WatchClipboard();
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XSetIOErrorHandler(&OnIoError);
    XSetIOErrorExitHandler(x, &OnIoExit, nullptr);
  }
#endif
  return g_display;
}

}  // namespace zavo_display

extern "C" __attribute__((visibility("default"))) win32::display::Backend* ZavoDisplayCreate() {
  return zavo_display::Create();
}
