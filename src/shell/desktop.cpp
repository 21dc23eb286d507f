/*
 * Carries out the back end's desktop requests, moving GTK work to the GTK thread and bringing the
 * result back to the caller. on_gtk posts a function through the hooks and blocks on a future; a
 * dialog is only shown there, and its response handler later calls `done`, which fulfils the
 * promise. Each way out of a handler must call `done` exactly once, because the caller waits for
 * that value and a promise accepts only one. The dialog methods refuse to run on the GTK thread,
 * where waiting would stop the loop that delivers the response.
 */
#include "shell/desktop.hpp"

#include <gtk/gtk.h>

#include <future>
#include <optional>
#include <vector>

namespace velmor::shell {

namespace {

namespace fs = std::filesystem;

// Takes ownership of `error`: the message is copied before the free. A null error gives the
// fallback text.
std::string take_error(GError* error, std::string_view fallback) {
  std::string text = error ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

class DesktopPlatform final : public api::Platform {
 public:
  explicit DesktopPlatform(DesktopHooks hooks) : hooks_(std::move(hooks)) {}

  void emit_to_page(std::string_view event, const nlohmann::json& payload) override {
    // By default dump throws on a string that is not UTF-8, so payload texts must be UTF-8.
    hooks_.emit_to_page(event, payload.dump());
  }

  std::optional<std::vector<fs::path>> pick_files(bool multiple) override {
    if (hooks_.on_gtk_thread()) return std::nullopt;  // would wait for itself
    return on_gtk<std::optional<std::vector<fs::path>>>([multiple](auto done) {
      // No title, no filter, no starting folder and no parent window.
      GtkFileChooserNative* dialog =
          gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
      run_native(dialog, [done](GtkFileChooserNative* d, gint response) {
        if (response != GTK_RESPONSE_ACCEPT) return done(std::nullopt);
        std::vector<fs::path> paths;
        // GTK hands over both the list and the names in it, so each name is freed once copied and
        // the nodes go last.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
        for (GSList* item = files; item != nullptr; item = item->next) {
          paths.emplace_back(static_cast<char*>(item->data));
          g_free(item->data);
        }
        g_slist_free(files);
        done(std::move(paths));
      });
    });
  }

  std::optional<fs::path> pick_save_path(std::string_view default_name) override {
    if (hooks_.on_gtk_thread()) return std::nullopt;
    // The copy supplies the terminating zero that c_str needs; a view may lack one.
    return on_gtk<std::optional<fs::path>>([name = std::string(default_name)](auto done) {
      // Only the proposed name; the export itself refuses to overwrite an existing file.
      GtkFileChooserNative* dialog =
          gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
      run_native(dialog, [done](GtkFileChooserNative* d, gint response) {
        if (response != GTK_RESPONSE_ACCEPT) return done(std::nullopt);
        gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
        // A choice that has no local path yields null here and is treated like a cancelled dialog.
        if (file == nullptr) return done(std::nullopt);
        fs::path path(file);
        g_free(file);
        done(std::move(path));
      });
    });
  }

  std::expected<void, std::string> open_with_default_application(const fs::path& path) override {
    return launch_default(path);
  }

  std::expected<ChosenProgram, std::string> open_with_chosen_program(const fs::path& path,
                                                                     std::string_view shown_name) override {
    using Result = std::expected<ChosenProgram, std::string>;
    if (hooks_.on_gtk_thread()) return std::unexpected(std::string("cannot wait for a dialog on the window's thread"));
    // The name is cut at its first zero character, where the C functions below would stop reading;
    // without one, find gives npos and the whole name is kept. Capturing `this` works because the
    // method does not return before the response arrives.
    return on_gtk<Result>([this, path, name = std::string(shown_name.substr(0, shown_name.find('\0')))](auto done) {
      GFile* file = g_file_new_for_path(path.c_str());
      // The picker is made for the copy's type, not for the copy, so that it never shows the copy's name (a
      // uuid and the sanitised name); its heading names the attachment as GTK words it for a file.
      gchar* type = nullptr;
      if (GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                              nullptr, nullptr)) {
        if (const char* found = g_file_info_get_content_type(info)) type = g_strdup(found);
        g_object_unref(info);
      }
      // If the file cannot be queried, the type is guessed from the shown name alone, so the
      // dialog has a type in either case.
      if (type == nullptr) type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
      GtkWidget* dialog = gtk_app_chooser_dialog_new_for_content_type(
          static_cast<GtkWindow*>(hooks_.parent_window()), GTK_DIALOG_MODAL, type);
      g_free(type);
      // The heading is read as Pango markup, so an ampersand or angle bracket in the name must be
      // escaped to appear as itself.
      gchar* escaped = g_markup_escape_text(name.c_str(), -1);
      // The format must match GTK's own message exactly, curly quotes included, to be found in its
      // gtk30 catalogue; a changed text would stay untranslated.
      gchar* heading = g_strdup_printf(g_dgettext("gtk30", "Opening \u201c%s\u201d."), escaped);
      gtk_app_chooser_dialog_set_heading(GTK_APP_CHOOSER_DIALOG(dialog), heading);
      g_free(heading);
      g_free(escaped);
      // The handler lives on the heap because the dialog outlasts this function. It also takes
      // over the reference to `file` and drops it after the launch attempt.
      auto* state = new std::function<void(GtkDialog*, gint)>([done, file](GtkDialog* d, gint response) {
        // Closed, cancelled or answered without a program: the user chose none.
        Result result = ChosenProgram::NoneChosen;
        if (response == GTK_RESPONSE_OK) {
          GAppInfo* app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(d));
          if (app != nullptr) {
            GList* files = g_list_append(nullptr, file);
            GError* error = nullptr;
            if (g_app_info_launch(app, files, nullptr, &error)) result = ChosenProgram::Opened;
            else result = std::unexpected(take_error(error, "the program cannot be started"));
            // Frees only the list node; `file` is merely borrowed by the list.
            g_list_free(files);
            g_object_unref(app);
          }
        }
        // GLib holds the closure while its handler runs, so `done` and `file` remain usable after
        // the dialog is destroyed.
        gtk_widget_destroy(GTK_WIDGET(d));
        g_object_unref(file);
        done(std::move(result));
      });
      // The unary plus turns a lambda without captures into the plain function pointer that
      // GObject expects. The second one deletes `state` when the closure is finalised, which also
      // covers a dialog that goes away without a response.
      g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                              (*static_cast<std::function<void(GtkDialog*, gint)>*>(data))(d, response);
                            }),
                            state, +[](gpointer data, GClosure*) {
                              delete static_cast<std::function<void(GtkDialog*, gint)>*>(data);
                            },
                            G_CONNECT_DEFAULT);
      gtk_widget_show(dialog);
    });
  }

  // Asks the file manager over D-Bus first. No session bus, an error reply or 5000 ms without an
  // answer all lead to launch_default, whose result then becomes this method's. The D-Bus calls
  // block the calling thread.
  std::expected<void, std::string> reveal_folder(const fs::path& path) override {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return std::unexpected(std::string("the folder's path cannot be written as a URI"));
    std::string folder_uri(uri);
    g_free(uri);
    GError* error = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
      GVariantBuilder uris;
      g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&uris, "s", folder_uri.c_str());
      // The signature "(ass)" packs an array of strings and one more string. g_variant_new uses up
      // the builder and the call takes the floating variant, so neither is freed here.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowFolders", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      g_object_unref(bus);
      if (reply != nullptr) {
        g_variant_unref(reply);
        return {};
      }
    }
    // One variable serves both calls, since the second is made only when the first succeeded and
    // left it null.
    if (error) g_error_free(error);
    return launch_default(path);
  }

  void set_window_title(std::string_view title) override { hooks_.set_window_title(std::string(title)); }

 private:
  // Runs `start` on the GTK thread and waits for the value it hands to `done`.
  template <typename T, typename Start>
  T on_gtk(Start start) {
    // The promise is shared because std::function needs a copyable target and a promise can only
    // be moved. It must also outlive the posted function, which returns as soon as a dialog is
    // shown.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    hooks_.run_on_gtk([promise, start = std::move(start)]() mutable {
      start([promise](T value) { promise->set_value(std::move(value)); });
    });
    // On the GTK thread this would block forever, as the posted function could not start; callers
    // test on_gtk_thread first.
    return future.get();
  }

  // Shows the dialog and returns at once; `on_response` runs later from the main loop. The
  // caller's reference to the dialog passes to the handler, which drops it after the first
  // response, so `on_response` must not keep the pointer.
  template <typename OnResponse>
  static void run_native(GtkFileChooserNative* dialog, OnResponse on_response) {
    auto* state = new std::function<void(GtkFileChooserNative*, gint)>(std::move(on_response));
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                            auto* fn = static_cast<std::function<void(GtkFileChooserNative*, gint)>*>(data);
                            (*fn)(GTK_FILE_CHOOSER_NATIVE(d), response);
                            g_object_unref(d);
                          }),
                          state, +[](gpointer data, GClosure*) {
                            delete static_cast<std::function<void(GtkFileChooserNative*, gint)>*>(data);
                          },
                          G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  std::expected<void, std::string> launch_default(const fs::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return std::unexpected(std::string("the path cannot be written as a URI"));
    std::string text(uri);
    g_free(uri);
    // The URI is captured by value, so the same function can run here or be posted to the GTK
    // thread.
    auto launch = [text]() -> std::expected<void, std::string> {
      GError* error = nullptr;
      if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
      return std::unexpected(take_error(error, "no application opens this file"));
    };
    // Launching waits for no dialog, so on the GTK thread it runs directly where the dialog
    // methods would refuse.
    if (hooks_.on_gtk_thread()) return launch();
    return on_gtk<std::expected<void, std::string>>([launch](auto done) { done(launch()); });
  }

  DesktopHooks hooks_;
};

}  // namespace

std::shared_ptr<api::Platform> make_desktop_platform(DesktopHooks hooks) {
  return std::make_shared<DesktopPlatform>(std::move(hooks));
}

}  // namespace velmor::shell
