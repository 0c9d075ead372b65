// A platform plugin of the UI toolkit in metadata only, under the key "norvfake": the platform check finds it
// by reading its metadata. Loading it ends the process, so a check that loads plugins cannot pass.
#include <QObject>
#include <QtPlugin>
#include <cstdlib>

namespace {

[[maybe_unused]] int const refuse_loading = (std::abort(), 0);

}  // namespace

class FakePlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "fake_platform_plugin.json")
};

#include "fake_platform_plugin.moc"
