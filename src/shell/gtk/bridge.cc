// The page bridge: the object a page calls the host through, the handler that answers it, and
// the way back (app-wide events, and scripts the test driver runs in a page).
// Libraries: webkit2gtk-4.1, javascriptcoregtk-4.1.
#include <exception>

#include "host/commands.hh"
#include "shell/gtk/bridge_script.hh"
#include "shell/gtk/shell_impl.hh"

namespace tabbynap::shell::gtk {

namespace {

// Runs the call to its end before returning and replies once on every path; without a reply the
// page's promise would stay open. data is the WindowEntry that install_bridge connected.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Gives TRUE, which tells WebKit the message is handled, so each refusal can be a single return.
  auto reject = [&](const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    return TRUE;
  };
  if (!jsc_value_is_string(value)) return reject("bad bridge message: not a string");
  GFreeString text{jsc_value_to_string(value)};
  auto message = host::parse_call_message(text.text != nullptr ? text.text : "");
  if (!message) return reject(message.error());
  const gchar* uri = webkit_web_view_get_uri(entry->view);
  // Label and address come from the window and its view, not from the message, so the handler need
  // not rely on what a page says of itself.
  Caller caller{entry->options.label, uri != nullptr ? uri : ""};
  // The handler may run page-driven work that ends in anything; nothing may unwind
  // through WebKit's C frames.
  Result<std::string> answer = fail("no call handler");
  try {
    if (entry->impl->config.on_call)
      answer = entry->impl->config.on_call(caller, message->name, message->args);
  } catch (const std::exception& e) {
    answer = fail(std::string("internal error: ") + e.what());
  } catch (...) {
    answer = fail("internal error");
  }
  if (!answer) return reject(answer.error());
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.value().c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

struct Evaluation {
  std::function<void(Result<std::string>)> done;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the Evaluation that evaluate_in_page allocated, so it is freed on the error path
  // and the success path alike, after done has run.
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    std::string text = error != nullptr ? error->message : "evaluation failed";
    if (error != nullptr) g_error_free(error);
    evaluation->done(fail(text));
    return;
  }
  GFreeString json{jsc_value_to_json(value, 0)};
  g_object_unref(value);
  // A script that returns undefined has no JSON form, so the caller gets the text null for it.
  evaluation->done(std::string(json.text != nullptr ? json.text : "null"));
}

}  // namespace

// The signal carries the address of entry, so the entry must not move or be freed while the
// connection stands.
void install_bridge(WindowEntry& entry) {
  GtkShell::Impl* impl = entry.impl;
  entry.content = Ref<WebKitUserContentManager>(webkit_user_content_manager_new());
  // The bridge goes into bundle pages only; any other page never sees it.
  const std::string allow_pattern = impl->config.scheme + "://localhost/*";
  const char* allow[] = {allow_pattern.c_str(), nullptr};
  // Document start puts the bridge in place before the page's own scripts run; the top-frame
  // setting keeps it out of iframes.
  WebKitUserScript* script =
      webkit_user_script_new(k_bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(entry.content.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      entry.content.get(), k_message_handler, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + k_message_handler;
  entry.message_signal =
      g_signal_connect(entry.content.get(), signal.c_str(), G_CALLBACK(on_script_message), &entry);
}

// Only a page of the bundle hears events.
// `payload_json` must be JSON text: a JSON text is a JavaScript expression, so it goes in as
// it is.
void dispatch_to(WindowEntry& entry, std::string_view event, std::string_view payload_json) {
  // Comes before the view checks, so a window that has a runtime but no view still gets the event.
  if (entry.runtime) (void)entry.runtime->dispatch(event, payload_json);
  if (entry.view == nullptr) return;
  const gchar* uri = webkit_web_view_get_uri(entry.view);
  if (uri == nullptr || !std::string_view(uri).starts_with(entry.impl->bundle_prefix())) return;
  // Json quotes and escapes the event name: an event paused with payload true ends in
  // dispatch("paused",true). The && guard makes the script do nothing where the bridge object is
  // absent.
  const std::string script = "window.__TABBYNAP__&&window.__TABBYNAP__.dispatch(" +
                             Json(std::string(event)).dump() + "," + std::string(payload_json) +
                             ");";
  webkit_web_view_evaluate_javascript(entry.view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

Status GtkShell::emit(std::string_view event, std::string_view payload_json) {
  // dispatch_to pastes the payload into a script unchanged, so anything but JSON is refused here,
  // before any window gets it.
  if (!Json::accept(payload_json)) return fail("event payload is not JSON");
  for (auto& w : impl_->windows) dispatch_to(*w, event, payload_json);
  return {};
}

void GtkShell::evaluate_in(std::string_view label, std::string script,
                           std::function<void(Result<std::string>)> done) {
  auto found = find_window(*impl_, label);
  if (!found) {
    // An unknown label is reported through done before this call returns, so done must be ready to
    // run at once.
    done(fail(found.error()));
    return;
  }
  if (found.value()->runtime) {
    found.value()->runtime->evaluate_async(script, std::move(done));
    return;
  }
  evaluate_in_page(label, std::move(script), std::move(done));
}

void GtkShell::evaluate_in_page(std::string_view label, std::string script,
                                std::function<void(Result<std::string>)> done) {
  auto found = find_window(*impl_, label);
  if (!found) {
    done(fail(found.error()));
    return;
  }
  WindowEntry* entry = found.value();
  if (entry->view == nullptr) {
    done(fail("the window has no page now"));
    return;
  }
  auto start = [view = entry->view, script = std::move(script), done = std::move(done)]() mutable {
    // The script becomes the body of an async function: it needs a return statement to hand back a
    // value, and a promise it returns is awaited.
    webkit_web_view_call_async_javascript_function(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        nullptr, on_evaluated, new Evaluation{std::move(done)});
  };
  // A script started during a load could run in the outgoing document or a half-built one, so it
  // waits in after_load. done then stays uncalled until the queued start has run and the script
  // has finished.
  if (webkit_web_view_is_loading(entry->view)) {
    entry->after_load.push_back(std::move(start));
  } else {
    start();
  }
}

}  // namespace tabbynap::shell::gtk
