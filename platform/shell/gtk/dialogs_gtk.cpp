// The dialogs a page opens: the file chooser, the print dialog and the
// alert, confirm and prompt dialogs, as the desktop's own, over the window
// but never modal, so that the window can always be closed (closing it
// closes them). Printing is for the window's own top-level pages: frames
// inside a page get no print dialog, and a page prints once per load
// unless the user asks again (shell/print_gate.h).
//
// The engine's own script dialogs are drawn inside the view, where
// assistive technologies do not see them: these are plain dialogs. The
// engine does not say which frame a dialog comes from, so a page script in
// every frame marks each dialog's message before it reaches the engine: the
// top page's, and those of frames of its origin, with a secret of this
// window's that no page can read; those of a frame of another origin with
// that frame's origin, which heads the dialog ("An embedded page at <origin>
// says"). A dialog without a mark (a function taken from a frame that the
// script did not reach) is refused. A run of dialogs offers to stop the
// page's dialogs (shell/dialog_storm.h).

#include <gtk/gtkunixprint.h>

#include <string>

#include "shell/gtk/page_services.h"
#include "shell/random.h"

namespace shell::gtk {

namespace {

// Marks the dialogs of every frame, and makes a frame's print() do
// nothing; %s is the window's secret. The page's own scripts run after it
// and find only the marking functions.
constexpr const char* dialog_script_template = R"js((function () {
  const apply = Reflect.apply, define = Object.defineProperty, text = String;
  let mark = '%s';
  if (window !== window.top) {
    try { void window.top.location.href; } catch (e) { mark = '\u2063' + location.origin + '\u2063'; }
    try { define(window, 'print', { value: function print() {}, writable: false, configurable: false }); } catch (e) {}
  }
  const marked = (f) => function (message, ...rest) {
    return apply(f, window, [mark + (message === undefined ? '' : text(message)), ...rest]);
  };
  for (const name of ['alert', 'confirm', 'prompt']) {
    const f = window[name];
    if (typeof f !== 'function') continue;
    const w = marked(f);
    define(w, 'name', { value: name });
    define(window, name, { value: w, writable: true, configurable: true, enumerable: true });
  }
})();)js";

// This window's secret, made when its dialogs are first watched.
const std::string& window_mark(GtkShellWindow& window) {
  auto* mark = static_cast<std::string*>(g_object_get_data(G_OBJECT(window.view().native()), "kelbrano-dialog-mark"));
  if (mark) return *mark;
  unsigned char bytes[16] = {};
  if (!fill_random(bytes, sizeof bytes)) g_error("no random source for the page's dialogs");
  mark = new std::string("\u2062");
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    mark->push_back(hex[b >> 4]);
    mark->push_back(hex[b & 15]);
  }
  mark->append("\u2062");
  g_object_set_data_full(G_OBJECT(window.view().native()), "kelbrano-dialog-mark", mark,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  return *mark;
}

// ----- file chooser ----------------------------------------------------------

struct Choice {
  WebKitFileChooserRequest* request;  // a reference of ours
  GtkFileChooserNative* chooser;
  bool answered = false;
};

// Answers the request once; later calls do nothing. A null list, which is also what an empty
// selection looks like, cancels it. The list stays the caller's to free.
void finish(Choice* c, GSList* files) {
  if (c->answered) return;
  c->answered = true;
  if (files) {
    // The engine wants an array ended by a null pointer: two files give three entries. The entries
    // borrow the list's strings, so the list must outlive this call.
    std::vector<gchar*> paths;
    for (GSList* f = files; f; f = f->next) paths.push_back(static_cast<gchar*>(f->data));
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(c->request, paths.data());
  } else {
    webkit_file_chooser_request_cancel(c->request);
  }
}

// Runs when the window drops its data or a newer chooser takes the same key. A request still open
// is cancelled first, while the reference to it is held, so the page is not left waiting.
void free_choice(gpointer data) {
  auto* c = static_cast<Choice*>(data);
  finish(c, nullptr);
  g_object_unref(c->request);
  g_object_unref(c->chooser);
  delete c;
}

// Shows the chooser and returns at once; the response handler answers the request later through
// finish(). The Choice belongs to the window rather than to the handler, so it stays after an
// answer until the next chooser or the window's end.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      multiple ? "Choose files" : "Choose a file", window->native(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  // The answer is made of file names, so only files that have a local path may be chosen.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  // The filter is null when the page's input names no accepted types; the chooser then shows every
  // file.
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);

  // The request must outlive this handler, hence the added reference. The new chooser's own
  // reference passes to the Choice, and free_choice() gives both back.
  auto* c = new Choice{WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)), chooser};
  g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                          auto* c = static_cast<Choice*>(data);
                          GSList* files = response == GTK_RESPONSE_ACCEPT
                                              ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d))
                                              : nullptr;
                          finish(c, files);
                          g_slist_free_full(files, g_free);
                        }),
                        c, nullptr, GConnectFlags(0));
  // The chooser goes with the window.
  g_object_set_data_full(G_OBJECT(window->native()), "kelbrano-file-chooser", c, free_choice);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

// ----- print -----------------------------------------------------------------

struct Printing {
  WindowHandle window;
  WebKitPrintOperation* operation;  // a reference of ours
  ~Printing() {
    // The gate opens again once the dialog is gone, however it went.
    if (GtkShellWindow* w = window.get()) w->view().limits().print.closed();
    g_object_unref(operation);
  }
};

void show_print_dialog(GtkShellWindow& window, WebKitPrintOperation* operation) {
  GtkWidget* dialog = gtk_print_unix_dialog_new("Print", window.native());
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  GtkPrintUnixDialog* print = GTK_PRINT_UNIX_DIALOG(dialog);
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation))
    gtk_print_unix_dialog_set_settings(print, settings);
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation))
    gtk_print_unix_dialog_set_page_setup(print, setup);
  gtk_print_unix_dialog_set_embed_page_setup(print, TRUE);
  gtk_print_unix_dialog_set_manual_capabilities(
      print, GtkPrintCapabilities(GTK_PRINT_CAPABILITY_GENERATE_PDF | GTK_PRINT_CAPABILITY_COPIES |
                                  GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
                                  GTK_PRINT_CAPABILITY_SCALE));
  auto* p = new Printing{WindowHandle(window), WEBKIT_PRINT_OPERATION(g_object_ref(operation))};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* p = static_cast<Printing*>(data);
                     if (response == GTK_RESPONSE_OK) {
                       GtkPrintUnixDialog* print = GTK_PRINT_UNIX_DIALOG(d);
                       GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(print);
                       webkit_print_operation_set_print_settings(p->operation, settings);
                       g_object_unref(settings);
                       webkit_print_operation_set_page_setup(p->operation, gtk_print_unix_dialog_get_page_setup(print));
                       webkit_print_operation_print(p->operation);
                     }
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   p);
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {}), p,
                        [](gpointer data, GClosure*) { delete static_cast<Printing*>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

// A page's print(). The engine tells no gesture: a click or key on the view
// within the last second counts as the user's.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  constexpr int gesture_ms = 1000;
  PageLimits& limits = window->view().limits();
  if (limits.print.admit({limits.recent_action(gesture_ms), false}))
    show_print_dialog(*window, operation);
  return TRUE;
}

// ----- alert, confirm, prompt --------------------------------------------------

struct ScriptDialog {
  WindowHandle window;
  WebKitScriptDialog* request;  // a reference of ours
  GtkWidget* entry = nullptr;   // prompt's
  GtkWidget* stop = nullptr;    // the offer to stop the page's dialogs
  bool counted = false;         // one of the page's run (shell/dialog_storm.h)
  bool answered = false;
};

// Hands the page the answer (Cancel, Escape and a closed dialog answer as
// Cancel does: false, or null for a prompt).
void answer(ScriptDialog& d, bool ok) {
  if (d.answered) return;
  d.answered = true;
  GtkShellWindow* window = d.window.get();
  if (d.counted && window) {
    DialogStorm& storm = window->view().limits().dialogs;
    storm.answered(DialogStorm::Clock::now());
    if (d.stop && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(d.stop))) storm.stop();
  }
  switch (webkit_script_dialog_get_dialog_type(d.request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(d.request, ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      if (ok) webkit_script_dialog_prompt_set_text(d.request, gtk_entry_get_text(GTK_ENTRY(d.entry)));
      break;
    default:
      break;
  }
  webkit_script_dialog_close(d.request);
}

// Who a dialog speaks for, from its message's mark, and the message without
// it; an empty heading for a dialog without a mark.
struct Speaker {
  std::string heading;
  std::string message;
};

Speaker speaker_of(GtkShellWindow& window, const std::string& message, const std::string& page_address) {
  const std::string& mark = window_mark(window);
  url::ParseResult page = url::parse(page_address);
  if (message.compare(0, mark.size(), mark) == 0) {
    const std::string host = page ? page.url->host_and_port() : "";
    return {(host.empty() ? std::string("The page") : host) + " says", message.substr(mark.size())};
  }
  static constexpr std::string_view frame_mark = "\u2063";
  if (message.compare(0, frame_mark.size(), frame_mark) != 0) return {};
  const size_t end = message.find(frame_mark, frame_mark.size());
  if (end == std::string::npos) return {};
  const std::string origin = message.substr(frame_mark.size(), end - frame_mark.size());
  // A frame of the top page's origin marks its dialogs with the secret: one
  // that names that origin lies.
  if (page && origin == page.url->origin().serialize()) return {};
  std::string text = message.substr(end + frame_mark.size());
  if (origin.empty() || origin == "null") return {"An embedded page says", std::move(text)};
  return {"An embedded page at " + origin + " says", std::move(text)};
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  const bool leave = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  Speaker speaker;
  if (leave) {
    // The program's own words: the page's text is not shown.
    speaker = {"Leave this page?", "Changes you made may not be saved."};
  } else {
    const char* uri = webkit_web_view_get_uri(view);
    const char* message = webkit_script_dialog_get_message(request);
    speaker = speaker_of(*window, message ? message : "", uri ? uri : "");
    // Refused, or the page's dialogs stopped: answered at once, as Cancel.
    if (speaker.heading.empty() || window->view().limits().dialogs.stopped()) return TRUE;
  }
  GtkWidget* dialog = gtk_message_dialog_new(window->native(), GTK_DIALOG_DESTROY_WITH_PARENT,
                                             type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO
                                                                                : GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", speaker.heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", speaker.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), speaker.heading.c_str());
  if (leave) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Stay", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Leave", GTK_RESPONSE_OK);
  } else {
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);

  auto* d = new ScriptDialog{WindowHandle(*window), webkit_script_dialog_ref(request)};
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    d->entry = gtk_entry_new();
    const char* text = webkit_script_dialog_prompt_get_default_text(request);
    gtk_entry_set_text(GTK_ENTRY(d->entry), text ? text : "");
    gtk_entry_set_activates_default(GTK_ENTRY(d->entry), TRUE);
    gtk_container_add(GTK_CONTAINER(area), d->entry);
  }
  if (!leave) {
    d->counted = true;
    if (window->view().limits().dialogs.opening(DialogStorm::Clock::now())) {
      d->stop = gtk_check_button_new_with_label("Don't let this page show more dialogs");
      gtk_container_add(GTK_CONTAINER(area), d->stop);
    }
  }
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     answer(*static_cast<ScriptDialog*>(data), response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   d);
  // Closed with the window: the page gets Cancel's answer.
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          answer(*static_cast<ScriptDialog*>(data), false);
                        }),
                        d, [](gpointer data, GClosure*) {
                          auto* d = static_cast<ScriptDialog*>(data);
                          webkit_script_dialog_unref(d->request);
                          delete d;
                        },
                        GConnectFlags(0));
  gtk_widget_show_all(dialog);
  if (d->entry) gtk_widget_grab_focus(d->entry);
  return TRUE;
}

}  // namespace

bool print_page(GtkShellWindow& window, UserAction user_action) {
  if (!window.view().native() || !window.view().limits().print.admit({user_action, false})) return false;
  WebKitPrintOperation* operation = webkit_print_operation_new(window.view().native());
  show_print_dialog(window, operation);
  g_object_unref(operation);
  return true;
}

void watch_dialogs(GtkShellWindow& window) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.view().native());
  gchar* source = g_strdup_printf(dialog_script_template, window_mark(window).c_str());
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  g_free(source);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(window.view().native(), "run-file-chooser", G_CALLBACK(on_run_file_chooser), &window);
  g_signal_connect(window.view().native(), "print", G_CALLBACK(on_print), &window);
  g_signal_connect(window.view().native(), "script-dialog", G_CALLBACK(on_script_dialog), &window);
}

}  // namespace shell::gtk
