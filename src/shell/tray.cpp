// The tray icon "main-tray" and its two-item menu. The indicator library is loaded at run time so the
// build needs no header of it; its few functions are declared here.
#include <dlfcn.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "shell/internal.hpp"

namespace ulmaro::shell {

namespace {

struct Indicator;  // AppIndicator, opaque
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

struct IndicatorApi {
  Indicator* (*create)(const char* id, const char* icon, int category);
  void (*set_icon_theme_path)(Indicator*, const char*);
  void (*set_icon_full)(Indicator*, const char* icon, const char* description);
  void (*set_title)(Indicator*, const char*);
  void (*set_menu)(Indicator*, GtkMenu*);
  void (*set_status)(Indicator*, int);
};

Result<IndicatorApi> load_api() {
  void* lib = nullptr;
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"})
    if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
  if (!lib) return error("no tray library (libayatana-appindicator3.so.1 or libappindicator3.so.1)");
  IndicatorApi api{};
  auto sym = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
    return fn != nullptr;
  };
  if (!sym(api.create, "app_indicator_new") ||
      !sym(api.set_icon_theme_path, "app_indicator_set_icon_theme_path") ||
      !sym(api.set_icon_full, "app_indicator_set_icon_full") ||
      !sym(api.set_title, "app_indicator_set_title") || !sym(api.set_menu, "app_indicator_set_menu") ||
      !sym(api.set_status, "app_indicator_set_status"))
    return error("the tray library lacks an expected function");
  return api;
}

// The indicator takes icons by name from a folder: the window icon is written there once.
Result<std::string> icon_folder() {
  std::string dir = website_cache_dir() + "/tray";
  (void)create_dirs(dir);  // a failure shows in the write below
  std::string file = dir + "/ulmaro-tray.png";
  auto png = icon_png();
  // Replaced whole, so the indicator never loads half an icon.
  auto written = write_file_atomic(file, png, FileAccess::KeepMode);
  if (!written) return error("cannot write the tray icon " + file + ": " + written.error());
  return dir;
}

void on_menu_item(GtkMenuItem*, gpointer id) {
  std::string_view item = static_cast<const char*>(id);
  if (item == "show") {
    reveal_main_window();
  } else if (item == "quit") {
    log::info(log::root_module, "托盘菜单: 退出被点击，真正退出进程");
    request_exit(0, false);
  }
}

}  // namespace

Result<void> build_tray() {
  GtkWidget* menu = gtk_menu_new();
  struct {
    const char* id;
    const char* label;
  } items[] = {{"show", "显示主窗口"}, {"quit", "退出"}};
  for (auto& it : items) {
    GtkWidget* item = gtk_menu_item_new_with_label(it.label);
    gtk_widget_set_name(item, it.id);
    g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), const_cast<char*>(it.id));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  if (icon_png().empty()) return error("the application context carries no window icon");
  auto api = load_api();
  if (!api) return error(api.error());
  auto dir = icon_folder();
  if (!dir) return error(dir.error());
  // Where no panel hosts indicators the library falls back to a GtkStatusIcon and looks for the icon
  // folder among the default icon theme's folders; its loop (ayatana 0.5.92) runs past the end of that
  // list when the folder is missing and crashes where the bytes after it are zero. Found first, it
  // stops there; the fallback would have added the same folder anyway.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir->c_str());
  Indicator* tray = api->create("main-tray", "ulmaro-tray", kCategoryApplicationStatus);
  if (!tray) return error("cannot create the tray icon");
  api->set_icon_theme_path(tray, dir->c_str());
  api->set_icon_full(tray, "ulmaro-tray", "乌玛罗");
  // The indicator protocol has no tooltip; its title is what panels show on hover.
  api->set_title(tray, "乌玛罗");
  api->set_menu(tray, GTK_MENU(menu));
  api->set_status(tray, kStatusActive);
  // The indicator lives as long as the process; nobody keeps a handle to it.
  return {};
}

}  // namespace ulmaro::shell
