#include "quick_access/ui/platform_check.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdlib>

#ifdef NORV_UI_XCB
#include <xcb/xcb.h>
#endif

namespace norv::quick_access {

namespace {

// The interface that every platform integration plugin of the toolkit declares (its version follows).
constexpr char const* platform_plugin_iid_prefix =
    "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface";

// The names under which one plugin offers itself: its metadata's keys, when it is a platform plugin.
QStringList platform_keys(QJsonObject const& metadata) {
    QStringList keys;
    if (!metadata.value(QStringLiteral("IID"))
             .toString()
             .startsWith(QLatin1String(platform_plugin_iid_prefix))) {
        return keys;
    }
    for (QJsonValue const key :
         metadata.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray()) {
        keys.append(key.toString());
    }
    return keys;
}

// Where the toolkit looks for platform plugins: the folder that QT_QPA_PLATFORM_PLUGIN_PATH names, then the
// "platforms" folder of every library path: the toolkit's own plugin folder, QT_PLUGIN_PATH's and the
// program's folder (which the toolkit adds once its application object exists).
QStringList platform_plugin_folders(std::string_view program_folder) {
    QStringList folders;
    QString const named = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!named.isEmpty()) {
        folders.append(named);
    }
    for (QString const& path : QCoreApplication::libraryPaths()) {
        folders.append(path + QStringLiteral("/platforms"));
    }
    if (!program_folder.empty()) {
        folders.append(
            QString::fromUtf8(program_folder.data(), static_cast<qsizetype>(program_folder.size())) +
            QStringLiteral("/platforms"));
    }
    return folders;
}

// Every platform plugin's keys: those linked into the program, then those in the plugin folders. The
// metadata is read from the files; no plugin is loaded.
QStringList all_platform_keys(std::string_view program_folder) {
    QStringList keys;
    for (QStaticPlugin const& plugin : QPluginLoader::staticPlugins()) {
        keys.append(platform_keys(plugin.metaData()));
    }
    for (QString const& folder : platform_plugin_folders(program_folder)) {
        for (QFileInfo const& file : QDir(folder).entryInfoList(QDir::Files | QDir::Readable)) {
            if (QLibrary::isLibrary(file.absoluteFilePath())) {
                keys.append(platform_keys(QPluginLoader(file.absoluteFilePath()).metaData()));
            }
        }
    }
    return keys;
}

std::string join(std::vector<std::string> const& texts, std::string_view separator) {
    std::string joined;
    for (std::string const& text : texts) {
        if (!joined.empty()) {
            joined += separator;
        }
        joined += text;
    }
    return joined;
}

std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// What stops a found plugin from starting, if anything can be told beforehand.
std::expected<void, std::string> platform_starts(QString const& name) {
#ifdef NORV_UI_XCB
    if (name.compare(QLatin1String("xcb"), Qt::CaseInsensitive) == 0) {
        char const* display = std::getenv("DISPLAY");
        std::string const display_name = display != nullptr ? display : "";
        if (display_name.empty()) {
            return std::unexpected(std::string("could not connect to an X display: DISPLAY is not set"));
        }
        xcb_connection_t* connection = xcb_connect(display_name.c_str(), nullptr);
        bool const connected = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        if (!connected) {
            return std::unexpected("could not connect to the X display " + in_quotes(display_name));
        }
    }
#else
    static_cast<void>(name);
#endif
    return {};
}

}  // namespace

std::string default_platform_request() {
#ifdef Q_OS_WIN
    return "windows";
#else
    return "xcb";
#endif
}

std::vector<std::string> available_platforms(std::string_view program_folder) {
    std::vector<std::string> names;
    for (QString const& key : all_platform_keys(program_folder)) {
        names.push_back(key.toLower().toStdString());
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::expected<std::string, UiError> startable_platform(std::string_view request,
                                                       std::string_view program_folder) {
    QString const whole = QString::fromUtf8(request.data(), static_cast<qsizetype>(request.size()));
    QStringList entries = whole.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (entries.isEmpty()) {
        entries.append(QString::fromStdString(default_platform_request()));
    }
    QStringList const keys = all_platform_keys(program_folder);
    std::vector<std::string> failures;
    for (QString const& entry : entries) {
        QString const name = entry.section(QLatin1Char(':'), 0, 0);
        std::string const plugin = "the platform plugin " + in_quotes(name.toStdString());
        if (!keys.contains(name, Qt::CaseInsensitive)) {
            std::vector<std::string> const available = available_platforms(program_folder);
            failures.push_back(plugin + " was not found (available: " +
                               (available.empty() ? std::string("none") : join(available, ", ")) + ")");
            continue;
        }
        if (auto starts = platform_starts(name); !starts) {
            failures.push_back(plugin + " cannot start: " + starts.error());
            continue;
        }
        return entry.toStdString();
    }
    if (failures.size() == 1) {
        return std::unexpected(UiError{failures.front()});
    }
    return std::unexpected(
        UiError{"no platform of " + in_quotes(request) + " can start: " + join(failures, "; ")});
}

}  // namespace norv::quick_access
