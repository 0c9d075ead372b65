// What the window's combo box and progress indicator tell assistive technology beyond their role and label:
// the combo box's value (the current row's label), that it expands and whether its list is open, with an
// action that opens it; the indicator's range. Qt Quick's own accessible items give neither.
#pragma once

class QQuickItem;

namespace norv::quick_access {

// Puts the window's combo box and progress indicator (by their object names) before Qt Quick's own accessible
// items; once per process, before the window's items are first asked for.
void install_widget_accessibility();

// Tells assistive technology that the combo box's value changed.
void watch_combo_value(QQuickItem& combo);

}  // namespace norv::quick_access
