// A component callback: a handler without arguments or result that a component signal raises. Raising it
// with no handler installed does nothing; installing a handler replaces the earlier one.
#pragma once

#include <QObject>
#include <functional>
#include <utility>

namespace norv::quick_access {

class Callback : public QObject {
    Q_OBJECT

  public:
    using Handler = std::function<void()>;

    // Raised by `signal` (a SIGNAL() signature) of `sender`.
    Callback(QObject* sender, char const* signal, QObject* parent);

    void set_handler(Handler handler) { handler_ = std::move(handler); }

  public Q_SLOTS:
    void raise();

  private:
    Handler handler_;
};

}  // namespace norv::quick_access
