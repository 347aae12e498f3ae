/*
 * Follows each download of a web context from its start to a kept or discarded file. on_started
 * creates an Item and hands its address to four signal handlers, which share their state through
 * it. The destination step fixes the name, opens a line in the window's bar and creates a
 * temporary file; data events only refresh that line. A failure merely records its reason, and
 * on_finished then publishes or deletes the file, reports the result and frees the Item. So an
 * Item lives until "finished", unless abandon_all ends it first.
 */
#include "platform/gtk/wkg.downloads.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/download_name.hpp"
#include "browser/download_text.hpp"
#include "interfaces/downloads.hpp"
#include "util/log.hpp"

namespace ravelin::gtk {

std::filesystem::path download_folder() {
    // GLib gives null when no download folder is configured, and an empty value is treated the
    // same. The folder need not exist yet, since on_decide_destination creates it.
    if (const gchar* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        xdg != nullptr && *xdg != '\0') {
        return xdg;
    }
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

struct Downloads::Item {
    Downloads* owner = nullptr;
    Ref<WebKitDownload> download;
    std::string name;  // the safe name it is meant to get
    std::filesystem::path folder;
    std::filesystem::path partial;  // the temporary file while it runs
    std::shared_ptr<DownloadBar::Line> line;
    // Empty while nothing has gone wrong. The first reason recorded stays: on_failed leaves a set
    // value alone, and on_finished sets one only when this is empty.
    std::optional<browser::DownloadFailure> failure;
    // Declared last, so it is destroyed first: the handlers that hold this Item's address go
    // before the fields they use.
    std::vector<SignalConnection> connections;

    void remove_partial() {
        if (!partial.empty()) ::unlink(partial.c_str());
        partial.clear();
    }
};

Downloads::Downloads(WebKitWebContext* context, std::function<DownloadBar*(WebKitWebView*)> bar_for)
    : bar_for_(std::move(bar_for)) {
    started_ = connect(context, "download-started", on_started, this);
}

Downloads::~Downloads() { abandon_all(); }

void Downloads::abandon_all() {
    for (auto& [download, item] : items_) {
        // Disconnected first, because a cancel that reached on_finished would erase from items_
        // while this loop walks over it.
        item->connections.clear();
        webkit_download_cancel(download);
        item->remove_partial();
    }
    items_.clear();
}

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    auto item = std::make_unique<Item>();
    item->owner = downloads;
    item->download = retain(download);
    // Taken before the move below; the Item stays at this address when its unique_ptr moves into
    // the map.
    Item* raw = item.get();
    item->connections.push_back(connect(download, "decide-destination", on_decide_destination, raw));
    item->connections.push_back(connect(download, "received-data", on_received_data, raw));
    item->connections.push_back(connect(download, "failed", on_failed, raw));
    item->connections.push_back(connect(download, "finished", on_finished, raw));
    downloads->items_[download] = std::move(item);
}

gboolean Downloads::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* item = static_cast<Item*>(data);
    item->name = browser::safe_file_name(suggested != nullptr ? suggested : "");
    item->folder = download_folder();

    // Asked only now because the line needs the safe name. Without a bar the download runs on with
    // `line` null, which the later handlers check.
    if (DownloadBar* bar = item->owner->bar_for_(webkit_download_get_web_view(download))) {
        item->line = bar->add(item->name, [download] { webkit_download_cancel(download); });
    }

    // The file is made here, with a name of our own that nobody else takes, and WebKit writes into it:
    // so no earlier download of the same name is ever touched, whatever happens to this one.
    if (g_mkdir_with_parents(item->folder.c_str(), 0755) != 0) {
        log::write("download folder ", item->folder.string(), " cannot be made");
        // Set before the cancel, so that on_failed finds a reason and does not record our own
        // cancel as the user's.
        item->failure = browser::DownloadFailure::destination;
        webkit_download_cancel(download);
        return TRUE;
    }
    // For "report.pdf" the pattern is ".report.pdf.XXXXXX.part". g_mkstemp_full replaces the six X
    // in place, so `pattern` holds the real path afterwards.
    std::string pattern = (item->folder / ("." + item->name + ".XXXXXX.part")).string();
    const int fd = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        log::write("cannot create a file in ", item->folder.string());
        item->failure = browser::DownloadFailure::destination;
        webkit_download_cancel(download);
        return TRUE;
    }
    ::close(fd);
    item->partial = pattern;
    // The empty file already exists, and WebKit would refuse an existing destination without this.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, item->partial.c_str());
    return TRUE;
}

void Downloads::on_received_data(WebKitDownload* download, guint64, gpointer data) {
    auto* item = static_cast<Item*>(data);
    if (!item->line) return;
    const guint64 received = webkit_download_get_received_data_length(download);
    WebKitURIResponse* response = webkit_download_get_response(download);
    // Zero stands for an unknown length, and the bar then gets nullopt and -1.0. With 512 of 2048
    // bytes the fraction is 0.25.
    const guint64 total = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    item->line->progress(
        browser::progress_text(item->name, received,
                               total > 0 ? std::optional<std::uint64_t>(total) : std::nullopt),
        total > 0 ? static_cast<double>(received) / static_cast<double>(total) : -1.0);
}

void Downloads::on_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* item = static_cast<Item*>(data);
    if (item->failure) return;  // already known (our own cancel after a folder failure)
    using browser::DownloadFailure;
    DownloadFailure failure = DownloadFailure::other;
    if (error != nullptr && error->domain == WEBKIT_DOWNLOAD_ERROR) {
        switch (error->code) {
            case WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER:
                failure = DownloadFailure::cancelled;
                break;
            case WEBKIT_DOWNLOAD_ERROR_DESTINATION:
                failure = DownloadFailure::destination;
                break;
            case WEBKIT_DOWNLOAD_ERROR_NETWORK:
                failure = DownloadFailure::network;
                break;
            default:
                break;
        }
    }
    // Only the reason is kept here; deleting the file and telling the bar wait for on_finished.
    item->failure = failure;
    log::write("download of ", item->name, " failed: ", error != nullptr ? error->message : "unknown error");
}

namespace {

// The engine reports a body that the server cut short (the connection closed before the announced
// length) as a finished download. Only an unencoded body's length can be compared with what arrived.
bool cut_short(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (response == nullptr) return false;
    const guint64 announced = webkit_uri_response_get_content_length(response);
    if (announced == 0) return false;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
        // With an encoding such as gzip the announced length counts encoded bytes, so a difference
        // would prove nothing. "identity" means unencoded and is still compared.
        if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
    }
    return webkit_download_get_received_data_length(download) != announced;
}

}  // namespace

// "finished" comes last, after "failed" too.
void Downloads::on_finished(WebKitDownload* download, gpointer data) {
    auto* item = static_cast<Item*>(data);
    Downloads* owner = item->owner;
    // A known failure keeps its reason: a cancelled download may be short too and must not turn
    // into a network failure. cut_short returns true only when there is a response, so the log
    // call may read its length.
    if (!item->failure && cut_short(download)) {
        log::write("download of ", item->name,
                   " failed: ", webkit_download_get_received_data_length(download), " of ",
                   webkit_uri_response_get_content_length(webkit_download_get_response(download)),
                   " bytes arrived");
        item->failure = browser::DownloadFailure::network;
    }
    if (item->failure) {
        item->remove_partial();
        if (item->line) item->line->failed(browser::failed_text(item->name, *item->failure));
    } else {
        auto published = platform::publish_download(item->partial, item->folder, item->name);
        if (published) {
            // The path is forgotten once the file is published, so no later remove_partial can
            // unlink it.
            item->partial.clear();
            log::write("download saved: ", published->string());
            if (item->line)
                item->line->saved(browser::saved_text(published->filename().string()), *published);
        } else {
            log::write("download of ", item->name, " not kept: ", published.error());
            item->remove_partial();
            if (item->line) {
                item->line->failed(browser::failed_text(item->name, browser::DownloadFailure::destination));
            }
        }
    }
    // Has to stay the last statement, since `item` is gone after it.
    owner->items_.erase(download);  // frees `item`; its connections go with it
}

}  // namespace ravelin::gtk
