// Linked into every test that shows the window: run by hand, it draws offscreen as ctest runs it,
// unless a display is asked for (QT_QPA_PLATFORM=xcb or wayland). Set before main makes the
// application.

#include <QByteArray>
#include <QtGlobal>

namespace
{

[[maybe_unused]] const bool offscreen_by_default = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    return true;
}();

} // namespace
