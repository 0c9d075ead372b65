// Loading the compiled components of the quick-access UI definition.
#pragma once

#include <QObject>
#include <expected>
#include <memory>

#include "quick_access/ui/ui_error.hpp"

class QQmlEngine;

namespace norv::quick_access {

// Creates the root object of the named component ("QuickAccessWindow", "QuickAccessTray") from the
// program's resources, after the bundled fonts have been registered. The caller owns the object.
std::expected<std::unique_ptr<QObject>, UiError> create_component(QQmlEngine& engine, char const* name);

}  // namespace norv::quick_access
