// A non-owning handle of a UI component that remembers the thread that took it. Other threads may hold and
// copy it, but only the taking thread gets the component back from it, and only while the component exists.
#pragma once

#include <QPointer>
#include <thread>

namespace norv::quick_access {

template <typename Component>
class WeakHandle {
  public:
    WeakHandle() = default;
    // Taken on the calling thread.
    explicit WeakHandle(Component* component) : component_(component), thread_(std::this_thread::get_id()) {}

    // The component, or null off the taking thread or once the component is gone.
    Component* upgrade() const {
        if (std::this_thread::get_id() != thread_) {
            return nullptr;
        }
        return component_.data();
    }

  private:
    QPointer<Component> component_;
    std::thread::id thread_;
};

}  // namespace norv::quick_access
