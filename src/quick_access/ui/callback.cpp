#include "quick_access/ui/callback.hpp"

namespace norv::quick_access {

Callback::Callback(QObject* sender, char const* signal, QObject* parent) : QObject(parent) {
    QObject::connect(sender, signal, this, SLOT(raise()));
}

void Callback::raise() {
    if (handler_) {
        // A handler may replace itself while it runs: call a copy.
        Handler handler = handler_;
        handler();
    }
}

}  // namespace norv::quick_access
